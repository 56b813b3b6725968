#pragma once
// The steps of the template and block tokens: Loadtemplate and Templatepage (templates a page
// stands on), Blocks with its children Pdfblock, Imageblock, Textblock and Infoblock (block
// definitions of the page being written), and Templateblock, Templateimage and Templatetext
// (the filling of a template's blocks). playable_tokens.hpp includes this at its end.
#include "kj/pdflib/generator/tokens/playable_tokens.hpp"

namespace kj::tokens {

template <>
void Playable<TokenType::Loadtemplate>::onBegin();
template <>
void Playable<TokenType::Templatepage>::onBegin();
template <>
void Playable<TokenType::Blocks>::onBegin();
template <>
void Playable<TokenType::Blocks>::onEnd();
template <>
void Playable<TokenType::Pdfblock>::onBegin();
template <>
void Playable<TokenType::Pdfblock>::onEnd();
template <>
void Playable<TokenType::Imageblock>::onBegin();
template <>
void Playable<TokenType::Imageblock>::onEnd();
template <>
void Playable<TokenType::Textblock>::onBegin();
template <>
void Playable<TokenType::Textblock>::onEnd();
template <>
void Playable<TokenType::Infoblock>::onBegin();
template <>
void Playable<TokenType::Infoblock>::onEnd();
template <>
void Playable<TokenType::Templateblock>::onBegin();
template <>
void Playable<TokenType::Templateimage>::onBegin();
template <>
void Playable<TokenType::Templateimage>::onEnd();
template <>
void Playable<TokenType::Templatetext>::onBegin();
template <>
void Playable<TokenType::Templatetext>::onEnd();

}  // namespace kj::tokens
