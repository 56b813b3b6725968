/*
 * Builds trees of playable tokens, either from a token map or from a tree of data tokens, and
 * binds each token to a script controller. Reading has two stages: when a token is met, its
 * attributes are read into a Pending object; once all its children are built, finish creates the
 * Playable with those children and sets its controller. Both walks choose the typed code through
 * tables indexed by token kind, which have one entry per kind. makeUnplayedToken builds a single
 * token and sets no controller.
 */
#include "kj/pdflib/generator/tokens/playable_tokens.hpp"

#include <stdexcept>
#include <string>
#include <vector>

#include "kj/pdflib/generator/controller/script_controller.hpp"
#include "kj/pdflib/generator/factories/token_factory.hpp"

namespace kj::tokens {

// Throws until setController has run. Every token built through Pending::finish has already had it
// set.
ScriptController& PlayableToken::controller() const {
  if (controller_ == nullptr) throw std::logic_error("Field 'controller' has not been initialized.");
  return *controller_;
}

// The controller can be bound only once. A second call throws, even with the same controller, so a
// bound token cannot be moved to another run.
void PlayableToken::setController(ScriptController& controller) {
  if (controller_ != nullptr) {
    throw std::logic_error("Field 'controller' has already been initialized.");
  }
  controller_ = &controller;
}

// The base path comes from the run's dictionary data, which the root Pdflib token fills in its
// begin step. Whether a .pdf extension is forced depends on this token's kind.
std::string PlayableToken::resolveFilename(std::string_view name) {
  return resolveAgainstBasePath(name, controller().dictData().basePath, forcesPdfExtension(self().type()));
}

// Throws a logic_error naming the kind for any token that does not derive from PlayableToken, such
// as a plain data token.
PlayableToken& asPlayable(IToken& token) {
  if (auto* playable = dynamic_cast<PlayableToken*>(&token)) return *playable;
  throw std::logic_error(toString(token.type()) + " is not a playable token");
}

namespace {

// A token whose attributes have been read and whose children are still being read.
struct Pending {
  virtual ~Pending() = default;
  // Takes ownership of the children built so far. It is called once per pending token, after its
  // last child is finished.
  virtual TokenPtr finish(TokenChildren children, ScriptController& controller) = 0;
};

template <TokenType K>
struct PendingToken final : Pending {
  // Attributes are read when the token is opened, so a bad attribute is reported before any of its
  // children are read.
  explicit PendingToken(const TokenMap& map) : attributes(data::readAttributes<K>(map)) {}
  // Used by the data-token walk, where the attributes have already been read.
  explicit PendingToken(data::Attributes<K> read) : attributes(std::move(read)) {}
  TokenPtr finish(TokenChildren children, ScriptController& controller) override {
    // The attributes are moved out, so finish can only be used once per Pending.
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
// Indexed by the numeric value of TokenType, so KJ_TOKEN_KINDS must list the kinds in enum order.
// The static_assert below checks only the count.
constexpr Start kStart[] = {KJ_TOKEN_KINDS(KJ_START)};
#undef KJ_START
static_assert(std::size(kStart) == kTokenTypeCount);

struct Frame {
  std::unique_ptr<Pending> pending;
  ScriptController* controller;
  const TokenList* children;  // null when the map has none
  // Index of the next entry in children. built collects the finished child tokens in document
  // order.
  std::size_t next = 0;
  TokenChildren built;
};

Frame open(ScriptController& controller, TokenType kind, const TokenMap& map) {
  auto pending = kStart[static_cast<std::size_t>(kind)](map);  // attributes before children
  // The child list is looked up only after the attributes have been read.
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
    // While children remain, the walk descends into the next one. Otherwise the top frame is
    // complete and is finished.
    if (top.children != nullptr && top.next < top.children->size()) {
      const TokenMap* child = (*top.children)[top.next++].asMap();
      if (child == nullptr) continue;  // entries that are not maps are skipped
      // A child frame takes its controller from the active factory, not from the parent frame.
      // Without an active factory the build throws.
      TokenFactory* factory = TokenFactory::activeFactory();
      if (factory == nullptr) {
        throw std::logic_error("childrenFromJson: no active token factory");
      }
      // A child's kind is read from the "type" entry of its own map.
      stack.push_back(open(factory->controller(), data::readTokenType(*child), *child));
      continue;
    }
    // Example: a root with children A (which has child A1) and B. A1 is finished into A.built, A
    // into root.built, then B, and the root is returned last.
    TokenPtr token = top.pending->finish(std::move(top.built), *top.controller);
    stack.pop_back();
    if (stack.empty()) return token;
    stack.back().built.push_back(std::move(token));
  }
}

using StartFromData = std::unique_ptr<Pending> (*)(const IToken&);

// Null when the token is not a data token of kind K (a token of another implementation).
template <TokenType K>
std::unique_ptr<Pending> startFromData(const IToken& token) {
  const auto* given = dynamic_cast<const data::Token<K>*>(&token);
  if (given == nullptr) return nullptr;
  // The attributes are re-read through their JSON form, so they pass the same reading as on the
  // map path.
  return std::make_unique<PendingToken<K>>(data::readAttributesThroughJsonForm<K>(given->attributes()));
}

#define KJ_START_FROM_DATA(Kind, Class, Children, Comment) &startFromData<TokenType::Kind>,
constexpr StartFromData kStartFromData[] = {KJ_TOKEN_KINDS(KJ_START_FROM_DATA)};
#undef KJ_START_FROM_DATA
static_assert(std::size(kStartFromData) == kTokenTypeCount);

struct DataFrame {
  std::unique_ptr<Pending> pending;
  const TokenChildren* children;
  std::size_t next = 0;
  TokenChildren built;
};

// The same walk over a tree of data tokens. A subtree of another implementation goes through
// its JSON form.
TokenPtr buildTreeFromData(ScriptController& controller, const IToken& root) {
  // Returns null for a token that is not a data token of its kind.
  auto start = [&](const IToken& token) -> std::unique_ptr<Pending> {
    return kStartFromData[static_cast<std::size_t>(token.type())](token);
  };
  std::vector<DataFrame> stack;
  auto rootPending = start(root);
  // If the root itself is of another implementation, the whole tree goes through the map path.
  if (!rootPending) return buildTree(controller, root.type(), root.toJson());
  stack.push_back(DataFrame{std::move(rootPending), &root.children(), 0, {}});
  while (true) {
    DataFrame& top = stack.back();
    if (top.next < top.children->size()) {
      const IToken& child = *(*top.children)[top.next++];
      if (auto pending = start(child)) {
        stack.push_back(DataFrame{std::move(pending), &child.children(), 0, {}});
      } else {
        // A subtree of another implementation is built whole through its JSON form and appended as
        // one finished child.
        top.built.push_back(buildTree(controller, child.type(), child.toJson()));
      }
      continue;
    }
    // The data walk uses one controller, the one passed in, for every token.
    TokenPtr token = top.pending->finish(std::move(top.built), controller);
    stack.pop_back();
    if (stack.empty()) return token;
    stack.back().built.push_back(std::move(token));
  }
}

template <TokenType K>
TokenPtr makeUnplayed(const TokenMap& map, TokenChildren children) {
  // No controller is set, so controller() on the result throws until setController is called.
  return std::make_shared<Playable<K>>(data::readAttributes<K>(map), std::move(children));
}

using UnplayedMaker = TokenPtr (*)(const TokenMap&, TokenChildren);
#define KJ_UNPLAYED(Kind, Class, Children, Comment) &makeUnplayed<TokenType::Kind>,
constexpr UnplayedMaker kUnplayed[] = {KJ_TOKEN_KINDS(KJ_UNPLAYED)};
#undef KJ_UNPLAYED

}  // namespace

TokenPtr makeUnplayedToken(TokenType kind, const TokenMap& map, TokenChildren children) {
  return kUnplayed[static_cast<std::size_t>(kind)](map, std::move(children));
}

namespace detail {

TokenPtr playableFromData(ScriptController& controller, const IToken& root) {
  return buildTreeFromData(controller, root);
}

// A "type" entry that is missing or null is accepted. Otherwise it must name kind: for example,
// reading a Page from a map with type "Line" throws TokenFormatError.
TokenPtr playableFromJson(ScriptController& controller, TokenType kind, const TokenMap& map) {
  const TokenValue* type = map.find("type");
  if (type != nullptr && !type->isNull()) {
    TokenType named = data::readTokenType(map);
    if (named != kind) {
      throw data::TokenFormatError(std::string(enumName(kind)) + " cannot be read from a map of type \"" +
                                   std::string(enumName(named)) + "\"");
    }
  }
  return buildTree(controller, kind, map);
}

}  // namespace detail

}  // namespace kj::tokens
