// Imported documents and pages: opening, turning a page into a Form XObject once per output
// document, fitting it onto the page, and pCOS queries.
#include "engine.hpp"
#include "input_guard.hpp"
#include "placement.hpp"

#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <cstdint>

namespace kj::pdfengine {

namespace {

// Opens PDF files for import, records their pages, turns each page into a Form XObject in the
// current output document, and places it or answers questions about its placement. openPdiDocument
// fills a handle table of documents and openPdiPage a table of pages that point back into it by
// handle. openPdiPage calls formFor at once, so an unreadable page fails when it is opened and not
// when it is placed. formFor caches forms per output document in two maps, so pages with the same
// content share one form. fitPdiPage either makes the output page a copy of the imported one
// (cloneboxes) or builds a fit request and hands the form to placeObject. infoPdiPage answers its
// keywords from the same fit request.
const OptionTable& openPdiDocumentTable() {
  static const OptionTable table = {
      {"password", OptionType::String},
      {"requiredmode", OptionType::Keyword, {"minimum", "restricted", "full"}},
      {"infomode", OptionType::Boolean},
      {"inmemory", OptionType::Boolean},
      {"repair", OptionType::Keyword, {"auto", "force", "none"}},
      {"shrug", OptionType::Boolean},
      {"errorpolicy", OptionType::Keyword, kPolicies},
  };
  return table;
}
// The keywords of pdiusebox; a page opened with cloneboxes stores "clone" instead, and each user
// of the box turns that into a real box name.
const std::vector<std::string> kBoxNames = {"media", "crop", "bleed", "trim", "art"};
const OptionTable& openPdiPageTable() {
  static const OptionTable table = {
      {"pdiusebox", OptionType::Keyword, kBoxNames},
      {"cloneboxes", OptionType::Boolean},
      {"errorpolicy", OptionType::Keyword, kPolicies},
  };
  return table;
}
// The shared fit options plus cloneboxes; fitPdiPage and infoPdiPage both parse with it, so an
// info query takes the same option list as the fit it describes.
const OptionTable& fitTable() {
  static const OptionTable table = fitOptionTable({{"cloneboxes", OptionType::Boolean}});
  return table;
}

// What makes two pages of a document the same form: pages that share their content stream, their
// resources and their group, with the same box, show the same (the copies of one card in a stack),
// so they become one form. Other pages are told apart by their number.
std::string contentIdentity(const PcosDocument& pcos, int pageIndex, const std::string& boxName) {
  QPDFObjectHandle page = pcos.page(pageIndex);
  QPDFObjectHandle contents = page.getKey("/Contents");
  QPDFObjectHandle resources = pcos.inherited(pageIndex, "/Resources");
  QPDFObjectHandle group = page.getKey("/Group");
  // A direct /Contents, a /Contents array, direct resources or a direct group has no object number
  // to compare. Such a page falls back to its own index, so it only ever matches itself.
  if (!contents.isIndirect() || !contents.isStream() || !resources.isIndirect() ||
      (!group.isNull() && !group.isIndirect()))
    return "page " + std::to_string(pageIndex);
  PcosBox box = pcos.box(pageIndex, boxName);
  // The key joins object number and generation, as unparse(',') writes them, with the box. For
  // example, contents 12 0 R, resources 8 0 R, no group and a 612x792 box give "12,0 8,0 - 0 0 612
  // 792". Same content under a different box gives a different key.
  return contents.getObjGen().unparse(',') + " " + resources.getObjGen().unparse(',') + " " +
         (group.isNull() ? std::string("-") : group.getObjGen().unparse(',')) + " " + num(box.llx) + " " +
         num(box.lly) + " " + num(box.urx) + " " + num(box.ury);
}

}  // namespace

PdiDocument& Engine::pdiDocument(int handle) {
  // A closed document leaves a null slot, so a handle is never reused and a stale one is rejected
  // here.
  if (handle < 0 || handle >= static_cast<int>(pdiDocuments_.size()) || !pdiDocuments_[static_cast<size_t>(handle)])
    fail(ErrorCode::BadHandle, currentFunction + ": no imported document with handle " + std::to_string(handle));
  return *pdiDocuments_[static_cast<size_t>(handle)];
}

PdiPage& Engine::pdiPage(int handle) {
  // Closed pages stay in the vector with open cleared, so the handles of later pages keep their
  // indices.
  if (handle < 0 || handle >= static_cast<int>(pdiPages_.size()) || !pdiPages_[static_cast<size_t>(handle)].open)
    fail(ErrorCode::BadHandle, currentFunction + ": no imported page with handle " + std::to_string(handle));
  return pdiPages_[static_cast<size_t>(handle)];
}

int Engine::openPdiDocument(const std::string& filename, const std::string& optlist) {
  Options options = parseOptions(optlist, openPdiDocumentTable());
  // Set before the checks below, so that errorpolicy governs how the failures of this call are
  // reported.
  callPolicy = options.keyword("errorpolicy", "");
  if (filename.empty()) fail(ErrorCode::FileIo, currentFunction + ": empty file name", true);
  std::string path = locate(filename);
  // repair=none refuses a damaged file; auto and force both let qpdf reconstruct it.
  bool repair = options.keyword("repair", "auto") != "none";
  // The parsed document is held through a shared pointer, so forms made from it can keep it alive
  // after the handle is closed.
  PdiDocument doc{PcosDocument::open(path, options.string("password", ""), repair), path,
                  options.boolean("infomode", false)};
  pdiDocuments_.push_back(std::move(doc));
  // A document's handle is its index in the table.
  return static_cast<int>(pdiDocuments_.size() - 1);
}

void Engine::closePdiDocument(int handle) {
  // Called only for its handle check; the result is unused.
  pdiDocument(handle);
  // Pages already placed keep their source alive until the output is written.
  pdiDocuments_[static_cast<size_t>(handle)].reset();
  // Every page opened from this document becomes unusable, although its entry stays in the table.
  for (auto& page : pdiPages_)
    if (page.document == handle) page.open = false;
}

int Engine::openPdiPage(int doc, int pagenumber, const std::string& optlist) {
  requireScope({Scope::Document, Scope::Page, Scope::Template, Scope::Pattern, Scope::Path});
  Options options = parseOptions(optlist, openPdiPageTable());
  callPolicy = options.keyword("errorpolicy", "");
  PdiDocument& source = pdiDocument(doc);
  // A document opened with infomode serves pCOS queries only and cannot give pages.
  if (source.infomode)
    fail(ErrorCode::QueriesOnly,
         currentFunction + ": '" + source.filename + "' was opened with infomode, for queries only", false,
         {source.filename});
  if (options.has("pdiusebox") && options.boolean("cloneboxes", false))
    fail(ErrorCode::OptionConflict, currentFunction + ": options 'pdiusebox' and 'cloneboxes' must not be combined");
  // pagenumber is 1-based: a 3-page document takes 1 to 3, which are stored as indices 0 to 2.
  if (pagenumber < 1 || pagenumber > source.source->pageCount())
    fail(ErrorCode::PageNotFound,
         "Page " + std::to_string(pagenumber) + " of '" + source.filename + "' doesn't exist (it has " +
             std::to_string(source.source->pageCount()) + " pages)",
         true, {source.filename, pagenumber});
  // cloneboxes overrides pdiusebox, which defaults to the CropBox.
  PdiPage page{doc, pagenumber - 1,
               options.boolean("cloneboxes", false) ? "clone" : options.keyword("pdiusebox", "crop"), true};
  pdiPages_.push_back(page);
  int handle = static_cast<int>(pdiPages_.size() - 1);
  // The form is built now so that import errors surface from this call. On failure the new slot is
  // marked closed, so its handle is unusable but still taken, and the error goes on to the caller.
  try {
    formFor(handle);
  } catch (...) {
    pdiPages_[static_cast<size_t>(handle)].open = false;
    throw;
  }
  return handle;
}

void Engine::closePdiPage(int page) {
  requireScope({Scope::Document, Scope::Page, Scope::Template, Scope::Pattern, Scope::Path});
  pdiPage(page).open = false;
}

// Returns the form of an open page for the current output document, building it on first use.
ImportedForm& Engine::formFor(int pageHandle) {
  PdiPage& page = pdiPage(pageHandle);
  PdiDocument& source = pdiDocument(page.document);
  // A page's identity is worked out once: making its form can change how its objects are held.
  const std::string pageKey = std::to_string(reinterpret_cast<uintptr_t>(source.source.get())) + ":" +
                              std::to_string(page.pageIndex) + ":" + page.box;
  // First map: (source pointer, page index, box) to the content key.
  auto known = doc_->formKeys.find(pageKey);
  if (known == doc_->formKeys.end()) {
    // The content key combines the source pointer, the box name and contentIdentity. A clone is
    // measured on its MediaBox. Two pages sharing /Contents, /Resources and /Group with the same
    // box get one key and so one form.
    known = doc_->formKeys
                .emplace(pageKey,
                         std::to_string(reinterpret_cast<uintptr_t>(source.source.get())) + ":" + page.box + ":" +
                             contentIdentity(*source.source, page.pageIndex, page.box == "clone" ? "media" : page.box))
                .first;
  }
  const std::string& key = known->second;
  auto found = doc_->forms.find(key);
  // Second map: the content key to the form. A hit returns the form already copied into this
  // output document, with its name.
  if (found != doc_->forms.end()) return found->second;
  const std::string where = "page " + std::to_string(page.pageIndex + 1) + " of '" + source.filename + "'";
  QPDFObjectHandle form;
  try {
    form = pageForm(*source.source, page.pageIndex, page.box == "clone" ? "media" : page.box, where);
    // Only checked when the output document has a PDF/X setting.
    if (!doc_->pdfx.empty()) checkPdfxImport(form, where);
  } catch (EngineError& e) {
    // Adds the file and the 1-based page number to any engine error before passing it on.
    e.addContext({source.filename, page.pageIndex + 1});
    throw;
  }
  // Names follow the number of forms already made: the first is Fm0, the next Fm1.
  std::string name = "Fm" + std::to_string(doc_->forms.size());
  // Keeps the source document alive until the output is written, whatever closePdiDocument does.
  doc_->sources.push_back(source.source);
  return doc_->forms.emplace(key, ImportedForm{form, name}).first->second;
}

// Builds a Form XObject in the output document from an imported page. The page content is decoded,
// its BBox comes from the chosen box, and its inherited resources and any /Group are copied. It
// has no /Matrix, because rotation is handled when the form is placed.
QPDFObjectHandle Engine::pageForm(const PcosDocument& pcos, int pageIndex, const std::string& boxName,
                                  const std::string& where) {
  QPDFObjectHandle pageObject = pcos.page(pageIndex);
  try {
    // The content is decoded now, so that a damaged page fails here and not when the
    // whole output document is written.
    std::string content;
    ContentSink sink(content);
    // Decoding the page content here is what makes a damaged page fail at this point.
    QPDFPageObjectHelper(pageObject).pipeContents(&sink);
    PcosBox box = pcos.box(pageIndex, boxName);
    QPDFObjectHandle dict = QPDFObjectHandle::newDictionary();
    dict.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
    dict.replaceKey("/Subtype", QPDFObjectHandle::newName("/Form"));
    dict.replaceKey("/BBox", rectArray({box.llx, box.lly, box.urx, box.ury}));
    QPDFObjectHandle resources = pcos.inherited(pageIndex, "/Resources");
    // copyForeignObject takes only indirect objects, so direct resources are first made indirect
    // in the source. A page without a resource dictionary gets an empty one.
    dict.replaceKey("/Resources", resources.isDictionary()
                                      ? doc_->pdf.copyForeignObject(resources.isIndirect()
                                                                        ? resources
                                                                        : pcos.qpdf()->makeIndirectObject(resources))
                                      : QPDFObjectHandle::newDictionary());
    QPDFObjectHandle group = pageObject.getKey("/Group");
    if (group.isDictionary())
      dict.replaceKey("/Group",
                      doc_->pdf.copyForeignObject(group.isIndirect() ? group : pcos.qpdf()->makeIndirectObject(group)));
    // The decoded content is compressed again as the form's stream, and then the form keys are
    // added to that stream's dictionary.
    QPDFObjectHandle form = flateStream(doc_->pdf, content);
    for (auto& entry : dict.getKeys()) form.getDict().replaceKey(entry, dict.getKey(entry));
    return form;
  } catch (const EngineError&) {
    throw;
  } catch (const QPDFExc& e) {
    fail(ErrorCode::PageNotImported, "Couldn't import " + where + " (" + e.getMessageDetail() + ")", true,
         {pcos.filename(), pageIndex + 1, e.getObject()});
  } catch (const std::exception& e) {
    fail(ErrorCode::PageNotImported, "Couldn't import " + where + " (" + e.what() + ")", true);
  }
}

// Matrices are {a b c d e f}. Example for rotate 90 with box 0 0 612 792: (612,0) goes to (0,0)
// and (0,792) goes to (792,612), so the page fills [0,792]x[0,612] as it is displayed. Any other
// rotate value only moves (llx, lly) to the origin.
Matrix pageNormalisation(const PcosBox& b, int rotate) {
  switch (rotate) {
    case 90:
      return {0, -1, 1, 0, -b.lly, b.urx};
    case 180:
      return {-1, 0, 0, -1, b.urx, b.ury};
    case 270:
      return {0, 1, -1, 0, b.ury, -b.llx};
    default:
      return {1, 0, 0, 1, -b.llx, -b.lly};
  }
}

// A clone is measured on its CropBox. A page turned 90 or 270 degrees swaps width and height: a
// 612x792 box with /Rotate 90 is fitted as 792x612.
FitRequest Engine::fitRequest(const PdiPage& page, double x, double y, const Options& options, bool topdown) const {
  const PcosDocument& pcos = *pdiDocuments_[static_cast<size_t>(page.document)]->source;
  PcosBox box = pcos.box(page.pageIndex, page.box == "clone" ? "crop" : page.box);
  bool sideways = pcos.rotation(page.pageIndex) % 180 != 0;
  return fitRequestFor(sideways ? box.height() : box.width(), sideways ? box.width() : box.height(), x, y, options,
                       topdown, currentFunction);
}

void Engine::fitPdiPage(int handle, double x, double y, const std::string& optlist) {
  requireScope({Scope::Page, Scope::Template, Scope::Pattern});
  Options options = parseOptions(optlist, fitTable());
  PdiPage& page = pdiPage(handle);
  PageState& out = *doc_->page;
  ImportedForm& form = formFor(handle);
  const PcosDocument& pcos = *pdiDocuments_[static_cast<size_t>(page.document)]->source;
  const bool clone = page.box == "clone";
  // The option must agree with how the page was opened, because a clone's form was built from the
  // MediaBox.
  if (options.boolean("cloneboxes", false) != clone)
    fail(ErrorCode::OptionConflict,
         currentFunction + ": option 'cloneboxes' must be given to PDF_open_pdi_page and PDF_fit_pdi_page alike");

  if (clone) {
    if (out.canvas != Canvas::Page)
      fail(ErrorCode::WrongScope, currentFunction + ": option 'cloneboxes' is only allowed in 'page' scope");
    if (out.topdown)
      fail(ErrorCode::OptionConflict, currentFunction + ": option 'cloneboxes' is not allowed on a topdown page");
    // A clone sits in default coordinates, so its placement is the identity. blind records only
    // that and leaves the page untouched.
    page.placed = Matrix{};
    if (options.boolean("blind", false)) return;
    // The output page becomes a copy of the imported one: its boxes, its rotation, its content
    // in default coordinates.
    out.boxes.clear();
    for (size_t i = 0; i < kBoxKeys.size(); ++i) {
      auto value = pcos.inherited(page.pageIndex, kPdfBoxKeys[i]);
      if (!value.isNull() || i == 0) {
        // Box keys that are absent are skipped, except the first, which is always copied. The last
        // three characters are dropped to get the pcos box name, so mediabox asks for media.
        PcosBox b = pcos.box(page.pageIndex, kBoxKeys[i].substr(0, kBoxKeys[i].size() - 3));
        out.boxes[kBoxKeys[i]] = {b.llx, b.lly, b.urx, b.ury};
      }
    }
    // An orientation turns the copy as a whole: its boxes stay those of the imported page and
    // the page is shown turned (/Rotate counts clockwise, orientate counter-clockwise).
    static const std::map<std::string, int> turns = {{"north", 0}, {"west", 90}, {"south", 180}, {"east", 270}};
    // Example: source /Rotate 0 with orientate east gives (0+360-270)%360 = 90. /Rotate 90 with
    // west gives 0.
    out.rotate = (pcos.rotation(page.pageIndex) + 360 - turns.at(options.keyword("orientate", "north"))) % 360;
    out.xobjects[form.name] = form.form;
    // The inverse CTM cancels any transformation in effect, so the form is drawn in default page
    // coordinates. A CTM without an inverse falls back to the identity.
    Matrix back = out.state.ctm.inverse().value_or(Matrix{});
    emit("q\n" + fitGState(options) + matrixText(back) + "/" + form.name + " Do\nQ\n");
    return;
  }

  FitRequest request = fitRequest(page, x, y, options, out.topdown);
  PcosBox box = pcos.box(page.pageIndex, page.box);
  // Maps the page box, as displayed, to [0,w]x[0,h], the object box that the fit request measured.
  const Matrix objectBox = pageNormalisation(box, pcos.rotation(page.pageIndex));
  // Stores the source page's mapping into the output page's default coordinates, before
  // placeObject draws it with the same request.
  page.placed = out.state.ctm * computeFit(request).objectToUser * objectBox;
  placeObject(form.name, form.form, objectBox, request, options);
}

// Answers a keyword for an imported page as if it were fitted at the origin on a page that is not
// topdown.
double Engine::infoPdiPage(int handle, const std::string& keyword, const std::string& optlist) {
  requireScope({Scope::Document, Scope::Page, Scope::Template, Scope::Pattern, Scope::Path});
  Options options = parseOptions(optlist, fitTable());
  PdiPage& page = pdiPage(handle);
  const PcosDocument& pcos = *pdiDocuments_[static_cast<size_t>(page.document)]->source;
  const std::string key = toLower(keyword);
  FitRequest request = fitRequest(page, 0, 0, options, false);
  // A clone ignores the fit options: the request keeps only the object size, so every other field
  // takes its default.
  if (page.box == "clone") request = FitRequest{request.objectWidth, request.objectHeight};
  FitResult fit = computeFit(request);
  if (auto answer = fitKeyword(key, request, fit)) return *answer;
  if (key == "pagewidth" || key == "pageheight") {
    // The page as displayed: its CropBox (else MediaBox) with /Rotate applied.
    PcosBox box = pcos.box(page.pageIndex, "crop");
    bool sideways = pcos.rotation(page.pageIndex) % 180 != 0;
    // Example: a 612x792 CropBox with /Rotate 90 answers pagewidth 792 and pageheight 612.
    return (key == "pagewidth") != sideways ? box.width() : box.height();
  }
  // Only a clone carries the source rotation onto the output page; a placed page reports 0.
  if (key == "rotate") return page.box == "clone" ? pcos.rotation(page.pageIndex) : 0;
  if (key == "boundingbox") return rectanglePath(fit.corners);
  if (key == "fittingpossible") return 1;
  if (key == "topleveltagcount") return 0;
  fail(ErrorCode::UnknownOption, currentFunction + ": Unknown keyword '" + keyword + "'");
}

double Engine::pcosNumber(int doc, const std::string& path) {
  try {
    // Errors from the pCOS path get this function's name as a prefix before being passed on.
    return pdiDocument(doc).source->number(path);
  } catch (EngineError& e) {
    e.addPrefix(currentFunction + ": ");
    throw;
  }
}

std::string Engine::pcosString(int doc, const std::string& path) {
  try {
    return pdiDocument(doc).source->string(path);
  } catch (EngineError& e) {
    e.addPrefix(currentFunction + ": ");
    throw;
  }
}

}  // namespace kj::pdfengine
