/*
 * Builds the variable context that script expressions are evaluated against, and turns script
 * values into doubles or option texts. The context holds two fixed constants plus families of
 * values queried from the native library about the fonts, images, textflows, matchboxes and
 * imported pages held in the controller's dictionary. Each value is named from a family prefix, an
 * entry name and a keyword. getContext fills every family once and keeps the map in _variables;
 * _tryDoubleExpression, when that map is still empty, fills only the families whose marker appears
 * in its expression and keeps that map instead. getDouble and getOptions call script functions
 * with the context converted to a TokenMap.
 */
#include "kj/pdflib/generator/variables/scriptable_variable.hpp"

#include <charconv>
#include <span>
#include <stdexcept>

#include "kj/core/error.hpp"
#include "kj/core/log.hpp"
#include "kj/core/numbers.hpp"
#include "kj/core/strings.hpp"
#include "kj/pdflib/generator/controller/script_controller.hpp"
#include "kj/pdflib/pdflib.hpp"

namespace kj {

namespace {

spdlog::logger& log() {
  // The static local creates the logger on first use and shares it across all later calls.
  static auto logger = kj::logger("ScriptableVariable");
  return *logger;
}

// One keyword of a query family: its option (for fonts), whether the answer is a string index,
// and the first major library version that knows it.
struct Keyword {
  const char* name;
  // Passed as the info_font option list, and added to the variable name as a suffix when it is not
  // empty.
  const char* option = "";
  bool text = false;
  // A value of 0 admits every version; queryKeywords skips the keyword entirely when the library's
  // major version is lower.
  int sinceMajor = 0;
};

// Names the third field of a row, so that text-answer keywords read as such in the tables below.
constexpr bool kText = true;

// Repeated names such as encoding differ only by option, which gives separate variables such as
// font_<name>_encoding_api and font_<name>_encoding_actual.
const Keyword kFontKeywords[] = {
    {"ascender"},
    {"capheight"},
    {"cid"},
    {"cidfont"},
    {"codepagelist", "", kText, 10},
    {"descender"},
    {"encoding", "api", kText, 10},
    {"encoding", "actual", kText, 10},
    {"fallbackfont"},
    {"familyname", "", kText, 10},
    {"fontfile", "", kText, 10},
    {"fontname", "api", kText, 10},
    {"fontname", "full", kText, 10},
    {"fontname", "acrobat", kText, 10},
    {"fontstyle", "", kText, 10},
    {"fonttype", "", kText, 10},
    {"italicangle"},
    {"linegap"},
    {"outlineformat", "", kText, 10},
    {"replacementchar"},
    {"standardfont"},
    {"symbolfont"},
    {"unicodefont"},
    {"weight"},
    {"willembed"},
    {"willsubset"},
    {"xheight"},
};

// Image keywords are always asked with an empty option list, and the rows marked 9 are skipped on
// a version-8 library.
const Keyword kImageKeywords[] = {
    {"clippingpath"},
    {"checkcolorspace", "", false, 9},
    {"filename", "", kText, 9},
    {"iccprofile"},
    {"imageheight"},
    {"imagemask"},
    {"imagetype", "", kText, 9},
    {"imagewidth"},
    {"infomode", "", false, 9},
    {"mirroringx"},
    {"mirroringy"},
    {"orientation"},
    {"resx"},
    {"resy"},
    {"strips"},
    {"transparent"},
    {"xid", "", false, 9},
};

// fittext and returnreason have no version floor, so they are queried as text on every version.
const Keyword kTextflowKeywords[] = {
    {"boundingbox"},
    {"boxlinecount"},
    {"firstparalinecount"},
    {"firstlinedist"},
    {"fittext", "", kText},
    {"fontscale"},
    {"lastfont"},
    {"lastfontsize"},
    {"lastmark"},
    {"lastlinedist"},
    {"lastparalinecount"},
    {"leading"},
    {"leftlinex"},
    {"leftliney"},
    {"maxlinelength"},
    {"maxliney"},
    {"minlinelength"},
    {"minliney"},
    {"returnreason", "", kText},
    {"rightlinex"},
    {"rightliney"},
    {"split"},
    {"textendx"},
    {"textendy"},
    {"textheight"},
    {"textwidth"},
    {"used"},
    {"x1"},
    {"y1"},
    {"x2"},
    {"y2"},
    {"x3"},
    {"y3"},
    {"x4"},
    {"y4"},
};

// All matchbox keywords are numeric, and each is asked of instance 1 of every named box.
const Keyword kMatchboxKeywords[] = {
    {"boundingbox"}, {"exists"}, {"height"}, {"rectangle"}, {"width"}, {"x1"}, {"y1"},
    {"x2"},          {"y2"},     {"x3"},     {"y3"},        {"x4"},    {"y4"},
};

// Shared by the masterpage and templatepage families, which both ask through info_pdi_page with an
// empty option list.
const Keyword kPageKeywords[] = {
    {"boundingbox"},
    {"fitscalex"},
    {"fitscaley"},
    {"height"},
    {"objectheight", "", false, 9},
    {"objectwidth", "", false, 9},
    {"width"},
    {"x1"},
    {"y1"},
    {"x2"},
    {"y2"},
    {"x3"},
    {"y3"},
    {"x4"},
    {"y4"},
};

// name + "_" + keyword, with "_" + option when the keyword has one.
std::string variableName(const std::string& prefix, const Keyword& keyword) {
  // Example: prefix "font_Body" with {"fontname","full"} gives "font_Body_fontname_full", and with
  // {"ascender"} gives "font_Body_ascender".
  std::string name = prefix + "_" + keyword.name;
  if (*keyword.option != '\0') name += std::string("_") + keyword.option;
  return name;
}

// Asks every keyword the library version knows; a text answer is read through its string index
// (-1 meaning no text).
template <class Ask>
void queryKeywords(PdflibWrapper& wrapper, std::span<const Keyword> keywords, const std::string& prefix,
                   ExpressionContext& map, Ask&& ask) {
  // The major version is read once per call, and a keyword too new for it leaves no entry at all
  // rather than a default.
  const int major = wrapper.pdflib().major();
  for (const Keyword& keyword : keywords) {
    if (major < keyword.sinceMajor) continue;
    double answer = ask(keyword);
    if (keyword.text) {
      // For a text keyword the numeric answer is a string index fetched with get_string, and -1
      // becomes an empty string.
      map[variableName(prefix, keyword)] = answer == -1 ? std::string() : wrapper.get_string(static_cast<int>(answer));
    } else {
      // Numeric answers are stored as doubles, and they replace any earlier value stored under the
      // same name.
      map[variableName(prefix, keyword)] = answer;
    }
  }
}

// Maps a block property kind for kind, and any kind with no counterpart is stored as its debug
// text.
ExpressionValue toExpressionValue(const TokenValue& value) {
  switch (value.kind()) {
    case TokenValue::Kind::Null:
      return std::monostate{};
    case TokenValue::Kind::Bool:
      return *value.asBool();
    case TokenValue::Kind::Integer:
      return *value.asInteger();
    case TokenValue::Kind::Double:
      return *value.asDouble();
    case TokenValue::Kind::Text:
      return *value.asText();
    default:
      return debugText(value);
  }
}

// An empty monostate becomes a default TokenValue, and any other alternative goes to the matching
// TokenValue constructor.
TokenValue toTokenValue(const ExpressionValue& value) {
  return std::visit(
      [](const auto& v) -> TokenValue {
        if constexpr (std::is_same_v<std::decay_t<decltype(v)>, std::monostate>) {
          return TokenValue();
        } else {
          return TokenValue(v);
        }
      },
      value);
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// A decimal number with optional sign, fraction and exponent, white space around allowed.
std::optional<double> parseDecimal(std::string_view text) {
  constexpr std::string_view kSpace = " \t\n\r\f\v";
  auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return std::nullopt;
  // Trims both ends, since an empty or all-space input has already returned nothing.
  text = text.substr(first, text.find_last_not_of(kSpace) - first + 1);
  std::size_t i = 0;
  bool negative = false;
  // The sign is taken here and applied at the end, because from_chars does not accept a leading
  // '+'.
  if (text[i] == '+' || text[i] == '-') negative = text[i++] == '-';
  const std::size_t start = i;
  std::size_t digits = 0;
  while (i < text.size() && isDigit(text[i])) ++i, ++digits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && isDigit(text[i])) ++i, ++digits;
  }
  // Digits are counted on both sides of the point, so ".5" and "5." pass while "." or a bare sign
  // fails.
  if (digits == 0) return std::nullopt;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    std::size_t exponentDigits = 0;
    while (i < text.size() && isDigit(text[i])) ++i, ++exponentDigits;
    // An exponent marker with no digits after it, as in "1e" or "1e+", rejects the text.
    if (exponentDigits == 0) return std::nullopt;
  }
  // Any leftover character, as in "12px", rejects the whole text.
  if (i != text.size()) return std::nullopt;
  double value = 0;
  auto [ptr, ec] = std::from_chars(text.data() + start, text.data() + text.size(), value);
  // An out-of-range result is not treated as a failure, but any other error or a short parse is.
  // Trace: "  -1.5e3 " trims to "-1.5e3", the sign is taken, from_chars reads "1.5e3" as 1500, and
  // the function returns -1500.
  if (ptr != text.data() + text.size() || (ec != std::errc() && ec != std::errc::result_out_of_range)) {
    return std::nullopt;
  }
  return negative ? -value : value;
}

// The text form of a non-text value read as a number; 0 when it is not one.
double numberFromTextForm(const TokenValue& value) {
  // A double returns as it is, an integer goes through its decimal text, and any other kind goes
  // through its debug text, so a form that does not parse gives 0.
  std::string text;
  if (const auto* t = value.asText())
    text = *t;
  else if (const auto* i = value.asInteger())
    text = std::to_string(*i);
  else if (const auto* d = value.asDouble())
    return *d;
  else
    text = debugText(value);
  return parseDecimal(text).value_or(0);
}

// Renders the context as {name: value, ...} for the info log, with names in the map's iteration
// order.
std::string contextText(const ExpressionContext& map) {
  std::string text = "{";
  for (const auto& [name, value] : map) {
    // A separator goes before every entry but the first, which is detected by the text being
    // longer than the opening brace.
    if (text.size() > 1) text += ", ";
    text += name + ": " + formatExpressionValue(value);
  }
  return text + "}";
}

// The families of the context, in the order getContext runs them, with the marker an
// expression must contain to need them (in the order expressions run them).
using Query = void (ScriptableVariable::*)(ExpressionContext&);
struct Family {
  const char* marker;
  Query query;
};
// A marker matches anywhere in the text, so "masterpage_width" also contains "page_" and runs
// _queryPage as well.
const Family kFamiliesByMarker[] = {
    {"font_", &ScriptableVariable::_queryFonts},
    {"image_", &ScriptableVariable::_queryImages},
    {"matchbox_", &ScriptableVariable::_queryMatchboxes},
    {"masterpage_", &ScriptableVariable::_queryMasterpage},
    {"templatepage_", &ScriptableVariable::_queryTemplatepage},
    {"textflow_", &ScriptableVariable::_queryTextflows},
    {"page_", &ScriptableVariable::_queryPage},
};
// Every query writes into the shared map, and a later query that writes an existing name replaces
// the earlier value.
const Query kAllFamilies[] = {
    &ScriptableVariable::_queryPage,       &ScriptableVariable::_queryFonts,
    &ScriptableVariable::_queryImages,     &ScriptableVariable::_queryMatchboxes,
    &ScriptableVariable::_queryMasterpage, &ScriptableVariable::_queryTemplatepage,
    &ScriptableVariable::_queryTextflows,
};

}  // namespace

// These are added before any family, so a family value with the same name would replace them.
void ScriptableVariable::_addFixed(ExpressionContext& map) {
  map["point"] = point;
  map["points_per_mm"] = pointsPerMm;
}

// Every branch except Null ends in DoubleExtension::toPrecision, so results are rounded the same
// way whatever their source.
double ScriptableVariable::getDouble(const TokenValue& value) {
  switch (value.kind()) {
    case TokenValue::Kind::Null:
      return 0;
    case TokenValue::Kind::Double:
      return DoubleExtension::toPrecision(*value.asDouble());
    case TokenValue::Kind::Function: {
      // A function value is called with the controller and the full context, and its result is
      // read as a number, giving 0 when it is not one.
      TokenValue result = (**value.asFunction())(*_controller, _contextAsTokenMap());
      return DoubleExtension::toPrecision(numberFromTextForm(result));
    }
    case TokenValue::Kind::Text: {
      const std::string& text = *value.asText();
      if (text.empty()) return 0;
      // Text is first tried as a plain number, so "12.5" gives 12.5; only otherwise is it
      // evaluated as an expression such as "page_width/2", and an expression with no value gives
      // 0.
      if (auto number = parseDecimal(text)) return DoubleExtension::toPrecision(*number);
      return DoubleExtension::toPrecision(_tryDoubleExpression(text).value_or(0));
    }
    default:
      return DoubleExtension::toPrecision(numberFromTextForm(value));
  }
}

// Text is trimmed and null gives an empty list, while a function's text result is returned
// untrimmed and any other kind throws BadInput.
std::string ScriptableVariable::getOptions(const TokenValue& value) {
  if (value.isNull()) return "";
  if (const auto* text = value.asText()) return StringExtension::trimAll(*text);
  if (const auto* function = value.asFunction()) {
    TokenValue result = (**function)(*_controller, _contextAsTokenMap());
    if (const auto* text = result.asText()) return *text;
    throw Error(ErrorCategory::BadInput,
                "An option list function gave " + std::string(result.describe()) + " instead of a text");
  }
  throw Error(ErrorCategory::BadInput,
              "An option list must be a text or a function, not " + std::string(value.describe()));
}

const ExpressionContext& ScriptableVariable::getContext() {
  // An empty map means the context is not built yet; once built, the queried values are reused on
  // every later call while _variables stays non-empty.
  if (_variables.empty()) {
    ExpressionContext map;
    _addFixed(map);
    // The page family runs first, then the others in kAllFamilies order.
    for (Query query : kAllFamilies) (this->*query)(map);
    _variables = std::move(map);
  }
  return _variables;
}

// Builds the full context if it is still empty, then converts each value; every script function
// call receives this map.
TokenMap ScriptableVariable::_contextAsTokenMap() {
  TokenMap map;
  for (const auto& [name, value] : getContext()) map.set(name, toTokenValue(value));
  return map;
}

std::optional<double> ScriptableVariable::_tryDoubleExpression(std::string_view text) {
  Expression expression = Expression::parse(text);
  // Runs only while the context is empty: families are queried only when their marker appears in
  // this text, and the resulting partial map is kept in _variables for later calls.
  if (_variables.empty()) {
    ExpressionContext map;
    _addFixed(map);
    for (const Family& family : kFamiliesByMarker) {
      if (text.find(family.marker) != std::string_view::npos) (this->*family.query)(map);
    }
    _variables = std::move(map);
  }
  ExpressionValue result = expression.evaluate(_variables);
  // A monostate result means no value, so nullopt is returned and getDouble turns it into 0.
  if (std::holds_alternative<std::monostate>(result)) return std::nullopt;
  // Checking the level first avoids building the context text when info logging is off.
  if (log().should_log(spdlog::level::info)) {
    log().info(".");
    log().info("Context: " + contextText(_variables));
    log().info("Expression: " + std::string(text) + " = " + formatExpressionValue(result));
  }
  // Doubles and 64-bit integers are accepted, and any other result, such as a text or a bool,
  // throws BadInput naming the expression.
  if (const auto* d = std::get_if<double>(&result)) return *d;
  if (const auto* i = std::get_if<std::int64_t>(&result)) return static_cast<double>(*i);
  throw Error(ErrorCategory::BadInput, "Expression \"" + std::string(text) + "\" gives " +
                                           formatExpressionValue(result) + ", which is not a number");
}

void ScriptableVariable::_queryPage(ExpressionContext& map) {
  // Only the media box sizes from the dictionary are used, and no native query is made.
  const MediaBox& box = _controller->dictData().pageMediaBox;
  map["page_width"] = box.width();
  map["page_height"] = box.height();
}

void ScriptableVariable::_queryFonts(ExpressionContext& map) {
  PdflibWrapper& wrapper = _controller->wrapper();
  for (const auto& [name, handle] : _controller->dictData().fonts.entries()) {
    const std::string prefix = "font_" + name;
    // The handle itself is exposed as an integer variable, for example font_Body_handle.
    map[prefix + "_handle"] = static_cast<std::int64_t>(handle);
    queryKeywords(wrapper, kFontKeywords, prefix, map,
                  [&](const Keyword& k) { return wrapper.info_font(handle, k.name, k.option); });
  }
}

void ScriptableVariable::_queryImages(ExpressionContext& map) {
  PdflibWrapper& wrapper = _controller->wrapper();
  for (const auto& [name, handle] : _controller->dictData().images.entries()) {
    const std::string prefix = "image_" + name;
    map[prefix + "_handle"] = static_cast<std::int64_t>(handle);
    queryKeywords(wrapper, kImageKeywords, prefix, map,
                  [&](const Keyword& k) { return wrapper.info_image(handle, k.name, ""); });
  }
}

void ScriptableVariable::_queryTextflows(ExpressionContext& map) {
  PdflibWrapper& wrapper = _controller->wrapper();
  for (const auto& [name, handle] : _controller->dictData().textflows.entries()) {
    const std::string prefix = "textflow_" + name;
    map[prefix + "_handle"] = static_cast<std::int64_t>(handle);
    queryKeywords(wrapper, kTextflowKeywords, prefix, map,
                  [&](const Keyword& k) { return wrapper.info_textflow(handle, k.name); });
  }
}

void ScriptableVariable::_queryMatchboxes(ExpressionContext& map) {
  PdflibWrapper& wrapper = _controller->wrapper();
  // Instance 0 of the wildcard name with "count" gives the number of matchboxes, which are then
  // visited by index from 1 to that count.
  const auto count = static_cast<int>(wrapper.info_matchbox("*", 0, "count"));
  for (int i = 1; i <= count; ++i) {
    // Each box name comes back as a string index, which get_string turns into text.
    const std::string name = wrapper.get_string(static_cast<int>(wrapper.info_matchbox("*", i, "name")));
    // The keywords are then asked of instance 1 of that name, under the prefix "matchbox_" plus
    // the name.
    queryKeywords(wrapper, kMatchboxKeywords, "matchbox_" + name, map,
                  [&](const Keyword& k) { return wrapper.info_matchbox(name, 1, k.name); });
  }
}

void ScriptableVariable::_queryMasterpage(ExpressionContext& map) {
  const int page = _controller->dictData().masterPageHandle;
  // A handle of -1 means no master page, so no masterpage_ names are added.
  if (page == -1) return;
  PdflibWrapper& wrapper = _controller->wrapper();
  queryKeywords(wrapper, kPageKeywords, "masterpage", map,
                [&](const Keyword& k) { return wrapper.info_pdi_page(page, k.name, ""); });
}

void ScriptableVariable::_queryTemplatepage(ExpressionContext& map) {
  const DictData& dict = _controller->dictData();
  const int page = dict.templatePageHandle;
  PdflibWrapper& wrapper = _controller->wrapper();
  // A handle of -1 skips the page keywords, but the block variables below are still looked for.
  if (page != -1) {
    queryKeywords(wrapper, kPageKeywords, "templatepage", map,
                  [&](const Keyword& k) { return wrapper.info_pdi_page(page, k.name, ""); });
  }
  auto owner = dict.templatePageOwners.find(page);
  // With no owner recorded for the page, document stays -1.
  const int document = owner != dict.templatePageOwners.end() ? owner->second : -1;
  // Only the template document whose handle equals the owner supplies block variables, and the
  // loop returns after the first match.
  for (const auto& [name, handle] : dict.templateDocuments.entries()) {
    if (handle != document) continue;
    const Registry<std::shared_ptr<PdiBlock>>* blocks = dict.templateBlocks.find(name);
    // A matching template with no block registry is an error, not an empty set.
    if (blocks == nullptr)
      throw Error(ErrorCategory::Missing, "No blocks are registered for the template " + name, {}, name);
    for (const auto& [field, block] : blocks->entries()) {
      for (const auto& [property, value] : block->getBlockProps().map().entries()) {
        // Block variables have no family prefix: field "Title" with property "fontsize" becomes
        // Title_fontsize and may replace a value of the same name.
        map[field + "_" + property] = toExpressionValue(value);
      }
    }
    return;
  }
}

}  // namespace kj
