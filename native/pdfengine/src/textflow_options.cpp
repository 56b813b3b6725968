// Creating a textflow: the option lists of create_textflow and inline lists in the text (with
// macros), the control characters, and the elements the layout works on: shaped glyphs with
// Unicode line-break opportunities (libunibreak), tabs, soft hyphens and commands.
#include "engine.hpp"
#include "textflow.hpp"

#include <linebreak.h>

#include <cmath>
#include <functional>
#include <map>
#include <mutex>

namespace kj::pdfengine {

namespace {

// ---- option tables -----------------------------------------------------------------------------

const std::vector<std::string> kAlignments = {"left", "center", "right", "justify"};

// Option table for the nested "leader" list of the text options; the static local builds it once,
// and textOptions points to it so that Options::parse can check the nested list. Builder::apply
// reads it into a Leader.
const OptionTable& leaderTable() {
  static const OptionTable table = {
      {"text", OptionType::String},
      {"alignment", OptionType::Keyword, {"grid", "center", "justify", "left", "right", "none"}},
      {"fillcolor", OptionType::String},
      {"font", OptionType::Integer},
      {"fontsize", OptionType::Float},
      {"yposition", OptionType::Keyword, {"baseline"}},
  };
  return table;
}

// Option table for the value of a "matchbox" command, which Builder::matchbox parses. boxheight
// must hold exactly two values. The margin and offset values set the distance between the box and
// the text.
const OptionTable& matchboxTable() {
  static const OptionTable table = {
      {"name", OptionType::String},        {"end", OptionType::Boolean},
      {"fillcolor", OptionType::String},   {"strokecolor", OptionType::String},
      {"borderwidth", OptionType::Float},  {"boxheight", OptionType::StringList, {}, 2, 2},
      {"margin", OptionType::Float},       {"offsetleft", OptionType::Float},
      {"offsetbottom", OptionType::Float}, {"offsetright", OptionType::Float},
      {"offsettop", OptionType::Float},
  };
  return table;
}

// Option table for the nested "shadow" list. offset must hold exactly two values, which
// Builder::appearance reads as dx and dy, each with an optional trailing '%'.
const OptionTable& shadowTable() {
  static const OptionTable table = {
      {"fillcolor", OptionType::String},
      {"offset", OptionType::FloatList, {}, 2, 2, nullptr, true},
  };
  return table;
}

// Option table for each element of "fallbackfonts". Builder::glyphs needs either font, or fontname
// and encoding together. finish later resolves fontsize and textrise against the main style's
// fontsize.
const OptionTable& fallbackTable() {
  static const OptionTable table = {
      {"font", OptionType::Integer},
      {"fontname", OptionType::String},
      {"encoding", OptionType::String},
      {"embedding", OptionType::Boolean},
      {"fontsize", OptionType::Float, {}, 1, 1, nullptr, true},
      {"textrise", OptionType::Float, {}, 1, 1, nullptr, true},
  };
  return table;
}

// Options that may stand in the create option list and in inline lists.
OptionTable textOptions() {
  // Builds a Float spec with exactly one value, no nested table and the trailing true flag, for
  // options that apply() later reads through lengthOf or the ratio helper, both of which accept a
  // trailing '%'.
  auto percent = [](const char* name) { return OptionSpec{name, OptionType::Float, {}, 1, 1, nullptr, true}; };
  // Returned by value, so inlineTable and createTable each hold their own copy. The entries after
  // "commands" do not change the style: apply turns them into characters or queued elements, after
  // the other options of the same list.
  return {
      {"font", OptionType::Integer},
      {"fontname", OptionType::String},
      {"encoding", OptionType::String},
      {"embedding", OptionType::Boolean},
      {"subsetting", OptionType::Boolean},
      {"kerning", OptionType::Boolean},
      percent("fontsize"),
      {"fillcolor", OptionType::String},
      {"strokecolor", OptionType::String},
      percent("strokewidth"),
      {"textrendering", OptionType::Keyword, {"0", "1", "2", "3", "4", "5", "6", "7"}},
      percent("charspacing"),
      percent("wordspacing"),
      percent("horizscaling"),
      percent("textrise"),
      {"underline", OptionType::Boolean},
      {"overline", OptionType::Boolean},
      {"strikeout", OptionType::Boolean},
      {"underlineposition", OptionType::Float, {"auto"}, 1, 1, nullptr, true},
      {"underlinewidth", OptionType::Float, {"auto"}, 1, 1, nullptr, true},
      {"alignment", OptionType::Keyword, kAlignments},
      {"lastalignment", OptionType::Keyword, {"left", "center", "right", "justify", "auto"}},
      percent("leading"),
      {"fixedleading", OptionType::Boolean},
      percent("parindent"),
      percent("leftindent"),
      percent("rightindent"),
      {"minlinecount", OptionType::Integer},
      {"avoidemptybegin", OptionType::Boolean},
      {"hortabmethod", OptionType::Keyword, {"relative", "typewriter", "ruler"}},
      percent("hortabsize"),
      {"ruler", OptionType::FloatList, {}, 1, 32, nullptr, true},
      {"tabalignment", OptionType::KeywordList, {"left", "center", "right", "decimal"}, 1, 32},
      {"tabalignchar", OptionType::String},
      {"leader", OptionType::OptionList, {}, 1, 1, &leaderTable()},
      {"adjustmethod", OptionType::Keyword, {"auto", "clip", "nofit", "shrink", "spread", "split"}},
      percent("minspacing"),
      percent("maxspacing"),
      percent("nofitlimit"),
      percent("shrinklimit"),
      percent("spreadlimit"),
      {"avoidbreak", OptionType::Boolean},
      {"hyphenchar", OptionType::String},
      {"advancedlinebreak", OptionType::Boolean},
      {"locale", OptionType::String},
      {"charclass", OptionType::StringList, {}, 2, 256},
      {"italicangle", OptionType::Float},
      {"fakebold", OptionType::Boolean},
      {"shadow", OptionType::OptionList, {}, 1, 1, &shadowTable()},
      {"gstate", OptionType::Integer},
      {"dasharray", OptionType::FloatList, {}, 0, 16},
      {"decorationabove", OptionType::Boolean},
      {"charmapping", OptionType::StringList, {}, 2, 512},
      {"textlen", OptionType::Integer, {"all"}},
      {"charref", OptionType::Boolean},
      {"escapesequence", OptionType::Boolean},
      {"fallbackfonts", OptionType::StringList, {}, 1, 32},
      {"features", OptionType::StringList, {}, 0, 64},
      {"script", OptionType::String},
      {"language", OptionType::String},
      {"shaping", OptionType::Boolean},
      {"glyphcheck", OptionType::Keyword, {"none", "replace", "error"}},
      {"replacementchar", OptionType::String},
      {"fontstyle", OptionType::Keyword, {"normal", "bold", "italic", "bolditalic"}},
      {"monospace", OptionType::Integer},
      {"truncatetrailingwhitespace", OptionType::Boolean},
      {"tabcontent", OptionType::Keyword, {"space", "tab", "none"}},
      {"continuetextflow", OptionType::Boolean},
      {"glyphwarning", OptionType::Boolean},
      {"readfeatures", OptionType::Boolean},
      // commands
      {"nextline", OptionType::Boolean},
      {"nextparagraph", OptionType::Boolean},
      {"mark", OptionType::Integer},
      {"return", OptionType::String},
      percent("space"),
      {"resetfont", OptionType::Boolean},
      {"save", OptionType::Boolean},
      {"restore", OptionType::Boolean},
      {"comment", OptionType::String},
      {"matchbox", OptionType::String},
      {"macro", OptionType::String},
  };
}

// Table for lists found inside the text. It is the shared text options only, so the create-only
// options below are rejected there.
const OptionTable& inlineTable() {
  static const OptionTable table = textOptions();
  return table;
}

const OptionTable& createTable() {
  // The lambda runs once, inside the static initialisation, and adds the options that only make
  // sense for the whole call: the inline list delimiters, how the text bytes are decoded, and
  // errorpolicy.
  static const OptionTable table = [] {
    OptionTable t = textOptions();
    t.push_back({"begoptlistchar", OptionType::String});
    t.push_back({"endoptlistchar", OptionType::String});
    t.push_back({"fixedtextformat", OptionType::Boolean});
    t.push_back({"textformat", OptionType::Keyword, {"bytes", "utf8", "utf16", "utf16le", "utf16be", "auto"}});
    t.push_back({"errorpolicy", OptionType::Keyword, kPolicies});
    return t;
  }();
  return table;
}

// ---- values -------------------------------------------------------------------------------------

Length lengthOf(const Options& options, const std::string& key, Length fallback) {
  // An absent key returns the fallback unchanged, so callers keep the style's current value. A
  // trailing '%' is stripped and recorded: "120%" gives {120, percent}, while "12" gives {12,
  // absolute}.
  if (!options.has(key)) return fallback;
  std::string raw = options.string(key, "");
  bool percent = !raw.empty() && raw.back() == '%';
  if (percent) raw.pop_back();
  return {*parseOptionNumber(raw), percent};
}

// Any word not listed here, "left" included, gives Left.
Alignment alignmentOf(const std::string& word) {
  if (word == "center") return Alignment::Center;
  if (word == "right") return Alignment::Right;
  if (word == "justify") return Alignment::Justify;
  if (word == "auto") return Alignment::Auto;
  return Alignment::Left;
}

// A single character option value: the character itself, a number of at least 10, hexadecimal
// with x, 0x or U+, or one of the entity names used for control characters.
char32_t unicharOf(const std::string& value, const std::string& option) {
  // Names are matched after lowercasing, so "NBSP" and "nbsp" give the same character. They are
  // only tried for values longer than one character.
  static const std::map<std::string, char32_t> names = {
      {"shy", 0xAD},  {"nbsp", 0xA0},      {"space", 0x20},   {"hortab", 0x09},    {"hyphen", 0x2D}, {"lt", U'<'},
      {"gt", U'>'},   {"amp", U'&'},       {"period", U'.'},  {"comma", U','},     {"vt", 0x0B},     {"verttab", 0x0B},
      {"ls", 0x2028}, {"linesep", 0x2028}, {"lf", 0x0A},      {"linefeed", 0x0A},  {"cr", 0x0D},     {"return", 0x0D},
      {"nel", 0x85},  {"newline", 0x85},   {"ps", 0x2029},    {"parasep", 0x2029}, {"ff", 0x0C},     {"formfeed", 0x0C},
      {"ht", 0x09},   {"sp", 0x20},        {"nnbsp", 0x202F}, {"hy", 0x2D},        {"quot", U'"'},   {"apos", U'\''}};
  std::string t = value;
  // "U+20AC" is rewritten to "x20AC", so the U+ form follows the same hexadecimal path as x and
  // 0x.
  if (t.size() > 2 && (t[0] == 'U' || t[0] == 'u') && t[1] == '+') t = "x" + t.substr(2);
  if (t.size() > 1) {
    bool hex = t[0] == 'x' || t[0] == 'X' || (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X'));
    auto number = parseOptionInteger(t);
    // Hexadecimal numbers count at any size, but plain decimals only from 10 upward. "65" gives
    // U+0041, while a two-digit value such as "07" is not taken as a number and goes on to the
    // name lookup. All values must lie within the Unicode range.
    if (number && (hex || *number >= 10) && *number >= 0 && *number <= 0x10FFFF) return static_cast<char32_t>(*number);
    auto named = names.find(toLower(t));
    if (named != names.end()) return named->second;
  }
  // Anything else must decode from UTF-8 to exactly one character. A single "5" is therefore the
  // digit itself, and a value of two or more characters that is neither a number nor a name fails
  // with BadNumberValue.
  std::u32string chars = decodeText(value, "utf8", FontEncoding::Unicode);
  if (chars.size() != 1)
    fail(ErrorCode::BadNumberValue, "Option '" + option + "' has a bad character value '" + value + "'");
  return chars[0];
}

// ---- macros -------------------------------------------------------------------------------------

bool endsMacroName(char c) {
  // Characters that end a macro name after '&'. The '&' is among them, so two macros can stand
  // back to back, as in "&a&b".
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '{' || c == '}' || c == '=' || c == '&';
}

// Replaces each "&name" with the body of that macro, expanding the body again. A macro that refers
// to itself, directly or through others, passes depth 64 and fails instead of recursing forever.
// An undefined name is an error.
std::string expandMacros(const std::string& list, const std::map<std::string, std::string>& macros, int depth = 0) {
  // With no '&' the list comes back unchanged. This path is also where the recursion stops for
  // bodies that contain no macros.
  if (list.find('&') == std::string::npos) return list;
  if (depth > 64) fail(ErrorCode::BadArgument, "Macros nest too deeply (a macro calls itself?) in '" + list + "'");
  std::string out;
  for (size_t i = 0; i < list.size();) {
    if (list[i] != '&') {
      out.push_back(list[i++]);
      continue;
    }
    size_t end = i + 1;
    while (end < list.size() && !endsMacroName(list[end])) ++end;
    // The name may be empty, as in a lone "& ". The lookup then fails unless a macro with an empty
    // name was defined.
    std::string name = list.substr(i + 1, end - i - 1);
    auto it = macros.find(toLower(name));
    if (it == macros.end()) fail(ErrorCode::BadArgument, "Macro '" + name + "' is not defined");
    out += expandMacros(it->second, macros, depth + 1);
    i = end;
  }
  return out;
}

// Reads alternating name and body elements. Names are lowercased, matching the lowercased lookup
// in expandMacros. A later definition with the same name replaces the earlier one, and the macros
// stay in the map for every later list of the same textflow.
void defineMacros(const std::string& definitions, std::map<std::string, std::string>& macros) {
  auto items = splitOptionElements(definitions, true);
  // An odd number of elements means the last name has no body.
  if (items.size() % 2 != 0)
    fail(ErrorCode::OptionValueCount, "Macro definition without a body in '" + definitions + "'");
  for (size_t i = 0; i < items.size(); i += 2) {
    std::string name = toLower(items[i].text);
    // A "comment" entry in the definitions is skipped, not defined as a macro.
    if (name == "comment") continue;
    std::string body = items[i + 1].text;
    size_t first = body.find_first_not_of(" \t\r\n"), last = body.find_last_not_of(" \t\r\n");
    // Only surrounding whitespace is trimmed. A body made only of whitespace becomes the empty
    // string.
    macros[name] = first == std::string::npos ? "" : body.substr(first, last - first + 1);
  }
}

// ---- reading the text ------------------------------------------------------------------------------

// Backslash sequences: \\ \n \r \t \v \f \b \e, \xHH and three octal digits.
std::u32string unescape(const std::u32string& text) {
  std::u32string out;
  auto hexDigit = [](char32_t c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); };
  for (size_t i = 0; i < text.size(); ++i) {
    // A backslash at the very end of the text has nothing to escape and is kept as it stands.
    if (text[i] != U'\\' || i + 1 >= text.size()) {
      out.push_back(text[i]);
      continue;
    }
    char32_t c = text[++i];
    static const std::map<char32_t, char32_t> simple = {{U'\\', U'\\'}, {U'n', 0x0A}, {U'r', 0x0D}, {U't', 0x09},
                                                        {U'v', 0x0B},   {U'f', 0x0C}, {U'b', 0x08}, {U'e', 0x1B}};
    if (auto it = simple.find(c); it != simple.end()) {
      out.push_back(it->second);
    } else if (c == U'x' && i + 2 < text.size() && hexDigit(text[i + 1]) && hexDigit(text[i + 2])) {
      out.push_back(static_cast<char32_t>(std::stoul(utf8(text.substr(i + 1, 2)), nullptr, 16)));
      i += 2;
    } else if (c >= U'0' && c <= U'7' && i + 2 < text.size() && text[i + 1] >= U'0' && text[i + 1] <= U'7' &&
               text[i + 2] >= U'0' && text[i + 2] <= U'7') {
      out.push_back(static_cast<char32_t>(std::stoul(utf8(text.substr(i, 3)), nullptr, 8)));
      i += 2;
    } else {
      // An unknown sequence such as "\q" keeps both the backslash and the character.
      out.push_back(U'\\');
      out.push_back(c);
    }
  }
  return out;
}

// Character references: &#NNN; &#xHH; and entity names. An unknown name stays text.
std::u32string resolveCharRefs(const std::u32string& text) {
  // The "crlf" entry is never used for lookup, because the branch before it expands crlf into two
  // characters.
  static const std::map<std::string, char32_t> extra = {{"euro", 0x20AC},   {"copy", 0xA9},    {"reg", 0xAE},
                                                        {"trade", 0x2122},  {"ndash", 0x2013}, {"mdash", 0x2014},
                                                        {"hellip", 0x2026}, {"bull", 0x2022},  {"crlf", 0}};
  std::u32string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // A reference is only considered when a ';' follows. With end - i > 12 rejected, the name
    // between '&' and ';' has at most 11 characters, and "&;" is plain text.
    size_t end = text[i] == U'&' ? text.find(U';', i + 1) : std::u32string::npos;
    if (end == std::u32string::npos || end - i > 12 || end == i + 1) {
      out.push_back(text[i]);
      continue;
    }
    std::string name = utf8(text.substr(i + 1, end - i - 1));
    std::optional<char32_t> c;
    // "&#65;" gives U+0041 and "&#x20AC;" gives U+20AC. Empty or non-digit contents, or values
    // above U+10FFFF, leave c unset, so the text stays.
    if (name[0] == '#') {
      bool hex = name.size() > 1 && (name[1] == 'x' || name[1] == 'X');
      std::string digits = name.substr(hex ? 2 : 1);
      bool ok = !digits.empty() &&
                digits.find_first_not_of(hex ? "0123456789abcdefABCDEF" : "0123456789") == std::string::npos;
      if (ok) {
        unsigned long v = std::stoul(digits, nullptr, hex ? 16 : 10);
        if (v <= 0x10FFFF) c = static_cast<char32_t>(v);
      }
    } else if (toLower(name) == "crlf") {
      out += U"\r\n";
      i = end;
      continue;
    } else if (auto it = extra.find(toLower(name)); it != extra.end()) {
      c = it->second;
    } else {
      // Other names go through unicharOf, so "&nbsp;" and also forms such as "&x41;" resolve. Its
      // error is swallowed, and one-character names such as "&a;" are never tried.
      try {
        if (name.size() > 1) c = unicharOf(name, "charref");
      } catch (const EngineError&) {
      }
    }
    // Only the '&' is copied here. The loop then resumes at the next character, so the rest of an
    // unknown reference is copied as ordinary text.
    if (!c) {
      out.push_back(text[i]);
      continue;
    }
    out.push_back(*c);
    i = end;
  }
  return out;
}

// Applies charmapping rules in their listed order, and the first rule that matches at a position
// wins. A rule with from == 0 matches the pair CR LF. The target is written std::abs(count) times,
// so a count of 0 deletes the match.
std::u32string mapCharacters(const std::u32string& text, const std::vector<CharMap>& maps) {
  std::u32string out;
  for (size_t i = 0; i < text.size();) {
    const CharMap* hit = nullptr;
    size_t length = 1;
    for (auto& m : maps) {
      // The CRLF rule needs both characters. A lone CR is left to a rule for U+000D.
      if (m.from == 0 && text[i] == 0x0D && i + 1 < text.size() && text[i + 1] == 0x0A) {
        hit = &m;
        length = 2;
        break;
      }
      if (m.from != 0 && m.from == text[i]) {
        hit = &m;
        break;
      }
    }
    if (!hit) {
      out.push_back(text[i++]);
      continue;
    }
    i += length;
    // A negative count swallows the whole run. With from ' ', to '_' and count -1, "a   b" becomes
    // "a_b". A count of 3 would instead turn each matched character into three copies of the
    // target.
    if (hit->count < 0)  // the whole run of the character
      while (i + length <= text.size() && (length == 2 ? text[i] == 0x0D && text[i + 1] == 0x0A : text[i] == hit->from))
        i += length;
    out.append(static_cast<size_t>(std::abs(hit->count)), hit->to);
  }
  return out;
}

// ---- building ------------------------------------------------------------------------------------

struct Command {
  // This index points into flow_.chars as it stands before finish compacts control characters.
  // finish remaps it through newIndex.
  unsigned at;  // character index the command stands before
  Element element;
};

// Collects one textflow. apply and addText alternate, in the order the lists and text appear, and
// change the running style, which is snapshotted into flow_.styles per character. finish is called
// once at the end to turn characters and queued commands into elements and paragraphs.
class Builder {
 public:
  using FontLoader = std::function<int(const std::string&, const std::string&, const std::string&)>;
  using ColorParser = std::function<Color(const std::string&)>;
  Builder(const std::vector<Font>& fonts, Textflow& flow, const std::string& function, FontLoader loadFont,
          ColorParser color, std::function<bool(int)> gstateExists)
      : fonts_(fonts),
        flow_(flow),
        function_(function),
        loadFont_(std::move(loadFont)),
        color_(std::move(color)),
        gstateExists_(std::move(gstateExists)) {
    // A default style becomes style 0 before any text arrives. addChar and currentStyle only
    // append when the current style differs from the last one stored.
    flow_.styles.push_back(TextStyle{});
  }

  // Gives the caller the running style, which createTextflow uses to pick the text encoding from
  // the font set by the create options.
  TextStyle& style() { return style_; }

  // Applies an option list (create or inline) to the current style and queues its commands.
  void apply(const std::string& rawList, const OptionTable& table) {
    std::string list = rawList;
    // A list that defines macros uses none of them.
    auto elements = splitOptionElements(list, false);
    bool defines = false;
    // Only unbraced elements are checked, so "macro" as a key defines macros, while a braced value
    // that happens to read "macro" does not. Definitions take effect for later lists, not for this
    // one.
    for (size_t i = 0; i + 1 < elements.size(); ++i)
      if (!elements[i].braced && toLower(elements[i].text) == "macro") {
        defineMacros(elements[i + 1].text, macros_);
        defines = true;
      }
    if (!defines) list = expandMacros(list, macros_);
    // The list is parsed only after macros are expanded, so a macro body may contain whole
    // options.
    Options o = Options::parse(list, table, function_);
    TextStyle& s = style_;
    // save copies the style as it was before this list's options. Since restore follows at once, a
    // list holding both pops that same copy.
    if (o.boolean("save", false)) saved_.push_back(s);
    if (o.boolean("restore", false)) {
      if (saved_.empty()) fail(ErrorCode::BadArgument, function_ + ": restore without a matching save in the text");
      s = saved_.back();
      saved_.pop_back();
    }
    // Returns to the font and size in force before the last change. With an empty history,
    // resetfont does nothing.
    if (o.boolean("resetfont", false) && !fontHistory_.empty()) {
      s.font = fontHistory_.back().first;
      s.fontsize = fontHistory_.back().second;
      fontHistory_.pop_back();
    }
    // Captured after save, restore and resetfont, so the history below records the state those
    // produced, not the state before the list.
    const int oldFont = s.font;
    const double oldSize = s.fontsize;
    // Either option alone is an error. The loading string repeats only the options given, for
    // example "embedding=true kerning=false ", and a negative handle from the loader means
    // failure.
    if (o.has("fontname") || o.has("encoding")) {
      if (!o.has("fontname") || !o.has("encoding"))
        fail(ErrorCode::BadArgument, function_ + ": fontname and encoding are needed together to load a font");
      std::string loading;
      for (const char* flag : {"embedding", "subsetting", "kerning"})
        if (o.has(flag)) loading += std::string(flag) + "=" + (o.boolean(flag, false) ? "true " : "false ");
      if (o.has("fontstyle")) loading += "fontstyle=" + o.keyword("fontstyle", "normal") + " ";
      s.font = loadFont_(o.string("fontname", ""), o.string("encoding", ""), loading);
      if (s.font < 0)
        fail(ErrorCode::BadArgument, function_ + ": font '" + o.string("fontname", "") + "' could not be loaded");
    }
    // A font handle, applied after fontname, wins when a list gives both. engineFont is called
    // only for its range check, which fails with BadHandle.
    if (o.has("font")) {
      s.font = o.integer("font", -1);
      (void)engineFont(s.font);
    }
    // A percentage is taken relative to the size already in force, so it needs an earlier size.
    // The result must be positive.
    if (o.has("fontsize")) {
      Length size = lengthOf(o, "fontsize", {});
      if (size.percent && s.fontsize == 0)
        fail(ErrorCode::BadArgument, function_ + ": fontsize " + num(size.value) + "% has no size before it");
      s.fontsize = size.of(s.fontsize);
      if (!(s.fontsize > 0)) fail(ErrorCode::ValueOutOfRange, function_ + ": fontsize must be positive");
    }
    // A change is recorded only when a font existed before, so the very first font setting is
    // never undone by resetfont.
    if ((s.font != oldFont || s.fontsize != oldSize) && oldFont >= 0) fontHistory_.emplace_back(oldFont, oldSize);
    if (o.has("fillcolor")) s.fill = color_(o.string("fillcolor", ""));
    if (o.has("strokecolor")) s.stroke = color_(o.string("strokecolor", ""));
    s.strokewidth = lengthOf(o, "strokewidth", s.strokewidth);
    // The keyword table limits the value to "0" through "7", so stoi receives a single digit.
    if (o.has("textrendering")) s.textrendering = std::stoi(o.keyword("textrendering", "0"));
    s.charspacing = lengthOf(o, "charspacing", s.charspacing);
    s.wordspacing = lengthOf(o, "wordspacing", s.wordspacing);
    s.textrise = lengthOf(o, "textrise", s.textrise);
    // Always a percentage: "50" and "50%" both give 0.5.
    if (o.has("horizscaling")) {
      Length h = lengthOf(o, "horizscaling", {});
      s.horizscaling = h.value / 100.0;  // given with or without %: a percentage
      if (s.horizscaling == 0) fail(ErrorCode::ValueOutOfRange, function_ + ": horizscaling must not be 0");
    }
    s.underline = o.boolean("underline", s.underline);
    s.overline = o.boolean("overline", s.overline);
    s.strikeout = o.boolean("strikeout", s.strikeout);
    // "auto" clears the value to nullopt. Any other value is stored as a Length that may be a
    // percentage.
    for (auto [key, target] :
         {std::pair{"underlineposition", &s.underlineposition}, {"underlinewidth", &s.underlinewidth}})
      if (o.has(key))
        *target = o.keyword(key, "") == "auto" ? std::nullopt : std::optional<Length>(lengthOf(o, key, {}));
    if (o.has("alignment")) s.alignment = alignmentOf(o.keyword("alignment", "left"));
    if (o.has("lastalignment")) s.lastalignment = alignmentOf(o.keyword("lastalignment", "auto"));
    s.leading = lengthOf(o, "leading", s.leading);
    s.fixedleading = o.boolean("fixedleading", s.fixedleading);
    s.parindent = lengthOf(o, "parindent", s.parindent);
    s.leftindent = lengthOf(o, "leftindent", s.leftindent);
    s.rightindent = lengthOf(o, "rightindent", s.rightindent);
    // Values below 1 are raised to 1, so minlinecount=0 acts as 1.
    if (o.has("minlinecount")) s.minlinecount = std::max(1, o.integer("minlinecount", 1));
    s.avoidemptybegin = o.boolean("avoidemptybegin", s.avoidemptybegin);
    if (o.has("hortabmethod")) {
      std::string m = o.keyword("hortabmethod", "relative");
      s.hortabmethod = m == "ruler"        ? TabMethod::Ruler
                       : m == "typewriter" ? TabMethod::Typewriter
                                           : TabMethod::Relative;
    }
    s.hortabsize = lengthOf(o, "hortabsize", s.hortabsize);
    // The list replaces the previous ruler. Only two absolute positions in a row must ascend: "50
    // 30" fails, while "50 30%" passes because percentages are not compared.
    if (o.has("ruler")) {
      s.ruler.clear();
      for (auto& item : o.strings("ruler")) {
        bool percent = !item.empty() && item.back() == '%';
        double v = *parseOptionNumber(percent ? item.substr(0, item.size() - 1) : item);
        if (v < 0 || (!s.ruler.empty() && !s.ruler.back().percent && !percent && v < s.ruler.back().value))
          fail(ErrorCode::ValueOutOfRange, function_ + ": ruler positions must be non-negative and ascending");
        s.ruler.push_back({v, percent});
      }
    }
    if (o.has("tabalignment")) {
      s.tabalignment.clear();
      // The keyword table admits only the four words, and anything else would map to Left.
      for (auto& word : o.strings("tabalignment"))
        s.tabalignment.push_back(word == "right"     ? TabAlignment::Right
                                 : word == "center"  ? TabAlignment::Center
                                 : word == "decimal" ? TabAlignment::Decimal
                                                     : TabAlignment::Left);
    }
    if (o.has("tabalignchar")) s.tabalignchar = unicharOf(o.string("tabalignchar", "."), "tabalignchar");
    // A new leader starts with Grid alignment, and falls to None when it ends up without text. An
    // explicit alignment, applied after this, overrides both.
    if (o.has("leader")) {
      Options l = o.nested("leader");
      Leader leader;
      leader.alignment = LeaderAlignment::Grid;
      if (l.has("text")) leader.text = decodeText(l.string("text", "."), "utf8", FontEncoding::Unicode);
      if (leader.text.empty()) leader.alignment = LeaderAlignment::None;
      if (l.has("alignment")) {
        static const std::map<std::string, LeaderAlignment> words = {
            {"grid", LeaderAlignment::Grid}, {"center", LeaderAlignment::Center}, {"justify", LeaderAlignment::Justify},
            {"left", LeaderAlignment::Left}, {"right", LeaderAlignment::Right},   {"none", LeaderAlignment::None}};
        leader.alignment = words.at(l.keyword("alignment", "grid"));
      }
      if (l.has("fillcolor")) leader.fill = color_(l.string("fillcolor", ""));
      if (l.has("font")) {
        leader.font = l.integer("font", -1);
        (void)engineFont(leader.font);
      }
      // Unlike the main fontsize, this is a plain number with no percentage.
      if (l.has("fontsize")) leader.fontsize = l.number("fontsize", 0);
      s.leader = leader;
    }
    if (o.has("adjustmethod")) {
      static const std::map<std::string, AdjustMethod> words = {
          {"auto", AdjustMethod::Auto},     {"clip", AdjustMethod::Clip},     {"nofit", AdjustMethod::Nofit},
          {"shrink", AdjustMethod::Shrink}, {"spread", AdjustMethod::Spread}, {"split", AdjustMethod::Split}};
      s.adjustmethod = words.at(o.keyword("adjustmethod", "auto"));
    }
    // Used for the spacing and fitting limits: "80" and "80%" both give 0.8, and a negative value
    // fails.
    auto ratio = [&](const char* key, double& target) {
      if (!o.has(key)) return;
      // A percentage, given with or without '%'.
      target = lengthOf(o, key, {}).value / 100.0;
      if (target < 0) fail(ErrorCode::ValueOutOfRange, function_ + ": " + key + " must not be negative");
    };
    ratio("minspacing", s.minspacing);
    ratio("maxspacing", s.maxspacing);
    ratio("nofitlimit", s.nofitlimit);
    ratio("shrinklimit", s.shrinklimit);
    // Unlike the ratios above, spreadlimit keeps its Length, absolute or percent.
    s.spreadlimit = lengthOf(o, "spreadlimit", s.spreadlimit);
    s.avoidbreak = o.boolean("avoidbreak", s.avoidbreak);
    if (o.has("hyphenchar")) {
      std::string h = o.string("hyphenchar", "");
      // "none" or "0" switch hyphenation characters off. Without this check, "0" would be read by
      // unicharOf as the digit itself.
      s.hyphenNone = toLower(h) == "none" || h == "0";
      s.hyphenchar = s.hyphenNone ? 0 : unicharOf(h, "hyphenchar");
    }
    s.advancedlinebreak = o.boolean("advancedlinebreak", s.advancedlinebreak);
    if (o.has("locale")) s.locale = o.string("locale", "");
    if (o.has("charclass")) s.charclass = charClasses(o.strings("charclass"));
    // The three helpers work on the same parsed list and the same style, in this order. glyphs
    // must come last, because it checks features against readfeatures after both may have changed.
    appearance(o, s);
    reading(o, s);
    glyphs(o, s);
    // "all" is stored as -1, as is an integer -1. The value applies to the text that follows this
    // list, until takeTextlen reads it.
    if (o.has("textlen")) {
      std::string value = o.keyword("textlen", "all");
      textlen_ = value == "all" ? -1 : o.integer("textlen", 0);
      if (textlen_ < -1) fail(ErrorCode::ValueOutOfRange, function_ + ": textlen must not be negative");
    }
    // Only ever switched on, and never cleared by a later list.
    if (o.boolean("continuetextflow", false)) flow_.continues = true;
    // Commands, after the options of the same list.
    if (o.boolean("nextline", false)) addChar(0x2028);
    if (o.boolean("nextparagraph", false)) addChar(0x2029);
    if (o.has("mark")) command(Element::Kind::Mark, o.integer("mark", 0));
    // The text is stored in flow_.returns, and the command carries only its index as payload.
    if (o.has("return")) {
      std::string text = o.string("return", "");
      if (text.empty() || text[0] == '_')
        fail(ErrorCode::BadArgument, function_ + ": return value '" + text + "' must not be empty or begin with '_'");
      flow_.returns.push_back(text);
      command(Element::Kind::Return, static_cast<int>(flow_.returns.size() - 1));
    }
    // No style is set here. finish gives the element the style of the character at its position,
    // or the current style at the end of the text.
    if (o.has("space")) {
      Element e;
      e.kind = Element::Kind::Space;
      e.spaceWidth = lengthOf(o, "space", {});
      commands_.push_back({static_cast<unsigned>(flow_.chars.size()), e});
    }
    if (o.has("matchbox")) matchbox(o.string("matchbox", ""));
  }

  // The characters of a piece of text, read by the options in force.
  void addText(const std::u32string& raw) {
    // The reading steps run in a fixed order, so an escape can produce a reference: with both
    // enabled, "\x26amp;" becomes "&amp;" and then '&'. The options in force are those of the list
    // applied last.
    std::u32string text = raw;
    if (style_.escapesequence) text = unescape(text);
    if (style_.charref) text = resolveCharRefs(text);
    if (!style_.charmapping.empty()) text = mapCharacters(text, style_.charmapping);
    for (char32_t c : text) addChar(c);
  }

  // textlen of the last list applied: how many characters after it are text whatever they hold
  // (-1: all); cleared by reading it.
  std::optional<long> takeTextlen() {
    // Reading clears the value, so the same textlen never applies to two pieces of text.
    auto value = textlen_;
    textlen_.reset();
    return value;
  }

  void addChar(char32_t c) {
    // Consecutive characters share one style index. A style that changes back to an earlier one is
    // appended again, because only the last entry is compared.
    if (flow_.styles.empty() || !(flow_.styles.back() == style_)) flow_.styles.push_back(style_);
    flow_.chars.push_back(c);
    charStyle_.push_back(static_cast<unsigned>(flow_.styles.size() - 1));
  }

  void finish();

 private:
  std::vector<CharClass> charClasses(const std::vector<std::string>& items) {
    // A character of each class for the line-break algorithm.
    static const std::map<std::string, char32_t> proxies = {
        {"letter", U'a'}, {"punct", U'!'}, {"open", U'('}, {"close", U')'}, {"default", 0}};
    if (items.size() % 2 != 0)
      fail(ErrorCode::OptionValueCount, function_ + ": charclass needs pairs of a class and its characters");
    std::vector<CharClass> classes;
    for (size_t i = 0; i < items.size(); i += 2) {
      auto proxy = proxies.find(toLower(items[i]));
      if (proxy == proxies.end())
        fail(ErrorCode::BadKeywordValue,
             function_ + ": charclass has an unknown class '" + items[i] + "' (letter, punct, open, close, default)");
      for (auto& element : splitOptionElements(items[i + 1], true)) {
        // A character, or a range "from-to" of two character values.
        std::string t = element.text;
        // The search starts at 1, so a leading '-' is the character itself. With a dash at the
        // end, the whole element is read as a single character value.
        size_t dash = t.find('-', 1);
        char32_t from, to;
        if (dash != std::string::npos && dash + 1 < t.size()) {
          from = unicharOf(t.substr(0, dash), "charclass");
          to = unicharOf(t.substr(dash + 1), "charclass");
        } else {
          from = to = unicharOf(t, "charclass");
        }
        if (to < from) fail(ErrorCode::ValueOutOfRange, function_ + ": charclass range '" + t + "' runs backwards");
        classes.push_back({from, to, proxy->second});
      }
    }
    return classes;
  }

  void appearance(const Options& o, TextStyle& s) {
    if (o.has("italicangle")) {
      s.italicangle = o.number("italicangle", 0);
      // The angle must lie strictly between -90 and 90.
      if (s.italicangle < -90 || s.italicangle > 90 || std::fabs(s.italicangle) == 90)
        fail(ErrorCode::ValueOutOfRange, function_ + ": italicangle must lie between -90 and 90");
    }
    s.fakebold = o.boolean("fakebold", s.fakebold);
    if (o.has("shadow")) {
      Options sh = o.nested("shadow");
      Shadow shadow;
      // Without fillcolor, the shadow is drawn in the colour parsed from "{gray 0.8}".
      shadow.fill = sh.has("fillcolor") ? color_(sh.string("fillcolor", "")) : color_("{gray 0.8}");
      // The table requires exactly two values, so items[0] and items[1] both exist.
      if (sh.has("offset")) {
        auto items = sh.strings("offset");
        auto length = [](const std::string& item) {
          bool percent = !item.empty() && item.back() == '%';
          return Length{*parseOptionNumber(percent ? item.substr(0, item.size() - 1) : item), percent};
        };
        shadow.dx = length(items[0]);
        shadow.dy = length(items[1]);
      }
      s.shadow = shadow;
    }
    if (o.has("gstate")) {
      s.gstate = o.integer("gstate", -1);
      if (!gstateExists_(s.gstate))
        fail(ErrorCode::BadHandle, function_ + ": no graphics state with handle " + std::to_string(s.gstate));
    }
    // An empty list is allowed. A non-empty list needs at least one positive entry and no negative
    // ones.
    if (o.has("dasharray")) {
      s.dasharray = o.numbers("dasharray");
      double sum = 0;
      for (double d : s.dasharray) {
        if (d < 0) fail(ErrorCode::ValueOutOfRange, function_ + ": dasharray values must not be negative");
        sum += d;
      }
      if (!s.dasharray.empty() && sum == 0)
        fail(ErrorCode::ValueOutOfRange, function_ + ": dasharray values must not all be 0");
    }
    s.decorationabove = o.boolean("decorationabove", s.decorationabove);
  }

  void reading(const Options& o, TextStyle& s) {
    s.charref = o.boolean("charref", s.charref);
    s.escapesequence = o.boolean("escapesequence", s.escapesequence);
    // Each pair maps a character, or the word "crlf" (stored as 0), to a target. The target is a
    // character, or "{character count}": "hortab {space 4}" turns each tab into four spaces, and a
    // count of -1 collapses a run into one target.
    if (o.has("charmapping")) {
      auto items = o.strings("charmapping");
      if (items.size() % 2 != 0)
        fail(ErrorCode::OptionValueCount, function_ + ": charmapping needs pairs of characters");
      s.charmapping.clear();
      for (size_t i = 0; i < items.size(); i += 2) {
        CharMap m;
        m.from = toLower(items[i]) == "crlf" ? 0 : unicharOf(items[i], "charmapping");
        auto target = splitOptionElements(items[i + 1], true);
        if (target.size() == 2) {  // {to n}
          m.to = unicharOf(target[0].text, "charmapping");
          auto count = parseOptionInteger(target[1].text);
          if (!count)
            fail(ErrorCode::BadNumberValue, function_ + ": charmapping count '" + target[1].text + "' is not a number");
          m.count = static_cast<int>(*count);
        } else if (target.size() == 1) {
          m.to = unicharOf(target[0].text, "charmapping");
        } else {
          fail(ErrorCode::BadArgument,
               function_ + ": charmapping target '" + items[i + 1] + "' must be a character or {character count}");
        }
        s.charmapping.push_back(m);
      }
    }
    if (o.has("tabcontent")) {
      std::string t = o.keyword("tabcontent", "space");
      s.tabcontent = t == "tab" ? TabContent::Tab : t == "none" ? TabContent::None : TabContent::Space;
    }
    // The call's default of true is never used, because the option is present here.
    if (o.has("truncatetrailingwhitespace"))
      s.truncatetrailingwhitespace = o.boolean("truncatetrailingwhitespace", true);
  }

  void glyphs(const Options& o, TextStyle& s) {
    // Each element is its own option list, and the whole list replaces the previous fallbacks.
    // Fonts are checked or loaded now, so a bad fallback fails when the list is applied rather
    // than in finish.
    if (o.has("fallbackfonts")) {
      s.fallbackfonts.clear();
      for (auto& item : o.strings("fallbackfonts")) {
        Options f = Options::parse(item, fallbackTable(), function_ + " option 'fallbackfonts'");
        FallbackFont fb;
        if (f.has("font")) {
          fb.font = f.integer("font", -1);
          (void)engineFont(fb.font);
        } else if (f.has("fontname") && f.has("encoding")) {
          std::string loading = f.has("embedding")
                                    ? std::string("embedding=") + (f.boolean("embedding", true) ? "true" : "false")
                                    : std::string();
          fb.font = loadFont_(f.string("fontname", ""), f.string("encoding", ""), loading);
          if (fb.font < 0)
            fail(ErrorCode::BadArgument,
                 function_ + ": fallback font '" + f.string("fontname", "") + "' could not be loaded");
        } else {
          fail(ErrorCode::BadArgument, function_ + ": a fallback font needs font, or fontname and encoding");
        }
        fb.fontsize = lengthOf(f, "fontsize", fb.fontsize);
        fb.textrise = lengthOf(f, "textrise", fb.textrise);
        s.fallbackfonts.push_back(fb);
      }
    }
    if (o.has("features")) s.features = o.strings("features");
    // The check covers features inherited from earlier lists as well as new ones.
    for (auto& f : s.features)
      if (f.empty()) fail(ErrorCode::BadKeywordValue, function_ + ": empty feature name");
    if (o.has("script")) s.script = toLower(o.string("script", ""));
    if (o.has("language")) s.language = o.string("language", "");
    s.shaping = o.boolean("shaping", s.shaping);
    s.readfeatures = o.boolean("readfeatures", s.readfeatures);
    // Runs on every apply, so a later list that sets readfeatures=false while features are still
    // in force fails with OptionConflict.
    if (!s.readfeatures && !s.features.empty())
      fail(ErrorCode::OptionConflict, function_ + ": features need readfeatures=true");
    if (o.has("glyphcheck")) {
      std::string g = o.keyword("glyphcheck", "replace");
      s.glyphcheck = g == "none" ? GlyphCheck::None : g == "error" ? GlyphCheck::Error : GlyphCheck::Replace;
    }
    if (o.has("replacementchar")) {
      std::string r = toLower(o.string("replacementchar", ""));
      // "error" is a glyphcheck setting, not a character. "auto" stores 0, which finish reads as
      // no replacement character.
      if (r == "error")
        s.glyphcheck = GlyphCheck::Error;
      else
        s.replacementchar = r == "auto" ? 0 : unicharOf(o.string("replacementchar", ""), "replacementchar");
    }
    s.glyphwarning = o.boolean("glyphwarning", s.glyphwarning);
    if (o.has("monospace")) {
      s.monospace = o.integer("monospace", 0);
      // Both bounds are inclusive.
      if (s.monospace < 0 || s.monospace > 2048)
        fail(ErrorCode::ValueOutOfRange, function_ + ": monospace must lie between 0 and 2048");
    }
  }

  // Fails with BadHandle for any handle outside fonts_. Otherwise it returns a reference into that
  // vector.
  const Font& engineFont(int handle) {
    if (handle < 0 || handle >= static_cast<int>(fonts_.size()))
      fail(ErrorCode::BadHandle, function_ + ": no font with handle " + std::to_string(handle));
    return fonts_[static_cast<size_t>(handle)];
  }

  // Same deduplication as addChar, but without adding a character, so a command can carry the
  // style in force where it stands.
  unsigned currentStyle() {
    if (flow_.styles.empty() || !(flow_.styles.back() == style_)) flow_.styles.push_back(style_);
    return static_cast<unsigned>(flow_.styles.size() - 1);
  }

  // The command stands before the next character to be added, that is, at the current end of
  // flow_.chars.
  void command(Element::Kind kind, int payload) {
    Element e;
    e.kind = kind;
    e.payload = payload;
    e.style = currentStyle();
    commands_.push_back({static_cast<unsigned>(flow_.chars.size()), e});
  }

  // A value with end=true closes the innermost open box. Otherwise it opens a box whose spec is
  // stored in flow_.matchboxes, and the command's payload is that spec's index.
  void matchbox(const std::string& value) {
    Options m = Options::parse(value, matchboxTable(), function_ + " option 'matchbox'");
    if (m.boolean("end", false)) {
      command(Element::Kind::MatchboxEnd, 0);
      return;
    }
    MatchboxSpec spec;
    spec.name = m.string("name", "");
    // "*" is rejected as a name.
    if (spec.name == "*") fail(ErrorCode::BadArgument, function_ + ": '*' is not a matchbox name");
    if (m.has("fillcolor")) spec.fill = optionalColor(m.string("fillcolor", ""));
    if (m.has("strokecolor")) spec.stroke = optionalColor(m.string("strokecolor", ""));
    spec.borderwidth = m.number("borderwidth", 0);
    if (m.has("boxheight")) {
      auto items = m.strings("boxheight");
      // The table requires exactly two boxheight values, and both must pass isLineHeightValue
      // after lowercasing.
      for (size_t i = 0; i < 2; ++i) {
        std::string word = toLower(items[i]);
        if (!isLineHeightValue(word))
          fail(ErrorCode::BadKeywordValue, function_ + ": bad boxheight value '" + items[i] + "'");
        spec.boxheight[i] = word;
      }
    }
    // margin supplies defaults for all four offsets: margin=2 gives left -2, bottom -2, right 2
    // and top 2. Any offset given explicitly replaces its default.
    double margin = m.number("margin", 0);
    spec.offsetLeft = m.number("offsetleft", -margin);
    spec.offsetBottom = m.number("offsetbottom", -margin);
    spec.offsetRight = m.number("offsetright", margin);
    spec.offsetTop = m.number("offsettop", margin);
    flow_.matchboxes.push_back(spec);
    command(Element::Kind::MatchboxBegin, static_cast<int>(flow_.matchboxes.size() - 1));
  }

  const std::vector<Font>& fonts_;
  Textflow& flow_;
  std::string function_;
  FontLoader loadFont_;
  ColorParser color_;
  std::function<bool(int)> gstateExists_;
  // Set by the last list that held textlen, and emptied by takeTextlen.
  std::optional<long> textlen_;
  // A colour that may be "none" (matchboxes): nothing is drawn then.
  std::optional<Color> optionalColor(const std::string& value) {
    // "none" in any letter case gives no colour.
    if (toLower(value) == "none") return std::nullopt;
    return color_(value);
  }
  // The running style. save, restore and resetfont act on it directly.
  TextStyle style_;
  std::vector<TextStyle> saved_;
  std::vector<std::pair<int, double>> fontHistory_;
  // Defined by any list of this textflow and visible to all later lists.
  std::map<std::string, std::string> macros_;
  // Parallel to flow_.chars: one style index per character. finish rebuilds it when it compacts
  // control characters, and points entries at derived fallback styles.
  std::vector<unsigned> charStyle_;
  // Ordered by position, because each command is queued at the current character count.
  std::vector<Command> commands_;
};

// Glyph 0 counts as missing. Builtin fonts are looked up by code. WinAnsi fonts first need the
// character to be in that character set, and other encodings look up the Unicode value.
bool hasGlyph(const Font& font, char32_t c) {
  const FontProgram& program = *font.program;
  if (font.encoding == FontEncoding::Builtin) return program.glyphOfCode(c) != 0;
  if (font.encoding == FontEncoding::WinAnsi && !inWinAnsi(c)) return false;
  return program.glyphOf(c) != 0;
}

// LF, CR and NEL end a paragraph just like U+2029. finish folds all of them into U+2029.
bool isParagraphSeparator(char32_t c) { return c == 0x2029 || c == 0x0A || c == 0x0D || c == 0x85; }

void Builder::finish() {
  static std::once_flag unibreakReady;
  // libunibreak must be initialised before set_linebreaks_utf32 is used. call_once does this once
  // per process, even with several threads.
  std::call_once(unibreakReady, init_linebreak);
  // Control characters: CR LF counts once; line and paragraph separators take one form each;
  // other control characters become the replacement character.
  std::u32string chars;
  std::vector<unsigned> styles;
  // One slot past the end lets commands standing after the last character be remapped too.
  std::vector<unsigned> newIndex(flow_.chars.size() + 1, 0);
  for (size_t i = 0; i < flow_.chars.size(); ++i) {
    newIndex[i] = static_cast<unsigned>(chars.size());
    char32_t c = flow_.chars[i];
    // A CR followed by LF is dropped. newIndex for the CR still points at the position the LF
    // takes, so a command before the CR stays before the break.
    if (c == 0x0D && i + 1 < flow_.chars.size() && flow_.chars[i + 1] == 0x0A) continue;
    // VT becomes a line separator. C0 controls other than tab, form feed and U+0013, and all C1
    // controls, become U+00A0.
    if (isParagraphSeparator(c))
      c = 0x2029;
    else if (c == 0x0B)
      c = 0x2028;
    else if ((c < 0x20 && c != 0x09 && c != 0x0C && c != 0x13) || (c >= 0x7F && c <= 0x9F))
      c = 0xA0;
    chars.push_back(c);
    styles.push_back(charStyle_[i]);
  }
  newIndex[flow_.chars.size()] = static_cast<unsigned>(chars.size());
  for (auto& cmd : commands_) cmd.at = newIndex[cmd.at];
  flow_.chars = std::move(chars);
  charStyle_ = std::move(styles);
  flow_.totalChars = static_cast<unsigned>(flow_.chars.size());

  // Characters the font lacks: a fallback font that has them, the replacement character, or an
  // error. What is shaped may differ from the text kept for extraction.
  std::u32string shapeChars = flow_.chars;
  // Marks characters that will render as replacements, so glyph elements can carry the replaced
  // flag even when the shaped character is unchanged.
  std::vector<char> missing(flow_.chars.size(), 0);
  // One derived style per pair of base style and fallback index, so every character that falls
  // back the same way shares a single style entry.
  std::map<std::pair<unsigned, size_t>, unsigned> derived;
  for (size_t i = 0; i < flow_.chars.size(); ++i) {
    const char32_t c = flow_.chars[i];
    // Tabs, soft hyphens, separators, form feeds and U+0013 never become glyphs, so they are not
    // checked.
    if (c == 0x09 || c == 0xAD || c == 0x2028 || c == 0x2029 || c == 0x0C || c == 0x13) continue;
    // A copy, because push_back below can reallocate flow_.styles and leave a reference dangling.
    const TextStyle s = flow_.styles[charStyle_[i]];
    // Text without a font is passed over here. The error comes later, when a run of glyphs needs
    // the font.
    if (s.font < 0 || hasGlyph(fonts_[static_cast<size_t>(s.font)], c)) continue;
    bool fallen = false;
    // The fallbacks are tried in their listed order, and the first font holding the glyph wins.
    for (size_t f = 0; f < s.fallbackfonts.size() && !fallen; ++f) {
      const FallbackFont& fb = s.fallbackfonts[f];
      if (!hasGlyph(fonts_[static_cast<size_t>(fb.font)], c)) continue;
      auto key = std::make_pair(charStyle_[i], f);
      auto it = derived.find(key);
      if (it == derived.end()) {
        TextStyle d = s;
        d.font = fb.font;
        // The fallback size may be a percentage of the main size. A non-zero textrise is resolved
        // against the main size into an absolute value. Clearing fallbackfonts stops the derived
        // style from falling back again.
        d.fontsize = fb.fontsize.of(s.fontsize);
        if (fb.textrise.value != 0) d.textrise = {fb.textrise.of(s.fontsize), false};
        d.fallbackfonts.clear();
        flow_.styles.push_back(d);
        it = derived.emplace(key, static_cast<unsigned>(flow_.styles.size() - 1)).first;
      }
      charStyle_[i] = it->second;
      fallen = true;
    }
    if (fallen) continue;
    // Either setting turns a missing glyph into an error that names the character, for example
    // "U+03B1", and the main font.
    if (s.glyphwarning || s.glyphcheck == GlyphCheck::Error) {
      char code[16];
      std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(c));
      fail(ErrorCode::BadArgument, function_ + ": character " + code + " has no glyph in font '" +
                                       fonts_[static_cast<size_t>(s.font)].name + "'");
    }
    // The replacement is shaped only when the main font has it. Otherwise the original character
    // is shaped. flow_.chars keeps the original in both cases. With glyphcheck None, nothing is
    // marked.
    if (s.glyphcheck == GlyphCheck::Replace) {
      missing[i] = 1;
      if (s.replacementchar && hasGlyph(fonts_[static_cast<size_t>(s.font)], s.replacementchar))
        shapeChars[static_cast<size_t>(i)] = s.replacementchar;
    }
  }

  size_t nextCommand = 0;
  // Emits every queued command up to and including position upTo, in queue order. A Space command
  // takes the style of the character at its position, or the current style when it stands at the
  // end.
  auto flushCommands = [&](unsigned upTo) {
    while (nextCommand < commands_.size() && commands_[nextCommand].at <= upTo) {
      Element e = commands_[nextCommand].element;
      e.charIndex = e.charEnd = commands_[nextCommand].at;
      if (e.kind == Element::Kind::Space)
        e.style =
            commands_[nextCommand].at < charStyle_.size() ? charStyle_[commands_[nextCommand].at] : currentStyle();
      flow_.elements.push_back(e);
      ++nextCommand;
    }
  };

  const std::u32string& text = flow_.chars;
  // About one element per character: grown once instead of doubling through the text.
  flow_.elements.reserve(flow_.elements.size() + text.size() + commands_.size());
  unsigned start = 0;
  std::vector<char> breaks;
  while (true) {
    // Only U+2029 and form feed remain as paragraph ends, because the other separators were folded
    // into U+2029 above.
    unsigned end = start;
    while (end < text.size() && text[end] != 0x2029 && text[end] != 0x0C) ++end;
    Paragraph para;
    para.firstChar = start;
    para.endChar = end;
    para.firstElement = static_cast<unsigned>(flow_.elements.size());
    para.end = end >= text.size()  ? ParagraphEnd::Text
               : text[end] == 0x0C ? ParagraphEnd::FormFeed
                                   : ParagraphEnd::Paragraph;
    // Past the separator character, or the end of the text when there is none.
    para.separatorEnd = end >= text.size() ? end : end + 1;
    // The separator's own style, otherwise the last character's, or the current style for an empty
    // text.
    para.endStyle = end < charStyle_.size() ? charStyle_[end] : (end > 0 ? charStyle_[end - 1] : currentStyle());

    // One entry per character plus one. Everything starts as no break, which is also what empty
    // paragraphs keep.
    breaks.assign(end - start + 1, LINEBREAK_NOBREAK);
    if (end > start) {
      // The first character's style decides the locale and the algorithm for the whole paragraph.
      const TextStyle& lead = flow_.styles[charStyle_[start]];
      // charclass: a character breaks like one of the class it was given.
      std::u32string breakText = text.substr(start, end - start);
      // Each character follows the classes of its own style. All classes are checked, so the last
      // matching range wins.
      for (size_t k = 0; k < breakText.size(); ++k)
        for (auto& cls : flow_.styles[charStyle_[start + k]].charclass)
          if (cls.proxy && breakText[k] >= cls.from && breakText[k] <= cls.to) breakText[k] = cls.proxy;
      // dictionaryBreaks gives one flag per character. A true flag allows a break after that
      // character.
      if (lead.advancedlinebreak) {
        auto found = dictionaryBreaks(breakText, lead.locale);
        for (size_t k = 0; k < found.size(); ++k) breaks[k] = found[k] ? LINEBREAK_ALLOWBREAK : LINEBREAK_NOBREAK;
      } else {
        // libunibreak writes one break value per character. An empty locale is passed as null.
        set_linebreaks_utf32(reinterpret_cast<const utf32_t*>(breakText.data()), breakText.size(),
                             lead.locale.empty() ? nullptr : lead.locale.c_str(), breaks.data());
      }
    }
    // Right-to-left text of shaped styles: bidi levels for runs and the line order.
    std::vector<unsigned char> levels;
    bool shaped = false;
    // Bidi levels are computed only when some character of the paragraph has shaping on.
    // bidiLevels also sets para.rtl.
    for (unsigned k = start; k < end && !shaped; ++k) shaped = flow_.styles[charStyle_[k]].shaping;
    if (shaped) levels = bidiLevels(text.substr(start, end - start), para.rtl);
    para.bidi = !levels.empty();
    auto levelAt = [&](unsigned k) -> unsigned char { return levels.empty() ? 0 : levels[k - start]; };
    // Never true for the paragraph's last character, and never for a character whose style has
    // avoidbreak.
    auto breakAfterChar = [&](unsigned charIndex) {
      if (charIndex + 1 >= end) return false;  // the paragraph's end breaks anyway
      if (flow_.styles[charStyle_[charIndex]].avoidbreak) return false;
      return breaks[charIndex - start] == LINEBREAK_ALLOWBREAK;
    };

    unsigned i = start;
    while (i < end) {
      // Commands standing at i are emitted before the character at i.
      flushCommands(i);
      char32_t c = text[i];
      const TextStyle& s = flow_.styles[charStyle_[i]];
      // Emits one element for the single character at i and advances i past it.
      auto special = [&](Element::Kind kind, bool breakAfter) {
        Element e;
        e.kind = kind;
        e.charIndex = i;
        e.charEnd = i + 1;
        e.style = charStyle_[i];
        e.level = levelAt(i);
        e.breakAfter = breakAfter;
        flow_.elements.push_back(e);
        ++i;
      };
      if (c == 0x09) {
        special(Element::Kind::Tab, true);
        continue;
      }
      if (c == 0xAD) {
        // A soft hyphen is a break opportunity unless its style has avoidbreak. A line break
        // element carries no breakAfter.
        special(Element::Kind::SoftHyphen, !s.avoidbreak);
        continue;
      }
      if (c == 0x2028) {
        special(Element::Kind::LineBreak, false);
        continue;
      }
      if (c == 0x13) {
        special(Element::Kind::JustifiedEnd, false);
        continue;
      }
      // A run of characters with one style, up to the next special character or command.
      unsigned runEnd = i + 1;
      // A pending command also ends the run, so the command is emitted between the glyphs where it
      // stood.
      unsigned nextAt = nextCommand < commands_.size() ? commands_[nextCommand].at : end;
      // The run also stops at a change of style (derived fallback styles included) or of bidi
      // level, so each shaping call has one font and one direction.
      while (runEnd < end && runEnd < nextAt && charStyle_[runEnd] == charStyle_[i] && levelAt(runEnd) == levelAt(i)) {
        char32_t d = text[runEnd];
        if (d == 0x09 || d == 0xAD || d == 0x2028 || d == 0x13) break;
        ++runEnd;
      }
      // Checked only here, so a text without a font fails only when it holds characters that need
      // glyphs.
      if (s.font < 0)
        fail(ErrorCode::BadArgument, function_ + ": the text has no font (give fontname and encoding, or font)");
      if (!(s.fontsize > 0)) fail(ErrorCode::BadArgument, function_ + ": the text has no fontsize");
      // Shaped from shapeChars, so replacement characters are drawn. An odd bidi level shapes
      // right to left.
      std::u32string run = shapeChars.substr(i, runEnd - i);
      auto glyphs = shapeStyled(fonts_[static_cast<size_t>(s.font)], run, s, levelAt(i) % 2 == 1);
      for (size_t g = 0; g < glyphs.size(); ++g) {
        const ShapedGlyph& sg = glyphs[g];
        Element e;
        e.kind = Element::Kind::Glyph;
        e.gid = sg.gid;
        e.advance = sg.advance;
        e.xOffset = sg.xOffset;
        e.yOffset = sg.yOffset;
        // Clusters count from the start of the run, so i is added to turn them into text indices.
        e.charIndex = i + sg.cluster;
        e.replaced = sg.replaced || missing[e.charIndex];
        e.level = levelAt(e.charIndex);
        // A glyph covers the characters up to where the next cluster starts: a ligature of two
        // characters followed by cluster 2 spans i to i+2. The run's last glyph reaches runEnd.
        e.charEnd = g + 1 < glyphs.size() && glyphs[g + 1].cluster != sg.cluster ? i + glyphs[g + 1].cluster : runEnd;
        // When several glyphs share a cluster, each but the last gets an empty span. The last
        // covers the characters.
        if (g + 1 < glyphs.size() && glyphs[g + 1].cluster == sg.cluster)
          e.charEnd = e.charIndex;  // later glyph of the cluster follows
        e.style = charStyle_[e.charIndex];
        char32_t first = text[e.charIndex];
        e.wordSpace = first == 0x20;
        // Only U+0020 takes word spacing, while both spaces may stretch when justifying.
        e.stretch = first == 0x20 || first == 0xA0;
        // The break is decided by the cluster's last character. Glyphs with an empty span never
        // allow a break.
        e.breakAfter = e.charEnd > e.charIndex && breakAfterChar(e.charEnd - 1);
        flow_.elements.push_back(e);
      }
      i = runEnd;
    }
    // Emits the commands standing at the separator, or at the end of the text, before the
    // paragraph closes.
    flushCommands(end);
    para.endElement = static_cast<unsigned>(flow_.elements.size());
    flow_.paragraphs.push_back(para);
    // A text ending in a separator goes round once more and yields a final empty paragraph. An
    // empty text gives a single empty paragraph.
    if (end >= text.size()) break;
    start = end + 1;
  }
}

}  // namespace

// Returns the handle of the new textflow, which is its index in textflows_. Plain text and lists
// enclosed by the begin and end characters alternate. Each list changes the style for the text
// after it.
int Engine::createTextflow(const std::string& text, const std::string& optlist) {
  requireScope({Scope::Document, Scope::Page, Scope::Template, Scope::Pattern});
  // Parsed here for the options only the create list has. apply parses the same list again for the
  // shared options.
  Options create = Options::parse(optlist, createTable(), currentFunction);
  callPolicy = create.keyword("errorpolicy", "");
  const std::string policy = callPolicy;
  Textflow flow;
  // Wraps the engine's loadFont so that callPolicy holds this call's errorpolicy again after each
  // font loaded from a list.
  auto loader = [&](const std::string& name, const std::string& encoding, const std::string& options) {
    int handle = loadFont(name, encoding, options);
    callPolicy = policy;
    return handle;
  };
  Builder builder(
      fonts_, flow, currentFunction, loader, [this](const std::string& value) { return colorOption(value); },
      [this](int gstate) { return gstate >= 0 && gstate < static_cast<int>(doc_->gstates.size()); });
  // The create options come first; the inline lists of the text override them.
  builder.apply(optlist, createTable());
  // A textlen in the create list applies from the very start of the text.
  std::optional<long> literal = builder.takeTextlen();
  // Without a textformat in this call, the engine's current textformat_ is used.
  std::string textformat = create.has("textformat") ? create.keyword("textformat", "auto") : textformat_;
  // How the bytes are decoded depends on the font the create options set. Without one, Unicode is
  // assumed.
  FontEncoding encoding =
      builder.style().font >= 0 ? fonts_[static_cast<size_t>(builder.style().font)].encoding : FontEncoding::Unicode;
  std::u32string chars = decodeText(text, textformat, encoding);
  std::string begin = create.string("begoptlistchar", "<"), endText = create.string("endoptlistchar", ">");
  // begoptlistchar=none turns off inline lists, so the whole text is read as text. endoptlistchar
  // is parsed either way.
  bool inlineLists = toLower(begin) != "none";
  char32_t open = inlineLists ? unicharOf(begin, "begoptlistchar") : 0;
  char32_t close = unicharOf(endText, "endoptlistchar");
  // Braces are counted while the end of a list is searched for, so '}' cannot also serve as the
  // closing character.
  if (close == U'}') fail(ErrorCode::BadArgument, currentFunction + ": endoptlistchar must not be '}'");
  size_t i = 0;
  while (i < chars.size()) {
    // A textlen count reads that many characters as text, inline list characters included: -1
    // reads the rest, and larger counts are cut at the end of the text.
    if (literal) {
      // textlen: the next characters are text, inline list characters included.
      size_t count =
          *literal < 0 ? chars.size() - i : std::min<size_t>(static_cast<size_t>(*literal), chars.size() - i);
      builder.addText(chars.substr(i, count));
      i += count;
      literal.reset();
      continue;
    }
    size_t at = inlineLists ? chars.find(open, i) : std::u32string::npos;
    if (at == std::u32string::npos) at = chars.size();
    builder.addText(chars.substr(i, at - i));
    if (at >= chars.size()) break;
    // The list ends at the closing character outside braces.
    size_t end = at + 1;
    int depth = 0;
    // The closing character counts only outside braces: in "<comment={a>b}>", the first '>' stays
    // in the list.
    while (end < chars.size() && !(chars[end] == close && depth == 0)) {
      if (chars[end] == U'{') ++depth;
      if (chars[end] == U'}') --depth;
      ++end;
    }
    // The error quotes at most 60 characters, starting at the opening character.
    if (end >= chars.size())
      fail(ErrorCode::UnbalancedBraces,
           currentFunction + ": inline option list not closed: '" + utf8(chars.substr(at, 60)) + "'");
    // The list is converted back to UTF-8 for parsing. Any text after it is read with the style it
    // leaves.
    builder.apply(utf8(chars.substr(at + 1, end - at - 1)), inlineTable());
    i = end + 1;
    // A textlen in this list applies to the characters right after it.
    literal = builder.takeTextlen();
  }
  // finish runs after all text has been added. The textflow is stored only when every step
  // succeeded.
  builder.finish();
  textflows_.push_back(std::make_unique<Textflow>(std::move(flow)));
  return static_cast<int>(textflows_.size() - 1);
}

// For fill_textblock, which sorts a block's options between create and fit.
const OptionTable& textflowCreateTable() { return createTable(); }

}  // namespace kj::pdfengine
