#pragma once
// The few UTF-8 facts the stream readers need to cut text only between whole characters.
#include <cstddef>

namespace kj::utf8 {

// Length of the UTF-8 sequence that starts with this byte, 0 for a byte that cannot start one
// (a continuation byte, an overlong lead C0/C1, or F5..FF).
constexpr std::size_t sequenceLength(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

constexpr bool isContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

}  // namespace kj::utf8
