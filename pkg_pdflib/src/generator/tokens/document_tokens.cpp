// Document, Page and Loadmasterpage: the frame of a generated PDF.
#include <cmath>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

#include "generator/tokens/token_support.hpp"
#include "kj/core/error.hpp"
#include "kj/core/log.hpp"
#include "kj/core/numbers.hpp"
#include "kj/core/paths.hpp"
#include "kj/core/settings.hpp"
#include "kj/core/strings.hpp"
#include "kj/pdflib/generator/tokens/frame_tokens.hpp"
#include "kj/pdflib/pdflib.hpp"

namespace kj::tokens {

namespace fs = std::filesystem;
using StringExtension::isBlank;
using StringExtension::toLowerCase;
using StringExtension::trimAll;

namespace {

// Frames one output PDF and its pages. Document::onBegin refuses an existing output, creates
// folders, and begins writing to the intermediate file with default options and info.
// Page::onBegin builds the page options, opens master pages stored by Loadmasterpage under
// "masterpage_"+name, and opens the template page whose handle the template tokens use.
// Page::onEnd closes those handles and hands over the blocks container. Document::onEnd ends the
// document, releases PDI documents and poca containers, moves the intermediate file onto the final
// name, and clears DictData. The logger is created once, on first use.
spdlog::logger& documentLog() {
  static auto logger = kj::logger("Document");
  return *logger;
}

// Absolute and lexically normalised, so the file and intermediate names compare equal when they
// name the same path.
std::string absoluteName(const std::string& name) { return fs::absolute(name).lexically_normal().string(); }

void createParentFolders(const std::string& file) {
  fs::path folder = fs::path(file).parent_path();
  std::error_code error;
  // create_directories treats an existing folder as success; only a real failure throws.
  fs::create_directories(folder, error);
  if (error)
    throw Error(ErrorCategory::Io, "Cannot create the folder " + folder.string() + ": " + error.message(), folder);
}

// Settings the document always carries unless its own options say otherwise.
struct DefaultOption {
  // `key` is searched for as a substring of the option list; `option` is appended, leading space
  // included, when the key is absent.
  const char* key;
  const char* option;
};
// For example, options "linearize=false" keep that setting and gain only optimize=true and
// objectstreams={other}.
constexpr DefaultOption kDocumentDefaults[] = {
    {"optimize=", " optimize=true"},
    {"linearize=", " linearize=true"},
    {"objectstreams=", " objectstreams={other}"},
};

}  // namespace

namespace frame {

std::string documentFilename(Document& document) { return document.resolveFilename(document.filename); }

std::string intermediateFilename(Document& document) {
  // Falls back to the final name. When they match, onEnd skips the move.
  return document.intermediate.empty() ? documentFilename(document) : document.resolveFilename(document.intermediate);
}

std::string tempDirname(Document& document) {
  // A blank tempdirname means the program's temporary folder.
  return !isBlank(document.tempdirname) ? document.tempdirname : Paths::instance().tmp().string();
}

}  // namespace frame

template <>
void Playable<TokenType::Document>::onBegin() {
  ScriptController& run = controller();
  if (isBlank(filename)) throw std::invalid_argument("Document has no file name (attribute \"filename\")");
  const std::string file = absoluteName(frame::documentFilename(*this));
  const std::string intermediateFile = absoluteName(frame::intermediateFilename(*this));
  std::error_code error;
  // Using an error_code means an unreadable path does not throw; exists just reports false.
  if (fs::exists(file, error)) {
    throw Error(ErrorCategory::BadRequest, "File " + fs::weakly_canonical(file).string() + " should not exist.", file);
  }
  createParentFolders(file);
  createParentFolders(intermediateFile);
  // The engine writes beside its output (or in the temporary folder) under a hidden name.
  const fs::path tempFolder = frame::tempDirname(*this);
  // Registers both files, plus same-named files in the temp folder. For example, /out/a.pdf with
  // temp folder /tmp adds /tmp/a.pdf.
  run.dictData().partialWork = std::make_shared<interrupt::PartialWork>(
      std::vector<fs::path>{file, intermediateFile, tempFolder / fs::path(file).filename(),
                            tempFolder / fs::path(intermediateFile).filename()});
  run.dispatchControllerBeginDocument();

  AttributeValues values(run);
  // A missing options value evaluates as an empty value. tempdirname is always appended, so the
  // engine's temp folder is the one registered above.
  std::string optionList = trimAll(values.getOptions(options ? TokenValue(*options) : TokenValue()) +
                                   " tempdirname=" + frame::tempDirname(*this));
  for (const DefaultOption& fallback : kDocumentDefaults) {
    if (!contains(optionList, fallback.key)) optionList += fallback.option;
  }
  PdflibWrapper& pdf = run.wrapper();
  // Stored so that readTemplateBlocks can tell that an output document is open.
  run.dictData().documentHandle = pdf.begin_document(intermediateFile, optionList);
  const Settings settings = Settings::current();
  // A PDF/X document prints for the CMYK characterisation the settings name.
  if (contains(optionList, "pdfx=") && !contains(optionList, "pdfx=none")) {
    pdf.load_iccprofile(settings.iccProfile, "usage=outputintent");
  }
  pdf.set_info("Subject", subject);
  pdf.set_info("Title", title);
  pdf.set_info("Creator", settings.pdfCreator);
  pdf.set_info("Author", author);
  pdf.set_info("Keywords", settings.pdfKeywords);
  pdf.set_info("Imposition", imposition);
}

template <>
void Playable<TokenType::Document>::onEnd() {
  ScriptController& run = controller();
  PdflibWrapper& pdf = run.wrapper();
  DictData& dict = run.dictData();
  // The handle is reset after end_document so that later template reads open a document of their
  // own.
  pdf.end_document();
  dict.documentHandle = -1;

  if (pdf.get_majorversion() > 8) {
    // Containers are deleted only on major versions above 8, but the list is cleared in every
    // case.
    for (int container : dict.pocaContainers) pdf.poca_delete(container, "recursive=true");
  }
  dict.pocaContainers.clear();
  // -1 marks a document that could not be opened: there is nothing to close.
  auto closeAll = [&pdf](Registry<int>& documents) {
    for (const auto& [name, handle] : documents.entries()) {
      if (handle != -1) pdf.close_pdi_document(handle);
    }
  };
  // Each registry is closed and then cleared, so the next document starts with none.
  closeAll(dict.masterDocuments);
  dict.masterDocuments.clear();
  closeAll(dict.templateDocuments);
  dict.templateDocuments.clear();
  closeAll(dict.pdiDocuments);
  dict.pdiDocuments.clear();

  const std::string file = absoluteName(frame::documentFilename(*this));
  const std::string intermediateFile = absoluteName(frame::intermediateFilename(*this));
  if (file != intermediateFile) {
    std::error_code error;
    // Any existing target is removed first, with any error ignored; a target that is absent is the
    // usual case.
    fs::remove(file, error);
    documentLog().info("Move " + intermediateFile + " -> " + file);
    // A failed rename throws an Io error that names both paths.
    fs::rename(intermediateFile, file, error);
    if (error) {
      throw Error(ErrorCategory::Io, "Cannot move " + intermediateFile + " to " + file + ": " + error.message(), file);
    }
  }
  run.dispatchTaskBatchProgression(100);
  run.dispatchTaskBatchProgression(100);
  run.dispatchControllerEndDocument();
  // Only the final name is recorded, never the intermediate one.
  run.producedFiles().push_back(file);
  // Clears all shared state, including the template and font registries the tokens filled.
  dict.clear();
}

// --- Page ------------------------------------------------------------------------------------

namespace {

// The four boxes besides the media box, in the order they are appended.
struct PageBox {
  const char* key;
  // Points at the page attribute that holds the box's coordinates text.
  std::string data::PageAttributes::*text;
};
constexpr PageBox kPageBoxes[] = {
    {"cropbox", &data::PageAttributes::cropbox},
    {"trimbox", &data::PageAttributes::trimbox},
    {"bleedbox", &data::PageAttributes::bleedbox},
    {"artbox", &data::PageAttributes::artbox},
};

// The master page list: "masterpages" when given, else the single "masterpage".
std::string masterPageList(const Page& page) {
  // For example, masterpage 2 with no masterpages gives "2".
  return !page.masterpages.empty() ? page.masterpages : std::to_string(page.masterpage);
}

int pageNumberOf(const std::string& piece) {
  try {
    std::size_t used = 0;
    // The whole piece must parse: "3" gives 3, while "3x" or "" give 0. stoi skips leading
    // whitespace, so " 3" in "1, 3" still gives 3.
    int number = std::stoi(piece, &used);
    return used == piece.size() ? number : 0;
  } catch (const std::exception&) {
    return 0;
  }
}

}  // namespace

template <>
void Playable<TokenType::Page>::onBegin() {
  ScriptController& run = controller();
  PdflibWrapper& pdf = run.wrapper();
  DictData& dict = run.dictData();
  run.dispatchControllerBeginPage();

  AttributeValues values(run);
  std::string optionList = values.getOptions(options);
  double pageWidth = values.getDouble(width);
  double pageHeight = values.getDouble(height);
  // Options that name a media box win outright, and the size check below is then skipped.
  // Otherwise the mediabox attribute wins over width and height and replaces both.
  if (!contains(optionList, "mediabox=")) {
    if (!mediabox.empty()) {
      optionList += " mediabox={" + mediabox + "}";
      dict.pageMediaBox = MediaBox::fromString(mediabox);
      pageWidth = dict.pageMediaBox.width();
      pageHeight = dict.pageMediaBox.height();
    } else {
      // The box is built from numberText of the width and height, starting at 0.0 0.0.
      optionList += " mediabox={0.0 0.0 " + numberText(pageWidth) + " " + numberText(pageHeight) + "}";
      dict.pageMediaBox = MediaBox::fromSize(pageWidth, pageHeight);
    }
    // A page of no area cannot be printed; a negative size would turn the page inside out.
    if (!(std::isfinite(pageWidth) && pageWidth > 0 && std::isfinite(pageHeight) && pageHeight > 0)) {
      throw std::invalid_argument("Page size " + numberText(pageWidth) + " x " + numberText(pageHeight) +
                                  " is not a positive width and height");
    }
  }
  for (const PageBox& box : kPageBoxes) {
    const std::string& text = this->*box.text;
    // Each box attribute is appended unless the options already name that box.
    if (!text.empty() && !contains(optionList, std::string(box.key) + "=")) {
      optionList += " " + std::string(box.key) + "={" + text + "}";
    }
  }
  // The match is case-insensitive here. Blocks reads the result from `run.topDown`.
  const bool topDown = contains(toLowerCase(optionList), "topdown=true");
  run.topDown = topDown;
  pdf.begin_page_ext(optionList, pageWidth, pageHeight);

  if (!master.empty()) {
    // The key matches the one Loadmasterpage stores. An unknown or failed master places nothing.
    const int* found = dict.masterDocuments.find("masterpage_" + master);
    const int document = found != nullptr ? *found : -1;
    if (document != -1) {
      const std::string fitOptions =
          pdf.get_majorversion() < 9 ? "" : (contains(optionList, "topdown=true") ? "" : "adjustpage");
      const std::string list = masterPageList(*this);
      std::size_t start = 0;
      while (true) {
        std::size_t comma = list.find(',', start);
        // The last piece runs to the end of the list, because substr with npos takes the rest. For
        // example, "1,3" opens and fits page 1, then page 3.
        dict.masterPageHandle = pdf.open_pdi_page(document, pageNumberOf(list.substr(start, comma - start)), "");
        pdf.fit_pdi_page(dict.masterPageHandle, fitOptions);
        if (comma == std::string::npos) break;
        start = comma + 1;
      }
    }
  }
  if (!template_.empty()) {
    const int* found = dict.templateDocuments.find(template_);
    // An unknown template leaves -1 here, which is passed straight to open_pdi_page.
    const int document = found != nullptr ? *found : -1;
    const bool trimmed = contains(optionList, "trimbox");
    const bool modern = pdf.get_majorversion() > 8;
    dict.templatePageHandle = pdf.open_pdi_page(document, pageNumberArgument(templatepage, "templatepage", template_),
                                                trimmed ? "" : "cloneboxes=true");
    // Records which document the opened page belongs to, keyed by page handle.
    dict.templatePageOwners[dict.templatePageHandle] = document;
    if (dict.templatePageHandle != -1) {
      std::string fitOptions;
      // A top-down page gets no options. Major versions above 8 clone boxes unless a trimbox is
      // set; older ones add adjustpage and also clone boxes unless a trimbox is set.
      if (contains(optionList, "topdown=true"))
        fitOptions = "";
      else if (modern)
        fitOptions = trimmed ? "" : "cloneboxes=true";
      else
        fitOptions = trimmed ? "adjustpage" : "cloneboxes=true adjustpage";
      pdf.fit_pdi_page(dict.templatePageHandle, fitOptions);
    }
  }
}

template <>
void Playable<TokenType::Page>::onEnd() {
  ScriptController& run = controller();
  PdflibWrapper& pdf = run.wrapper();
  DictData& dict = run.dictData();
  run.dispatchControllerEndPage();
  // The grid is drawn last, over the page content.
  if (run.root().showgrid) frame::drawGrid(*this);
  if (dict.masterPageHandle != -1) {
    pdf.close_pdi_page(dict.masterPageHandle);
    dict.masterPageHandle = -1;
  }
  std::string endOptions;
  if (dict.blocksContainer != -1) {
    // This attaches the blocks defined on this page. The reset means the next page has none unless
    // a Blocks token runs again.
    endOptions = "blocks=" + std::to_string(dict.blocksContainer);
    dict.blocksContainer = -1;
  }
  if (dict.templatePageHandle != -1) {
    // Closed only after every Templateblock, Templateimage and Templatetext on the page has used
    // it.
    pdf.close_pdi_page(dict.templatePageHandle);
    dict.templatePageHandle = -1;
  }
  pdf.end_page_ext(endOptions);
  run.dispatchPageEndProgress(*this);
  // Nothing reads a played page's content again: a stack of many pages holds only those to come.
  takeChildren();
}

void frame::drawGrid(Page& page) {
  ScriptController& run = page.controller();
  PdflibWrapper& pdf = run.wrapper();
  AttributeValues values(run);
  const std::string* given = page.options.asText();
  // Reads the page's raw options text rather than the built list, so an options value that is not
  // text counts as bottom-up.
  const bool topDown = given != nullptr && contains(*given, "topdown=true");
  pdf.save();
  pdf.set_gstate(pdf.create_gstate("opacitystroke=0.5"));
  pdf.setlinewidth(0.2);
  pdf.setcolor("stroke", "rgb", 192 / 255.0, 192 / 255.0, 192 / 255.0, 0);
  double step = DoubleExtension::toPrecision(run.root().gridsize);
  // The step is rounded through toPrecision. A value that is not positive (NaN included) or above
  // 256 falls back to 10.
  if (!(step > 0) || step > 256) step = 10;
  const double width = values.getDouble(page.width);
  const double height = values.getDouble(page.height);
  // Multiples of the step rather than a running sum, so long rows do not drift.
  for (int i = 0; i * step < width; ++i) {
    pdf.moveto(i * step, 0);
    pdf.lineto(i * step, height);
  }
  for (int i = 0; i * step < height; ++i) {
    // Bottom-up pages measure rows from the top edge. For example, height 842 and step 10 give
    // 842, 832, and so on.
    const double y = topDown ? i * step : height - i * step;
    pdf.moveto(0, y);
    pdf.lineto(width, y);
  }
  // All grid lines go out as a single path with a single stroke.
  pdf.stroke();
  pdf.restore();
}

// --- Loadmasterpage --------------------------------------------------------------------------

template <>
void Playable<TokenType::Loadmasterpage>::onBegin() {
  ScriptController& run = controller();
  const std::optional<std::string> located = run.locateOrReportMissing(resolveFilename(filename));
  // A missing file stores nothing, so pages naming this master place none.
  if (!located) return;
  AttributeValues values(run);
  const int document = run.wrapper().open_pdi_document(*located, values.getOptions(options));
  // The prefix is the same one Page::onBegin uses to look masters up.
  run.dictData().masterDocuments.set("masterpage_" + name, document);
}

}  // namespace kj::tokens
