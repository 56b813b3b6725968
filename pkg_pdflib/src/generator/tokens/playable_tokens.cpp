#include "kj/pdflib/generator/tokens/playable_tokens.hpp"

#include <stdexcept>
#include <string>
#include <vector>

#include "kj/pdflib/generator/controller/script_controller.hpp"
#include "kj/pdflib/generator/factories/token_factory.hpp"

namespace kj::tokens {

ScriptController& PlayableToken::controller() const {
  if (controller_ == nullptr) throw std::logic_error("Field 'controller' has not been initialized.");
  return *controller_;
}

void PlayableToken::setController(ScriptController& controller) {
  if (controller_ != nullptr) {
    throw std::logic_error("Field 'controller' has already been initialized.");
  }
  controller_ = &controller;
}

std::string PlayableToken::resolveFilename(std::string_view name) {
  return resolveAgainstBasePath(name, controller().dictData().basePath, forcesPdfExtension(self().type()));
}

PlayableToken& asPlayable(IToken& token) {
  if (auto* playable = dynamic_cast<PlayableToken*>(&token)) return *playable;
  throw std::logic_error(toString(token.type()) + " is not a playable token");
}

namespace {

// A token whose attributes have been read and whose children are still being read.
struct Pending {
  virtual ~Pending() = default;
  virtual TokenPtr finish(TokenChildren children, ScriptController& controller) = 0;
};

template <TokenType K>
struct PendingToken final : Pending {
  explicit PendingToken(const TokenMap& map) : attributes(data::readAttributes<K>(map)) {}
  TokenPtr finish(TokenChildren children, ScriptController& controller) override {
    auto token = std::make_shared<Playable<K>>(std::move(attributes), std::move(children));
    token->setController(controller);
    return token;
  }
  data::Attributes<K> attributes;
};

using Start = std::unique_ptr<Pending> (*)(const TokenMap&);

template <TokenType K>
std::unique_ptr<Pending> start(const TokenMap& map) {
  return std::make_unique<PendingToken<K>>(map);
}

#define KJ_START(Kind, Class, Children, Comment) &start<TokenType::Kind>,
constexpr Start kStart[] = {KJ_TOKEN_KINDS(KJ_START)};
#undef KJ_START
static_assert(std::size(kStart) == kTokenTypeCount);

struct Frame {
  std::unique_ptr<Pending> pending;
  ScriptController* controller;
  const TokenList* children;  // null when the map has none
  std::size_t next = 0;
  TokenChildren built;
};

Frame open(ScriptController& controller, TokenType kind, const TokenMap& map) {
  auto pending = kStart[static_cast<std::size_t>(kind)](map);  // attributes before children
  return Frame{std::move(pending), &controller, data::readChildrenList(map, kind), 0, {}};
}

// Depth-first with an explicit stack, so a file nested deeply cannot overflow the call stack.
// Each token is completed after its children, as when every fromJson reads its children with
// childrenFromJson.
TokenPtr buildTree(ScriptController& controller, TokenType kind, const TokenMap& map) {
  std::vector<Frame> stack;
  stack.push_back(open(controller, kind, map));
  while (true) {
    Frame& top = stack.back();
    if (top.children != nullptr && top.next < top.children->size()) {
      const TokenMap* child = (*top.children)[top.next++].asMap();
      if (child == nullptr) continue;  // entries that are not maps are skipped
      TokenFactory* factory = TokenFactory::activeFactory();
      if (factory == nullptr) {
        throw std::logic_error("childrenFromJson: no active token factory");
      }
      stack.push_back(open(factory->controller(), data::readTokenType(*child), *child));
      continue;
    }
    TokenPtr token = top.pending->finish(std::move(top.built), *top.controller);
    stack.pop_back();
    if (stack.empty()) return token;
    stack.back().built.push_back(std::move(token));
  }
}

}  // namespace

namespace detail {

TokenPtr playableFromJson(ScriptController& controller, TokenType kind, const TokenMap& map) {
  const TokenValue* type = map.find("type");
  if (type != nullptr && !type->isNull()) {
    TokenType named = data::readTokenType(map);
    if (named != kind) {
      throw data::TokenFormatError(std::string(enumName(kind)) +
                                   " cannot be read from a map of type \"" +
                                   std::string(enumName(named)) + "\"");
    }
  }
  return buildTree(controller, kind, map);
}

}  // namespace detail

}  // namespace kj::tokens
