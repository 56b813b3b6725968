// Templates and blocks. Loadtemplate opens a template and reads its blocks, Templatepage places
// the template page again; Blocks and its children define blocks on the page being written (as
// object containers that the page end attaches); Templateblock, Templateimage and Templatetext
// fill the blocks of the page's template.
#include <cmath>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "generator/tokens/token_support.hpp"
#include "kj/core/error.hpp"
#include "kj/core/numbers.hpp"
#include "kj/pdflib/generator/text/xhtml_handler.hpp"
#include "kj/pdflib/generator/tokens/block_tokens.hpp"
#include "kj/pdflib/pdflib.hpp"
#include "kj/pdflib/errors.hpp"

namespace kj::tokens {

using DoubleExtension::toPrecision;

namespace {

// Each token here reads or writes state in the run's DictData, keyed by template name.
// Loadtemplate stores a document handle, the document info, a field-to-block-name map and a
// field-to-PdiBlock map under its own name. Page (in the document tokens) opens
// `templatePageHandle` from that handle, and Templateblock, Templateimage and Templatetext find
// their maps through the parent page's `template_`. Blocks sets `blocksContainer` in its onBegin.
// Each block child builds its dictionary in onBegin and inserts it into that container in onEnd.
// Page's end then hands the container to the library and resets it.
constexpr const char* kFrameTooSmall = "Textframe without dimensions (or frame too small?)";

// Evaluates an attribute value as a double through the script. The corners, bleed, rotation and
// opacity all pass through here.
double number(ScriptController& run, const TokenValue& value) { return ScriptableVariable(run).getDouble(value); }

// ---- block definitions ----------------------------------------------------------------------

// What tells the kinds of block definitions apart.
struct BlockShape {
  // The Subtype name, the fitmethod name and the position array values written into the block
  // dictionary.
  const char* subtype;
  const char* fitmethod;
  const char* position;
};
// Only the fit method and the position tell the shapes apart. Infoblock reuses kTextShape, so its
// dictionary matches a Textblock's with the same attributes.
constexpr BlockShape kPdfShape{"PDF", "nofit", "0 0"};
constexpr BlockShape kImageShape{"Image", "auto", "0 0"};
constexpr BlockShape kTextShape{"Text", "auto", "0 100"};

// Lower-left and upper-right corners in the block's own units, unchecked: nothing here requires
// llx < urx or lly < ury.
struct Corners {
  double llx = 0, lly = 0, urx = 0, ury = 0;
};

// Works for any attribute type with llx, lly, urx and ury members; each one is evaluated
// separately through the script.
template <class Attributes>
Corners cornersOf(ScriptController& run, const Attributes& token) {
  return {number(run, token.llx), number(run, token.lly), number(run, token.urx), number(run, token.ury)};
}

// Space-separated in Rect order. For example, corners 10, 20, 110, 70 give the numberText forms of
// those four values in that order.
std::string rectText(const Corners& c) {
  return numberText(c.llx) + " " + numberText(c.lly) + " " + numberText(c.urx) + " " + numberText(c.ury);
}

// The block dictionary of steps 1 to 7 of every block definition (6, defaultpdfpage, by the
// caller between name and position is not needed: it follows the orientation).
int newBlockDictionary(PdflibWrapper& pdf, const Corners& corners, const std::string& name, const BlockShape& shape,
                       FitOrientation orientate, const std::function<void(int)>& afterOrientation = {}) {
  // The dictionary is created first because every later insert needs its handle.
  const int block = pdf.poca_new("containertype=dict usage=blocks type=name key=Type value=Block");
  // Rect is written as a reference: poca_new makes the float array container, and its handle
  // number becomes the value text.
  pdf.poca_insert(block, "type=array key=Rect value=" +
                             std::to_string(pdf.poca_new("containertype=array usage=blocks type=float values={" +
                                                         rectText(corners) + "}")));
  pdf.poca_insert(block, "type=name key=Name value=" + name);
  pdf.poca_insert(block, std::string("type=name key=Subtype value=") + shape.subtype);
  pdf.poca_insert(block, std::string("type=name key=fitmethod value=") + shape.fitmethod);
  pdf.poca_insert(block, "type=name key=orientate value=" + std::string(enumName(orientate)));
  // An empty std::function is skipped. Pdfblock passes a hook here so that defaultpdfpage lands
  // between orientate and position.
  if (afterOrientation) afterOrientation(block);
  pdf.poca_insert(block,
                  "type=array key=position value=" +
                      std::to_string(pdf.poca_new(std::string("containertype=array usage=blocks type=float values={") +
                                                  shape.position + "}")));
  // The caller stores this handle in `blockDictionary`; addToContainer links it into the page's
  // container at the token's end.
  return block;
}

void insertCustom(PdflibWrapper& pdf, int block, const std::vector<std::string>& entries) {
  // Each entry is a complete poca option string inserted as given. An empty list still links an
  // empty Custom dictionary.
  const int custom = pdf.poca_new("containertype=dict usage=blocks type=name key=Type value=Custom");
  for (const std::string& entry : entries) pdf.poca_insert(custom, entry);
  pdf.poca_insert(block, "type=dict key=Custom value=" + std::to_string(custom));
}

// The simple definitions (Imageblock, Textblock, Infoblock): the shape and a Custom field.
template <class Token>
void defineSimpleBlock(Token& token, const BlockShape& shape) {
  ScriptController& run = token.controller();
  PdflibWrapper& pdf = run.wrapper();
  const Corners corners = cornersOf(run, token);
  // No hook is passed, so simple blocks carry no defaultpdfpage entry.
  token.blockDictionary = newBlockDictionary(pdf, corners, token.name, shape, token.orientate);
  // The only Custom entry is the field, set to the token's name; this is the field that
  // readTemplateBlocks keys its maps by.
  insertCustom(pdf, token.blockDictionary, {"type=string key=field value=" + token.name});
}

template <class Token>
void addToContainer(Token& token) {
  ScriptController& run = token.controller();
  // This needs a Blocks parent to have set `blocksContainer` in its onBegin. direct=false inserts
  // the dictionary as an indirect object under the block's name.
  run.wrapper().poca_insert(run.dictData().blocksContainer, "type=dict key=" + token.name + " direct=false value=" +
                                                                std::to_string(token.blockDictionary));
}

// The block number of a Pdfblock name blockname_blocknumber.
long pdfBlockNumber(const std::string& name) {
  const std::size_t underscore = name.find('_');
  // Exactly one underscore is required. "logo_3" passes; "logo" and "my_logo_3" both throw.
  if (underscore == std::string::npos || name.find('_', underscore + 1) != std::string::npos) {
    throw std::invalid_argument("Block-name " + name +
                                " in 'pdfblock' tag does not contain a single underscore: name must follow format: "
                                "<blockname>_<blocknumber>");
  }
  const std::string digits = name.substr(underscore + 1);
  std::size_t used = 0;
  long value = 0;
  try {
    // `used` counts the characters stol consumed, so trailing text is caught. For "3a", used is 1
    // against a size of 2, so the call throws. stol also accepts a leading sign or whitespace, so
    // "logo_-2" yields -2.
    value = std::stol(digits, &used);
  } catch (const std::exception&) {
    // Non-numeric or out-of-range digits make stol throw; resetting `used` turns that into the
    // error below.
    used = 0;
  }
  // An empty suffix ("logo_") fails here as well, since stol already threw and `used` is 0.
  if (digits.empty() || used != digits.size()) {
    throw std::invalid_argument("Block-name " + name + " in 'pdfblock' tag: '" + digits + "' is not a block number");
  }
  return value;
}

// The token's parent as a Page; an error naming the kind otherwise.
const data::Page& parentPage(const IToken& token) {
  // A null parent also casts to nullptr, so a token with no parent gets the same error.
  const auto* page = dynamic_cast<const data::Page*>(token.parent());
  if (page == nullptr) {
    throw std::logic_error(std::string(enumName(token.type())) + " must be a child of a Page");
  }
  return *page;
}

// ---- Blocks layout --------------------------------------------------------------------------

struct LayoutPass {
  TokenType kind;
  // One colour, used for both the outline stroke and the label fill.
  double r, g, b;
};
// Kinds are drawn in this order, so where blocks overlap Imageblock outlines end up on top and
// Pdfblock outlines at the bottom.
constexpr LayoutPass kLayoutPasses[] = {
    {TokenType::Pdfblock, 0, 0.31, 1},
    {TokenType::Infoblock, 1, 0.5, 0.5},
    {TokenType::Textblock, 1, 0.22, 0.22},
    {TokenType::Imageblock, 0, 0.5, 0},
};

// The corners and name of a block-defining child.
struct ChildBlock {
  Corners corners;
  std::string name;
};
template <TokenType K>
std::optional<ChildBlock> childBlockAs(ScriptController& run, const IToken& child) {
  if (child.type() != K) return std::nullopt;
  // The type check above guarantees the reference cast matches, so it cannot throw std::bad_cast
  // here.
  const auto& block = dynamic_cast<const data::Attributes<K>&>(child);
  return ChildBlock{cornersOf(run, block), block.name};
}
std::optional<ChildBlock> childBlock(ScriptController& run, const IToken& child) {
  // The four kinds are tried in turn. Any other child type yields nullopt.
  if (auto found = childBlockAs<TokenType::Pdfblock>(run, child)) return found;
  if (auto found = childBlockAs<TokenType::Imageblock>(run, child)) return found;
  if (auto found = childBlockAs<TokenType::Textblock>(run, child)) return found;
  return childBlockAs<TokenType::Infoblock>(run, child);
}

// ---- templates ------------------------------------------------------------------------------

// The document information of an imported document: key to value text (the type name for values
// that are not text).
Registry<std::string> documentInfo(PdflibWrapper& pdf, int document) {
  Registry<std::string> info;
  // Reads through pCOS: the number of /Info entries, then each entry's type, key and value by
  // index.
  const int count = static_cast<int>(pdf.pcos_get_number(document, "length:/Info"));
  for (int i = 0; i < count; ++i) {
    const std::string entry = "/Info[" + std::to_string(i) + "]";
    const std::string type = pdf.pcos_get_string(document, "type:" + entry);
    const std::string key = pdf.pcos_get_string(document, entry + ".key");
    // Only name, string and boolean values are read as text. Any other type stores its pCOS type
    // name in place of the value.
    const bool text = type == "name" || type == "string" || type == "boolean";
    info.set(key, text ? pdf.pcos_get_string(document, entry + ".val") : type);
  }
  return info;
}

// Both registries are keyed by the block's field. `fields` gives the block name that fill_pdfblock
// needs; `blocks` keeps the PdiBlock whose corners Templatetext fits text into.
struct TemplateBlocks {
  Registry<std::string> fields;                // field -> block name
  Registry<std::shared_ptr<PdiBlock>> blocks;  // field -> block
};

// Every block of every page of `path`, read through a document of its own.
TemplateBlocks readTemplateBlocks(PdflibWrapper& pdf, const std::string& path, bool outputOpen) {
  TemplateBlocks found;
  PdiScope scope(pdf);
  // When no output document is open yet, the scope has to open one itself before PDI can be used.
  // A failure throws an Io error.
  if (!outputOpen && !scope.doOpen())
    throw Error(ErrorCategory::Io, "Cannot open a document to read the blocks of " + path, path);
  std::shared_ptr<PdiDocument> document = scope.getDocument();
  // Any failure, including a thrown error, closes the template and the scope before rethrowing, so
  // the scope never stays open.
  try {
    if (!document->doOpen(path))
      throw Error(ErrorCategory::Io, "Cannot open the template " + path + " to read its blocks", path);
    const int pages = document->getPageCount();
    for (int i = 0; i < pages; ++i) {
      auto page = std::make_shared<PdiPage>(document, i);
      // The block count for each page comes from pCOS, using the path pages[i]/blocks.
      const int count =
          static_cast<int>(pdf.pcos_get_number(document->handle(), "length:pages[" + std::to_string(i) + "]/blocks"));
      for (int j = 0; j < count; ++j) {
        auto block = std::make_shared<PdiBlock>(j, page);
        // Dimensions and properties are read before the field and name are taken from the block.
        block->getBlockDim();
        block->getBlockProps();
        const std::string field = block->getField();
        found.fields.set(field, block->getName());
        found.blocks.set(field, block);
      }
    }
  } catch (...) {
    document->doClose();
    scope.doClose();
    throw;
  }
  // On success both are closed as well; only the PdiBlock objects outlive this function.
  document->doClose();
  scope.doClose();
  return found;
}

// A template file name: the base-path rule and the file name cleaning.
std::string templateFilename(PlayableToken& token, const std::string& filename) {
  // Delegates to the token's own filename resolution.
  return token.resolveFilename(filename);
}

// Fills a block and reports a failure: the library's error text, then "Could not place".
void fillAndReport(ScriptController& run, const std::string& path, const std::function<int()>& fill) {
  // `result` starts at -1, so a thrown PdflibException produces both notices: the library's text,
  // then "Could not place". Other exception types propagate. A failed fill never throws here, and
  // the script continues.
  int result = -1;
  try {
    result = fill();
  } catch (const PdflibException& error) {
    run.dispatchNotice(error.what());
  }
  if (result < 0) run.dispatchNotice("Could not place " + path + " (block type wrong?)");
}

}  // namespace

// ---- Loadtemplate, Templatepage -------------------------------------------------------------

template <>
void Playable<TokenType::Loadtemplate>::onBegin() {
  ScriptController& run = controller();
  PdflibWrapper& pdf = run.wrapper();
  DictData& dict = run.dictData();
  // A missing file is reported by locateOrReportMissing, and the token then does nothing, so no
  // template is registered under its name.
  const std::optional<std::string> located = run.locateOrReportMissing(templateFilename(*this, filename));
  if (!located) return;
  const std::string& path = *located;
  // The handle is opened with the token's options and stored under the template name.
  // Page::onBegin looks it up there to open its template page.
  const int document = pdf.open_pdi_document(path, ScriptableVariable(run).getOptions(options));
  dict.templateDocuments.set(name, document);
  Registry<std::string> info = documentInfo(pdf, document);
  // The blocks are read through a separate document. `documentHandle` is -1 when no output
  // document has begun (Document::onEnd resets it), and in that case the scope opens one itself.
  TemplateBlocks blocks = readTemplateBlocks(pdf, path, dict.documentHandle != -1);
  // Everything is stored under the same name. Templateblock reads `templateFields`; Templateimage
  // and Templatetext read `templateBlocks`.
  dict.templateInfos.set(name, std::move(info));
  dict.templateFields.set(name, std::move(blocks.fields));
  dict.templateBlocks.set(name, std::move(blocks.blocks));
}

template <>
void Playable<TokenType::Templatepage>::onBegin() {
  ScriptController& run = controller();
  PdflibWrapper& pdf = run.wrapper();
  // Throws unless the parent is a Page.
  const data::Page& page = parentPage(*this);
  std::string option = "cloneboxes=true";
  // Below major version 9, a page with a template also gets adjustpage.
  if (pdf.get_majorversion() < 9 && !page.template_.empty()) option = "cloneboxes=true adjustpage";
  // Places the page that Page::onBegin opened into `templatePageHandle` again, over whatever has
  // been drawn since.
  pdf.fit_pdi_page(run.dictData().templatePageHandle, option);
}

// ---- Blocks and the block definitions -------------------------------------------------------

template <>
void Playable<TokenType::Blocks>::onBegin() {
  ScriptController& run = controller();
  // `topDown` is set by Page::onBegin from the page options. Block rectangles are written in
  // bottom-up coordinates.
  if (run.topDown) {
    throw std::logic_error("When creating poca blocks, the page must have the 'topdown=false' option set.");
  }
  const int container = run.wrapper().poca_new("containertype=dict usage=blocks");
  // Recorded so that Document::onEnd deletes the container after the document ends, on major
  // versions above 8.
  run.dictData().pocaContainers.push_back(container);
  // Becomes the current container: children insert into it in their onEnd, and Page::onEnd passes
  // it as blocks= and then resets it to -1.
  run.dictData().blocksContainer = container;
}

template <>
void Playable<TokenType::Blocks>::onEnd() {
  ScriptController& run = controller();
  PdflibWrapper& pdf = run.wrapper();
  // Guide lines run across the whole page through each Pdfblock's edges. Other block kinds get
  // none.
  if (showpageboxes) {
    pdf.save();
    pdf.setlinewidth(0.5669291338582678);
    pdf.setlinecap(2);
    pdf.setcolor("stroke", "cmyk", 0, 0, 1, 0.5);
    const data::Page& page = parentPage(*this);
    // The width and height come from the page attributes, not from its media box.
    const double width = number(run, page.width), height = number(run, page.height);
    for (const TokenPtr& child : children()) {
      if (child->type() != TokenType::Pdfblock) continue;
      const Corners c = cornersOf(run, dynamic_cast<const data::Pdfblock&>(*child));
      auto line = [&](double x1, double y1, double x2, double y2) {
        pdf.moveto(x1, y1);
        pdf.lineto(x2, y2);
        pdf.stroke();
      };
      // Verticals at llx and urx, horizontals at lly and ury. For example, a block 50 100 250 300
      // on a 595 by 842 page gets verticals at x=50 and x=250 from y=0 to 842.
      line(c.llx, 0, c.llx, height);
      line(c.urx, 0, c.urx, height);
      line(0, c.lly, width, c.lly);
      line(0, c.ury, width, c.ury);
    }
    pdf.restore();
  }
  if (showlayout) {
    pdf.save();
    const int* font = run.dictData().fonts.find(fontname);
    // The label font must already be loaded under `fontname`; otherwise a Missing error is thrown.
    if (font == nullptr) throw Error(ErrorCategory::Missing, "Font '" + fontname + "' not defined", {}, fontname);
    pdf.setfont(*font, fontsize);
    for (const LayoutPass& pass : kLayoutPasses) {
      // Each pass runs in its own save/restore, so one kind's colour does not carry over to the
      // next.
      pdf.save();
      pdf.setlinewidth(0.75);
      pdf.setcolor("stroke", "rgb", pass.r, pass.g, pass.b, 0);
      pdf.setcolor("fill", "rgb", pass.r, pass.g, pass.b, 0);
      for (const TokenPtr& child : children()) {
        if (child->type() != pass.kind) continue;
        // This is never empty, because every pass kind is one of the four that childBlock handles.
        const std::optional<ChildBlock> block = childBlock(run, *child);
        const Corners& c = block->corners;
        pdf.moveto(c.llx, c.lly);
        pdf.lineto(c.llx, c.ury);
        pdf.lineto(c.urx, c.ury);
        pdf.lineto(c.urx, c.lly);
        pdf.closepath_stroke();
        // The label sits inside the top-left corner: 3 units right of llx, with its baseline
        // fontsize+3 below ury. For example, ury 300 and fontsize 8 put the baseline at 289.
        pdf.show_xy(block->name, c.llx + 3, c.ury - 3 - fontsize);
      }
      pdf.restore();
    }
    pdf.restore();
  }
}

template <>
void Playable<TokenType::Pdfblock>::onBegin() {
  ScriptController& run = controller();
  PdflibWrapper& pdf = run.wrapper();
  // Parsed first, so a malformed name throws before any poca object is created.
  const long blockNumber = pdfBlockNumber(name);
  const Corners corners = cornersOf(run, *this);
  const double bleedValue = number(run, bleed);
  const double rotation = number(run, fitboxrotate);
  // The hook adds defaultpdfpage between orientate and position.
  blockDictionary = newBlockDictionary(pdf, corners, name, kPdfShape, orientate, [&](int block) {
    pdf.poca_insert(block, "type=integer key=defaultpdfpage value=" + std::to_string(defaultpdfpage));
  });
  // The order entry is the parsed number plus one, so "logo_0" gets order 1. The rotation and
  // bleed are passed inside extraoptions.
  insertCustom(
      pdf, blockDictionary,
      {"type=name key=psmovelimit value=0", "type=name key=psborder value=0", "type=float key=mintracking value=0",
       "type=float key=minscaling value=0", "type=float key=outlinewidth value=0", "type=float key=psmindpi value=0",
       "type=integer key=order value=" + std::to_string(blockNumber + 1), "type=string key=field value=" + name,
       "type=string key=extraoptions value={fitrotation=" + numberText(rotation) + " bleed=" + numberText(bleedValue) +
           "}"});
}

template <>
void Playable<TokenType::Pdfblock>::onEnd() {
  // The dictionary is inserted only at the token's end, after onBegin has built it.
  addToContainer(*this);
}

template <>
void Playable<TokenType::Imageblock>::onBegin() {
  defineSimpleBlock(*this, kImageShape);
}

template <>
void Playable<TokenType::Imageblock>::onEnd() {
  addToContainer(*this);
}

template <>
void Playable<TokenType::Textblock>::onBegin() {
  defineSimpleBlock(*this, kTextShape);
}

template <>
void Playable<TokenType::Textblock>::onEnd() {
  addToContainer(*this);
}

template <>
void Playable<TokenType::Infoblock>::onBegin() {
  // Uses the text shape. Only the layout colour in Blocks tells an Infoblock apart from a
  // Textblock.
  defineSimpleBlock(*this, kTextShape);
}

template <>
void Playable<TokenType::Infoblock>::onEnd() {
  addToContainer(*this);
}

// ---- filling the template's blocks ----------------------------------------------------------

template <>
void Playable<TokenType::Templateblock>::onBegin() {
  ScriptController& run = controller();
  PdflibWrapper& pdf = run.wrapper();
  DictData& dict = run.dictData();
  const std::optional<std::string> located = run.locateOrReportMissing(templateFilename(*this, filename));
  if (!located) return;
  const std::string& path = *located;
  const std::string fitOptions = ScriptableVariable(run).getOptions(options);
  const data::Page& parent = parentPage(*this);
  // The template is named by the parent page, and a Loadtemplate with that name must have run
  // first.
  const Registry<std::string>* fields = dict.templateFields.find(parent.template_);
  if (fields == nullptr)
    throw Error(ErrorCategory::Missing,
                "No template '" + parent.template_ + "' has been loaded for Templateblock " + name, {}, name);
  // A field that is absent, or that maps to an empty block name, only raises a notice.
  const std::string* blockName = fields->find(name);
  if (blockName == nullptr || blockName->empty()) {
    run.dispatchNotice("Block does not exist: " + name);
    return;
  }
  // The content document is opened with only the in-memory setting. The token's options are used
  // solely as fill options.
  const int document = pdf.open_pdi_document(path, std::string("inmemory=") + (run.inMemory ? "true" : "false"));
  // If this page fails to open, the token ends without a notice.
  const int contents = pdf.open_pdi_page(document, pageNumberArgument(this->page, "page", path), "");
  if (contents == -1) return;
  // Fills on the template page that Page::onBegin opened, using the block name looked up from the
  // token's field.
  fillAndReport(run, path,
                [&] { return pdf.fill_pdfblock(dict.templatePageHandle, *blockName, contents, fitOptions); });
  pdf.close_pdi_page(contents);
  pdf.close_pdi_document(document);
}

template <>
void Playable<TokenType::Templateimage>::onBegin() {
  ScriptController& run = controller();
  PdflibWrapper& pdf = run.wrapper();
  DictData& dict = run.dictData();
  // The save comes before the early return, so the restore in onEnd always has a matching save.
  pdf.save();
  const std::optional<std::string> located = run.locateOrReportMissing(templateFilename(*this, filename));
  if (!located) return;
  const std::string& path = *located;
  const int image = pdf.load_image(filename);
  const std::string fitOptions = ScriptableVariable(run).getOptions(fitoptions);
  const data::Page& page = parentPage(*this);
  const Registry<std::shared_ptr<PdiBlock>>* blocks = dict.templateBlocks.find(page.template_);
  if (blocks == nullptr)
    throw Error(ErrorCategory::Missing,
                "No template '" + page.template_ + "' has been loaded for Templateimage " + name, {}, name);
  // The token's name must be a field of the parent page's template.
  if (!blocks->contains(name))
    throw Error(ErrorCategory::Missing, "templateimage::block '" + name + "' does not exist", {}, name);
  // An absent alpha means full opacity, and a gstate is made only for other values. The restore in
  // onEnd then drops it.
  const double opacity = alpha.isNull() ? 1.0 : number(run, alpha);
  if (opacity != 1) pdf.set_gstate(pdf.create_gstate("opacityfill=" + numberText(opacity)));
  // The token's name is passed straight to the library as the block name.
  fillAndReport(run, path, [&] { return pdf.fill_imageblock(dict.templatePageHandle, name, image, fitOptions); });
}

template <>
void Playable<TokenType::Templateimage>::onEnd() {
  controller().wrapper().restore();
}

template <>
void Playable<TokenType::Templatetext>::onBegin() {
  ScriptController& run = controller();
  PdflibWrapper& pdf = run.wrapper();
  DictData& dict = run.dictData();
  // Matched by the restore in onEnd.
  pdf.save();
  XhtmlHandler handler(run);
  std::string content = handler.getPdflibText(text::cdataText(*this, "\n"));
  // One trailing newline is dropped, so "Hello\n" becomes "Hello".
  if (!content.empty() && content.back() == '\n') content.pop_back();
  const std::string textOptions = text::textOptionList(run, textoptions, handler);
  content = text::withMacroPrefix(content, dict.styleSheet, handler.begOptListChar);

  std::string chosen = templateName;
  // An empty templateName falls back to the first template in the registry's listing. With no
  // template loaded at all, the lookup below fails.
  if (chosen.empty() && !dict.templateBlocks.empty()) chosen = dict.templateBlocks.entries().front().first;
  const Registry<std::shared_ptr<PdiBlock>>* blocks = dict.templateBlocks.find(chosen);
  if (blocks == nullptr)
    throw Error(ErrorCategory::Missing, "Block for " + templateName + " not found.", {}, templateName);
  const std::shared_ptr<PdiBlock>* block = blocks->find(name);
  if (block == nullptr) {
    std::string available;
    // Lists every known field, separated by commas, for example "(title, date)".
    for (const auto& [field, known] : blocks->entries()) available += (available.empty() ? "" : ", ") + field;
    throw Error(ErrorCategory::Missing,
                "Block " + name + " from " + chosen + " not found. Available blocks: (" + available + ")", {}, name);
  }
  const std::string fitOptions = ScriptableVariable(run).getOptions(options);
  PdiBlock& target = **block;
  const int handle = pdf.create_textflow(content, textOptions);
  // The text is fitted into the block's rectangle, with each corner passed through toPrecision.
  const std::string result =
      pdf.fit_textflow(handle, fitOptions, toPrecision(target.getLLX()), toPrecision(target.getLLY()),
                       toPrecision(target.getURX()), toPrecision(target.getURY()));
  // Only an empty-box result fails. Any other result, including text that did not fit, is
  // accepted.
  if (result == "_boxempty") throw Error(ErrorCategory::BadInput, kFrameTooSmall);
  // A named textflow handle is kept in `textflows` under the token's name; an unnamed one is not
  // stored.
  if (!name.empty()) dict.textflows.set(name, handle);
}

template <>
void Playable<TokenType::Templatetext>::onEnd() {
  controller().wrapper().restore();
}

}  // namespace kj::tokens
