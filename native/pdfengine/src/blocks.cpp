// Blocks: the block definitions a page takes from a container (blocks= of begin/end_page_ext),
// stored where ISO 32000 page-piece dictionaries keep private data, and the filling of the blocks
// of an imported page with an image or another imported page.
#include "engine.hpp"
#include "placement.hpp"

#include <cmath>
#include <ctime>

namespace kj::pdfengine {

namespace {

const char* kBlockProducer = "KJ Runner PDF engine";

// The fit options of a block fill: those of the object kind, where the block rectangle is the
// fitbox (refpoint and boxsize move and size it) and its decorations.
OptionTable fillTable(bool image) {
  OptionTable table =
      fitOptionTable(image ? std::initializer_list<OptionSpec>{{"dpi", OptionType::StringList, {}, 1, 2}}
                           : std::initializer_list<OptionSpec>{
                                 {"pdiusebox", OptionType::Keyword, {"media", "crop", "bleed", "trim", "art"}}});
  std::erase_if(table, [](const OptionSpec& spec) { return std::string(spec.name) == "adjustpage"; });
  table.push_back({"refpoint", OptionType::FloatList, {}, 2, 2});
  table.push_back({"backgroundcolor", OptionType::String});
  table.push_back({"bordercolor", OptionType::String});
  table.push_back({"linewidth", OptionType::Float});
  table.push_back({"errorpolicy", OptionType::Keyword, kPolicies});
  return table;
}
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
    return known == names.end() ? "" : "{" + known->second + numbers(components) + "}";
  }
  if (!space.isArray() || space.getArrayNItems() < 1 || !space.getArrayItem(0).isName()) return "";
  const std::string family = space.getArrayItem(0).getName();
  if (family == "/Lab") return "{lab" + numbers(components) + "}";
  if (family != "/Separation" || space.getArrayNItems() < 2 || !space.getArrayItem(1).isName()) return "";
  std::string text = "{spotname {" + space.getArrayItem(1).getName().substr(1) + "}" + numbers(components);
  if (value.getArrayNItems() > 2) {
    const std::string alternate = colorText(value.getArrayItem(2));
    if (alternate.empty()) return "";
    text += " " + alternate;
  }
  return text + "}";
}

// A block property as option-list text: numbers, names, strings and arrays of them.
std::string optionText(QPDFObjectHandle value) {
  if (value.isNumber()) return formatPcosNumber(value.getNumericValue());
  if (value.isName()) return value.getName().substr(1);
  if (value.isString()) return "{" + value.getUTF8Value() + "}";
  if (value.isBool()) return value.getBoolValue() ? "true" : "false";
  if (value.isArray()) {
    std::string text = "{";
    for (auto& item : value.aitems()) text += (text.size() > 1 ? " " : "") + optionText(item);
    return text + "}";
  }
  return "";
}

}  // namespace

QPDFObjectHandle Engine::blockPieceInfo(int handle) {
  PocaContainer& blocks = pocaContainer(handle);
  if (!blocks.dict || blocks.usage != "blocks")
    fail(ErrorCode::OptionConflict,
         currentFunction + ": option 'blocks' needs a dict container made with usage=blocks");
  std::map<int, QPDFObjectHandle> indirect;
  std::vector<int> path;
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
    if (!block.getKey("/Rect").isArray() || block.getKey("/Rect").getArrayNItems() != 4)
      fail(ErrorCode::BadArgument, currentFunction + ": block '" + key.substr(1) + "' has no Rect of four numbers");
  }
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
  for (const char* key : {"/PieceInfo", "/PDFlib", "/Private", "/Blocks"})
    blocks = blocks.isDictionary() ? blocks.getKey(key) : blocks;
  QPDFObjectHandle block = blocks.isDictionary() ? blocks.getKey("/" + name) : QPDFObjectHandle::newNull();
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

bool Engine::placeIntoBlock(int pageHandle, const std::string& blockName, const std::string& subtype,
                            const std::string& optlist, const OptionTable& table,
                            const std::function<void(const Options&, const Rect&)>& place) {
  requireScope({Scope::Page, Scope::Template, Scope::Pattern});
  Options given = parseOptions(optlist, table);
  callPolicy = given.keyword("errorpolicy", "");
  PdiPage& page = pdiPage(pageHandle);
  QPDFObjectHandle block = blockOf(page, blockName, subtype);
  QPDFObjectHandle status = block.getKey("/Status");
  if (status.isName() && status.getName() == "/ignore") return false;
  if (!page.placed)
    fail(ErrorCode::OptionConflict,
         currentFunction + ": the page holding block '" + blockName + "' has not been placed with PDF_fit_pdi_page");
  // The block's fit properties and decorations, then the call's options of the same names, which win.
  std::string merged = "fitmethod=meet";
  for (const char* key : {"fitmethod", "position", "orientate", "rotate", "scale", "dpi", "pdiusebox", "linewidth"}) {
    if ((std::string(key) == "dpi" && subtype != "Image") || (std::string(key) == "pdiusebox" && subtype != "PDF"))
      continue;
    QPDFObjectHandle value = block.getKey(std::string("/") + key);
    if (!value.isNull()) merged += std::string(" ") + key + "=" + optionText(value);
  }
  for (const char* key : {"backgroundcolor", "bordercolor"}) {
    QPDFObjectHandle value = block.getKey(std::string("/") + key);
    if (value.isNull()) continue;
    const std::string color = colorText(value);
    if (color.empty())
      fail(ErrorCode::BlockBadProperty, "Block '" + blockName + "': property " + key + " is not a block colour", true);
    merged += std::string(" ") + key + "=" + color;
  }
  Options options = Options::parse(merged + " " + optlist, table, currentFunction);
  std::optional<Color> background, border;
  if (options.has("backgroundcolor")) background = colorOption(options.string("backgroundcolor", ""));
  if (options.has("bordercolor")) border = colorOption(options.string("bordercolor", ""));
  const double lineWidth = options.number("linewidth", 1);
  if (!(lineWidth > 0) || !std::isfinite(lineWidth) || lineWidth > kMaxContentNumber)
    fail(ErrorCode::ValueOutOfRange, currentFunction + ": the block's linewidth must be positive");

  // The block rectangle is in the imported page's default coordinates: the contents are placed
  // there, through the transformation that placed that page.
  std::vector<double> r;
  for (auto& item : block.getKey("/Rect").aitems()) r.push_back(item.isNumber() ? item.getNumericValue() : 0);
  if (r.size() != 4)
    fail(ErrorCode::BlockWithoutRect, "Block '" + blockName + "' has no Rect of four numbers", true,
         {pdiDocument(page.document).filename, page.pageIndex + 1, objectName(block)});
  Rect rect = toRect(r);
  PageState& out = *doc_->page;
  const Matrix saved = out.state.ctm;
  Matrix back = saved.inverse().value_or(Matrix{});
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
  emit("q\n" + matrixText(toBlock));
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
    auto known = doc_->defaultContents.find("image:" + name);
    if (known != doc_->defaultContents.end()) return known->second;
    const int image = loadImage("auto", name, "");
    doc_->defaultContents["image:" + name] = image;
    return image;
  }
  QPDFObjectHandle number = block.getKey("/defaultpdfpage");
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
  callPolicy = parseOptions(optlist, fillImageTable()).keyword("errorpolicy", "");  // for a missing block too
  std::optional<int> contents = blockContents(pageHandle, blockName, "Image", imageHandle);
  if (!contents) return 1;
  LoadedImage& image = loadedImage(*contents);
  placeIntoBlock(pageHandle, blockName, "Image", optlist, fillImageTable(),
                 [&](const Options& options, const Rect& rect) {
                   Matrix objectBox;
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
  if (inner.box == "clone")
    fail(ErrorCode::OptionConflict, currentFunction + ": a page opened with cloneboxes cannot fill a block");
  placeIntoBlock(pageHandle, blockName, "PDF", optlist, fillPdfTable(), [&](const Options& options, const Rect& rect) {
    // pdiusebox (of the block or the call) chooses the box of the contents page for this fill.
    PdiPage& placed = pdiPage(contents);
    const std::string openedBox = placed.box;
    if (options.has("pdiusebox")) placed.box = options.keyword("pdiusebox", "crop");
    try {
      ImportedForm& form = formFor(contents);
      const PcosDocument& pcos = *pdiDocuments_[placed.document]->source;
      FitRequest request = fitRequest(placed, rect.llx, rect.lly, options, false);
      request.boxWidth = rect.urx - rect.llx;
      request.boxHeight = rect.ury - rect.lly;
      PcosBox box = pcos.box(placed.pageIndex, placed.box);
      placeObject(form.name, form.form, pageNormalisation(box, pcos.rotation(placed.pageIndex)), request, options);
    } catch (...) {
      placed.box = openedBox;
      throw;
    }
    placed.box = openedBox;
  });
  return 1;
}

}  // namespace kj::pdfengine
