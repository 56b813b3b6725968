#pragma once
// Checks that every token holds only child kinds it allows.
#include <stdexcept>

#include "kj/pdflib_interfaces/itoken.hpp"
#include "kj/pdflib_tokens/errors.hpp"

namespace kj {

class TokenValidation {
 public:
  // Depth-first from token (which itself is not checked against a parent); the first token
  // with disallowed child kinds ends the validation. Walks with an explicit stack.
  static void validate(const IToken& token, const TokenChildren& children);
};

}  // namespace kj
