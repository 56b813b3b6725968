// Blocks: the block definitions a page takes from a container (blocks= of begin/end_page_ext),
// stored where ISO 32000 page-piece dictionaries keep private data, and the filling of the blocks
// of an imported page with an image or another imported page.
#include "engine.hpp"
#include "placement.hpp"

#include <ctime>

namespace kj::pdfengine {

namespace {

const char* kBlockProducer = "KJ Runner PDF engine";

// The fit options of a block fill: those of the object kind; the block rectangle is the fitbox,
// so boxsize and adjustpage have no place here, and refpoint is not built.
OptionTable fillTable(bool image) {
  OptionTable table =
      fitOptionTable(image ? std::initializer_list<OptionSpec>{{"dpi", OptionType::StringList, {}, 1, 2}}
                           : std::initializer_list<OptionSpec>{});
  std::erase_if(table, [](const OptionSpec& spec) {
    const std::string name = spec.name;
    return name == "boxsize" || name == "adjustpage";
  });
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
  for (const char* decoration : {"/backgroundcolor", "/bordercolor"})
    if (block.hasKey(decoration))
      fail(ErrorCode::NotAvailable,
           "Block '" + name + "' on " + where + ": the property " + std::string(decoration + 1) +
               " is not supported by this engine",
           false, in);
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
  // The block's fit properties, then the call's options of the same names, which win.
  std::string merged = "fitmethod=meet";
  for (const char* key : {"fitmethod", "position", "orientate", "rotate", "scale", "dpi"}) {
    if (std::string(key) == "dpi" && subtype != "Image") continue;
    QPDFObjectHandle value = block.getKey(std::string("/") + key);
    if (!value.isNull()) merged += std::string(" ") + key + "=" + optionText(value);
  }
  if (block.hasKey("/pdiusebox") && subtype == "PDF")
    fail(ErrorCode::NotAvailable,
         currentFunction + ": block '" + blockName + "' names a pdiusebox, which this engine does not apply");
  Options options = Options::parse(merged + " " + optlist, table, currentFunction);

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
  emit("q\n" + matrixText(back * *page.placed));
  out.state.ctm = *page.placed;
  try {
    place(options, rect);
  } catch (...) {
    out.state.ctm = saved;
    emit("Q\n");
    throw;
  }
  out.state.ctm = saved;
  emit("Q\n");
  return true;
}

int Engine::fillImageBlock(int pageHandle, const std::string& blockName, int imageHandle, const std::string& optlist) {
  if (imageHandle == -1)
    fail(ErrorCode::NotAvailable,
         currentFunction + ": default contents of block '" + blockName + "' (image -1) are not supported", true);
  LoadedImage& image = loadedImage(imageHandle);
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

int Engine::fillPdfBlock(int pageHandle, const std::string& blockName, int contents, const std::string& optlist) {
  if (contents == -1)
    fail(ErrorCode::NotAvailable,
         currentFunction + ": default contents of block '" + blockName + "' (page -1) are not supported", true);
  PdiPage& inner = pdiPage(contents);
  if (inner.box == "clone")
    fail(ErrorCode::OptionConflict, currentFunction + ": a page opened with cloneboxes cannot fill a block");
  placeIntoBlock(pageHandle, blockName, "PDF", optlist, fillPdfTable(), [&](const Options& options, const Rect& rect) {
    ImportedForm& form = formFor(contents);
    PdiPage& placed = pdiPage(contents);
    const PcosDocument& pcos = *pdiDocuments_[placed.document]->source;
    FitRequest request = fitRequest(placed, rect.llx, rect.lly, options, false);
    request.boxWidth = rect.urx - rect.llx;
    request.boxHeight = rect.ury - rect.lly;
    PcosBox box = pcos.box(placed.pageIndex, placed.box);
    placeObject(form.name, form.form, pageNormalisation(box, pcos.rotation(placed.pageIndex)), request, options);
  });
  return 1;
}

}  // namespace kj::pdfengine
