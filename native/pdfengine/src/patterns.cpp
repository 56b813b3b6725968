// Patterns and shadings: tiling patterns drawn between begin_pattern_ext and end_pattern, axial
// and radial shadings from the fill colour to another colour of its space, the patterns made of
// shadings, and shfill.
#include "engine.hpp"

#include <cmath>

namespace kj::pdfengine {

namespace {

// Pattern options: "painttype" takes the words or the digits, and beginPattern treats "uncolored"
// and "2" alike as an uncoloured pattern; "xstep" and "ystep" default to the cell's width and
// height.
const OptionTable& patternTable() {
  static const OptionTable table = {
      {"painttype", OptionType::Keyword, {"colored", "uncolored", "1", "2"}},
      {"xstep", OptionType::Float},
      {"ystep", OptionType::Float},
  };
  return table;
}

// Shading options: "r0" and "r1" are refused for axial shadings and required for radial ones, "N"
// is the interpolation exponent, and "antialias" is written only when given.
const OptionTable& shadingTable() {
  static const OptionTable table = {
      {"r0", OptionType::Float},        {"r1", OptionType::Float},          {"extend0", OptionType::Boolean},
      {"extend1", OptionType::Boolean}, {"antialias", OptionType::Boolean}, {"N", OptionType::Float},
  };
  return table;
}

// No options yet; the table refuses every option by name.
const OptionTable& shadingPatternTable() {
  static const OptionTable table = {};
  return table;
}

// Each value becomes a real with six decimal places, and qpdf trims trailing zeroes when writing,
// so 0.5 is written as 0.5 rather than 0.500000.
QPDFObjectHandle realArray(const std::vector<double>& values) {
  std::vector<QPDFObjectHandle> items;
  for (double v : values) items.push_back(QPDFObjectHandle::newReal(v, 6, true));
  return QPDFObjectHandle::newArray(items);
}

// The first test also catches NaN, since any comparison with NaN is false. For a non-finite value
// the message says "(not a number)" instead of printing it.
void requireSize(const std::string& function, const char* what, double value) {
  if (!(value > 0) || !std::isfinite(value) || value > kMaxContentNumber)
    fail(ErrorCode::ValueOutOfRange, function + ": " + what + " must be positive, not " +
                                         (std::isfinite(value) ? num(std::fabs(value) > kMaxContentNumber ? 0 : value)
                                                               : std::string("(not a number)")));
}

}  // namespace

// Validates the sizes, reserves the pattern's slot in doc_->patterns, and makes a fresh cell the
// current page. The open page, if any, is set aside until endPattern. The returned handle is the
// index of that slot.
int Engine::beginPattern(double width, double height, const std::string& optlist) {
  requireScope({Scope::Document, Scope::Page});
  Options options = parseOptions(optlist, patternTable());
  requireSize(currentFunction, "the pattern width", width);
  requireSize(currentFunction, "the pattern height", height);
  // Without the options the tiles abut: a 20 by 10 cell repeats every 20 units across and every 10
  // units up.
  const double xstep = options.number("xstep", width), ystep = options.number("ystep", height);
  requireSize(currentFunction, "option 'xstep'", xstep);
  requireSize(currentFunction, "option 'ystep'", ystep);
  const std::string paint = options.keyword("painttype", "colored");

  PageState cell;
  cell.canvas = Canvas::Pattern;
  cell.width = width;
  cell.height = height;
  // The handle is the index the pattern gets from the push_back below, and endPattern and shfill
  // look it up by this index.
  cell.handle = static_cast<int>(doc_->patterns.size());
  cell.steps = {xstep, ystep};
  PatternDef pattern;
  pattern.name = "P" + std::to_string(cell.handle);
  pattern.uncolored = paint == "uncolored" || paint == "2";
  doc_->patterns.push_back(std::move(pattern));
  // There is a single suspended slot, so the page is moved there whole, with its content and
  // state, and comes back unchanged in resumePage.
  if (doc_->page) doc_->suspendedPage = std::move(*doc_->page);
  doc_->page = std::move(cell);
  return doc_->page->handle;
}

// Turns the cell's content into a tiling pattern stream stored in the slot reserved by
// beginPattern, then returns to the page that was open before.
void Engine::endPattern() {
  requireScope({Scope::Pattern});
  PageState& cell = *doc_->page;
  // Each save still open gets a matching Q, so the pattern's stream never leaves the graphics
  // state stack unbalanced.
  while (!cell.saved.empty()) {  // unbalanced save: close what is open
    cell.content += "Q\n";
    cell.saved.pop_back();
  }
  PatternDef& pattern = doc_->patterns[static_cast<size_t>(cell.handle)];
  QPDFObjectHandle stream = flateStream(doc_->pdf, cell.content);
  QPDFObjectHandle dict = stream.getDict();
  dict.replaceKey("/Type", QPDFObjectHandle::newName("/Pattern"));
  dict.replaceKey("/PatternType", QPDFObjectHandle::newInteger(1));
  dict.replaceKey("/PaintType", QPDFObjectHandle::newInteger(pattern.uncolored ? 2 : 1));
  dict.replaceKey("/TilingType", QPDFObjectHandle::newInteger(1));
  // The bounding box is the cell itself, while the steps may differ: a 10-wide cell with xstep 15
  // leaves a 5-unit gap between tiles.
  dict.replaceKey("/BBox", rectArray({0, 0, cell.width, cell.height}));
  dict.replaceKey("/XStep", QPDFObjectHandle::newReal(cell.steps[0], 6, true));
  dict.replaceKey("/YStep", QPDFObjectHandle::newReal(cell.steps[1], 6, true));
  dict.replaceKey("/Resources", resourcesOf(cell));
  pattern.object = stream;
  resumePage();
}

// If the pattern was begun at document scope, no page was suspended, and the current page is
// cleared.
void Engine::resumePage() {
  if (doc_->suspendedPage) {
    doc_->page = std::move(*doc_->suspendedPage);
    doc_->suspendedPage.reset();
  } else {
    doc_->page.reset();
  }
}

// Builds an axial or radial shading whose colour runs from the current fill colour to c1..c4, read
// in that colour's space. It returns an index into doc_->shadings.
int Engine::shading(const std::string& type, double x0, double y0, double x1, double y1, double c1, double c2,
                    double c3, double c4, const std::string& optlist) {
  requireScope({Scope::Document, Scope::Page, Scope::Template, Scope::Pattern});
  Options options = parseOptions(optlist, shadingTable());
  const std::string kind = toLower(type);
  if (kind != "axial" && kind != "radial")
    fail(ErrorCode::BadKeywordValue, currentFunction + ": shading type must be axial or radial, not '" + type + "'");
  for (double v : {x0, y0, x1, y1})
    if (!std::isfinite(v) || std::fabs(v) > kMaxContentNumber)
      fail(ErrorCode::BadArgument, currentFunction + ": the shading's coordinates are not finite");
  const Color start = currentFill();
  if (start.space == Color::Space::Pattern)
    fail(ErrorCode::OptionConflict,
         currentFunction + ": a shading starts at the fill colour, which must not be a pattern");
  // The end colour: the numbers in the start colour's space (a spot colour's tint, a DeviceN
  // colour's tints, ...), checked as setcolor checks them.
  std::vector<double> values = {c1, c2, c3, c4};
  // For these spaces the start colour's handle goes first, so the numbers shift. A spot colour
  // with handle 3 gives {3, c1, c2, c3, c4}, whose tint is c1.
  if (start.space == Color::Space::Spot || start.space == Color::Space::DeviceN ||
      start.space == Color::Space::IccBased)
    values.insert(values.begin(), start.handle);
  static const std::map<Color::Space, std::string> spaceNames = {
      {Color::Space::Gray, "gray"},      {Color::Space::Rgb, "rgb"}, {Color::Space::Cmyk, "cmyk"},
      {Color::Space::Spot, "spot"},      {Color::Space::Lab, "lab"}, {Color::Space::IccBased, "iccbased"},
      {Color::Space::DeviceN, "devicen"}};
  // The map names every space except Pattern, which was refused above.
  const Color end = makeColor(spaceNames.at(start.space), values, false);

  QPDFObjectHandle function = QPDFObjectHandle::newDictionary();
  function.replaceKey("/FunctionType", QPDFObjectHandle::newInteger(2));
  function.replaceKey("/Domain", realArray({0, 1}));
  function.replaceKey("/C0", realArray(colorOperands(start)));
  function.replaceKey("/C1", realArray(colorOperands(end)));
  // With a type 2 function the colour is C0 + t^N (C1 - C0). The default N of 1 is linear, while N
  // 2 at t 0.5 is only a quarter of the way to C1.
  const double exponent = options.number("N", 1);
  if (!(exponent > 0) || !std::isfinite(exponent))
    fail(ErrorCode::ValueOutOfRange, currentFunction + ": option 'N' must be positive");
  function.replaceKey("/N", QPDFObjectHandle::newReal(exponent, 6, true));

  QPDFObjectHandle dict = QPDFObjectHandle::newDictionary();
  // Shading type 2 is axial and type 3 is radial.
  dict.replaceKey("/ShadingType", QPDFObjectHandle::newInteger(kind == "axial" ? 2 : 3));
  dict.replaceKey("/ColorSpace", colorSpaceObject(start.space, start.handle));
  if (kind == "axial") {
    for (const char* key : {"r0", "r1"})
      if (options.has(key))
        fail(ErrorCode::OptionConflict, currentFunction + ": option '" + key + "' is for radial shadings only");
    dict.replaceKey("/Coords", realArray({x0, y0, x1, y1}));
  } else {
    // A radial shading needs both radii, each zero or more, finite and within kMaxContentNumber.
    for (const char* key : {"r0", "r1"}) {
      if (!options.has(key))
        fail(ErrorCode::OptionWithoutValue, currentFunction + ": a radial shading needs option '" + key + "'");
      const double r = options.number(key, 0);
      if (!(r >= 0) || !std::isfinite(r) || r > kMaxContentNumber)
        fail(ErrorCode::ValueOutOfRange, currentFunction + ": option '" + key + "' must not be negative");
    }
    // Radial coordinates interleave each centre with its radius: x0 y0 r0, then x1 y1 r1.
    dict.replaceKey("/Coords", realArray({x0, y0, options.number("r0", 0), x1, y1, options.number("r1", 0)}));
  }
  dict.replaceKey("/Function", function);
  // Unless asked, the shading does not extend beyond its start or end.
  dict.replaceKey("/Extend", QPDFObjectHandle::newArray(std::vector<QPDFObjectHandle>{
                                 QPDFObjectHandle::newBool(options.boolean("extend0", false)),
                                 QPDFObjectHandle::newBool(options.boolean("extend1", false))}));
  if (options.has("antialias"))
    dict.replaceKey("/AntiAlias", QPDFObjectHandle::newBool(options.boolean("antialias", false)));
  // The handle is the shading's index, and its resource name is "Sh" followed by that index.
  const size_t handle = doc_->shadings.size();
  doc_->shadings.push_back({doc_->pdf.makeIndirectObject(dict), "Sh" + std::to_string(handle)});
  return static_cast<int>(handle);
}

const ShadingDef& Engine::shadingDef(int handle) const {
  if (handle < 0 || handle >= static_cast<int>(doc_->shadings.size()))
    fail(ErrorCode::BadHandle, currentFunction + ": no shading with handle " + std::to_string(handle));
  return doc_->shadings[static_cast<size_t>(handle)];
}

// Wraps a shading in a type 2 pattern and adds it to doc_->patterns, so tiling and shading
// patterns share one numbering and one "P" name series.
int Engine::shadingPattern(int handle, const std::string& optlist) {
  requireScope({Scope::Document, Scope::Page, Scope::Template, Scope::Pattern});
  parseOptions(optlist, shadingPatternTable());
  const ShadingDef& shading = shadingDef(handle);
  QPDFObjectHandle dict = QPDFObjectHandle::newDictionary();
  dict.replaceKey("/Type", QPDFObjectHandle::newName("/Pattern"));
  dict.replaceKey("/PatternType", QPDFObjectHandle::newInteger(2));
  dict.replaceKey("/Shading", shading.object);
  // The shading's coordinates are those of the user coordinates current when the pattern is
  // made (pattern space is the default coordinate system of what the pattern paints).
  if (doc_->page)
    dict.replaceKey("/Matrix", realArray({doc_->page->state.ctm.a, doc_->page->state.ctm.b, doc_->page->state.ctm.c,
                                          doc_->page->state.ctm.d, doc_->page->state.ctm.e, doc_->page->state.ctm.f}));
  PatternDef pattern;
  pattern.object = doc_->pdf.makeIndirectObject(dict);
  // The name uses the index before the push_back, which equals the handle returned below.
  pattern.name = "P" + std::to_string(doc_->patterns.size());
  doc_->patterns.push_back(std::move(pattern));
  return static_cast<int>(doc_->patterns.size() - 1);
}

// Paints the shading over the current clip. It registers the shading in the current page's
// resources under its name, then emits the sh operator.
void Engine::shfill(int handle) {
  requireScope({Scope::Page, Scope::Template, Scope::Pattern});
  const ShadingDef& shading = shadingDef(handle);
  // In a pattern cell, the cell's handle indexes doc_->patterns, so the check reads whether the
  // pattern being drawn is uncoloured.
  if (doc_->page->canvas == Canvas::Pattern && doc_->patterns[static_cast<size_t>(doc_->page->handle)].uncolored)
    fail(ErrorCode::OptionConflict, currentFunction + ": an uncoloured pattern cannot paint a shading");
  // The shading is keyed by name, so painting the same shading twice leaves a single resource
  // entry.
  doc_->page->shadings[shading.name] = shading.object;
  emit("/" + shading.name + " sh\n");
}

}  // namespace kj::pdfengine
