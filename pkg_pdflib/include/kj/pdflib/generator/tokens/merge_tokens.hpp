#pragma once
// The steps of Mergepdf, which appends pages of another PDF with their text annotations, and of
// Annotation, which adds a note or a popup to the current page. playable_tokens.hpp includes
// this at its end, like frame_tokens.hpp.
#include "kj/pdflib/generator/tokens/playable_tokens.hpp"

namespace kj::tokens {

template <>
void Playable<TokenType::Mergepdf>::onBegin();
template <>
void Playable<TokenType::Annotation>::onEnd();

}  // namespace kj::tokens
