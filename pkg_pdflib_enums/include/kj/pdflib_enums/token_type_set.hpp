/*
 * Keeps each TokenType as the bit whose position equals its enumerator value in a single 64-bit
 * word, so membership, union and difference are one bitwise operation each and all of them work in
 * constant expressions.
 */
#pragma once
// A set of token kinds as a bit mask: constant tables of allowed children are built from it.
#include <cstdint>
#include <initializer_list>

#include "kj/pdflib_enums/enums.hpp"

namespace kj {

// Keeps the shift in bit() below 64; the enumeration currently has 54 kinds.
static_assert(kTokenTypeCount <= 64, "TokenTypeSet holds the kinds in one 64-bit mask");

class TokenTypeSet {
 public:
  constexpr TokenTypeSet() = default;
  constexpr TokenTypeSet(std::initializer_list<TokenType> kinds) {
    for (auto kind : kinds) bits_ |= bit(kind);
  }

  constexpr bool contains(TokenType kind) const { return (bits_ & bit(kind)) != 0; }
  constexpr bool empty() const { return bits_ == 0; }
  constexpr TokenTypeSet without(TokenTypeSet other) const { return TokenTypeSet(bits_ & ~other.bits_); }
  constexpr TokenTypeSet with(TokenTypeSet other) const { return TokenTypeSet(bits_ | other.bits_); }
  constexpr bool operator==(const TokenTypeSet&) const = default;

 private:
  // Private, so outside code builds masks only from lists of kinds or through with and without.
  constexpr explicit TokenTypeSet(std::uint64_t bits) : bits_(bits) {}
  // A kind with value 3 maps to 0b1000.
  static constexpr std::uint64_t bit(TokenType kind) { return std::uint64_t{1} << static_cast<unsigned>(kind); }
  std::uint64_t bits_ = 0;
};

}  // namespace kj
