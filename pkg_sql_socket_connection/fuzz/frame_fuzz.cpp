// Fuzz target for the bridge client's answer path: the frame receiver fed in chunks whose sizes
// come from the input, then the result parser on every complete answer.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "kj/sql/frame.hpp"
#include "kj/sql/sql_result.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte picks the chunk size, so splits land everywhere across runs.
  const std::size_t chunk = 1 + data[0] % 17;
  std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
  kj::FrameReceiver receiver(1 << 20);
  try {
    for (std::size_t at = 0; at < input.size(); at += chunk) {
      if (auto answer = receiver.receive(input.substr(at, chunk))) {
        try {
          (void)kj::parseResult(*answer);
        } catch (const kj::SqlError&) {
        }
        receiver.reset();
      }
    }
  } catch (const kj::SqlError&) {
  }
  // The parser on its own, on the raw text.
  try {
    (void)kj::parseResult(input);
  } catch (const kj::SqlError&) {
  }
  return 0;
}
