#pragma once
// Which playback steps each kind has, and which kinds cannot be played yet.
//
// No kind may play as nothing: a kind whose steps are not built yet is listed in
// kNotPlayableYet, and a tree that holds one fails before anything is played, with the message
// "<Kind> cannot be played yet". The change that builds the steps of a kind deletes its line.
#include <array>
#include <stdexcept>

#include "kj/pdflib_enums/enums.hpp"
#include "kj/pdflib_interfaces/itoken.hpp"

namespace kj::tokens {

// Empty now that every kind plays; a new kind goes here until its steps are built.
inline constexpr std::array<TokenType, 0> kNotPlayableYet{};

bool isPlayableYet(TokenType kind);

// The steps a kind defines: a begin step (before its children), an end step (after them), both,
// or none for the pure containers, which only hold what their children do.
enum class Steps { none, begin, end, beginAndEnd };
Steps stepsOf(TokenType kind);

// Fails with "<Kind> cannot be played yet" at the first token of the tree below and including
// `root` whose kind is on the list. Walks with an explicit stack.
void requirePlayableKinds(const IToken& root);

// A kind off the list that lacks a step stepsOf declares: a programming error.
class MissingStepError : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

// What a kind without a step of its own does in that step: nothing for a step the kind does not
// define; "<Kind> cannot be played yet" for a kind on the list; MissingStepError ("The begin step
// of <Kind> is missing") for a kind off the list that lacks a declared step.
void genericStep(TokenType kind, bool begin);

}  // namespace kj::tokens
