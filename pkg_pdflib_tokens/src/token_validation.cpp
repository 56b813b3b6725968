/*
 * Checks a token tree against each token's allowedChildren set and throws TokenValidationError for
 * the first token, in depth-first order, that holds kinds outside that set. validate walks the
 * tree with an explicit stack, disallowedKinds gathers one node's offending kinds, and message
 * turns them into the error text.
 */
#include "kj/pdflib_tokens/token_validation.hpp"

#include <string>
#include <vector>

namespace kj {

namespace {

// The disallowed kinds among children, in the order of their first appearance.
std::vector<TokenType> disallowedKinds(const IToken& token, const TokenChildren& children) {
  const TokenTypeSet allowed = token.allowedChildren();
  TokenTypeSet seen;
  std::vector<TokenType> result;
  for (const auto& child : children) {
    TokenType kind = child->type();
    // A kind already reported is skipped, so children Fonts, Colors, Fonts under a parent allowing
    // neither yield {Fonts, Colors}.
    if (allowed.contains(kind) || seen.contains(kind)) continue;
    seen = seen.with({kind});
    result.push_back(kind);
  }
  return result;
}

std::string message(const IToken& token, const std::vector<TokenType>& kinds) {
  std::string text = toString(token.type()) + ": {";
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    if (i > 0) text += ", ";
    text += toString(kinds[i]);
  }
  text += kinds.size() == 1 ? "} is not a valid child token." : "} are not valid child tokens.";
  return text;
}

}  // namespace

void TokenValidation::validate(const IToken& token, const TokenChildren& children) {
  struct Item {
    const IToken* token;
    const TokenChildren* children;
  };
  // A stack instead of recursion keeps very deep trees, such as 100000 nested Saves, off the call
  // stack; the root is checked only as a parent, never as a child.
  std::vector<Item> stack{{&token, &children}};
  while (!stack.empty()) {
    Item item = stack.back();
    stack.pop_back();
    auto kinds = disallowedKinds(*item.token, *item.children);
    if (!kinds.empty()) throw TokenValidationError(message(*item.token, kinds));
    // Reverse order on the stack gives the depth-first order of a recursive walk.
    for (auto it = item.children->rbegin(); it != item.children->rend(); ++it) {
      stack.push_back({it->get(), &(*it)->children()});
    }
  }
}

}  // namespace kj
