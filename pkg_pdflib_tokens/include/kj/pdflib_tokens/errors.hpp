#pragma once
// The token layer's errors: a tree or file of tokens that cannot be read, written or played.
#include <filesystem>
#include <string>
#include <utility>

#include "kj/core/error.hpp"

namespace kj::data {

// A map of the JSON form that cannot be read: unknown or absent "type", a value of the wrong
// kind, a "children" that is not a list, an unknown enumeration name.
class TokenFormatError : public Error {
 public:
  explicit TokenFormatError(const std::string& message, std::string token = {})
      : Error(ErrorCategory::BadInput, message, {}, std::move(token)) {}
};

// A token file that cannot be read or written; the message names the file, file() holds it.
class TokenFileError : public Error {
 public:
  explicit TokenFileError(const std::string& message, std::filesystem::path file = {},
                          ErrorCategory category = ErrorCategory::BadInput)
      : Error(category, message, std::move(file)) {}
};

}  // namespace kj::data

namespace kj {

// Raised with exactly the validation message, e.g.
// "TokenType.Page: {TokenType.Fonts} is not a valid child token."
class TokenValidationError : public Error {
 public:
  explicit TokenValidationError(const std::string& message, std::string token = {})
      : Error(ErrorCategory::BadInput, message, {}, std::move(token)) {}
};

}  // namespace kj
