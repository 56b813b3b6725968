// Fuzz entry point for the conversion of XHTML-like text into textflow text. The input is a
// style sheet and a text, separated by the first empty line (no empty line: the whole input is
// the text). Any input must give a text or the handler's own error, never a crash or a hang.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include "kj/pdflib/generator/controller/script_controller.hpp"
#include "kj/pdflib/generator/text/xhtml_handler.hpp"
#include "recording_wrapper.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static kj::ScriptController controller(kj::testing::sharedRecordingWrapper(),
                                         std::make_shared<kj::data::Pdflib>(kj::data::PdflibAttributes{}));
  const std::string input(reinterpret_cast<const char*>(data), size);
  const auto split = input.find("\n\n");
  controller.dictData().styleSheet = split == std::string::npos ? "" : input.substr(0, split);
  const std::string text = split == std::string::npos ? input : input.substr(split + 2);
  try {
    kj::XhtmlHandler handler(controller);
    (void)handler.getPdflibText(text);
  } catch (const std::runtime_error&) {
  }
  return 0;
}
