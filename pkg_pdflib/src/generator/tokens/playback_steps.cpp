/*
 * Declares which playback steps each token kind has (begin, end, both or none) and checks kinds
 * before and during playback. kSteps holds exactly one row per kind, which the static_assert
 * checks by count. stepsOf looks a kind up in that table. requirePlayableKinds rejects a whole
 * tree if any token's kind cannot be played yet. genericStep is the step a kind falls back to when
 * it has no step of its own; it throws when the table says that step should exist.
 */
#include "kj/pdflib/generator/tokens/playback_steps.hpp"

#include <algorithm>
#include <array>
#include <iterator>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "kj/core/error.hpp"

namespace kj::tokens {

namespace {

using enum TokenType;

// clang-format off
constexpr std::pair<TokenType, Steps> kSteps[] = {
    {Annotation, Steps::end},         {Arc, Steps::beginAndEnd},          {Blocks, Steps::beginAndEnd},
    {Border, Steps::beginAndEnd},     {Circle, Steps::beginAndEnd},       {Colors, Steps::none},
    {Document, Steps::beginAndEnd},   {Ellipse, Steps::beginAndEnd},      {Fill, Steps::begin},
    {Fonts, Steps::none},             {Graphicsstate, Steps::begin},      {Graphicsstates, Steps::none},
    {Image, Steps::beginAndEnd},      {Imageblock, Steps::beginAndEnd},   {Infoblock, Steps::beginAndEnd},
    {Layer, Steps::beginAndEnd},      {Layers, Steps::none},              {Line, Steps::beginAndEnd},
    {Loadfont, Steps::begin},         {Loadmasterpage, Steps::begin},     {Loadtemplate, Steps::begin},
    {Makegraphicsstate, Steps::begin}, {Makelayer, Steps::begin},         {Makespotcolor, Steps::begin},
    {Masterpages, Steps::none},       {Mergepdf, Steps::begin},           {Page, Steps::beginAndEnd},
    {Path, Steps::beginAndEnd},       {Pdf, Steps::beginAndEnd},          {Pdfblock, Steps::beginAndEnd},
    {Pdflib, Steps::begin},           {Polygon, Steps::beginAndEnd},      {Polyline, Steps::beginAndEnd},
    {Rectangle, Steps::beginAndEnd},  {Rotate, Steps::begin},             {Save, Steps::beginAndEnd},
    {Scale, Steps::begin},            {Shape, Steps::beginAndEnd},        {Skew, Steps::begin},
    {Stroke, Steps::begin},           {Strokefillcontext, Steps::beginAndEnd}, {Stylesheet, Steps::begin},
    {Svg, Steps::beginAndEnd},        {Templateblock, Steps::begin},      {Templateimage, Steps::beginAndEnd},
    {Templatepage, Steps::begin},     {Templates, Steps::none},           {Templatetext, Steps::beginAndEnd},
    {Textblock, Steps::beginAndEnd},  {Textflow, Steps::beginAndEnd},     {Textframe, Steps::beginAndEnd},
    {Translate, Steps::begin},        {Triangle, Steps::beginAndEnd},     {CDATA, Steps::none},
};
// clang-format on
static_assert(std::size(kSteps) == kTokenTypeCount, "one row per kind");

// Message shared by both Unsupported errors, for example "Arc cannot be played yet".
std::string notYet(TokenType kind) { return std::string(enumName(kind)) + " cannot be played yet"; }

}  // namespace

// True unless the kind is listed in kNotPlayableYet, found by a linear search.
bool isPlayableYet(TokenType kind) {
  return std::find(std::begin(kNotPlayableYet), std::end(kNotPlayableYet), kind) == std::end(kNotPlayableYet);
}

// Linear search over kSteps. A kind without a row throws a logic_error rather than defaulting to
// none.
Steps stepsOf(TokenType kind) {
  for (const auto& [listed, steps] : kSteps) {
    if (listed == kind) return steps;
  }
  throw std::logic_error("No playback steps declared for " + std::string(enumName(kind)));
}

void requirePlayableKinds(const IToken& root) {
  // Iterative depth-first walk in pre-order with an explicit stack, so a deep tree does not grow
  // the call stack.
  std::vector<const IToken*> pending{&root};
  while (!pending.empty()) {
    const IToken* token = pending.back();
    pending.pop_back();
    if (!isPlayableYet(token->type())) throw Error(ErrorCategory::Unsupported, notYet(token->type()));
    // Children pushed last to first, so the first token met in document order is reported.
    const TokenChildren& children = token->children();
    for (auto child = children.rbegin(); child != children.rend(); ++child) pending.push_back(child->get());
  }
}

void genericStep(TokenType kind, bool begin) {
  if (!isPlayableYet(kind)) throw Error(ErrorCategory::Unsupported, notYet(kind));
  const Steps steps = stepsOf(kind);
  // Example: Fill declares Steps::begin. genericStep(Fill, false) returns without doing anything,
  // while genericStep(Fill, true) throws "The begin step of Fill is missing", because a declared
  // step must have its own code.
  const bool declared = steps == Steps::beginAndEnd || steps == (begin ? Steps::begin : Steps::end);
  if (declared) {
    throw MissingStepError("The " + std::string(begin ? "begin" : "end") + " step of " + std::string(enumName(kind)) +
                           " is missing");
  }
}

}  // namespace kj::tokens
