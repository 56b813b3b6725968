#pragma once
// Reading a whole data token tree back from its JSON form, e.g. a tree kept in a token file, so
// that it can be handed to the generator like a tree built in code.
#include <memory>

#include "kj/pdflib_tokens/data_tokens.hpp"

namespace kj::data {

// The data tree of map, read with the same rules as the playable tokens: reading defaults for
// absent keys, unknown keys ignored, children that are not maps skipped, the other malformed maps
// an error (TokenFormatError). Walked with an explicit stack.
TokenPtr tokenTreeFromJson(const TokenMap& map);

// The same for a map whose "type" must be "Pdflib": the root the generator plays.
std::shared_ptr<const Pdflib> pdflibTreeFromJson(const TokenMap& map);

// The data token of one map with its finished children (a TokenMaker for readTokenTreeFile).
TokenPtr makeDataToken(TokenType kind, const TokenMap& map, TokenChildren children);

// The root of a tree read by readTokenTreeFile as the root the generator plays: an error
// (TokenFormatError) unless it is of kind Pdflib.
void requirePdflibRoot(const IToken& root);

}  // namespace kj::data
