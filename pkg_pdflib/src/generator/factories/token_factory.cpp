/*
 * Builds child tokens from JSON maps through a process-wide active factory slot.
 * ScriptController::toPlayableTree sets the slot to its own factory while it rebuilds a tree, and
 * childrenFromJson reads it for each child, so children can only be built while a factory is set.
 */
#include "kj/pdflib/generator/factories/token_factory.hpp"

#include <atomic>
#include <stdexcept>

namespace kj {

namespace {
std::atomic<TokenFactory*> activeSlot{nullptr};
}

TokenPtr TokenFactory::fromJson(const TokenMap& map) const {
  return tokens::detail::playableFromJson(*controller_, data::readTokenType(map), map);
}

TokenFactory* TokenFactory::activeFactory() { return activeSlot.load(); }

void TokenFactory::setActiveFactory(TokenFactory* factory) { activeSlot.store(factory); }

TokenChildren childrenFromJson(const TokenList& list) {
  TokenChildren children;
  for (const auto& entry : list) {
    const TokenMap* map = entry.asMap();
    // Entries that are not maps are skipped and make no child.
    if (map == nullptr) continue;
    TokenFactory* factory = TokenFactory::activeFactory();
    if (factory == nullptr) throw std::logic_error("childrenFromJson: no active token factory");
    children.push_back(factory->fromJson(*map));
  }
  return children;
}

}  // namespace kj
