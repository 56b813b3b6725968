#pragma once
// Helpers the token steps share.
#include <string>

#include "kj/pdflib/generator/controller/script_controller.hpp"
#include "kj/pdflib/generator/variables/scriptable_variable.hpp"

namespace kj::tokens {

inline bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

}  // namespace kj::tokens
