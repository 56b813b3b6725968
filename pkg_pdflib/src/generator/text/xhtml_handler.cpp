/*
 * Turns XHTML-like marked-up text into PDFlib text with inline option lists, each written as
 * begOptListChar, the options and ">". Styles come from the controller's style sheet, parsed into
 * selector rules on each call, and from a stack of style objects: entering an element pushes its
 * style and writes the options that differ from its parent's, and leaving it writes the parent's
 * values back and pops. Processing instructions named pdflib pass their text through as option
 * lists. When the text itself contains the start character, a lower unused character is chosen and
 * the conversion runs again.
 */
#include "kj/pdflib/generator/text/xhtml_handler.hpp"

#include <pugixml.hpp>

#include <stdexcept>
#include <string_view>

#include "kj/core/error.hpp"
#include "kj/core/strings.hpp"
#include "kj/pdflib/generator/controller/script_controller.hpp"
#include "kj/pdflib/generator/mixins/color_parser.hpp"

namespace kj {

namespace {

constexpr std::string_view kNoBreakSpace = "\xC2\xA0";
constexpr std::string_view kJustifiedLineEnd = "\x13";  // a forced line end in justified text

// Returns the text without blanks at either end, or empty when it is all blank.
std::string trim(std::string_view text) {
  constexpr std::string_view kSpace = " \t\r\n\f\v";
  auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return "";
  return std::string(text.substr(first, text.find_last_not_of(kSpace) - first + 1));
}

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

std::string replaceAll(std::string text, std::string_view from, std::string_view to) {
  // The search resumes after each replacement, so inserted text is not searched again.
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// Keeps empty parts and always gives at least one: "a;;b" gives "a", "" and "b", and "" gives one
// empty part.
std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    size_t at = text.find(separator, start);
    parts.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) return parts;
    start = at + 1;
  }
}

}  // namespace

XhtmlHandler::XhtmlHandler(ScriptController& controller) : _controller(&controller) {}

std::string XhtmlHandler::getPdflibText(const std::string& text) {
  // Both are reset on each call, so the recursive call below starts over with the new start
  // character and a freshly parsed sheet.
  charConflict = false;
  styleRules = _parseStyleSheet(_controller->dictData().styleSheet);
  pugi::xml_document document;
  // The wrapper gives a fragment with several top-level nodes a single root; its six characters
  // are subtracted from error offsets so that they point into the caller's text.
  const std::string source = "<text>" + text + "</text>";
  // Processing instructions, comments and white space between elements are kept: each is a node
  // that the conversion either writes or refuses.
  const unsigned options = pugi::parse_default | pugi::parse_pi | pugi::parse_comments | pugi::parse_ws_pcdata;
  pugi::xml_parse_result parsed = document.load_buffer(source.data(), source.size(), options, pugi::encoding_utf8);
  if (!parsed) {
    throw Error(ErrorCategory::BadInput, "XML error in text at offset " +
                                             std::to_string(parsed.offset > 6 ? parsed.offset - 6 : 0) + ": " +
                                             parsed.description());
  }
  // One default style at the bottom gives top-level elements a parent to compare against.
  _stack.assign(1, _StyleObject{});
  std::string out;
  _expand(document, out);
  if (charConflict) {
    // Another start character: the first code below the current one that the text lacks.
    for (int code = static_cast<unsigned char>(begOptListChar[0]) - 1; code >= 1; --code) {
      if (out.find(static_cast<char>(code)) == std::string::npos) {
        begOptListChar = std::string(1, static_cast<char>(code));
        return getPdflibText(text);
      }
    }
  }
  return out;
}

// Splits at each "}" that closes depth zero, and splits the text since the previous such "}" at
// its first "{" into selector and body. For example, "p{color:#f00} b{fontsize=9}" gives "p" →
// "color:#f00" and "b" → "fontsize=9". A later rule with the same selector replaces an earlier
// one, and a part without "{" is dropped.
std::map<std::string, std::string> XhtmlHandler::_parseStyleSheet(const std::string& sheet) const {
  std::map<std::string, std::string> rules;
  int depth = 0;
  size_t ruleStart = 0;
  for (size_t i = 0; i < sheet.size(); ++i) {
    if (sheet[i] == '{') ++depth;
    if (sheet[i] != '}') continue;
    if (--depth != 0) continue;
    std::string rule = trim(std::string_view(sheet).substr(ruleStart, i - ruleStart));
    size_t open = rule.find('{');
    if (open != std::string::npos)
      rules[trim(std::string_view(rule).substr(0, open))] = trim(std::string_view(rule).substr(open + 1));
    ruleStart = i + 1;
  }
  return rules;
}

const std::string* XhtmlHandler::_rule(const std::string& key) const {
  auto it = styleRules.find(key);
  // Null when the sheet has no rule for the key.
  return it == styleRules.end() ? nullptr : &it->second;
}

void XhtmlHandler::_expand(const pugi::xml_node& node, std::string& out) {
  switch (node.type()) {
    case pugi::node_document:
      for (pugi::xml_node child : node.children()) _expand(child, out);
      return;
    case pugi::node_element: {
      const std::string name = node.name();
      if (name == "text") {
        for (pugi::xml_node child : node.children()) _expand(child, out);
        return;
      }
      const pugi::xml_attribute styleAttribute = node.attribute("style");
      // A style attribute names a sheet rule that is used in place of the element name.
      const std::string key = styleAttribute ? styleAttribute.value() : name;
      // p and font use their rule's styles, and their key also decides the alignment option and
      // the named rule reference.
      if (name == "p" || name == "font") {
        _stack.push_back(_parseStyle(_rule(key)));
        out += _applyStartStyle(key);
      } else if (name == "em" || name == "i" || name == "strong" || name == "b" || name == "u") {
        // Emphasis tags inherit the parent style and set only their flag; bold wins over italic
        // when the font name is built.
        _StyleObject style = _copyStyle();
        if (name == "em" || name == "i")
          style.italic = true;
        else if (name == "u")
          style.underline = true;
        else
          style.bold = true;
        _stack.push_back(style);
        out += _applyStartStyle(name);
      } else {
        // Other elements take their rule's styles but are written under their own name.
        _stack.push_back(_parseStyle(_rule(key)));
        out += _applyStartStyle(name);
      }
      for (pugi::xml_node child : node.children()) _expand(child, out);
      // Closing a justified paragraph makes its last line left aligned.
      if (name == "p" && !_stack.empty() && lower(_stack.back().textAlign) == "justify") {
        out += begOptListChar + "lastalignment=left>";
      }
      // The end options restore the parent's values before the style is popped.
      if (!_stack.empty()) {
        out += _applyEndStyle(name);
        _stack.pop_back();
      }
      if (name == "p") out += "\n";
      return;
    }
    case pugi::node_pcdata: {
      std::string text = node.value();
      // The start character in plain text would open an option list, so getPdflibText picks
      // another one.
      if (contains(text, begOptListChar)) charConflict = true;
      // Until an avoidbreak option appears in the output, each space becomes a no-break space, and
      // a space before a newline becomes one plain space: "a b \nc" gives "a", a no-break space,
      // then "b c".
      if (!contains(out, "avoidbreak")) {
        text = replaceAll(text, " ", kNoBreakSpace);
        text = replaceAll(text, std::string(kNoBreakSpace) + "\n", " ");
      }
      out += text;
      return;
    }
    case pugi::node_pi: {
      // Only pdflib processing instructions, in any case, are accepted; others throw.
      if (lower(node.name()) != "pdflib") throw Error(ErrorCategory::BadInput, "Unhandled");
      const std::string text = node.value();
      // In a justified style, a nextline makes the ended line justified and adds the forced line
      // end.
      if (!_stack.empty() && contains(text, "nextline") && lower(_stack.back().textAlign) == "justify") {
        out += begOptListChar + "lastalignment=justify>" + std::string(kJustifiedLineEnd);
      } else if (contains(text, "leader=")) {
        // A leader option list gets a blank before it and a tab after it.
        out += " " + begOptListChar + text + ">\t";
      } else {
        out += begOptListChar + text + ">";
      }
      return;
    }
    default:
      // Comments and every other node kind are refused.
      throw Error(ErrorCategory::BadInput, "Unhandled");
  }
}

XhtmlHandler::_StyleObject XhtmlHandler::_copyStyle() const { return _stack.empty() ? _StyleObject{} : _stack.back(); }

XhtmlHandler::_StyleObject XhtmlHandler::_parseStyle(const std::string* ruleText) const {
  // Starts from a copy of the parent style, so properties the rule does not set are inherited.
  _StyleObject style = _copyStyle();
  if (ruleText == nullptr) return style;
  std::string rule = *ruleText;
  // An option list ("fontname=Arial fontsize=12") read as declarations.
  if (contains(rule, "=") && contains(rule, " ")) rule = replaceAll(replaceAll(rule, "=", ":"), " ", ";");
  // Each declaration is split at ":". Unknown names are skipped, a known name without a value
  // throws, and "px" is stripped from font sizes, so "12px" becomes "12".
  for (const std::string& raw : split(rule, ';')) {
    const std::vector<std::string> parts = split(trim(raw), ':');
    const std::string& name = parts[0];
    std::string* target = nullptr;
    if (name == "color")
      target = &style.color;
    else if (name == "font-family" || name == "fontname")
      target = &style.fontFamily;
    else if (name == "font-size" || name == "fontsize")
      target = &style.fontSize;
    else if (name == "letter-spacing")
      target = &style.letterSpacing;
    else if (name == "text-align")
      target = &style.textAlign;
    if (target == nullptr) continue;
    if (parts.size() < 2) throw Error(ErrorCategory::BadInput, "Style declaration '" + name + "' has no value");
    *target = name == "font-size" || name == "fontsize" ? replaceAll(parts[1], "px", "") : parts[1];
  }
  return style;
}

std::string XhtmlHandler::_resolveStyle(const std::string& key, const _StyleObject& style,
                                        const _StyleObject& other) const {
  // Writes only what differs between style and other; the start and end calls swap the two.
  std::string options;
  // Alignment is written only when the key is "p".
  if (!style.textAlign.empty() && key == "p") options += "alignment=" + lower(style.textAlign) + " maxspacing=5000 ";
  // A font change writes the whole font: family "Arial" with bold gives "fontname=ArialBold
  // encoding=unicode", and the encoding is taken from the dictionary when the family is a known
  // font that has one.
  if ((!style.fontFamily.empty() && style.fontFamily != other.fontFamily) || style.bold != other.bold ||
      style.italic != other.italic) {
    options += "fontname=" + style.fontFamily + (style.bold ? "Bold" : style.italic ? "Italic" : "");
    const DictData& dict = _controller->dictData();
    if (dict.fonts.contains(style.fontFamily)) {
      const std::string* encoding = dict.fontEncodings.find(style.fontFamily);
      options += " encoding=" + (encoding != nullptr ? *encoding : std::string("unicode")) + " ";
    } else {
      options += " encoding=unicode ";
    }
  }
  if (!style.fontSize.empty() && style.fontSize != other.fontSize) options += "fontsize=" + style.fontSize + " ";
  if (style.underline != other.underline)
    options += std::string("underline=") + (style.underline ? "true" : "false") + " ";
  // Only "#" colours are converted, with alpha and tint 1, and they are set for both fill and
  // stroke.
  if (style.color != other.color && !style.color.empty() && style.color[0] == '#') {
    const std::string color = parseColor(style.color, 1, 1)->toPdflibColor(*_controller);
    options += "fillcolor=" + color + " strokecolor=" + color + " ";
  }
  return options;
}

std::string XhtmlHandler::_applyStartStyle(const std::string& key) const {
  const _StyleObject& current = _stack.back();
  // With only the bottom style there is no parent, so the style is compared with itself.
  const _StyleObject& parent = _stack.size() > 1 ? _stack[_stack.size() - 2] : current;
  const std::string options = _resolveStyle(key, current, parent);
  // Nothing is written when no option differs.
  std::string result = options.empty() ? "" : begOptListChar + trim(options) + ">";
  // A key that has a sheet rule also gets an "&key" reference before its own options.
  if (styleRules.count(key) != 0) result = begOptListChar + "&" + key + ">" + result;
  return result;
}

std::string XhtmlHandler::_applyEndStyle(const std::string& key) const {
  const _StyleObject& current = _stack.back();
  const _StyleObject& parent = _stack.size() > 1 ? _stack[_stack.size() - 2] : current;
  // Parent and current are swapped so that the parent's values are written back: leaving b inside
  // Arial writes "fontname=Arial encoding=unicode".
  const std::string options = _resolveStyle(key, parent, current);
  return options.empty() ? "" : begOptListChar + trim(options) + ">";
}

}  // namespace kj
