/*
 * Wraps a PDF library's import and pCOS query calls so that the blocks of an imported PDF page can
 * be read as typed values. PdiScope makes sure a drawing context exists, PdiDocument opens the
 * file and holds its handle, and PdiPage and PdiBlock query values through pCOS paths such as
 * pages[0]/blocks[3]/fontsize. Each path's answer is cached per object, so a value is read from
 * the library once and served from the map after that. PdiBlock turns the raw strings and numbers
 * into enums and colour spaces, and collects them into BlockDim and BlockProps.
 * BlockProps::toString renders the collected properties as a single key=value option list.
 */
#include "kj/pdflib/pdi/pdi.hpp"

#include <cfloat>
#include <cstdint>
#include <cmath>
#include <filesystem>
#include <functional>
#include <stdexcept>

#include "kj/core/error.hpp"
#include "kj/core/log.hpp"
#include "kj/core/numbers.hpp"
#include "kj/core/strings.hpp"
#include "kj/pdflib/pdflib.hpp"

namespace kj {

namespace {

// The logger is created on the first call and kept in a function-local static, so every later call
// returns the same instance.
spdlog::logger& blockLog() {
  static auto logger = kj::logger("PdiBlock");
  return *logger;
}

// The scopes this binding tells apart, by the number getScope answers.
constexpr const char* kScopes[] = {"object", "page", "document"};

// Encodes one code point as UTF-8 in one to four bytes. For example, 0xE9 gives 0xC3 (0xC0 | 233
// >> 6) followed by 0xA9 (0x80 | 233 & 0x3F). The only caller passes values below 0x110000, so the
// four-byte branch covers everything else.
std::string utf8Character(std::uint32_t code) {
  std::string out;
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
  return out;
}

}  // namespace

// ---- PdiScope ---------------------------------------------------------------------------------

std::optional<double> PdiScope::getScope(PdflibWrapper& wrapper) {
  // The library answers the scope's name (from version 10 through a string index); a number
  // read directly from get_option would be that index, not the scope.
  const std::string name = wrapper.get_parameter("scope", 0);
  // The position in kScopes becomes the answer, so "page" yields 1 and "document" yields 2.
  for (std::size_t i = 0; i < std::size(kScopes); ++i) {
    if (name == kScopes[i]) return static_cast<double>(i);
  }
  // An empty name is reported as no scope at all. Any other unlisted name falls through to 3.
  if (name.empty()) return std::nullopt;
  return 3.0;
}

// Reopening first closes whatever this object opened before, so only one document and page are
// ever held open by it.
bool PdiScope::doOpen() {
  if (_documentHandle != -1) doClose();
  const std::optional<double> scope = getScope(*_wrapper);
  // With no scope, or only the object scope, there is no page to work in. A document with empty
  // file name and options is begun, and a 1×1 page inside it gives later calls a page scope.
  if (!scope || *scope == 0) {
    _documentHandle = _wrapper->begin_document("", "");
    if (_documentHandle != -1) _wrapper->begin_page_ext("", 1, 1);
  } else {
    // -2 marks that an existing page or document scope is reused. It is not -1, so doOpen reports
    // success, and doClose's >= 0 test leaves the context it did not open alone.
    _documentHandle = -2;
  }
  return _documentHandle != -1;
}

// Ends the page before the document, in the reverse of the order doOpen began them. The handle is
// reset to -1 in every case.
void PdiScope::doClose() {
  if (_documentHandle >= 0) {
    _wrapper->end_page_ext("");
    _wrapper->end_document();
  }
  _documentHandle = -1;
}

// Each call builds a fresh PdiDocument on the same wrapper; nothing is cached here.
std::shared_ptr<PdiDocument> PdiScope::getDocument() const { return std::make_shared<PdiDocument>(*_wrapper); }

// ---- PdiDocument ------------------------------------------------------------------------------

bool PdiDocument::doOpen(const std::string& file) {
  // A handle still open from an earlier call is closed first, so opening again does not keep the
  // old document.
  if (_handle != -1) doClose();
  std::error_code error;
  // The error_code overload does not throw. A check that fails, for example on a permission error,
  // reads as false and is reported as a missing file.
  if (!std::filesystem::exists(file, error)) throw Error(ErrorCategory::Missing, "File not found: " + file, file);
  const std::optional<double> scope = PdiScope::getScope(*_wrapper);
  if (scope && *scope == 0) {
    const std::string name = _wrapper->get_parameter("scope", 0);
    if (name.empty()) {
      throw Error(ErrorCategory::BadRequest,
                  "Invalid scope '" + name + "'. Please use new Scope().doOpen() to create a valid context.", {}, name);
    }
  }
  // The library answers -1 when it cannot open the file, and that turns into a false result.
  _handle = _wrapper->open_pdi_document(file, "");
  return _handle != -1;
}

void PdiDocument::doClose() {
  if (_handle != -1) _wrapper->close_pdi_document(_handle);
  _handle = -1;
}

// The pCOS "length:" prefix answers an array's element count, here the number of pages.
int PdiDocument::getPageCount() { return static_cast<int>(_wrapper->pcos_get_number(_handle, "length:pages")); }

// ---- PdiPage ----------------------------------------------------------------------------------

double PdiPage::_number(const std::string& suffix) {
  // Paths are absolute from the document, for example pages[2]/height for the suffix "/height".
  const std::string path = "pages[" + std::to_string(_pageIndex) + "]" + suffix;
  auto cached = _numberCache.find(path);
  if (cached != _numberCache.end()) return cached->second;
  PdflibWrapper& wrapper = _document->wrapper();
  // The type is asked first because only number and boolean values can be read as numbers. A null
  // value stays 0, and any other type is rejected.
  const std::string type = wrapper.pcos_get_string(_document->handle(), "type:" + path);
  double value = 0;
  if (type == "number" || type == "boolean") {
    value = wrapper.pcos_get_number(_document->handle(), path);
  } else if (type != "null") {
    throw Error(ErrorCategory::BadInput, "Unknown type " + type);
  }
  // DBL_MAX values are not cached, so such a path is queried again on every call.
  if (value != DBL_MAX) _numberCache[path] = value;
  return value;
}

// ---- BlockProps -------------------------------------------------------------------------------

std::string blockValueText(const TokenValue& value) {
  // The checks run from double to list, and the first alternative the value holds decides the
  // text.
  if (const double* number = value.asDouble()) return numberText(*number);
  if (const std::int64_t* integer = value.asInteger()) return std::to_string(*integer);
  if (const bool* flag = value.asBool()) return *flag ? "true" : "false";
  if (const std::string* text = value.asText()) return *text;
  if (const TokenList* list = value.asList()) {
    std::string text = "[";
    // Lists are rendered recursively with ", " between items, so a list of 1, 2 and "a" reads [1,
    // 2, a]. A null or unmatched value renders as an empty string.
    for (std::size_t i = 0; i < list->size(); ++i) text += (i ? ", " : "") + blockValueText((*list)[i]);
    return text + "]";
  }
  return "";
}

// Keys in braced hold values that may contain spaces or nesting, so they are written as
// key={value}.
std::string BlockProps::toString() const {
  static const char* braced[] = {"adjustmethod", "alignment", "defaultimage",      "defaultpdf",    "escapesequence",
                                 "fixedleading", "fontname",  "fontstyle",         "kerning",       "lastalignment",
                                 "maxlines",     "overline",  "pdiusebox",         "strikeout",     "tabalignment",
                                 "textflow",     "underline", "underlineposition", "underlinewidth"};
  // Entries keep the map's own order and null entries are skipped. Each pair ends with a space, so
  // a font name and a size give "<fontname={Helvetica} fontsize=12 >".
  std::string text = "<";
  for (const auto& entry : _map.entries()) {
    if (entry.value.isNull()) continue;
    bool brace = false;
    for (const char* key : braced) brace = brace || entry.key == key;
    text += entry.key + (brace ? "={" + blockValueText(entry.value) + "} " : "=" + blockValueText(entry.value) + " ");
  }
  return text + ">";
}

// ---- PdiBlock: readers ------------------------------------------------------------------------

std::string PdiBlock::_path(const std::string& suffix) const {
  // For page 2 and block 5, the suffix /fontsize becomes pages[2]/blocks[5]/fontsize.
  return "pages[" + std::to_string(_page->pageIndex()) + "]/blocks[" + std::to_string(_index) + "]" + suffix;
}

// Type answers are cached separately from values, so the string and number readers share one type
// query per path.
std::string PdiBlock::_pcos_get_type(const std::string& suffix) {
  const std::string path = _path(suffix);
  auto cached = _typeCache.find(path);
  if (cached != _typeCache.end()) return cached->second;
  PdiDocument& document = _page->document();
  return _typeCache[path] = document.wrapper().pcos_get_string(document.handle(), "type:" + path);
}

// Strings, names and booleans are read as text, so a boolean arrives as "true" or "false". Null
// reads as "". The empty answer is cached as well, so an absent property costs one query.
std::string PdiBlock::_pcos_get_string(const std::string& suffix) {
  const std::string path = _path(suffix);
  auto cached = _stringCache.find(path);
  if (cached != _stringCache.end()) return cached->second;
  // Asking the type first keeps non-text values away from the string read, and anything that is
  // neither text nor null throws.
  const std::string type = _pcos_get_type(suffix);
  std::string value;
  if (type == "string" || type == "name" || type == "boolean") {
    PdiDocument& document = _page->document();
    value = document.wrapper().pcos_get_string(document.handle(), path);
  } else if (type != "null") {
    throw Error(ErrorCategory::BadInput, "Unknown type " + type);
  }
  return _stringCache[path] = value;
}

// Number and boolean values are read numerically and null gives 0. Any other type throws.
double PdiBlock::_pcos_get_number(const std::string& suffix) {
  const std::string path = _path(suffix);
  auto cached = _numberCache.find(path);
  if (cached != _numberCache.end()) return cached->second;
  const std::string type = _pcos_get_type(suffix);
  double value = 0;
  if (type == "number" || type == "boolean") {
    PdiDocument& document = _page->document();
    value = document.wrapper().pcos_get_number(document.handle(), path);
  } else if (type != "null") {
    throw Error(ErrorCategory::BadInput, "Unknown type " + type);
  }
  _numberCache[path] = value == DBL_MAX ? 0 : value;
  return value;
}

// The length cache is kept only for the /position array, and any other suffix is refused as a
// programming error.
int PdiBlock::_pcos_get_length(const std::string& suffix) {
  if (suffix != "/position") throw std::logic_error("Lengths are read only for /position, not " + suffix);
  const std::string path = _path(suffix);
  auto cached = _lengthCache.find(path);
  if (cached != _lengthCache.end()) return cached->second;
  PdiDocument& document = _page->document();
  return _lengthCache[path] = static_cast<int>(document.wrapper().pcos_get_number(document.handle(), "length:" + path));
}

// The comparison ignores case, so "TRUE" and "True" count as set. An absent value counts as false.
bool PdiBlock::_flag(const std::string& suffix) {
  const std::string text = _pcos_get_string(suffix);
  return !text.empty() && StringExtension::toLowerCase(text) == "true";
}

// An absent value yields the fallback. A present value must match one of E's names, or the error
// names the property without its leading slash.
template <Enumeration E>
E PdiBlock::_enum(const std::string& suffix, E fallback) {
  const std::string text = _pcos_get_string(suffix);
  if (text.empty()) return fallback;
  if (auto value = enumFromName<E>(text)) return *value;
  throw Error(ErrorCategory::BadInput,
              "Block property " + suffix.substr(1) + " of block " + std::to_string(_index) + ": '" + text +
                  "' is not one of " + enumNameList<E>(),
              {}, "block " + std::to_string(_index));
}

// The colour is read as a name, as an array whose first element names the space, or as null.
ColorSpace PdiBlock::_colorSpace(const std::string& suffix) {
  const std::string first = suffix + "[0]";
  // Read each time: the type of a colour's first element tells its form.
  PdiDocument& document = _page->document();
  const std::string type = document.wrapper().pcos_get_string(document.handle(), "type:" + _path(first));
  std::string name;
  // A colour without a first element is treated as gray rather than as an error.
  if (type == "null") return ColorSpace::gray;
  if (type == "name") {
    name = _pcos_get_string(first);
  } else if (type == "array") {
    // For a first element of the form [/Separation /Name], the space is the nested first entry,
    // Separation.
    name = _pcos_get_string(first + "[0]");
  } else {
    // Other types are logged rather than thrown, and answer undefined.
    blockLog().error("Unhandled ColorSpace type " + type);
    return ColorSpace::undefined;
  }
  // An empty name counts as gray. A name that no ColorSpace matches throws.
  if (name.empty()) return ColorSpace::gray;
  if (auto value = enumFromName<ColorSpace>(name)) return *value;
  throw Error(ErrorCategory::BadInput,
              "Block colour space '" + name + "' of block " + std::to_string(_index) + " is not one of " +
                  enumNameList<ColorSpace>(),
              {}, "block " + std::to_string(_index));
}

double PdiBlock::_colorValue(const std::string& suffix) {
  // [[/Separation /Name] tint] holds its colour space name where other forms hold a number:
  // the tint follows the space then, as the components do in [/DeviceGray g].
  const std::string first = suffix + "[0][0]";
  if (_pcos_get_type(first) == "number") return _pcos_get_number(first);
  if (_pcos_get_type(suffix + "[1]") == "number") return _pcos_get_number(suffix + "[1]");
  // With no numeric component in either place, the value is 0.
  return 0;
}

// The pCOS type of the value decides the option type. autoWhenEmpty enables the keyword and
// percentage forms and makes a missing value auto.
OptionType PdiBlock::_optionType(const std::string& suffix, bool autoWhenEmpty) {
  PdiDocument& document = _page->document();
  const std::string type = document.wrapper().pcos_get_string(document.handle(), "type:" + _path(suffix));
  // A missing or null value gives auto_ with autoWhenEmpty and undefined without it.
  if (type.empty() || type == "null") return autoWhenEmpty ? OptionType::auto_ : OptionType::undefined;
  if (autoWhenEmpty && type == "auto") return OptionType::auto_;
  if (autoWhenEmpty && type == "%") return OptionType::percentage;
  // A keyword is stored as a name and a percentage as [value (%)]: their pCOS types name no
  // option type, so the stored value tells.
  if (autoWhenEmpty && type == "name" && _pcos_get_string(suffix) == "auto") return OptionType::auto_;
  if (autoWhenEmpty && type == "array") return OptionType::percentage;
  // Otherwise the type string itself must name an OptionType, for example "number".
  if (auto value = enumFromName<OptionType>(type)) return *value;
  throw Error(ErrorCategory::BadInput, "Block property " + suffix.substr(1) + " has the type '" + type +
                                           "', which is not one of " + enumNameList<OptionType>());
}

// ---- PdiBlock: geometry and derived values ----------------------------------------------------

double PdiBlock::getX() { return std::min(getLLX(), getURX()); }
// Block coordinates have their origin at the bottom left. The top edge is subtracted from the page
// height to measure from the top, so a block from y 700 to 750 on an 842-high page gets y 92.
double PdiBlock::getY() { return _page->getHeight() - std::max(getLLY(), getURY()); }
// Width and height use the absolute difference, so corners given in either order give the same
// size.
double PdiBlock::getWidth() { return std::fabs(getURX() - getLLX()); }
double PdiBlock::getHeight() { return std::fabs(getURY() - getLLY()); }

double PdiBlock::getHorizontalFitPositionValue() { return _pcos_get_number("/position[0]"); }

// A two-element position holds horizontal then vertical. A single element serves both axes, and
// any other length gives 0.
double PdiBlock::getVerticalFitPositionValue() {
  switch (_pcos_get_length("/position")) {
    case 2:
      return _pcos_get_number("/position[1]");
    case 1:
      return _pcos_get_number("/position[0]");
    default:
      return 0;
  }
}

// Only the exact values 0, 50 and 100 map to named positions, so 49.9 is other.
HorizontalFitPosition PdiBlock::getHorizontalFitPosition() {
  const double value = getHorizontalFitPositionValue();
  return value == 0     ? HorizontalFitPosition::left
         : value == 50  ? HorizontalFitPosition::center
         : value == 100 ? HorizontalFitPosition::right
                        : HorizontalFitPosition::other;
}

VerticalFitPosition PdiBlock::getVerticalFitPosition() {
  const double value = getVerticalFitPositionValue();
  return value == 0     ? VerticalFitPosition::bottom
         : value == 50  ? VerticalFitPosition::middle
         : value == 100 ? VerticalFitPosition::top
                        : VerticalFitPosition::other;
}

// The horizontal and vertical positions combine as h * 3 + v. For example, underlying values 1 and
// 2 give 5, so FitPosition's enumerators must follow that order. Either axis being other makes the
// whole position other.
FitPosition PdiBlock::getFitPosition() {
  const HorizontalFitPosition h = getHorizontalFitPosition();
  const VerticalFitPosition v = getVerticalFitPosition();
  if (h == HorizontalFitPosition::other || v == VerticalFitPosition::other) return FitPosition::other;
  return static_cast<FitPosition>(static_cast<int>(h) * 3 + static_cast<int>(v));
}

// The second element of firstlinedist is a unit keyword. "%" has no enum name of its own and, like
// an absent unit, means percentage. Any other keyword must match a FirstLineDistance name.
FirstLineDistance PdiBlock::getFirstLineDistanceValueDescription() {
  const std::string text = _pcos_get_string("/firstlinedist[1]");
  if (text.empty() || text == "%") return FirstLineDistance::percentage;
  return _enum("/firstlinedist[1]", FirstLineDistance::percentage);
}

// Same rule as the first-line distance, applied to the lastlinedist unit.
LastLineDistance PdiBlock::getLastLineDistanceValueDescription() {
  const std::string text = _pcos_get_string("/lastlinedist[1]");
  if (text.empty() || text == "%") return LastLineDistance::percentage;
  return _enum("/lastlinedist[1]", LastLineDistance::percentage);
}

std::string PdiBlock::getTabAlignmentCharacter() {
  // The property holds a character code, where 0 or absent means the default ".".
  const double code = _pcos_get_number("/tabalignchar");
  if (code == 0) return ".";
  // The check runs before the cast so that negative values, values from 0x110000 up and NaN are
  // rejected. A fractional code is truncated by the cast.
  if (!(code > 0 && code < 0x110000))
    throw Error(ErrorCategory::BadInput, "Block tab alignment character " + numberText(code) + " is not a character");
  return utf8Character(static_cast<std::uint32_t>(code));
}

// Computed on the first call and kept in _blockDim, so later calls return the same values without
// reading again.
const BlockDim& PdiBlock::getBlockDim() {
  if (_blockDim) return *_blockDim;
  BlockDim dim;
  dim.set("llx", getLLX());
  dim.set("lly", getLLY());
  dim.set("urx", getURX());
  dim.set("ury", getURY());
  dim.set("Name", getName());
  dim.set("Field", getField());
  dim.set("Width", getWidth());
  dim.set("Height", getHeight());
  return *(_blockDim = std::move(dim));
}

// Memoized like getBlockDim. Each key maps to one pCOS suffix, and every reader that fails throws
// out of the whole build, leaving _blockProps empty.
const BlockProps& PdiBlock::getBlockProps() {
  if (_blockProps) return *_blockProps;
  BlockProps props;
  auto text = [&](const char* key, const char* suffix) { props.set(key, _pcos_get_string(suffix)); };
  auto number = [&](const char* key, const char* suffix) { props.set(key, _pcos_get_number(suffix)); };
  // Truncates toward zero, so 3.7 becomes 3 and -2.5 becomes -2.
  auto integer = [&](const char* key, const char* suffix) {
    props.set(key, static_cast<std::int64_t>(std::trunc(_pcos_get_number(suffix))));
  };
  auto flag = [&](const char* key, const char* suffix) { props.set(key, _flag(suffix)); };
  auto name = [](auto value) { return std::string(enumName(value)); };

  props.set("adjustmethod", name(_enum("/adjustmethod", AdjustMethod::undefined)));
  props.set("alignment", name(_enum("/alignment", Alignment::undefined)));
  text("alignmentcharacter", "/alignchar");
  text("blockclass", "/Custom/class");
  props.set("blockcoordinates", TokenList{getLLX(), getLLY(), getURX(), getURY()});
  text("characterspacingpercentage", "/charspacing[1]");
  number("characterspacingvalue", "/charspacing[0]");
  flag("continuetextflow", "/continuetextflow");
  text("defaultimage", "/defaultimage");
  text("defaultpdf", "/defaultpdf");
  text("encoding", "/encoding");
  flag("escapesequence", "/escapesequence");
  text("extraoptions", "/Custom/extraoptions");
  text("extraoptions2", "/Custom/Cextraoptions");
  text("field", "/Custom/field");
  text("fillcolorname", "/fillcolor[0][1]");
  props.set("fillcolorspace", name(getFillColorSpace()));
  props.set("fillcolorvalue", _colorValue("/fillcolor"));
  number("firstlinedistancevalue", "/firstlinedist[0]");
  props.set("firstlinedistancevaluedescription", name(getFirstLineDistanceValueDescription()));
  props.set("fitmethod", name(_enum("/fitmethod", FitMethod::nofit)));
  {
    // Unlike _enum, an unknown orientation is stored as undefined instead of throwing. An absent
    // value means north.
    const std::string orientate = StringExtension::toLowerCase(_pcos_get_string("/orientate"));
    FitOrientation value = FitOrientation::undefined;
    if (orientate.empty())
      value = FitOrientation::north;
    else if (auto known = enumFromName<FitOrientation>(orientate); known && *known != FitOrientation::undefined)
      value = *known;
    props.set("fitorientation", name(value));
  }
  text("fitorientationvalue", "/orientate");
  props.set("fitposition", name(getFitPosition()));
  // Both values are read through the shared caches, so the /position queries made for fitposition
  // are not repeated.
  props.set("fitpositionvalues", TokenList{getHorizontalFitPositionValue(), getVerticalFitPositionValue()});
  flag("fixedleading", "/fixedleading");
  text("fontname", "/fontname");
  number("fontsize", "/fontsize");
  props.set("fontstyle", name(_enum("/fontstyle", FontStyle::undefined)));
  props.set("height", getHeight());
  props.set("horizfitposition", name(getHorizontalFitPosition()));
  number("horizfitpositionvalue", "/position[0]");
  text("horizontalscalingpercentage", "/horizscaling[1]");
  number("horizontalscalingvalue", "/horizscaling[0]");
  props.set("horizontaltabmethod", name(_enum("/hortabmethod", HorTabMethod::undefined)));
  text("horizontaltabpositionspercentage", "/ruler[0]");
  text("horizontaltabpositionsvalue", "/ruler[0][0]");
  text("horizontaltabsizepercentage", "/hortabsize[1]");
  number("horizontaltabsizevalue", "/hortabsize[0]");
  props.set("index", static_cast<std::int64_t>(_index));
  number("italicangle", "/italicangle");
  flag("kerning", "/kerning");
  props.set("lastalignment", name(_enum("/lastalignment", LastAlignment::undefined)));
  number("lastlinedistancevalue", "/lastlinedist[0]");
  props.set("lastlinedistancevaluedescription", name(getLastLineDistanceValueDescription()));
  text("leadingpercentage", "/leading[1]");
  number("leadingvalue", "/leading[0]");
  number("leadingvalue2", "/Custom/Cleading");
  props.set("llx", getLLX());
  props.set("lly", getLLY());
  props.set("urx", getURX());
  props.set("ury", getURY());
  text("macrofile", "/macrofile");
  text("maximumwordspacingpercentage", "/maxspacing[1]");
  number("maximumwordspacingvalue", "/maxspacing[0]");
  integer("maxlines", "/maxlines");
  props.set("maxlinestype", name(getMaxLinesType()));
  number("minhorizontalscalingvalue", "/Custom/Cminhorizscaling");
  number("minimumtracking", "/Custom/Cmintracking");
  text("minimumwordspacingpercentage", "/minspacing[1]");
  number("minimumwordspacingvalue", "/minspacing[0]");
  text("name", "/Name");
  text("nofitlimitpercentage", "/nofitlimit[1]");
  number("nofitlimitvalue", "/nofitlimit[0]");
  integer("order", "/Custom/order");
  flag("overline", "/overline");
  text("paragraphfirstindentpercentage", "/parindent[1]");
  number("paragraphfirstindentvalue", "/parindent[0]");
  text("paragraphleftindentpercentage", "/leftindent[1]");
  number("paragraphleftindentvalue", "/leftindent[0]");
  text("paragraphrightindentpercentage", "/rightindent[1]");
  number("paragraphrightindentvalue", "/rightindent[0]");
  {
    // An empty value or a literal "null" is stored as undefined without being parsed. Anything
    // else must be a valid BoxUseType name.
    const std::string box = _pcos_get_string("/pdiusebox");
    props.set("pdiusebox", box.empty() || box == "null" ? name(BoxUseType::undefined)
                                                        : name(_enum("/pdiusebox", BoxUseType::undefined)));
  }
  props.set("placement", getPlacement().toString());
  props.set("position", getPosition().toString());
  text("psextrafields", "/Custom/psextrafields");
  number("rotation", "/rotation");
  text("scriptfile", "/Custom/scriptfile");
  text("shrinklimitpercentage", "/shrinklimit[1]");
  number("shrinklimitvalue", "/shrinklimit[0]");
  props.set("size", getSize().toString());
  text("spreadlimitpercentage", "/spreadlimit[1]");
  number("spreadlimitvalue", "/spreadlimit[0]");
  props.set("stampdirection", name(_enum("/stamp", StampDirection::none)));
  flag("strikeout", "/strikeout");
  text("strokecolorname", "/strokecolor[0][1]");
  props.set("strokecolorspace", name(getStrokeColorSpace()));
  props.set("strokecolorvalue", _colorValue("/strokecolor"));
  props.set("subtype", name(_enum("/Subtype", BlockSubType::undefined)));
  props.set("tabalignment", name(_enum("/tabalignment", TabAlignment::undefined)));
  props.set("tabalignmentcharacter", getTabAlignmentCharacter());
  flag("textflow", "/textflow");
  {
    // The mode is truncated before the range check, so 2.9 is accepted as mode 2 and values
    // outside 0 to 8 throw.
    const double rendering = std::trunc(_pcos_get_number("/textrendering"));
    if (rendering < 0 || rendering > 8) {
      throw Error(ErrorCategory::BadInput,
                  "Block property textrendering " + numberText(rendering) + " is not between 0 and 8");
    }
    props.set("textrendering", name(static_cast<TextRendering>(static_cast<int>(rendering))));
  }
  text("textrisepercentage", "/textrise[1]");
  number("textrisevalue", "/textrise[0]");
  text("type", "/Type");
  flag("underline", "/underline");
  number("underlineposition", "/underlineposition");
  // With autoWhenEmpty set, a missing underline position or width reads as auto rather than
  // undefined.
  props.set("underlinepositiontype", name(_optionType("/underlineposition", true)));
  number("underlinewidth", "/underlinewidth");
  props.set("underlinewidthtype", name(_optionType("/underlinewidth", true)));
  props.set("vertfitposition", name(getVerticalFitPosition()));
  props.set("vertfitpositionvalue", getVerticalFitPositionValue());
  props.set("width", getWidth());
  text("wordspacingpercentage", "/wordspacing[1]");
  number("wordspacingvalue", "/wordspacing[0]");
  // x and y are the top-left-origin values from getX and getY, while llx through ury stay in the
  // block's own coordinates.
  props.set("x", getX());
  props.set("y", getY());
  return *(_blockProps = std::move(props));
}

}  // namespace kj
