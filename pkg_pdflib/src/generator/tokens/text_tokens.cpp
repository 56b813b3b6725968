// Textflow and Textframe: text converted from its XHTML-like form (or taken as it is), created
// as a textflow with the document's style sheet as inline macros, and fitted into a box.
#include <cstdio>
#include <stdexcept>
#include <string>

#include "generator/tokens/token_support.hpp"
#include "kj/core/error.hpp"
#include "kj/core/numbers.hpp"
#include "kj/pdflib/generator/text/xhtml_handler.hpp"
#include "kj/pdflib/generator/tokens/text_tokens.hpp"
#include "kj/pdflib/pdflib.hpp"

namespace kj::tokens {

using DoubleExtension::toPrecision;

namespace {

constexpr const char* kFrameTooSmall = "Textframe without dimensions (or frame too small?)";

// The search resumes after the inserted text, so a replacement is never scanned again. For
// example, "a\n  b" with "\n " replaced by "\n" gives "a\n b", not "a\nb".
std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

void removeTrailingLineFeed(std::string& text) {
  // Removes at most one line feed.
  if (!text.empty() && text.back() == '\n') text.pop_back();
}

// Creates the flow and fits it; a box that takes no text at all is an error when `strict`.
int createAndFit(ScriptController& run, const std::string& text, const std::string& textOptions,
                 const std::string& fitOptions, double llx, double lly, double urx, double ury, bool strict) {
  PdflibWrapper& pdf = run.wrapper();
  const int handle = pdf.create_textflow(text, textOptions);
  // The result "_boxempty" means the box took no text. When not strict, the handle is still
  // returned.
  const std::string result = pdf.fit_textflow(handle, fitOptions, llx, lly, urx, ury);
  if (result == "_boxempty" && strict) throw Error(ErrorCategory::BadInput, kFrameTooSmall);
  return handle;
}

}  // namespace

namespace text {

// Joins the text of CDATA children only and skips other children. CDATA children "a" and "b" with
// separator "\n" give "a\nb"; with no CDATA children the result is empty.
std::string cdataText(const IToken& token, const std::string& separator) {
  std::string joined;
  bool first = true;
  for (const TokenPtr& child : token.children()) {
    if (child->type() != TokenType::CDATA) continue;
    joined += (first ? "" : separator) + static_cast<const data::Cdata&>(*child).text;
    first = false;
  }
  return joined;
}

std::string textOptionList(ScriptController& run, const TokenValue& textoptions, const XhtmlHandler& handler) {
  const std::string* raw = textoptions.asText();
  std::string items;
  // A begoptlistchar item is prepended unless the options text already sets one. For a '<' the
  // item is "begoptlistchar=0x3c ".
  if (raw == nullptr || !contains(*raw, "begoptlistchar")) {
    char code[16];
    std::snprintf(code, sizeof code, "%x", static_cast<unsigned char>(handler.begOptListChar[0]));
    items = std::string("begoptlistchar=0x") + code + " ";
  }
  AttributeValues values(run);
  return items + values.getOptions(textoptions);
}

std::string withMacroPrefix(const std::string& text, const std::string& styleSheet, const std::string& begOptListChar) {
  // The style sheet is added as a macro block at the start of the text, unless the text already
  // defines macros or there is no style sheet.
  if (contains(text, begOptListChar + "macro") || styleSheet.empty()) return text;
  return begOptListChar + "macro {\n" + styleSheet + "\n}>" + text;
}

}  // namespace text

template <>
void Playable<TokenType::Textflow>::onBegin() {
  ScriptController& run = controller();
  PdflibWrapper& pdf = run.wrapper();
  // Saved here and restored in onEnd, so the translate and rotate below apply only to this flow
  // and its children.
  pdf.save();
  XhtmlHandler handler(run);
  std::string content;
  if (flowtype == "text") {
    // Plain text: a blank after a line feed is dropped, and so is a blank after the two-byte
    // sequence.
    content = replaceAll(replaceAll(text::cdataText(*this, " "), "\n ", "\n"), "\xC2\xAD ", "\xC2\xAD");
  } else {
    content = handler.getPdflibText(text::cdataText(*this, "\n"));
  }
  removeTrailingLineFeed(content);
  AttributeValues values(run);
  const double left = values.getDouble(llx), bottom = values.getDouble(lly);
  const double right = values.getDouble(urx), top = values.getDouble(ury);
  const double angle = values.getDouble(rotate);
  // The box is fitted at the origin after the translation. For example, llx 50 and urx 250 give a
  // width of 200.
  const double width = toPrecision(right - left), height = toPrecision(top - bottom);
  const std::string fitOptions = values.getOptions(options);
  const std::string textOptions = text::textOptionList(run, textoptions, handler);
  content = text::withMacroPrefix(content, run.dictData().styleSheet, handler.begOptListChar);
  pdf.translate(left, bottom);
  pdf.rotate(angle);
  // Before version 9 the library answers an empty box without complaint.
  const int handle =
      createAndFit(run, content, textOptions, fitOptions, 0, 0, width, height, pdf.get_majorversion() > 8);
  // A named flow is stored in the textflows registry. A second flow with the same name replaces
  // the entry.
  if (!name.empty()) run.dictData().textflows.set(name, handle);
}

template <>
void Playable<TokenType::Textflow>::onEnd() {
  controller().wrapper().restore();
}

template <>
void Playable<TokenType::Textframe>::onBegin() {
  ScriptController& run = controller();
  PdflibWrapper& pdf = run.wrapper();
  // Unlike a Textflow, an empty box here is always an error, whatever the library version.
  pdf.save();
  XhtmlHandler handler(run);
  std::string content = handler.getPdflibText(text::cdataText(*this, "\n"));
  removeTrailingLineFeed(content);
  const std::string textOptions = text::textOptionList(run, textoptions, handler);
  content = text::withMacroPrefix(content, run.dictData().styleSheet, handler.begOptListChar);
  AttributeValues values(run);
  // The first Border child's top and left thickness move the text inwards.
  double borderTop = 0, borderLeft = 0;
  // Where the side-specific thickness is null, the general borderThickness is used. Only the first
  // Border child counts, because of the break below.
  for (const TokenPtr& child : children()) {
    if (child->type() != TokenType::Border) continue;
    const auto& border = static_cast<const data::Border&>(*child);
    borderTop =
        values.getDouble(border.borderThicknessTop.isNull() ? border.borderThickness : border.borderThicknessTop);
    borderLeft =
        values.getDouble(border.borderThicknessLeft.isNull() ? border.borderThickness : border.borderThicknessLeft);
    break;
  }
  const double frameX = values.getDouble(x), frameY = values.getDouble(y);
  const double frameWidth = values.getDouble(width), frameHeight = values.getDouble(height);
  const double angle = values.getDouble(rotate);
  const std::string fitOptions = values.getOptions(options);
  pdf.translate(frameX, frameY);
  pdf.rotate(angle);
  // The same inset on both sides of each axis.
  const double horizontal = indentLeft + borderLeft, vertical = indentTop + borderTop;
  // Example: width 200, indentLeft 5 and a left border of 2 give a box from x 7 to 193.
  const int handle = createAndFit(run, content, textOptions, fitOptions, toPrecision(horizontal), toPrecision(vertical),
                                  toPrecision(frameWidth - horizontal), toPrecision(frameHeight - vertical), true);
  if (!name.empty()) run.dictData().textflows.set(name, handle);
}

template <>
void Playable<TokenType::Textframe>::onEnd() {
  // Undoes the save in onBegin, along with the translate and rotate.
  controller().wrapper().restore();
}

}  // namespace kj::tokens
