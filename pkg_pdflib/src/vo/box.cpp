/*
 * Formats box values as text for messages, and parses a rectangle of four numbers, written as llx
 * lly urx ury, into a MediaBox made of a lower-left position and a size.
 */
#include "kj/pdflib/vo/box.hpp"

#include <charconv>
#include <stdexcept>
#include <vector>

#include "kj/core/numbers.hpp"

namespace kj {

std::string BoxPosition::toString() const { return "BoxPosition(x: " + numberText(x) + ", y: " + numberText(y) + ")"; }

std::string BoxSize::toString() const {
  return "BoxSize(width: " + numberText(width) + ", height: " + numberText(height) + ")";
}

std::string BoxPlacement::toString() const {
  return "BoxPlacement(position: " + position.toString() + ", size: " + size.toString() + ")";
}

std::string MediaBox::toString() const {
  return "MediaBox(position: " + position.toString() + ", size: " + size.toString() + ")";
}

MediaBox MediaBox::fromString(std::string_view text) {
  std::string_view inner = text;
  // The opening and closing bracket are each stripped on their own, so "[0 0 595 842" is accepted
  // just as "[0 0 595 842]" is.
  if (!inner.empty() && (inner.front() == '{' || inner.front() == '[')) inner.remove_prefix(1);
  if (!inner.empty() && (inner.back() == '}' || inner.back() == ']')) inner.remove_suffix(1);
  std::vector<double> numbers;
  std::size_t start = 0;
  // Pieces are split at single blanks. The "<=" lets the piece after the last blank be read. An
  // empty piece, which comes from empty text or from a doubled, leading or trailing blank, throws.
  while (start <= inner.size()) {
    std::size_t end = inner.find(' ', start);
    if (end == std::string_view::npos) end = inner.size();
    std::string_view piece = inner.substr(start, end - start);
    double value = 0;
    auto [ptr, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
    // The piece must be consumed to its end, so "12pt" is refused even though from_chars reads 12
    // from it.
    if (piece.empty() || ec != std::errc() || ptr != piece.data() + piece.size()) {
      throw std::invalid_argument("Not a box of four numbers: \"" + std::string(text) + "\"");
    }
    numbers.push_back(value);
    start = end + 1;
  }
  if (numbers.size() != 4) {
    throw std::invalid_argument("Not a box of four numbers: \"" + std::string(text) + "\"");
  }
  // Width and height are the differences of the corners: "[10 20 110 70]" gives position (10, 20)
  // and size (100, 50).
  return MediaBox{{{numbers[0], numbers[1]}, {numbers[2] - numbers[0], numbers[3] - numbers[1]}}};
}

}  // namespace kj
