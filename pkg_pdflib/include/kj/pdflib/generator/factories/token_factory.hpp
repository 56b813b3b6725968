#pragma once
// Turns maps of the JSON form into playable tokens for one controller.
#include "kj/pdflib/generator/tokens/playable_tokens.hpp"

namespace kj {

class TokenFactory {
 public:
  explicit TokenFactory(ScriptController& controller) : controller_(&controller) {}

  ScriptController& controller() const { return *controller_; }

  // The playable token of the kind named by the map's "type" (text, one of the 54 names,
  // case-sensitive), with its subtree; the token gets this factory's controller.
  TokenPtr fromJson(const TokenMap& map) const;

  // The process-wide slot naming the factory that childrenFromJson uses. The controller sets and
  // clears it around each conversion while holding IToken::lock.
  static TokenFactory* activeFactory();
  static void setActiveFactory(TokenFactory* factory);

 private:
  ScriptController* controller_;
};

// The entries of list that are maps, each made into a playable token by the active factory, in
// order; other entries are skipped. Converting an entry without an active factory is an error.
TokenChildren childrenFromJson(const TokenList& list);

}  // namespace kj
