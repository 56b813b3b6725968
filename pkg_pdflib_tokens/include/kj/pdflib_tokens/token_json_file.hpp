#pragma once
// Keeping the JSON form of a token tree in a file. A file holds no functions: writing a map
// that holds one is an error, and reading gives only data values.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <stdexcept>

#include "kj/pdflib_enums/token_value.hpp"
#include "kj/pdflib_interfaces/itoken.hpp"
#include "kj/pdflib_tokens/errors.hpp"

namespace kj::data {

// Files nested deeper than this are refused: real trees are a few levels deep, and the limit
// keeps every later walk over the values shallow.
inline constexpr std::size_t kMaxTokenFileDepth = 1000;

// The largest token file read unless the caller says otherwise (the program takes its limit from
// the settings): a stack of 100,000 pages is about 60 MB of JSON.
inline constexpr std::uintmax_t kDefaultMaxTokenFileBytes = std::uintmax_t{256} << 20;

// The JSON object in the file, keys in file order (a repeated key keeps its first place and its
// last value), read in one pass without a JSON document in between. Errors: missing or unreadable
// file, a file larger than maxBytes (refused before it is read), text that is not JSON, a top
// level that is not an object, nesting beyond kMaxTokenFileDepth.
TokenMap readTokenJsonFile(const std::filesystem::path& path, std::uintmax_t maxBytes = kDefaultMaxTokenFileBytes);

// Makes a token of `kind` from its map (read with readAttributes) and its finished children.
using TokenMaker = TokenPtr (*)(TokenType kind, const TokenMap& map, TokenChildren children);

// The token tree in the file, built while the file is parsed: each token is made as soon as its
// map ends and the map is dropped, so the JSON form of the whole tree is never held. Reads like
// tokenTreeFromJson(readTokenJsonFile(path, maxBytes)), with the same errors (TokenFileError,
// TokenFormatError); of several faults in one file, the first one the parser meets is named.
// A map is a token when it is the top level or an entry of a token's "children" list.
TokenPtr readTokenTreeFile(const std::filesystem::path& path, TokenMaker make,
                           std::uintmax_t maxBytes = kDefaultMaxTokenFileBytes);

// Writes the map as indented JSON through a temporary file in the same folder that replaces
// path only when complete, so a failed write leaves neither a partial file nor a damaged old one.
void writeTokenJsonFile(const std::filesystem::path& path, const TokenMap& map);

}  // namespace kj::data
