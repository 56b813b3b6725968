#pragma once
// Helpers the token steps share.
#include <climits>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "kj/pdflib/generator/controller/script_controller.hpp"
#include "kj/pdflib/generator/variables/scriptable_variable.hpp"

namespace kj::tokens {

// Evaluates every attribute with a ScriptableVariable of its own, so each expression finds the
// query families it names, whatever an earlier attribute of the same step asked for. A fresh
// ScriptableVariable is two pointers and an empty map: plain numbers allocate nothing.
class AttributeValues {
 public:
  explicit AttributeValues(ScriptController& run) : _run(&run) {}
  double getDouble(const TokenValue& value) const { return ScriptableVariable(*_run).getDouble(value); }
  std::string getOptions(const TokenValue& value) const { return ScriptableVariable(*_run).getOptions(value); }

 private:
  ScriptController* _run;
};

inline bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A page number attribute as the int the library takes; a number past int would wrap into a
// page that the error message then names wrongly (2^63-1 as "Page -1").
inline int pageNumberArgument(std::int64_t number, const std::string& attribute, const std::string& file) {
  if (number < INT_MIN || number > INT_MAX) {
    throw std::out_of_range("Page number " + std::to_string(number) + " (attribute \"" + attribute + "\") of " + file +
                            " is out of range");
  }
  return static_cast<int>(number);
}

}  // namespace kj::tokens
