// Graphics state: save and restore, transformations, graphics state objects, line settings.
#include "engine.hpp"

#include <cmath>
#include <numbers>

namespace kj::pdfengine {

namespace {

// Options of createGState. The blendmode and renderingintent keywords are turned into PDF names by
// pdfName.
const OptionTable& gstateTable() {
  static const OptionTable table = {
      {"opacityfill", OptionType::Float, {}, 1, 1, nullptr, true},
      {"opacitystroke", OptionType::Float, {}, 1, 1, nullptr, true},
      {"blendmode",
       OptionType::Keyword,
       {"normal", "multiply", "screen", "overlay", "darken", "lighten", "colordodge", "colorburn", "hardlight",
        "softlight", "difference", "exclusion", "hue", "saturation", "color", "luminosity", "none"}},
      {"overprintfill", OptionType::Boolean},
      {"overprintstroke", OptionType::Boolean},
      {"overprintmode", OptionType::Keyword, {"0", "1"}},
      {"alphaisshape", OptionType::Boolean},
      {"textknockout", OptionType::Boolean},
      {"strokeadjust", OptionType::Boolean},
      {"renderingintent",
       OptionType::Keyword,
       {"auto", "absolutecolorimetric", "relativecolorimetric", "saturation", "perceptual"}},
      {"smoothness", OptionType::Float},
      {"flatness", OptionType::Float},
      {"linewidth", OptionType::Float},
      {"linecap", OptionType::Keyword, {"0", "1", "2", "butt", "round", "projecting"}},
      {"linejoin", OptionType::Keyword, {"0", "1", "2", "miter", "round", "bevel"}},
      {"miterlimit", OptionType::Float},
      {"softmask", OptionType::String},
  };
  return table;
}
// The inner option list of the softmask option, parsed on its own and handed to softMask.
const OptionTable& softmaskTable() {
  static const OptionTable table = {
      {"template", OptionType::Integer},
      {"type", OptionType::Keyword, {"alpha", "luminosity"}},
      {"backdropcolor", OptionType::String},
  };
  return table;
}
// One map serves both blend modes and rendering intents: "none" gives /Normal and "auto" gives
// /RelativeColorimetric. at() throws for any keyword missing from the map.
std::string pdfName(const std::string& keyword) {
  // Blend modes are written in their PDF spelling.
  static const std::map<std::string, std::string> names = {{"normal", "/Normal"},
                                                           {"multiply", "/Multiply"},
                                                           {"screen", "/Screen"},
                                                           {"overlay", "/Overlay"},
                                                           {"darken", "/Darken"},
                                                           {"lighten", "/Lighten"},
                                                           {"colordodge", "/ColorDodge"},
                                                           {"colorburn", "/ColorBurn"},
                                                           {"hardlight", "/HardLight"},
                                                           {"softlight", "/SoftLight"},
                                                           {"difference", "/Difference"},
                                                           {"exclusion", "/Exclusion"},
                                                           {"hue", "/Hue"},
                                                           {"saturation", "/Saturation"},
                                                           {"color", "/Color"},
                                                           {"luminosity", "/Luminosity"},
                                                           {"none", "/Normal"},
                                                           {"auto", "/RelativeColorimetric"},
                                                           {"absolutecolorimetric", "/AbsoluteColorimetric"},
                                                           {"relativecolorimetric", "/RelativeColorimetric"},
                                                           {"perceptual", "/Perceptual"}};
  return names.at(keyword);
}

// Line settings and colours: options of set_graphics_option, and appearance options of
// add_path_point and draw_path.
const OptionTable& appearanceTable() {
  static const OptionTable table = {
      {"fillcolor", OptionType::String},
      {"strokecolor", OptionType::String},
      {"linewidth", OptionType::Float},
      {"linecap", OptionType::Keyword, {"0", "1", "2", "butt", "round", "projecting"}},
      {"linejoin", OptionType::Keyword, {"0", "1", "2", "miter", "round", "bevel"}},
      {"miterlimit", OptionType::Float},
      {"dasharray", OptionType::String},
      {"dashphase", OptionType::Float},
      {"fillrule", OptionType::Keyword, {"winding", "evenodd"}},
      {"flatness", OptionType::Float},
      {"gstate", OptionType::Integer},
  };
  return table;
}
// The appearance options plus cliprule, copied once into a table of their own.
const OptionTable& graphicsOptionTable() {
  static const OptionTable table = [] {
    OptionTable t = appearanceTable();
    t.push_back({"cliprule", OptionType::Keyword, {"winding", "evenodd"}});
    return t;
  }();
  return table;
}

// The number of a line cap or join keyword ("round") or digit ("1").
int lineStyleNumber(const std::string& value, const std::vector<std::string>& words) {
  // A digit is taken as the number itself; a word gives its index in the list, so "round" gives 1.
  if (std::isdigit(static_cast<unsigned char>(value[0]))) return std::stoi(value);
  return static_cast<int>(std::find(words.begin(), words.end(), value) - words.begin());
}
const std::vector<std::string> kCaps = {"butt", "round", "projecting"};
const std::vector<std::string> kJoins = {"miter", "round", "bevel"};

// Rejects NaN and infinity before they reach a matrix.
void requireAngle(const std::string& function, double degrees) {
  if (!std::isfinite(degrees)) fail(ErrorCode::BadArgument, function + ": angle is not finite");
}

}  // namespace

const OptionTable& appearanceOptionTable() { return appearanceTable(); }

// Copies the whole page state onto the saved stack and emits q, keeping the engine's state in step
// with the PDF graphics stack.
void Engine::save() {
  requireScope({Scope::Page, Scope::Template, Scope::Pattern});
  doc_->page->saved.push_back(doc_->page->state);
  emit("q\n");
}

void Engine::restore() {
  requireScope({Scope::Page, Scope::Template, Scope::Pattern});
  auto& page = *doc_->page;
  // The check fails before Q is written, so the stream never closes more levels than it opened.
  if (page.saved.empty()) fail(ErrorCode::UnmatchedRestore, currentFunction + ": restore without a matching save");
  page.state = page.saved.back();
  page.saved.pop_back();
  emit("Q\n");
}

// Rejects non-finite entries and matrices without an inverse. The new matrix is multiplied on the
// right of ctm, matching the order in which cm applies, and its text is emitted.
void Engine::concat(const Matrix& m) {
  requireScope({Scope::Page, Scope::Template, Scope::Pattern});
  for (double v : {m.a, m.b, m.c, m.d, m.e, m.f})
    if (!std::isfinite(v)) fail(ErrorCode::BadArgument, currentFunction + ": transformation is not finite");
  if (!m.inverse())
    fail(ErrorCode::BadArgument, currentFunction + ": transformation would make the coordinate system degenerate");
  doc_->page->state.ctm = doc_->page->state.ctm * m;
  emit(matrixText(m));
}

// Builds an ExtGState dictionary holding only the options given and returns a new handle for it.
int Engine::createGState(const std::string& optlist) {
  requireScope({Scope::Document, Scope::Page, Scope::Template, Scope::Pattern, Scope::Path});
  Options options = parseOptions(optlist, gstateTable());
  QPDFObjectHandle dict = QPDFObjectHandle::newDictionary();
  dict.replaceKey("/Type", QPDFObjectHandle::newName("/ExtGState"));
  auto unit = [&](const char* key, const char* pdfKey) {
    if (!options.has(key)) return;
    double v = options.numberOrPercent(key, 1, 1);
    // The negated test also rejects NaN.
    if (!(v >= 0 && v <= 1))
      fail(ErrorCode::ValueOutOfRange, currentFunction + ": option '" + std::string(key) + "' must lie in 0..1");
    dict.replaceKey(pdfKey, QPDFObjectHandle::newReal(v, 4));
  };
  unit("opacityfill", "/ca");
  unit("opacitystroke", "/CA");
  unit("smoothness", "/SM");
  if (options.has("blendmode"))
    dict.replaceKey("/BM", QPDFObjectHandle::newName(pdfName(options.keyword("blendmode", "none"))));
  if (options.has("overprintfill"))
    dict.replaceKey("/op", QPDFObjectHandle::newBool(options.boolean("overprintfill", false)));
  if (options.has("overprintstroke"))
    dict.replaceKey("/OP", QPDFObjectHandle::newBool(options.boolean("overprintstroke", false)));
  if (options.has("overprintmode"))
    dict.replaceKey("/OPM", QPDFObjectHandle::newInteger(std::stoi(options.keyword("overprintmode", "0"))));
  if (options.has("alphaisshape"))
    dict.replaceKey("/AIS", QPDFObjectHandle::newBool(options.boolean("alphaisshape", false)));
  if (options.has("textknockout"))
    dict.replaceKey("/TK", QPDFObjectHandle::newBool(options.boolean("textknockout", true)));
  if (options.has("strokeadjust"))
    dict.replaceKey("/SA", QPDFObjectHandle::newBool(options.boolean("strokeadjust", false)));
  if (options.has("renderingintent"))
    dict.replaceKey("/RI", QPDFObjectHandle::newName(pdfName(options.keyword("renderingintent", "auto"))));
  for (auto [key, pdfKey] : {std::pair{"flatness", "/FL"}, {"linewidth", "/LW"}, {"miterlimit", "/ML"}})
    if (options.has(key)) {
      double v = options.number(key, 1);
      // The negated test also rejects NaN.
      if (!(v >= 0))
        fail(ErrorCode::ValueOutOfRange, currentFunction + ": option '" + std::string(key) + "' must not be negative");
      dict.replaceKey(pdfKey, QPDFObjectHandle::newReal(v, 4));
    }
  // This is the same digit-or-index rule as lineStyleNumber.
  auto lineStyle = [&](const char* key, const char* pdfKey, std::vector<std::string> words) {
    if (!options.has(key)) return;
    std::string v = options.keyword(key, "0");
    int n = std::isdigit((unsigned char)v[0])
                ? std::stoi(v)
                : static_cast<int>(std::find(words.begin(), words.end(), v) - words.begin());
    dict.replaceKey(pdfKey, QPDFObjectHandle::newInteger(n));
  };
  lineStyle("linecap", "/LC", {"butt", "round", "projecting"});
  lineStyle("linejoin", "/LJ", {"miter", "round", "bevel"});
  if (options.has("softmask")) {
    const std::string mask = options.string("softmask", "none");
    // "none", in any case, writes /None; any other value is itself an option list describing the
    // mask.
    if (toLower(mask) != "none")
      dict.replaceKey("/SMask", softMask(Options::parse(mask, softmaskTable(), currentFunction)));
    else
      dict.replaceKey("/SMask", QPDFObjectHandle::newName("/None"));
  }
  // Equal states share one object and one name, so that pages drawn alike stay alike (and
  // share their content stream) even when every stroke makes its own state.
  int handle = static_cast<int>(doc_->gstates.size());
  auto [same, made] = doc_->gstateByContent.try_emplace(dict.unparse(), handle);
  if (!made) {
    doc_->gstates.push_back(doc_->gstates[static_cast<size_t>(same->second)]);
    return handle;
  }
  doc_->gstates.emplace_back(doc_->pdf.makeIndirectObject(dict), "GS" + std::to_string(handle));
  return handle;
}

// Records name and object in the page's extgstates so the resources can refer to them, then emits
// gs.
void Engine::setGState(int gstate) {
  requireScope({Scope::Page, Scope::Template, Scope::Pattern});
  if (gstate < 0 || gstate >= static_cast<int>(doc_->gstates.size()))
    fail(ErrorCode::BadHandle, currentFunction + ": no graphics state with handle " + std::to_string(gstate));
  auto& [object, name] = doc_->gstates[static_cast<size_t>(gstate)];
  doc_->page->extgstates[name] = object;
  emit("/" + name + " gs\n");
}

void Engine::setLineWidth(double width) {
  requireScope({Scope::Page, Scope::Template, Scope::Pattern});
  // The negated test also rejects NaN and zero.
  if (!(width > 0) || !std::isfinite(width))
    fail(ErrorCode::ValueOutOfRange, currentFunction + ": line width must be positive");
  emit(num(width) + " w\n");
}

// On a top-down page the angle is negated, so the turn looks the same on the page.
void Engine::rotate(double degrees) {
  requireAngle(currentFunction, degrees);
  // The y axis of a top-down page points down: the same turn on the page is the opposite angle.
  concat(Matrix::rotate(doc_ && doc_->page && doc_->page->topdown ? -degrees : degrees));
}

void Engine::skew(double alpha, double beta) {
  auto tangent = [&](double degrees) {
    requireAngle(currentFunction, degrees);
    // Rejects odd multiples of 90, where the tangent is infinite. Example: 270 gives fmod 90 and
    // fails; 180 gives 0 and passes.
    if (std::fabs(std::fmod(std::fabs(degrees), 180.0) - 90.0) < 1e-9)
      fail(ErrorCode::ValueOutOfRange,
           currentFunction + ": skew angle " + num(degrees) + " is not allowed (a multiple of 90 that is odd)");
    return std::tan(degrees * std::numbers::pi / 180.0);
  };
  const double flip = doc_ && doc_->page && doc_->page->topdown ? -1 : 1;
  // Alpha's tangent becomes entry b and beta's becomes entry c, and both are negated on a top-down
  // page.
  concat(Matrix{1, flip * tangent(alpha), flip * tangent(beta), 1, 0, 0});
}

void Engine::setLineCap(int cap) {
  requireScope({Scope::Page, Scope::Template, Scope::Pattern});
  // The cap number is written unchanged as the J operand.
  if (cap < 0 || cap > 2)
    fail(ErrorCode::ValueOutOfRange, currentFunction + ": line cap " + std::to_string(cap) + " is not 0, 1 or 2");
  emit(std::to_string(cap) + " J\n");
}

void Engine::setLineJoin(int join) {
  requireScope({Scope::Page, Scope::Template, Scope::Pattern});
  // The join number is written unchanged as the j operand.
  if (join < 0 || join > 2)
    fail(ErrorCode::ValueOutOfRange, currentFunction + ": line join " + std::to_string(join) + " is not 0, 1 or 2");
  emit(std::to_string(join) + " j\n");
}

void Engine::setMiterLimit(double limit) {
  requireScope({Scope::Page, Scope::Template, Scope::Pattern});
  // A non-finite limit is reported as 0 in the message.
  if (!(limit >= 1) || !std::isfinite(limit))
    fail(ErrorCode::ValueOutOfRange,
         currentFunction + ": miter limit " + num(std::isfinite(limit) ? limit : 0) + " is below 1");
  emit(num(limit) + " M\n");
}

// Cliprule is only stored on the page for later clipping; nothing is emitted for it.
void Engine::setGraphicsOption(const std::string& optlist) {
  requireScope({Scope::Page, Scope::Template, Scope::Pattern});
  Options options = Options::parse(optlist, graphicsOptionTable(), currentFunction);
  applyAppearance(options);
  if (options.has("cliprule")) doc_->page->evenOddClip = options.keyword("cliprule", "winding") == "evenodd";
}

// All operators gather in one string and are emitted in one call. The colours go last, through
// applyColor, once their values have been resolved.
void Engine::applyAppearance(const Options& options) {
  PageState& page = *doc_->page;
  // Everything is checked before anything is written.
  std::optional<Color> fill, stroke;
  if (options.has("fillcolor")) fill = colorOption(options.string("fillcolor", ""));
  if (options.has("strokecolor")) stroke = colorOption(options.string("strokecolor", ""));
  // When inclusive is set the minimum itself is allowed: linewidth must exceed 0, while miterlimit
  // may equal 1.
  auto positive = [&](const char* key, double minimum, bool inclusive) {
    double v = options.number(key, minimum);
    if (!std::isfinite(v) || v < minimum || (!inclusive && v == minimum))
      fail(ErrorCode::ValueOutOfRange,
           currentFunction + ": option '" + key + "' must be " + (inclusive ? "at least " : "above ") + num(minimum));
    return v;
  };
  std::string operators;
  // This registers the resource in the same way setGState does.
  if (options.has("gstate")) {
    int handle = options.integer("gstate", -1);
    if (handle < 0 || handle >= static_cast<int>(doc_->gstates.size()))
      fail(ErrorCode::BadHandle, currentFunction + ": no graphics state with handle " + std::to_string(handle));
    page.extgstates[doc_->gstates[static_cast<size_t>(handle)].second] =
        doc_->gstates[static_cast<size_t>(handle)].first;
    operators += "/" + doc_->gstates[static_cast<size_t>(handle)].second + " gs\n";
  }
  if (options.has("linewidth")) operators += num(positive("linewidth", 0, false)) + " w\n";
  if (options.has("linecap"))
    operators += std::to_string(lineStyleNumber(options.keyword("linecap", "0"), kCaps)) + " J\n";
  if (options.has("linejoin"))
    operators += std::to_string(lineStyleNumber(options.keyword("linejoin", "0"), kJoins)) + " j\n";
  if (options.has("miterlimit")) operators += num(positive("miterlimit", 1, true)) + " M\n";
  if (options.has("flatness")) {
    double v = positive("flatness", 0, false);
    if (v > 100) fail(ErrorCode::ValueOutOfRange, currentFunction + ": option 'flatness' must not exceed 100");
    operators += num(v) + " i\n";
  }
  // Either option writes d. A missing or "none" dasharray gives an empty array, which is a solid
  // line, and dashphase defaults to 0. Example: values 3 and 2 with dashphase 1 give "[3 2] 1 d".
  if (options.has("dasharray") || options.has("dashphase")) {
    std::string dashes = options.string("dasharray", "none");
    std::string array;
    if (toLower(dashes) != "none") {
      auto items = splitOptionElements(dashes, true);
      if (items.size() < 2 || items.size() > 12)
        fail(ErrorCode::OptionValueCount, currentFunction + ": option 'dasharray' needs 2 to 12 values, not " +
                                              std::to_string(items.size()) + " in '" + dashes + "'");
      bool allZero = true;
      for (auto& item : items) {
        auto v = parseOptionNumber(item.text);
        if (!v || *v < 0 || !std::isfinite(*v))
          fail(ErrorCode::BadNumberValue, currentFunction + ": option 'dasharray' has a bad value '" + item.text + "'");
        allZero = allZero && *v == 0;
        array += (array.empty() ? "" : " ") + num(*v);
      }
      // An array of only zeros is rejected.
      if (allZero) fail(ErrorCode::ValueOutOfRange, currentFunction + ": option 'dasharray' must not be all zeros");
    }
    operators += "[" + array + "] " + num(options.number("dashphase", 0)) + " d\n";
  }
  emit(operators);
  // The fill rule is only stored on the page for later fills; nothing is emitted for it.
  if (options.has("fillrule")) page.evenOddFill = options.keyword("fillrule", "winding") == "evenodd";
  if (fill) applyColor(true, *fill);
  if (stroke) applyColor(false, *stroke);
}

}  // namespace kj::pdfengine
