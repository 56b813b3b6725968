#pragma once
// The steps of the shapes, which build a path and paint it by the flags their Fill and Stroke
// children set, and of the tokens that change the graphics state: Stroke, Fill,
// Strokefillcontext, Border, Graphicsstate, Save and the transformations. playable_tokens.hpp
// includes this at its end, so every translation unit sees these specialisations.
#include "kj/pdflib/generator/tokens/playable_tokens.hpp"

namespace kj::tokens {

#define KJ_BEGIN_AND_END_STEPS(Kind)         \
  template <>                                \
  void Playable<TokenType::Kind>::onBegin(); \
  template <>                                \
  void Playable<TokenType::Kind>::onEnd();
KJ_BEGIN_AND_END_STEPS(Arc)
KJ_BEGIN_AND_END_STEPS(Circle)
KJ_BEGIN_AND_END_STEPS(Ellipse)
KJ_BEGIN_AND_END_STEPS(Line)
KJ_BEGIN_AND_END_STEPS(Path)
KJ_BEGIN_AND_END_STEPS(Polygon)
KJ_BEGIN_AND_END_STEPS(Polyline)
KJ_BEGIN_AND_END_STEPS(Rectangle)
KJ_BEGIN_AND_END_STEPS(Shape)
KJ_BEGIN_AND_END_STEPS(Triangle)
KJ_BEGIN_AND_END_STEPS(Strokefillcontext)
KJ_BEGIN_AND_END_STEPS(Border)
KJ_BEGIN_AND_END_STEPS(Save)
#undef KJ_BEGIN_AND_END_STEPS

template <>
void Playable<TokenType::Stroke>::onBegin();
template <>
void Playable<TokenType::Fill>::onBegin();
template <>
void Playable<TokenType::Graphicsstate>::onBegin();
template <>
void Playable<TokenType::Translate>::onBegin();
template <>
void Playable<TokenType::Rotate>::onBegin();
template <>
void Playable<TokenType::Scale>::onBegin();
template <>
void Playable<TokenType::Skew>::onBegin();

}  // namespace kj::tokens
