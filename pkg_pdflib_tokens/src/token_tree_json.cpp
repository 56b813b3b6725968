/*
 * Turns a token map and its nested child maps into data tokens, with one maker per token kind
 * chosen from a table indexed by the kind's value. tokenTreeFromJson walks depth-first with a
 * stack of frames. Each frame holds its map, the index of the next child entry and the tokens
 * built so far. A token is made only after all its children are made, and is then appended to its
 * parent's frame. makeDataToken offers the same table to the file reader, and the root checks
 * throw for any kind but Pdflib.
 */
#include "kj/pdflib_tokens/token_tree_json.hpp"

#include <array>
#include <string>
#include <vector>

namespace kj::data {
namespace {

// Makes a data token of one kind from its map's attributes and its finished children.
using Maker = TokenPtr (*)(const TokenMap& map, TokenChildren children);

template <TokenType K>
TokenPtr make(const TokenMap& map, TokenChildren children) {
  return std::make_shared<Token<K>>(readAttributes<K>(map), std::move(children));
}

// KJ_TOKEN_KINDS expands this once per kind. Indexing by the kind's value requires the list to
// follow TokenType's order, while the static_assert below checks only the count.
#define KJ_MAKER(Kind, Class, Children, Comment) &make<TokenType::Kind>,
constexpr Maker kMakers[] = {KJ_TOKEN_KINDS(KJ_MAKER)};
#undef KJ_MAKER
static_assert(std::size(kMakers) == kTokenTypeCount);

struct Frame {
  const TokenMap* map;
  TokenType kind;
  // Set from readChildrenList, so "children" is already known to be a list or absent when the
  // frame opens.
  const TokenList* children;  // null when the map has none
  std::size_t next = 0;
  TokenChildren built;
};

Frame open(const TokenMap& map) {
  TokenType kind = readTokenType(map);
  return Frame{&map, kind, readChildrenList(map, kind), 0, {}};
}

}  // namespace

TokenPtr tokenTreeFromJson(const TokenMap& map) {
  std::vector<Frame> stack;
  stack.push_back(open(map));
  while (true) {
    Frame& top = stack.back();
    // top is fetched again on each pass because push_back can move the frames.
    if (top.children != nullptr && top.next < top.children->size()) {
      const TokenMap* child = (*top.children)[top.next++].asMap();
      if (child != nullptr) stack.push_back(open(*child));  // entries that are not maps are skipped
      continue;
    }
    // Reached only when every entry is consumed, so built holds all children, in list order, with
    // skipped entries left out.
    TokenPtr token = kMakers[static_cast<std::size_t>(top.kind)](*top.map, std::move(top.built));
    stack.pop_back();
    if (stack.empty()) return token;
    stack.back().built.push_back(std::move(token));
  }
}

namespace {

[[noreturn]] void throwNotPdflib(TokenType kind) {
  throw TokenFormatError("The root of a token tree must be of type \"Pdflib\", not \"" + std::string(enumName(kind)) +
                         "\"");
}

}  // namespace

std::shared_ptr<const Pdflib> pdflibTreeFromJson(const TokenMap& map) {
  // The root kind is checked before the walk, so a wrong root throws before any child map is read.
  if (readTokenType(map) != TokenType::Pdflib) throwNotPdflib(readTokenType(map));
  return std::static_pointer_cast<const Pdflib>(tokenTreeFromJson(map));
}

TokenPtr makeDataToken(TokenType kind, const TokenMap& map, TokenChildren children) {
  return kMakers[static_cast<std::size_t>(kind)](map, std::move(children));
}

void requirePdflibRoot(const IToken& root) {
  if (root.type() != TokenType::Pdflib) throwNotPdflib(root.type());
}

}  // namespace kj::data
