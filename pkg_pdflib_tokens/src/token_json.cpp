/*
 * Reads the "type" and "children" keys that every token map shares, and builds the
 * TokenFormatError messages for faulty keys. Each message names the token kind and the quoted key.
 * Both the stack walk of tokenTreeFromJson and the file reader's tree builder call readTokenType
 * and readChildrenList before a token is made.
 */
#include "kj/pdflib_tokens/token_json.hpp"

#include <string>

namespace kj::data {

namespace {

std::string quotedText(std::string_view text) {
  std::string result = "\"";
  result += text;
  result += '"';
  return result;
}

// Places the kind before the quoted key, e.g. kind Pdflib and key "children" give `Pdflib
// "children"`, the prefix of every per-key message.
std::string where(TokenType kind, std::string_view key) { return std::string(enumName(kind)) + " " + quotedText(key); }

}  // namespace

TokenType readTokenType(const TokenMap& map) {
  const TokenValue* type = map.find("type");
  // A "type" set to null counts as absent, so both cases get the same message.
  if (type == nullptr || type->isNull()) {
    throw TokenFormatError("token map without \"type\"");
  }
  const std::string* name = type->asText();
  if (name == nullptr) {
    throw TokenFormatError("token \"type\" must be a text, not " + std::string(type->describe()));
  }
  // The optional is empty for a name that is no TokenType, which becomes an error here instead of
  // a default kind.
  auto kind = enumFromName<TokenType>(*name);
  if (!kind) throw TokenFormatError("unknown token type " + quotedText(*name));
  return *kind;
}

const TokenList* readChildrenList(const TokenMap& map, TokenType kind) {
  const TokenValue* children = map.find("children");
  // Absent and null both mean no children and give nullptr rather than an empty list, so callers
  // must test for null.
  if (children == nullptr || children->isNull()) return nullptr;
  const TokenList* list = children->asList();
  if (list == nullptr) {
    throw TokenFormatError(where(kind, "children") + " must be a list, not " + std::string(children->describe()));
  }
  return list;
}

namespace detail {

// Message form `<kind> "<key>" must be <expected>, not <found>`, where found is the value's own
// description.
void throwWrongKind(TokenType kind, std::string_view key, std::string_view expected, const TokenValue& found) {
  throw TokenFormatError(where(kind, key) + " must be " + std::string(expected) + ", not " +
                         std::string(found.describe()));
}

void throwMissing(TokenType kind, std::string_view key, std::string_view expected) {
  throw TokenFormatError(where(kind, key) + " is required and must be " + std::string(expected));
}

// The names argument is pasted in parentheses as given, so the caller formats the list of valid
// names.
void throwUnknownName(TokenType kind, std::string_view key, std::string_view name, std::string_view enumeration,
                      const std::string& names) {
  throw TokenFormatError(where(kind, key) + ": " + quotedText(name) + " is not a " + std::string(enumeration) +
                         " name (" + names + ")");
}

}  // namespace detail

}  // namespace kj::data
