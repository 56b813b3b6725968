#pragma once
// Turns the XHTML-like text of text tokens (paragraphs, bold and italic runs, named styles, pdflib
// processing instructions) into textflow text with inline option lists.
#include <map>
#include <string>
#include <vector>

namespace pugi {
class xml_node;
}

namespace kj {

class ScriptController;

class XhtmlHandler {
 public:
  explicit XhtmlHandler(ScriptController& controller);

  // The converted text; afterwards begOptListChar holds the character that opens its lists.
  // A malformed fragment raises the XML reader's error, an unexpected node "Unhandled".
  std::string getPdflibText(const std::string& text);

  // One character: "<" at first, lowered when a text node contains it.
  std::string begOptListChar = "<";
  // Rule name -> rule text, rebuilt from the style sheet at every conversion.
  std::map<std::string, std::string> styleRules;
  // Set during a conversion when a text node contains begOptListChar.
  bool charConflict = false;

 private:
  struct _StyleObject {
    std::string color, textAlign, fontSize, fontFamily, letterSpacing;  // "" when unset
    bool bold = false, italic = false, underline = false;
  };

  std::map<std::string, std::string> _parseStyleSheet(const std::string& sheet) const;
  void _expand(const pugi::xml_node& node, std::string& out);
  _StyleObject _parseStyle(const std::string* ruleText) const;
  _StyleObject _copyStyle() const;
  std::string _resolveStyle(const std::string& key, const _StyleObject& style, const _StyleObject& other) const;
  std::string _applyStartStyle(const std::string& key) const;
  std::string _applyEndStyle(const std::string& key) const;
  const std::string* _rule(const std::string& key) const;

  ScriptController* _controller;
  std::vector<_StyleObject> _stack;
};

}  // namespace kj
