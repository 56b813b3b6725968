// Blocks: the block definitions a page takes from a container (blocks= of begin/end_page_ext),
// stored where ISO 32000 page-piece dictionaries keep private data, and the filling of the blocks
// of an imported page with an image or another imported page.
#include "engine.hpp"
#include "placement.hpp"

#include <cmath>
#include <ctime>
#include <set>

namespace kj::pdfengine {

// The option tables of create_textflow and fit_textflow (textflow_options.cpp, textflow.cpp).
const OptionTable& textflowCreateTable();
const OptionTable& textflowFitTable();

namespace {

// Written as BlockProducer into the private data of each page given a blocks container.
const char* kBlockProducer = "KJ Runner PDF engine";

// The fit options of a block fill: those of the object kind, where the block rectangle is the
// fitbox (refpoint and boxsize move and size it) and its decorations.
OptionTable fillTable(bool image) {
  // Starts from the object-placement fit options plus one kind-specific option: dpi for images,
  // pdiusebox for imported pages. It then adds what a block fill needs: refpoint, the two
  // decoration colours, the border linewidth and errorpolicy.
  OptionTable table =
      fitOptionTable(image ? std::initializer_list<OptionSpec>{{"dpi", OptionType::StringList, {}, 1, 2}}
                           : std::initializer_list<OptionSpec>{
                                 {"pdiusebox", OptionType::Keyword, {"media", "crop", "bleed", "trim", "art"}}});
  // adjustpage is taken out of the table, so it is not among the options a block fill accepts.
  std::erase_if(table, [](const OptionSpec& spec) { return std::string(spec.name) == "adjustpage"; });
  table.push_back({"refpoint", OptionType::FloatList, {}, 2, 2});
  table.push_back({"backgroundcolor", OptionType::String});
  table.push_back({"bordercolor", OptionType::String});
  table.push_back({"linewidth", OptionType::Float});
  table.push_back({"errorpolicy", OptionType::Keyword, kPolicies});
  return table;
}
// Each table is built once, on first use, as a function-local static. Every fill shares that copy.
const OptionTable& fillImageTable() {
  static const OptionTable table = fillTable(true);
  return table;
}
const OptionTable& fillPdfTable() {
  static const OptionTable table = fillTable(false);
  return table;
}

// A block colour ([/DeviceGray g], [/DeviceRGB [r g b]], [/DeviceCMYK [...]], [[/Lab] [L a b]],
// [[/Separation /Name] tint alternate?]) as a colour option, "" when it is none of them.
std::string colorText(QPDFObjectHandle value) {
  if (!value.isArray() || value.getArrayNItems() < 2) return "";
  QPDFObjectHandle space = value.getArrayItem(0), components = value.getArrayItem(1);
  // Accepts one number or an array and skips items that are not numbers. So [/DeviceRGB [1 /x 0]]
  // yields only two components.
  auto numbers = [](QPDFObjectHandle v) {
    std::string text;
    for (auto& item : v.isArray() ? v.getArrayAsVector() : std::vector<QPDFObjectHandle>{v})
      if (item.isNumber()) text += " " + formatPcosNumber(item.getNumericValue());
    return text;
  };
  if (space.isName()) {
    static const std::map<std::string, std::string> names = {
        {"/DeviceGray", "gray"}, {"/DeviceRGB", "rgb"}, {"/DeviceCMYK", "cmyk"}};
    auto known = names.find(space.getName());
    // Only the three device spaces are known by name. Any other name gives "", which
    // placeIntoBlock rejects as not a block colour.
    return known == names.end() ? "" : "{" + known->second + numbers(components) + "}";
  }
  if (!space.isArray() || space.getArrayNItems() < 1 || !space.getArrayItem(0).isName()) return "";
  const std::string family = space.getArrayItem(0).getName();
  if (family == "/Lab") return "{lab" + numbers(components) + "}";
  if (family != "/Separation" || space.getArrayNItems() < 2 || !space.getArrayItem(1).isName()) return "";
  // substr(1) drops the slash of the PDF name, so /Gold is written as spotname {Gold}, followed by
  // the tint.
  std::string text = "{spotname {" + space.getArrayItem(1).getName().substr(1) + "}" + numbers(components);
  // A third element is the alternate colour, converted by the same function. If it cannot be
  // converted, the whole colour gives "" rather than being kept without its alternate.
  if (value.getArrayNItems() > 2) {
    const std::string alternate = colorText(value.getArrayItem(2));
    if (alternate.empty()) return "";
    text += " " + alternate;
  }
  return text + "}";
}

// A block property as option-list text: numbers, names, strings, percentages ([50 (%)]) and
// arrays of them.
std::string optionText(QPDFObjectHandle value) {
  // The percentage case must come before the general array case. Otherwise [50 (%)] would become a
  // two-item list instead of a number with a percent sign.
  if (value.isNumber()) return formatPcosNumber(value.getNumericValue());
  if (value.isArray() && value.getArrayNItems() == 2 && value.getArrayItem(0).isNumber() &&
      value.getArrayItem(1).isString() && value.getArrayItem(1).getUTF8Value() == "%")
    return formatPcosNumber(value.getArrayItem(0).getNumericValue()) + "%";
  // Names lose their slash, and strings are braced so that spaces survive when the text is parsed
  // again. Null, dictionaries and other types give "", which callers treat as an unusable
  // property.
  if (value.isName()) return value.getName().substr(1);
  if (value.isString()) return "{" + value.getUTF8Value() + "}";
  if (value.isBool()) return value.getBoolValue() ? "true" : "false";
  if (value.isArray()) {
    std::string text = "{";
    // text.size() > 1 means an item already follows the opening brace, so items are separated by
    // one space and nested arrays get braces of their own.
    for (auto& item : value.aitems()) text += (text.size() > 1 ? " " : "") + optionText(item);
    return text + "}";
  }
  return "";
}

}  // namespace

// Turns a blocks container into the page-piece dictionary that is stored on the page. The handle
// must be a dict container made with usage=blocks. Every entry must be a dictionary whose /Name
// equals its key and whose /Rect is an array of four items. The blocks are then wrapped with
// Version 10, the producer and a LastModified date.
QPDFObjectHandle Engine::blockPieceInfo(int handle) {
  PocaContainer& blocks = pocaContainer(handle);
  if (!blocks.dict || blocks.usage != "blocks")
    fail(ErrorCode::OptionConflict,
         currentFunction + ": option 'blocks' needs a dict container made with usage=blocks");
  std::map<int, QPDFObjectHandle> indirect;
  std::vector<int> path;
  // pocaObject fills indirect and path while building the dictionary. Neither is used afterwards
  // here.
  QPDFObjectHandle dict = pocaObject(handle, indirect, path);
  for (auto& key : dict.getKeys()) {
    QPDFObjectHandle block = dict.getKey(key);
    if (!block.isDictionary())
      fail(ErrorCode::BadArgument, currentFunction + ": block '" + key.substr(1) + "' is not a dictionary");
    QPDFObjectHandle name = block.getKey("/Name");
    if (!name.isName() || name.getName() != key)
      fail(ErrorCode::BadArgument, currentFunction + ": block key '" + key.substr(1) +
                                       "' differs from the block's Name '" +
                                       (name.isName() ? name.getName().substr(1) : std::string("(none)")) + "'");
    // Only the item count of Rect is checked here. placeIntoBlock reads any item that is not a
    // number as 0.
    if (!block.getKey("/Rect").isArray() || block.getKey("/Rect").getArrayNItems() != 4)
      fail(ErrorCode::BadArgument, currentFunction + ": block '" + key.substr(1) + "' has no Rect of four numbers");
  }
  // The container is frozen only after every block has passed the checks, so a call that fails on
  // one of them does not freeze it.
  pocaFreeze(handle);
  QPDFObjectHandle priv = QPDFObjectHandle::newDictionary();
  priv.replaceKey("/Version", QPDFObjectHandle::newInteger(10));
  priv.replaceKey("/Blocks", dict);
  priv.replaceKey("/BlockProducer", QPDFObjectHandle::newUnicodeString(kBlockProducer));
  QPDFObjectHandle data = QPDFObjectHandle::newDictionary();
  data.replaceKey("/LastModified", QPDFObjectHandle::newString(pdfDateNow()));
  data.replaceKey("/Private", priv);
  QPDFObjectHandle pieceInfo = QPDFObjectHandle::newDictionary();
  pieceInfo.replaceKey("/PDFlib", data);
  return pieceInfo;
}

QPDFObjectHandle Engine::blockOf(const PdiPage& page, const std::string& name, const std::string& subtype) {
  const PcosDocument& pcos = *pdiDocument(page.document).source;
  QPDFObjectHandle blocks = pcos.page(page.pageIndex);
  // The walk stops descending at the first level that is not a dictionary. Any missing level
  // therefore leads to the "not found" failure below, not to a different error.
  for (const char* key : {"/PieceInfo", "/PDFlib", "/Private", "/Blocks"})
    blocks = blocks.isDictionary() ? blocks.getKey(key) : blocks;
  QPDFObjectHandle block = blocks.isDictionary() ? blocks.getKey("/" + name) : QPDFObjectHandle::newNull();
  // pageIndex is zero-based, so messages and the error context show it plus one.
  const std::string where = "page " + std::to_string(page.pageIndex + 1) + " of '" + pcos.filename() + "'";
  const ErrorContext in{pcos.filename(), page.pageIndex + 1, objectName(block)};
  if (!block.isDictionary()) fail(ErrorCode::BlockNotFound, "Block '" + name + "' not found on " + where, true, in);
  QPDFObjectHandle type = block.getKey("/Subtype");
  if (!type.isName() || type.getName() != "/" + subtype)
    fail(ErrorCode::BlockOfOtherType,
         "Block '" + name + "' on " + where + " is of type " + (type.isName() ? type.getName().substr(1) : "(none)") +
             ", not " + subtype,
         true, in);
  return block;
}

// Places block contents on the current page. It finds the block, merges the block's fit properties
// and decorations with the call's options, maps the rectangle through the placement of the
// imported page, and runs place between background and border. Returns false without drawing for a
// block with Status ignore, and true once placed.
bool Engine::placeIntoBlock(int pageHandle, const std::string& blockName, const std::string& subtype,
                            const std::string& optlist, const OptionTable& table,
                            const std::function<void(const Options&, const Rect&)>& place) {
  requireScope({Scope::Page, Scope::Template, Scope::Pattern});
  Options given = parseOptions(optlist, table);
  // callPolicy is set before the block lookup, so a missing block is reported under the call's own
  // errorpolicy.
  callPolicy = given.keyword("errorpolicy", "");
  PdiPage& page = pdiPage(pageHandle);
  QPDFObjectHandle block = blockOf(page, blockName, subtype);
  QPDFObjectHandle status = block.getKey("/Status");
  if (status.isName() && status.getName() == "/ignore") return false;
  // page.placed holds the matrix used when the page was placed. Without it there is no way to
  // locate the block rectangle on this page.
  if (!page.placed)
    fail(ErrorCode::OptionConflict,
         currentFunction + ": the page holding block '" + blockName + "' has not been placed with PDF_fit_pdi_page");
  // The block's fit properties and decorations, then the call's options of the same names, which win.
  // Text blocks sort their fit properties themselves (fillTextBlock).
  const bool text = subtype == "Text";
  // Image and PDF fills start from fitmethod=meet. Block properties follow it and the call's
  // optlist comes last, so fitmethod=clip given in the call replaces both.
  std::string merged = text ? "" : "fitmethod=meet";
  for (const char* key : {"fitmethod", "position", "orientate", "rotate", "scale", "dpi", "pdiusebox", "linewidth"}) {
    // dpi is taken only for Image blocks and pdiusebox only for PDF blocks. From this list, Text
    // blocks take linewidth alone.
    if ((std::string(key) == "dpi" && subtype != "Image") || (std::string(key) == "pdiusebox" && subtype != "PDF") ||
        (text && std::string(key) != "linewidth"))
      continue;
    QPDFObjectHandle value = block.getKey(std::string("/") + key);
    if (!value.isNull()) merged += std::string(" ") + key + "=" + optionText(value);
  }
  for (const char* key : {"backgroundcolor", "bordercolor"}) {
    QPDFObjectHandle value = block.getKey(std::string("/") + key);
    if (value.isNull()) continue;
    const std::string color = colorText(value);
    // A decoration colour that colorText cannot read fails the fill rather than being skipped.
    if (color.empty())
      fail(ErrorCode::BlockBadProperty, "Block '" + blockName + "': property " + key + " is not a block colour", true);
    merged += std::string(" ") + key + "=" + color;
  }
  Options options = Options::parse(merged + " " + optlist, table, currentFunction);
  std::optional<Color> background, border;
  if (options.has("backgroundcolor")) background = colorOption(options.string("backgroundcolor", ""));
  if (options.has("bordercolor")) border = colorOption(options.string("bordercolor", ""));
  const double lineWidth = options.number("linewidth", 1);
  // !(lineWidth > 0) also rejects NaN, which a plain <= 0 test would let through.
  if (!(lineWidth > 0) || !std::isfinite(lineWidth) || lineWidth > kMaxContentNumber)
    fail(ErrorCode::ValueOutOfRange, currentFunction + ": the block's linewidth must be positive");

  // The block rectangle is in the imported page's default coordinates: the contents are placed
  // there, through the transformation that placed that page.
  std::vector<double> r;
  // Items that are not numbers become 0. A Rect that does not yield four items fails with
  // BlockWithoutRect and names the file, page and block.
  for (auto& item : block.getKey("/Rect").aitems()) r.push_back(item.isNumber() ? item.getNumericValue() : 0);
  if (r.size() != 4)
    fail(ErrorCode::BlockWithoutRect, "Block '" + blockName + "' has no Rect of four numbers", true,
         {pdiDocument(page.document).filename, page.pageIndex + 1, objectName(block)});
  Rect rect = toRect(r);
  PageState& out = *doc_->page;
  const Matrix saved = out.state.ctm;
  Matrix back = saved.inverse().value_or(Matrix{});
  // Example: if the page was placed by a translation of (100, 200) and the current CTM is the
  // identity, toBlock is that translation. A block Rect of 10 10 60 30 is then drawn from (110,
  // 210) to (160, 230).
  const Matrix toBlock = back * *page.placed;  // the imported page's coordinates to user coordinates
  if (options.has("refpoint") || options.has("boxsize")) {
    // Given in user coordinates: the corner is mapped into the imported page's coordinates,
    // the size along the page's axes as they appear in user coordinates.
    const Matrix toPage = toBlock.inverse().value_or(Matrix{});
    const double w = rect.urx - rect.llx, h = rect.ury - rect.lly;
    if (options.has("refpoint")) {
      auto ref = options.numbers("refpoint");
      auto corner = toPage.apply(ref[0], ref[1]);
      rect = {corner[0], corner[1], corner[0] + w, corner[1] + h};
    }
    if (options.has("boxsize")) {
      auto size = options.numbers("boxsize");
      if (!(size[0] > 0) || !(size[1] > 0))
        fail(ErrorCode::ValueOutOfRange, currentFunction + ": option 'boxsize' must be positive for a block");
      rect.urx = rect.llx + size[0] * std::hypot(toPage.a, toPage.b);
      rect.ury = rect.lly + size[1] * std::hypot(toPage.c, toPage.d);
    }
  }
  const std::string box =
      num(rect.llx) + " " + num(rect.lly) + " " + num(rect.urx - rect.llx) + " " + num(rect.ury - rect.lly) + " re ";
  // This outer q is closed by exactly one Q on the success path and on the exception path, so the
  // content stream stays balanced.
  emit("q\n" + matrixText(toBlock));
  // The engine's own record of the graphics state is kept in step with the emitted operators. ctm
  // becomes the placed matrix, and the push mirrors the q.
  out.state.ctm = *page.placed;
  out.saved.push_back(out.state);
  // Decoration order: the background, the contents, then the border.
  auto decorate = [&](const Color& color, bool fill) {
    emit("q\n");
    out.saved.push_back(out.state);
    applyColor(fill, color);
    emit(fill ? box + "f\n" : num(lineWidth) + " w [] 0 d " + box + "S\n");
    out.state = out.saved.back();
    out.saved.pop_back();
    emit("Q\n");
  };
  try {
    if (background) decorate(*background, true);
    place(options, rect);
    if (border) decorate(*border, false);
  } catch (...) {
    out.state = out.saved.back();
    out.saved.pop_back();
    out.state.ctm = saved;
    emit("Q\n");
    throw;
  }
  out.state = out.saved.back();
  out.saved.pop_back();
  out.state.ctm = saved;
  emit("Q\n");
  return true;
}

// Chooses what a fill places: the handle given, or the block's default file. given is -1 when the
// caller supplied nothing. With Status static the default is always used; with ignoredefault it
// never is. For example, active with 5 gives 5, static with 5 loads the default, and ignoredefault
// with -1 gives nothing.
std::optional<int> Engine::blockContents(int pageHandle, const std::string& blockName, const std::string& subtype,
                                         int given) {
  QPDFObjectHandle block = blockOf(pdiPage(pageHandle), blockName, subtype);
  QPDFObjectHandle status = block.getKey("/Status");
  const std::string state = status.isName() ? status.getName().substr(1) : "active";
  // static: only the defaults; ignoredefault: never the defaults.
  if (state != "static" && given != -1) return given;
  QPDFObjectHandle file = block.getKey(subtype == "Image" ? "/defaultimage" : "/defaultpdf");
  if (state == "ignoredefault" || !file.isString()) {
    logCall("  block '" + blockName + "': no contents given and no default contents: nothing placed");
    return std::nullopt;
  }
  const std::string name = file.getUTF8Value();
  if (subtype == "Image") {
    // Defaults are cached in the output document's defaultContents, keyed by kind and file name,
    // plus the page number for PDF. Filling the same block on many pages therefore loads the file
    // once.
    auto known = doc_->defaultContents.find("image:" + name);
    if (known != doc_->defaultContents.end()) return known->second;
    const int image = loadImage("auto", name, "");
    doc_->defaultContents["image:" + name] = image;
    return image;
  }
  QPDFObjectHandle number = block.getKey("/defaultpdfpage");
  // defaultpdfpage is truncated to an int. When it is absent, page 1 is used.
  const int pageNumber = number.isNumber() ? static_cast<int>(number.getNumericValue()) : 1;
  const std::string key = "pdf:" + std::to_string(pageNumber) + ":" + name;
  auto known = doc_->defaultContents.find(key);
  if (known != doc_->defaultContents.end()) return known->second;
  const int document = openPdiDocument(name, "");
  const int page = openPdiPage(document, pageNumber, "");
  doc_->defaultContents[key] = page;
  return page;
}

int Engine::fillImageBlock(int pageHandle, const std::string& blockName, int imageHandle, const std::string& optlist) {
  requireScope({Scope::Page, Scope::Template, Scope::Pattern});
  // The return value is 1 whether the image was placed, the block was ignored or there was nothing
  // to place. Failures surface as -1 through call.
  callPolicy = parseOptions(optlist, fillImageTable()).keyword("errorpolicy", "");  // for a missing block too
  std::optional<int> contents = blockContents(pageHandle, blockName, "Image", imageHandle);
  if (!contents) return 1;
  LoadedImage& image = loadedImage(*contents);
  placeIntoBlock(pageHandle, blockName, "Image", optlist, fillImageTable(),
                 [&](const Options& options, const Rect& rect) {
                   Matrix objectBox;
                   // The fit request is made at the block's lower-left corner. Its box is then set
                   // to the block's size, so fitmethod and position work within the block.
                   FitRequest request = imageFitRequest(image, rect.llx, rect.lly, options, false, objectBox);
                   request.boxWidth = rect.urx - rect.llx;
                   request.boxHeight = rect.ury - rect.lly;
                   placeObject(image.name, image.xobject, objectBox, request, options);
                 });
  return 1;
}

int Engine::fillPdfBlock(int pageHandle, const std::string& blockName, int contentsHandle, const std::string& optlist) {
  requireScope({Scope::Page, Scope::Template, Scope::Pattern});
  callPolicy = parseOptions(optlist, fillPdfTable()).keyword("errorpolicy", "");  // for a missing block too
  std::optional<int> chosen = blockContents(pageHandle, blockName, "PDF", contentsHandle);
  if (!chosen) return 1;
  const int contents = *chosen;
  PdiPage& inner = pdiPage(contents);
  // A page opened with cloneboxes is refused before any output is written.
  if (inner.box == "clone")
    fail(ErrorCode::OptionConflict, currentFunction + ": a page opened with cloneboxes cannot fill a block");
  placeIntoBlock(pageHandle, blockName, "PDF", optlist, fillPdfTable(), [&](const Options& options, const Rect& rect) {
    // pdiusebox (of the block or the call) chooses the box of the contents page for this fill.
    PdiPage& placed = pdiPage(contents);
    // pdiusebox switches the contents page's box only for this fill. It is restored on both paths,
    // so later placements of that page use the box it was opened with.
    const std::string openedBox = placed.box;
    if (options.has("pdiusebox")) placed.box = options.keyword("pdiusebox", "crop");
    try {
      ImportedForm& form = formFor(contents);
      const PcosDocument& pcos = *pdiDocuments_[static_cast<size_t>(placed.document)]->source;
      FitRequest request = fitRequest(placed, rect.llx, rect.lly, options, false);
      request.boxWidth = rect.urx - rect.llx;
      request.boxHeight = rect.ury - rect.lly;
      PcosBox box = pcos.box(placed.pageIndex, placed.box);
      // The object box handed to placeObject comes from the chosen box and the page's rotation,
      // through pageNormalisation.
      placeObject(form.name, form.form, pageNormalisation(box, pcos.rotation(placed.pageIndex)), request, options);
    } catch (...) {
      placed.box = openedBox;
      throw;
    }
    placed.box = openedBox;
  });
  return 1;
}

namespace {

// One option of a list with its value as written ("" for a flag without one).
struct OptionPair {
  // key is lowercased. hasValue separates a flag written alone from an option whose value is
  // empty.
  std::string key, value;
  bool hasValue = false;
};

const OptionSpec* specIn(const std::string& key, std::initializer_list<const OptionTable*> tables) {
  for (const OptionTable* table : tables)
    for (const auto& spec : *table)
      if (key == spec.name) return &spec;
  return nullptr;
}

// The options of a list, paired with their values the way Options::parse pairs them: a boolean
// takes a value only when one follows; any other option, known or not, takes the next element.
std::vector<OptionPair> optionPairs(const std::string& text, std::initializer_list<const OptionTable*> tables) {
  std::vector<OptionPair> pairs;
  auto elements = splitOptionElements(text, false);
  for (size_t i = 0; i < elements.size(); ++i) {
    OptionPair pair{toLower(elements[i].text), "", false};
    const OptionSpec* spec = specIn(pair.key, tables);
    // The no prefix is tried only when the whole key is unknown, so an option whose own name
    // starts with no keeps its name.
    if (!spec && pair.key.rfind("no", 0) == 0) {
      const OptionSpec* positive = specIn(pair.key.substr(2), tables);
      if (positive && positive->type == OptionType::Boolean) {
        pairs.push_back({pair.key.substr(2), "false", true});
        continue;
      }
    }
    const bool flag = spec && spec->type == OptionType::Boolean;
    if (i + 1 < elements.size() && (!flag || (!elements[i + 1].braced && (toLower(elements[i + 1].text) == "true" ||
                                                                          toLower(elements[i + 1].text) == "false")))) {
      pair.value = elements[++i].text;
      pair.hasValue = true;
    }
    pairs.push_back(pair);
  }
  return pairs;
}

// Every value is rewritten in braces so that spaces survive the next parse, and a flag without a
// value is written bare. Example: fitmethod with clip becomes fitmethod={clip} followed by a
// space.
std::string joined(const std::vector<OptionPair>& pairs) {
  std::string text;
  for (auto& pair : pairs) text += pair.key + (pair.hasValue ? "={" + pair.value + "} " : " ");
  return text;
}

// Options of the fill call itself, applied around the contents.
const OptionTable& fillTextTable() {
  static const OptionTable table = [] {
    OptionTable t = {{"refpoint", OptionType::FloatList, {}, 2, 2},
                     {"boxsize", OptionType::FloatList, {}, 2, 2},
                     {"backgroundcolor", OptionType::String},
                     {"bordercolor", OptionType::String},
                     {"linewidth", OptionType::Float},
                     {"errorpolicy", OptionType::Keyword, kPolicies},
                     {"textflowhandle", OptionType::Integer}};
    return t;
  }();
  return table;
}

// The fit options of a single-line text block.
const OptionTable& lineFitTable() {
  static const OptionTable table = {
      {"fitmethod", OptionType::Keyword, {"auto", "clip", "entire", "meet", "nofit", "slice"}},
      {"position", OptionType::Position, {}, 1, 2},
      {"orientate", OptionType::Keyword, {"north", "east", "south", "west"}},
      {"rotate", OptionType::Float},
      {"margin", OptionType::FloatList, {}, 1, 2},
      {"minfontsize", OptionType::Float, {}, 1, 1, nullptr, true},
      {"showborder", OptionType::Boolean},
      {"matchbox", OptionType::OptionList, {}, 1, 1, nullptr},
      {"shrinklimit", OptionType::Float, {}, 1, 1, nullptr, true},
      {"alignchar", OptionType::String},
      {"stamp", OptionType::Keyword, {"ll2ur", "ul2lr", "none"}},
  };
  return table;
}

// Block entries that are no options: identification, storage and the decorations that
// placeIntoBlock draws.
bool administrative(const std::string& key) {
  static const std::set<std::string> keys = {"type",
                                             "subtype",
                                             "name",
                                             "description",
                                             "locked",
                                             "textflow",
                                             "rect",
                                             "status",
                                             "custom",
                                             "internal",
                                             "defaulttext",
                                             "defaultimage",
                                             "defaultpdf",
                                             "defaultpdfpage",
                                             "defaultgraphics",
                                             "backgroundcolor",
                                             "bordercolor",
                                             "linewidth",
                                             "blendmode",
                                             "opacityfill",
                                             "opacitystroke"};
  return keys.count(key) > 0;
}

}  // namespace

// Places one line of text in a block. It measures the line, works out narrowing and scale from the
// fit method, positions the resulting box, and draws it as a one-line textflow. The call's policy
// is captured first and passed on to every textflow call made here.
void Engine::fitLineIntoBlock(const std::string& text, const std::string& createOptions, const Options& fit,
                              const Rect& box) {
  // A line's natural size: a blind fit in a box it cannot fill.
  const std::string policy = callPolicy;
  struct LineSize {
    double width = 0, capheight = 0, size = 0;
  };
  // The measuring textflow is deleted on both paths. If no font is reported, the cap height is
  // taken as 0.7 times the font size.
  auto measureLine = [&](const std::string& line) {
    LineSize result;
    const int measure = createTextflow(line, createOptions);
    try {
      fitTextflow(measure, 0, 0, 1e6, 1e5,
                  "blind fitmethod=nofit maxlines=1" + (policy.empty() ? "" : " errorpolicy=" + policy));
      result.width = infoTextflow(measure, "textwidth");
      result.size = infoTextflow(measure, "lastfontsize");
      const int font = static_cast<int>(infoTextflow(measure, "lastfont"));
      result.capheight = font >= 0 ? infoFont(font, "capheight", "fontsize=" + num(result.size)) : result.size * 0.7;
    } catch (...) {
      deleteTextflow(measure);
      throw;
    }
    deleteTextflow(measure);
    return result;
  };
  const auto [width, capheight, size] = measureLine(text);
  // A line of zero width places nothing and is not an error.
  if (!(width > 0)) return;  // nothing visible
  std::vector<double> margin = fit.has("margin") ? fit.numbers("margin") : std::vector<double>{0};
  // One margin value applies to both axes, and two give x then y. The usable box loses twice each
  // margin.
  const double mx = margin[0], my = margin.size() > 1 ? margin[1] : margin[0];
  const double boxW = box.urx - box.llx - 2 * mx, boxH = box.ury - box.lly - 2 * my;

  // stamp: the line across the block's diagonal, as large as fits (the textflow's own stamp).
  if (const std::string stamp = fit.keyword("stamp", "none"); stamp != "none") {
    std::string stampOptions = "fitmethod=nofit maxlines=1 stamp=" + stamp;
    if (!policy.empty()) stampOptions += " errorpolicy=" + policy;
    if (fit.has("showborder")) stampOptions += fit.boolean("showborder", false) ? " showborder=true" : "";
    const int line = createTextflow(text, createOptions);
    try {
      fitTextflow(line, box.llx + mx, box.lly + my, box.urx - mx, box.ury - my, stampOptions);
    } catch (...) {
      deleteTextflow(line);
      throw;
    }
    deleteTextflow(line);
    return;
  }

  const std::string method = fit.keyword("fitmethod", "meet");
  // The text box of a line is its width by its cap height; the fit scales it like an object.
  // auto first narrows a line that is too wide, down to shrinklimit, then reduces its size.
  double scale = 1, narrowing = 1;
  if (method == "auto" && width > boxW) {
    const double limit = fit.numberOrPercent("shrinklimit", 0.75, 1.0);
    if (!(limit > 0 && limit <= 1))
      fail(ErrorCode::ValueOutOfRange,
           currentFunction + ": shrinklimit must lie above 0 and at most 100%, not " + fit.string("shrinklimit", ""));
    narrowing = std::max(limit, boxW / width);
    scale = std::min(1.0, boxW / (width * narrowing));
  }
  if (method == "meet" || method == "entire") scale = std::min(boxW / width, boxH / capheight);
  if (method == "slice") scale = std::max(boxW / width, boxH / capheight);
  // minfontsize raises the lowest scale allowed. A percentage is taken of the measured size, so
  // with size 10, minfontsize 8 keeps the scale at 0.8 or more.
  if (fit.has("minfontsize")) scale = std::max(scale, fit.numberOrPercent("minfontsize", 0, size) / size);
  if (!(scale > 0) || !std::isfinite(scale))
    fail(ErrorCode::ValueOutOfRange, currentFunction + ": the block is too small for its text");
  const double w = width * narrowing * scale, h = capheight * scale;
  // The multiplication shows position is used as fractions of the free space. With boxW 100, w 60
  // and px 0.5, the line starts 20 past the left margin.
  auto [px, py] = fit.position("position", {0, 0});
  double llx = box.llx + mx + (boxW - w) * px;
  const double lly = box.lly + my + (boxH - h) * py;
  // alignchar: the first such character of the line stands at the x of the reference point.
  if (const std::string mark = fit.string("alignchar", ""); !mark.empty()) {
    if (const size_t at = text.find(mark); at != std::string::npos) {
      const double before = at == 0 ? 0 : measureLine(text.substr(0, at)).width;
      llx = box.llx + mx + boxW * px - before * narrowing * scale;
    }
  }
  const bool clip = method == "clip" || method == "slice";
  // clip and slice clip to the whole block rectangle, margins included, inside a q. The matching Q
  // is emitted on both paths.
  if (clip)
    emit("q\n" + num(box.llx) + " " + num(box.lly) + " " + num(box.urx - box.llx) + " " + num(box.ury - box.lly) +
         " re W n\n");
  // A textflow box just wider than the line and as tall as its cap height, whose first baseline
  // is its bottom edge.
  std::string fitOptions = "fitmethod=nofit maxlines=1 firstlinedist=capheight fontscale=" + num(scale);
  if (!policy.empty()) fitOptions += " errorpolicy=" + policy;
  for (const char* key : {"orientate", "rotate", "showborder"})
    if (fit.has(key))
      fitOptions += std::string(" ") + key + "=" +
                    (std::string(key) == "showborder" ? (fit.boolean(key, false) ? "true" : "false")
                     : std::string(key) == "rotate"   ? num(fit.number(key, 0))
                                                      : fit.keyword(key, ""));
  const int line = createTextflow(
      text, narrowing < 1 ? createOptions + " horizscaling=" + num(narrowing * 100) + "%" : createOptions);
  try {
    fitTextflow(line, llx, lly, llx + w * 1.001 + 0.01, lly + h, fitOptions);
  } catch (...) {
    deleteTextflow(line);
    if (clip) emit("Q\n");
    throw;
  }
  deleteTextflow(line);
  if (clip) emit("Q\n");
}

// Fills a text block. It splits the call's options into the fill's own and the text options,
// selects the text, sorts the block's properties and the call's options into create, fit and line
// lists, and places the text through placeIntoBlock. Returns 1, or with textflowhandle the handle
// for the caller to continue and delete.
int Engine::fillTextBlock(int pageHandle, const std::string& blockName, const std::string& text,
                          const std::string& optlist) {
  requireScope({Scope::Page, Scope::Template, Scope::Pattern});
  const OptionTable& create = textflowCreateTable();
  const OptionTable& fit = textflowFitTable();
  // The call's options: those of the fill itself, the rest sorted below with the block's.
  std::vector<OptionPair> callFill, callRest;
  // Pairing uses all four tables, so a boolean from any of them takes a value only when true or
  // false follows.
  for (auto& pair : optionPairs(optlist, {&fillTextTable(), &fit, &create, &lineFitTable()}))
    (specIn(pair.key, {&fillTextTable()}) ? callFill : callRest).push_back(pair);
  Options fillOptions = Options::parse(joined(callFill), fillTextTable(), currentFunction);
  callPolicy = fillOptions.keyword("errorpolicy", "");
  PdiPage& page = pdiPage(pageHandle);
  QPDFObjectHandle block = blockOf(page, blockName, "Text");
  QPDFObjectHandle status = block.getKey("/Status");
  const std::string state = status.isName() ? status.getName().substr(1) : "active";
  if (state == "ignore") return 1;
  const bool chained = fillOptions.has("textflowhandle");
  const int givenFlow = fillOptions.integer("textflowhandle", -1);
  // The text: the given one, else (or with Status static) the block's default text.
  std::string contents = state == "static" ? "" : text;
  if (contents.empty() && givenFlow < 0) {
    QPDFObjectHandle fallback = block.getKey("/defaulttext");
    if (state != "ignoredefault" && fallback.isString()) contents = fallback.getUTF8Value();
    if (contents.empty()) {
      logCall("  block '" + blockName + "': no text given and no default text: nothing placed");
      return chained ? givenFlow : 1;
    }
  }
  if (givenFlow >= 0 && !text.empty())
    fail(ErrorCode::OptionConflict, currentFunction + ": block '" + blockName +
                                        "': with textflowhandle=" + std::to_string(givenFlow) +
                                        " the text continues that textflow, so the text argument must be empty");
  // Only an explicit textflow=true makes a textflow block; everything else is treated as a single
  // line.
  const bool flow = block.getKey("/textflow").isBool() && block.getKey("/textflow").getBoolValue();
  if (chained && !flow)
    fail(ErrorCode::OptionConflict, currentFunction + ": block '" + blockName +
                                        "' holds a single line; textflowhandle needs a block with textflow=true");

  // The block's properties, then the call's options of the same names, which win. A Textflow
  // block sorts them between create and fit; a Textline block keeps its fit options apart.
  std::vector<OptionPair> props;
  for (auto& key : block.getKeys()) {
    const std::string name = toLower(key.substr(1));
    if (administrative(name)) continue;
    QPDFObjectHandle value = block.getKey(key);
    const bool color = name == "fillcolor" || name == "strokecolor";
    // Example: a fontsize property of 12 becomes fontsize with value 12, and a string property
    // becomes braced text. The outer braces are removed here because joined adds them again.
    const std::string textValue = color ? colorText(value) : optionText(value);
    if (textValue.empty())
      fail(ErrorCode::BlockBadProperty,
           "Block '" + blockName + "': property " + name + " has a value that is no option value", true);
    std::string bare = textValue;
    if (bare.size() >= 2 && bare.front() == '{' && bare.back() == '}') bare = bare.substr(1, bare.size() - 2);
    props.push_back({name, bare, true});
  }
  // encoding=unicode comes first, so a block property or call option of that name, added later,
  // replaces it.
  std::vector<OptionPair> createPairs = {{"encoding", "unicode", true}}, fitPairs, linePairs;
  auto sort = [&](const OptionPair& pair) {
    // In a textflow block, textflow fit options go to the fit list. In a line block, line fit
    // options go to the line list. Everything else is a text option.
    if (flow ? specIn(pair.key, {&fit}) != nullptr : specIn(pair.key, {&lineFitTable()}) != nullptr)
      (flow ? fitPairs : linePairs).push_back(pair);
    else
      createPairs.push_back(pair);  // text options; an unknown one is refused by create_textflow
  };
  for (auto& pair : props) {
    // Fit properties of the other kind of block do not apply to this one.
    if (flow ? specIn(pair.key, {&lineFitTable()}) && !specIn(pair.key, {&fit}) && !specIn(pair.key, {&create})
             : specIn(pair.key, {&fit}) && !specIn(pair.key, {&lineFitTable()}) && !specIn(pair.key, {&create})) {
      logCall("  block '" + blockName + "': property " + pair.key + " applies to " +
              (flow ? "single-line" : "textflow") + " blocks only");
      continue;
    }
    sort(pair);
  }
  // The call's options are sorted after the block's properties, so they come later in each list
  // and win.
  for (auto& pair : callRest) sort(pair);
  // The fill's error policy holds for the textflow calls it makes too.
  if (fillOptions.has("errorpolicy")) {
    // errorpolicy is added only to the create and fit lists. Single-line fills get it through
    // callPolicy in fitLineIntoBlock.
    createPairs.push_back({"errorpolicy", fillOptions.keyword("errorpolicy", ""), true});
    fitPairs.push_back({"errorpolicy", fillOptions.keyword("errorpolicy", ""), true});
  }
  const std::string createOptions = joined(createPairs);
  // The default fitmethod comes first, so a block property or call option of that name replaces
  // it.
  const std::string fitDefault = chained ? "fitmethod=clip " : "fitmethod=auto ";
  const std::string fitOptions = fitDefault + joined(fitPairs);
  // The line options are parsed here, so an invalid one fails before placeIntoBlock writes
  // anything.
  Options lineFit = Options::parse(joined(linePairs), lineFitTable(), currentFunction);

  // Transparency properties become a graphics state for the contents.
  std::string transparency;
  for (const char* key : {"blendmode", "opacityfill", "opacitystroke"}) {
    QPDFObjectHandle value = block.getKey(std::string("/") + key);
    if (!value.isNull()) transparency += std::string(key) + "=" + optionText(value) + " ";
  }
  int result = 1;
  placeIntoBlock(pageHandle, blockName, "Text", joined(callFill), fillTextTable(),
                 [&](const Options&, const Rect& rect) {
                   // The graphics state is set inside placeIntoBlock's q/Q, so the transparency
                   // ends with the block.
                   if (!transparency.empty()) setGState(createGState(transparency));
                   if (!flow) {
                     fitLineIntoBlock(contents, createOptions, lineFit, rect);
                     return;
                   }
                   // A chained textflow is neither created nor deleted here, not even on failure.
                   // Only a textflow made for this fill is deleted.
                   const int handle = givenFlow >= 0 ? givenFlow : createTextflow(contents, createOptions);
                   try {
                     fitTextflow(handle, rect.llx, rect.lly, rect.urx, rect.ury, fitOptions);
                   } catch (...) {
                     if (!chained) deleteTextflow(handle);
                     throw;
                   }
                   if (chained)
                     result = handle;  // the caller goes on with it and deletes it
                   else
                     deleteTextflow(handle);
                 });
  return result;
}

}  // namespace kj::pdfengine
