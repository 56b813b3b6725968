#pragma once
// The controller of a generator run. This holds the part of it that turns the data tree into
// the playable tree: the root, the token factory and the conversion under IToken::lock.
#include <memory>

#include "kj/pdflib/generator/factories/token_factory.hpp"
#include "kj/pdflib/generator/tokens/playable_tokens.hpp"

namespace kj {

class ScriptController {
 public:
  // Clears the active factory slot, so no conversion can use the factory of an earlier run.
  explicit ScriptController(std::shared_ptr<const data::Pdflib> root);
  ScriptController(const ScriptController&) = delete;
  ScriptController& operator=(const ScriptController&) = delete;

  // Constructs a controller while holding IToken::lock.
  static std::unique_ptr<ScriptController> create(std::shared_ptr<const data::Pdflib> root);

  const data::Pdflib& root() const { return *root_; }
  TokenFactory& tokenFactory() { return tokenFactory_; }

  // Under IToken::lock: puts the factory into the active slot, writes the root's JSON form,
  // reads it back as a playable tree, validates it and clears the slot (also on failure).
  std::shared_ptr<tokens::Pdflib> toPlayableTree();

 private:
  std::shared_ptr<const data::Pdflib> root_;
  TokenFactory tokenFactory_;
};

}  // namespace kj
