// Loadfont and Stylesheet: what a document declares once before its pages.
#include <string>

#include "generator/tokens/token_support.hpp"
#include "kj/core/strings.hpp"
#include "kj/pdflib/generator/tokens/frame_tokens.hpp"
#include "kj/pdflib/pdflib.hpp"

namespace kj::tokens {

using StringExtension::trimAll;

template <>
void Playable<TokenType::Loadfont>::onBegin() {
  ScriptController& run = controller();
  PdflibWrapper& pdf = run.wrapper();
  ScriptableVariable values(run);
  const std::string optionList = values.getOptions(options ? TokenValue(*options) : TokenValue());
  const std::string file = resolveFilename(filename);
  if (!run.canLocateFileResource(file)) {
    run.dispatchMissingFile(file);
    return;
  }
  const std::string path = run.locateFileResource(file);
  if (pdf.get_majorversion() < 10) {
    pdf.set_parameter("fontoutline", "{" + name + "}={" + path + "}");
  } else {
    pdf.set_option("fontoutline={{" + name + "}={" + path + "}}");
  }
  const int handle = pdf.load_font(name, encoding, optionList);
  DictData& dict = run.dictData();
  dict.fonts.set(name, handle);
  dict.fontEncodings.set(name, encoding);
}

template <>
void Playable<TokenType::Stylesheet>::onBegin() {
  std::string text;
  bool first = true;
  for (const TokenPtr& child : children()) {
    if (child->type() != TokenType::CDATA) continue;
    text += (first ? "" : " ") + static_cast<const data::Cdata&>(*child).text;
    first = false;
  }
  if (text.empty()) return;
  for (char& c : text) {
    if (c == '\t' || c == '\n' || c == '\r') c = ' ';
  }
  controller().dictData().styleSheet = trimAll(text);
}

}  // namespace kj::tokens
