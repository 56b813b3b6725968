#pragma once
// The steps of the tokens that put text on a page: Textflow (a textflow fitted into a rectangle
// given by its corners) and Textframe (a frame given by position and size, with insets).
// playable_tokens.hpp includes this at its end.
#include <string>

#include "kj/pdflib/generator/tokens/playable_tokens.hpp"

namespace kj {
class XhtmlHandler;
}

namespace kj::tokens {

template <>
void Playable<TokenType::Textflow>::onBegin();
template <>
void Playable<TokenType::Textflow>::onEnd();
template <>
void Playable<TokenType::Textframe>::onBegin();
template <>
void Playable<TokenType::Textframe>::onEnd();

namespace text {
// The texts of the Cdata children of a text token, joined with `separator`.
std::string cdataText(const IToken& token, const std::string& separator);
// The text option list: "begoptlistchar=0x.." for the converter's start character unless the
// raw textoptions name begoptlistchar, then the evaluated textoptions, joined with a blank.
std::string textOptionList(ScriptController& run, const TokenValue& textoptions, const XhtmlHandler& handler);
// Every style sheet rule defined as an inline macro ahead of the text, unless the text already
// opens with a macro list or the style sheet is empty.
std::string withMacroPrefix(const std::string& text, const std::string& styleSheet, const std::string& begOptListChar);
}  // namespace text

}  // namespace kj::tokens
