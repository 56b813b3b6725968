// The output document: beginning it, checking where it will be written, ending it.
#include "engine.hpp"
#include "textflow.hpp"

#include <filesystem>
#include <unistd.h>

namespace fs = std::filesystem;

namespace kj::pdfengine {

namespace {

const OptionTable& beginDocumentTable() {
  static const OptionTable table = {
      {"compatibility", OptionType::Keyword, {"1.4", "1.5", "1.6", "1.7", "1.7ext3", "1.7ext8", "2.0"}},
      {"optimize", OptionType::Boolean},
      {"linearize", OptionType::Boolean},
      {"objectstreams",
       OptionType::KeywordList,
       {"bookmarks",   "docinfo",   "dpartarrays",   "dpartdicts",   "fields",   "names",
        "pages",       "poca",      "tags",          "xref",         "none",     "other",
        "nobookmarks", "nodocinfo", "nodpartarrays", "nodpartdicts", "nofields", "nonames",
        "nopages",     "nopoca",    "notags",        "noxref"},
       1,
       32},
      {"openmode", OptionType::Keyword, {"none", "bookmarks", "thumbnails", "fullscreen", "layers", "attachments"}},
      {"tempdirname", OptionType::String},
      {"inmemory", OptionType::Boolean},
      {"removefragments", OptionType::Boolean},
      {"errorpolicy", OptionType::Keyword, kPolicies},
      {"pdfx", OptionType::Keyword, {"none", "pdf/x-4"}},
      // Conformance levels this engine does not write: accepted as options so that asking for
      // one is answered with the level's name rather than as an unknown option.
      {"pdfa", OptionType::String},
      {"pdfua", OptionType::String},
      {"pdfvt", OptionType::String},
  };
  return table;
}
const OptionTable& endDocumentTable() {
  static const OptionTable table = {
      {"openmode", OptionType::Keyword, {"none", "bookmarks", "thumbnails", "fullscreen", "layers", "attachments"}}};
  return table;
}

}  // namespace

// The new document is built in a local object and moved into doc_ only after every check has
// passed. A failed check therefore leaves the engine in object scope, with no half-made document.
int Engine::beginDocument(const std::string& filename, const std::string& optlist) {
  requireScope({Scope::Object});
  Options options = parseOptions(optlist, beginDocumentTable());
  callPolicy = options.keyword("errorpolicy", "");
  // Any of these levels is accepted only as "none", in any case; every other value is refused with
  // the level's name.
  for (const char* level : {"pdfa", "pdfua", "pdfvt"})
    if (options.has(level) && toLower(options.string(level, "none")) != "none")
      fail(ErrorCode::NotAvailable, currentFunction + ": conformance level " + level + "=" + options.string(level, "") +
                                        " is not available in this engine build (only pdfx=PDF/X-4 is)");
  auto doc = std::make_unique<OutputDocument>();
  doc->filename = filename;
  doc->tempDir = options.string("tempdirname", "");
  doc->linearize = options.boolean("linearize", false);
  doc->compatibility = options.keyword("compatibility", "1.7");
  doc->openmode = options.keyword("openmode", "");
  if (options.keyword("pdfx", "none") == "pdf/x-4") doc->pdfx = "PDF/X-4";
  // Without the option, object streams stay on (the OutputDocument default). With it, they are on
  // unless "none" is among the listed categories.
  if (options.has("objectstreams")) {
    auto categories = options.strings("objectstreams");
    doc->objectStreams = std::find(categories.begin(), categories.end(), "none") == categories.end();
  }
  // An empty filename means the document is written into memory, so none of the file checks apply.
  if (!filename.empty()) {
    fs::path target = fs::absolute(filename);
    fs::path folder = target.parent_path();
    std::error_code ec;
    if (!fs::is_directory(folder, ec))
      fail(ErrorCode::FileIo,
           "Couldn't open PDF file '" + filename + "' for writing (folder '" + folder.string() + "' doesn't exist)",
           true, {filename});
    if (access(folder.c_str(), W_OK) != 0)
      fail(ErrorCode::FileIo,
           "Couldn't open PDF file '" + filename + "' for writing (folder '" + folder.string() + "' is not writable)",
           true, {filename});
    if (fs::is_directory(target, ec))
      fail(ErrorCode::FileIo, "Couldn't open PDF file '" + filename + "' for writing (it is a folder)", true,
           {filename});
    if (!doc->tempDir.empty() && !fs::is_directory(doc->tempDir, ec))
      fail(ErrorCode::FileIo, "Temporary folder '" + doc->tempDir + "' doesn't exist", true, {doc->tempDir});
    // Stored as an absolute path resolved now, so a later change of working directory does not
    // move the output.
    doc->filename = target.string();
  }
  // emptyPDF gives a catalog with a page tree; its /Pages and /Kids are cached for appending
  // pages.
  doc->pdf.emptyPDF();
  doc->pages = doc->pdf.getRoot().getKey("/Pages");
  doc->kids = doc->pages.getKey("/Kids");
  // Document info set before begin_document is taken over here, and the pending list is emptied
  // for the next document.
  doc->info = std::move(pendingInfo_);
  pendingInfo_.clear();
  // Output of a previous in-memory document is dropped here.
  buffer_.clear();
  doc_ = std::move(doc);
  return 1;
}

// Runs from the destructor and from every exit of endDocument, so that afterwards no document,
// textflow or open imported page is left behind.
void Engine::abandonDocument() {
  closeDocumentImages();
  doc_.reset();
  textflows_.clear();
  for (auto& page : pdiPages_) page.open = false;
}

void Engine::endDocument(const std::string& optlist) {
  requireScope({Scope::Document});
  Options options = parseOptions(optlist, endDocumentTable());
  if (options.has("openmode")) doc_->openmode = options.keyword("openmode", "");
  // A document without pages is discarded before the error is raised, so the engine returns to
  // object scope.
  if (doc_->pageCount == 0) {
    abandonDocument();
    fail(ErrorCode::NoPages, "Document doesn't contain any pages; nothing was written");
  }
  try {
    // Destinations are resolved first, because only now are all pages known; then fonts, layers
    // and PDF/X follow, all before writing.
    finishDestinations(*doc_);
  } catch (...) {
    abandonDocument();  // a link to a page that does not exist is not written
    throw;
  }
  finishFonts(*doc_);
  finishLayers(*doc_);
  const std::string producer = "KJ pdfengine " + std::to_string(major) + ".0.0";
  if (!doc_->pdfx.empty()) {
    try {
      finishPdfx(*doc_, producer);
    } catch (...) {
      abandonDocument();  // a document that breaks the standard is not written
      throw;
    }
  }
  // The document is moved out before abandonDocument, so the state reset keeps it alive. If
  // writeDocument throws, the local owner frees it, and the engine is already in object scope.
  std::unique_ptr<OutputDocument> doc = std::move(doc_);
  abandonDocument();
  writeDocument(*doc, producer, buffer_);
}

}  // namespace kj::pdfengine
