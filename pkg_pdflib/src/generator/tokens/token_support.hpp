#pragma once
// Helpers the token steps share.
#include <string>

#include "kj/pdflib/generator/controller/script_controller.hpp"
#include "kj/pdflib/generator/variables/scriptable_variable.hpp"

namespace kj::tokens {

// A resource file that cannot be found is reported, not raised: the run goes on without it.
inline void notifyMissingFile(ScriptController& controller, const std::string& name) {
  controller.dispatchControllerMessage("File does not exist: " + name);
  controller.dispatchTaskBatchProgression(0);
}

inline bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

}  // namespace kj::tokens
