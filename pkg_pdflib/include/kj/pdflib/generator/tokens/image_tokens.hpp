#pragma once
// The steps of the tokens that place a raster image (Image) or a vector drawing (Svg) into a box
// of the current page. playable_tokens.hpp includes this at its end, like frame_tokens.hpp.
#include "kj/pdflib/generator/tokens/playable_tokens.hpp"

namespace kj::tokens {

template <>
void Playable<TokenType::Image>::onBegin();
template <>
void Playable<TokenType::Image>::onEnd();
template <>
void Playable<TokenType::Svg>::onBegin();
template <>
void Playable<TokenType::Svg>::onEnd();

}  // namespace kj::tokens
