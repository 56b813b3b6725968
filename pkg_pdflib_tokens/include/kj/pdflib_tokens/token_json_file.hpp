#pragma once
// Keeping the JSON form of a token tree in a file. A file holds no functions: writing a map
// that holds one is an error, and reading gives only data values.
#include <cstddef>
#include <filesystem>
#include <stdexcept>

#include "kj/pdflib_enums/token_value.hpp"

namespace kj::data {

// A token file that cannot be read or written; the message names the file.
class TokenFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Files nested deeper than this are refused: real trees are a few levels deep, and the limit
// keeps every later walk over the values shallow.
inline constexpr std::size_t kMaxTokenFileDepth = 1000;

// The JSON object in the file, keys in file order (a repeated key keeps its first place and its
// last value), read in one pass without a JSON document in between. Errors: missing or unreadable
// file, text that is not JSON, a top level that is not an object, nesting beyond
// kMaxTokenFileDepth.
TokenMap readTokenJsonFile(const std::filesystem::path& path);

// Writes the map as indented JSON through a temporary file in the same folder that replaces
// path only when complete, so a failed write leaves neither a partial file nor a damaged old one.
void writeTokenJsonFile(const std::filesystem::path& path, const TokenMap& map);

}  // namespace kj::data
