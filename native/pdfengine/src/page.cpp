// Pages: size, boxes, top-down coordinates, and the page object written at the end of each page.
#include "engine.hpp"

#include <cmath>

namespace kj::pdfengine {

namespace {

// Symbolic page sizes ("a4.width") accepted wherever a page dimension is.
const std::map<std::string, std::pair<double, double>>& pageFormats() {
  // Each pair holds the width first and the height second, which is how pageDimension reads them.
  // Ledger is the only landscape entry: it is 1224 wide and 792 high, while 11x17 is the same
  // sheet upright. The table is a function-local static, so it is built once, on the first call.
  static const std::map<std::string, std::pair<double, double>> formats = {
      {"a0", {2380, 3368}},   {"a1", {1684, 2380}},   {"a2", {1190, 1684}},    {"a3", {842, 1190}},
      {"a4", {595, 842}},     {"a5", {421, 595}},     {"a6", {297, 421}},      {"b5", {501, 709}},
      {"letter", {612, 792}}, {"legal", {612, 1008}}, {"ledger", {1224, 792}}, {"11x17", {792, 1224}}};
  return formats;
}
// Gives two keywords per format, in the map's sorted key order: for example "a4.width" and
// "a4.height". The twelve formats give 24 words. These are the keywords that the width and height
// options accept besides a number.
std::vector<std::string> pageFormatKeywords() {
  std::vector<std::string> words;
  for (auto& [name, size] : pageFormats()) {
    words.push_back(name + ".width");
    words.push_back(name + ".height");
  }
  return words;
}
// Returns the fallback when the option is absent and the number when the text parses as one.
// Otherwise the lowercased text is split at its first dot. For example, "A4.height" becomes "a4"
// and "height", which gives 842. Any part after the dot other than "width" selects the height.
double pageDimension(const Options& options, const std::string& key, double fallback) {
  if (!options.has(key)) return fallback;
  std::string text = options.string(key, "");
  auto number = parseOptionNumber(text);
  if (number) return *number;
  std::string word = toLower(text);
  auto dot = word.find('.');
  auto& size = pageFormats().at(word.substr(0, dot));
  return word.substr(dot + 1) == "width" ? size.first : size.second;
}

// Lists the options shared by begin and end page. Rotate is limited to the four right angles, and
// each box key takes a list of four numbers.
OptionTable pageTable() {
  OptionTable table = {
      {"topdown", OptionType::Boolean},
      {"rotate", OptionType::Keyword, {"0", "90", "180", "270"}},
      {"width", OptionType::Float, pageFormatKeywords()},
      {"height", OptionType::Float, pageFormatKeywords()},
      {"blocks", OptionType::Integer},
  };
  // The box specs point into kBoxKeys' strings, so that vector must be initialised before this
  // table is first built.
  for (auto& key : kBoxKeys) table.push_back({key.c_str(), OptionType::FloatList, {}, 4, 4});
  return table;
}
const OptionTable& beginPageTable() {
  static const OptionTable table = pageTable();
  return table;
}
// Holds the begin-page options without topdown, because the page's y direction is fixed when the
// page begins.
const OptionTable& endPageTable() {
  static const OptionTable table = [] {
    OptionTable t;
    for (auto& spec : pageTable())
      if (std::string(spec.name) != "topdown") t.push_back(spec);
    return t;
  }();
  return table;
}

}  // namespace

// The two vectors are parallel: endPage pairs kBoxKeys[i] with kPdfBoxKeys[i], so any entry added
// to one needs the same position in the other.
const std::vector<std::string> kBoxKeys = {"mediabox", "cropbox", "bleedbox", "trimbox", "artbox"};
const std::vector<std::string> kPdfBoxKeys = {"/MediaBox", "/CropBox", "/BleedBox", "/TrimBox", "/ArtBox"};

void Engine::beginPage(double width, double height, const std::string& optlist) {
  requireScope({Scope::Document});
  Options options = parseOptions(optlist, beginPageTable());
  PageState page;
  page.width = pageDimension(options, "width", width);
  page.height = pageDimension(options, "height", height);
  page.topdown = options.boolean("topdown", false);
  for (auto& key : kBoxKeys)
    if (options.has(key)) page.boxes[key] = toRect(options.numbers(key));
  // The keyword is one of 0, 90, 180 or 270, so stoi always sees digits.
  if (options.has("rotate")) page.rotate = std::stoi(options.keyword("rotate", "0"));
  // The handle must name a dictionary container whose usage is blocks; any other container is
  // refused with OptionConflict.
  if (options.has("blocks")) {
    page.blocks = options.integer("blocks", -1);
    PocaContainer& blocks = pocaContainer(*page.blocks);
    if (!blocks.dict || blocks.usage != "blocks")
      fail(ErrorCode::OptionConflict,
           currentFunction + ": option 'blocks' needs a dict container made with usage=blocks");
  }
  if (page.topdown) {
    // The origin is the top-left corner of the MediaBox, y growing downwards.
    auto media = page.boxes.find("mediabox");
    double left = media != page.boxes.end() ? media->second.llx : 0;
    double top = media != page.boxes.end() ? media->second.ury : page.height;
    // Flips y and moves the origin to the MediaBox's upper-left corner. For a MediaBox of 0 0 595
    // 842, the matrix is 1 0 0 -1 0 842, so user point (0, 100) lands at (0, 742). The stream
    // starts with this matrix, so every later operator draws in top-down coordinates.
    page.state.ctm = {1, 0, 0, -1, left, top};
    page.content = matrixText(page.state.ctm);
  }
  // Replaces any previous page state with a fresh one; requireScope has already ensured no page is
  // open.
  doc_->page = std::move(page);
}

// All checks and the piece-info build come before the first write, so a refused call leaves the
// page open and unchanged.
void Engine::endPage(const std::string& optlist) {
  requireScope({Scope::Page});
  Options options = parseOptions(optlist, endPageTable());
  PageState& page = *doc_->page;
  if (page.activeLayer >= 0)
    fail(ErrorCode::LayerStillActive,
         currentFunction + ": a layer is still active on this page (PDF_end_layer must come first)");
  // The top-down origin was fixed from the page size at the beginning of the page.
  if (page.topdown)
    for (const char* key : {"width", "height", "mediabox"})
      if (options.has(key))
        fail(ErrorCode::OptionConflict,
             currentFunction + ": option '" + key + "' cannot change the size of a topdown page");
  // A block container may come from beginPage or from here, but not from both.
  std::optional<int> blocks = page.blocks;
  if (options.has("blocks")) {
    if (page.blocks)
      fail(ErrorCode::OptionConflict, currentFunction + ": option 'blocks' was given to PDF_begin_page_ext already");
    blocks = options.integer("blocks", -1);
  }
  // Built before anything is written, so that a wrong block leaves the page open as it was.
  QPDFObjectHandle pieceInfo = blocks ? blockPieceInfo(*blocks) : QPDFObjectHandle::newNull();
  page.width = pageDimension(options, "width", page.width);
  page.height = pageDimension(options, "height", page.height);
  for (auto& key : kBoxKeys)
    if (options.has(key)) page.boxes[key] = toRect(options.numbers(key));
  if (options.has("rotate")) page.rotate = std::stoi(options.keyword("rotate", "0"));
  // Without a MediaBox option the box is 0 0 width height. For example, 595 x 842 gives 0 0 595
  // 842. A box such as 100 0 100 842 has width 0 and is refused.
  Rect media = page.boxes.count("mediabox") ? page.boxes["mediabox"] : Rect{0, 0, page.width, page.height};
  if (media.urx - media.llx <= 0 || media.ury - media.lly <= 0)
    fail(ErrorCode::BadArgument, currentFunction + ": page size " + num(media.urx - media.llx) + " x " +
                                     num(media.ury - media.lly) + " is not positive");
  // Stores the MediaBox explicitly, so every page object carries a /MediaBox even when only width
  // and height were given.
  page.boxes["mediabox"] = media;
  while (!page.saved.empty()) {  // unbalanced save: close what is open
    // Each open save gets one Q, so two unrestored saves append "Q\nQ\n" and the stream ends
    // balanced.
    page.content += "Q\n";
    page.saved.pop_back();
  }

  QPDF& pdf = doc_->pdf;
  // Keys on the exact content text: pages whose content is identical share one compressed stream
  // and one indirect resources object, both built for the first such page.
  auto shared = doc_->sharedContent.find(page.content);
  if (shared == doc_->sharedContent.end()) {
    QPDFObjectHandle stream = flateStream(pdf, page.content);
    shared =
        doc_->sharedContent.emplace(page.content, std::make_pair(stream, pdf.makeIndirectObject(resourcesOf(page))))
            .first;
  }
  QPDFObjectHandle dict = QPDFObjectHandle::newDictionary();
  dict.replaceKey("/Type", QPDFObjectHandle::newName("/Page"));
  dict.replaceKey("/Parent", doc_->pages);
  for (size_t i = 0; i < kBoxKeys.size(); ++i)
    if (page.boxes.count(kBoxKeys[i])) {
      // Pages of a stack share their box arrays: a reference is shorter than four numbers.
      const Rect& r = page.boxes[kBoxKeys[i]];
      std::string key = num(r.llx) + " " + num(r.lly) + " " + num(r.urx) + " " + num(r.ury);
      auto box = doc_->boxes.find(key);
      // Box arrays are deduplicated by their printed numbers, so every page with the same box
      // refers to one indirect array.
      if (box == doc_->boxes.end()) box = doc_->boxes.emplace(key, pdf.makeIndirectObject(rectArray(r))).first;
      dict.replaceKey(kPdfBoxKeys[i], box->second);
    }
  // /Rotate is written only when it is non-zero; 0 is the PDF default.
  if (page.rotate && *page.rotate != 0) dict.replaceKey("/Rotate", QPDFObjectHandle::newInteger(*page.rotate));
  if (!pieceInfo.isNull()) {
    dict.replaceKey("/PieceInfo", pieceInfo);
    // The page's /LastModified is a shallow copy of the value inside the /PDFlib piece entry, not
    // the same handle.
    dict.replaceKey("/LastModified", pieceInfo.getKey("/PDFlib").getKey("/LastModified").shallowCopy());
  }
  dict.replaceKey("/Contents", shared->second.first);
  dict.replaceKey("/Resources", shared->second.second);
  // The page object must be indirect before finishAnnotations receives it, and it must exist
  // before it is appended to the page tree.
  QPDFObjectHandle pageObject = pdf.makeIndirectObject(dict);
  finishAnnotations(page, pageObject);
  doc_->kids.appendItem(pageObject);
  ++doc_->pageCount;
  // Clearing the page state closes the page scope; a later emit would have no page to write into.
  doc_->page.reset();
}

// Appends to the open page's, template's or pattern's content. Callers must have checked the
// scope, because doc_->page is dereferenced unchecked.
void Engine::emit(const std::string& operators) { doc_->page->content += operators; }

// Builds one subdictionary per non-empty category, each name gaining a leading slash. For example,
// a font entry "F1" becomes /Font << /F1 ... >>. A page that uses nothing gets an empty
// dictionary.
QPDFObjectHandle resourcesOf(const PageState& page) {
  QPDFObjectHandle resources = QPDFObjectHandle::newDictionary();
  auto addCategory = [&](const char* key, const std::map<std::string, QPDFObjectHandle>& entries) {
    if (entries.empty()) return;
    QPDFObjectHandle dict = QPDFObjectHandle::newDictionary();
    for (auto& [name, object] : entries) dict.replaceKey("/" + name, object);
    resources.replaceKey(key, dict);
  };
  addCategory("/XObject", page.xobjects);
  addCategory("/ExtGState", page.extgstates);
  addCategory("/Font", page.fonts);
  addCategory("/ColorSpace", page.colorspaces);
  addCategory("/Properties", page.properties);
  addCategory("/Pattern", page.patterns);
  addCategory("/Shading", page.shadings);
  return resources;
}

}  // namespace kj::pdfengine
