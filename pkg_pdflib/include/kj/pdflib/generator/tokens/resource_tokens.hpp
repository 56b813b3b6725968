#pragma once
// The steps of the tokens that define a document's named resources (spot colours, layers,
// graphics states) and of Layer, which draws its children on a defined layer.
// playable_tokens.hpp includes this at its end, like frame_tokens.hpp.
#include "kj/pdflib/generator/tokens/playable_tokens.hpp"

namespace kj::tokens {

template <>
void Playable<TokenType::Makespotcolor>::onBegin();
template <>
void Playable<TokenType::Makelayer>::onBegin();
template <>
void Playable<TokenType::Makegraphicsstate>::onBegin();
template <>
void Playable<TokenType::Layer>::onBegin();
template <>
void Playable<TokenType::Layer>::onEnd();

}  // namespace kj::tokens
