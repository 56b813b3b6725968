#pragma once
// Geometry value objects of imported pages and of the current page: positions, sizes and boxes
// in points, compared by value.
#include <string>
#include <string_view>

namespace kj {

struct BoxPosition {
  double x = 0;
  double y = 0;
  bool operator==(const BoxPosition&) const = default;
  std::string toString() const;  // "BoxPosition(x: 1.0, y: 2.0)"
};

struct BoxSize {
  double width = 0;
  double height = 0;
  bool operator==(const BoxSize&) const = default;
  std::string toString() const;  // "BoxSize(width: 1.0, height: 2.0)"
};

struct BoxPlacement {
  BoxPosition position;
  BoxSize size;

  static BoxPlacement fromObjects(BoxPosition position, BoxSize size) { return {position, size}; }
  bool operator==(const BoxPlacement&) const = default;
  std::string toString() const;  // "BoxPlacement(position: ..., size: ...)"
};

// A page box as PDF writes it: "[llx lly urx ury]" or "{llx lly urx ury}".
struct MediaBox : BoxPlacement {
  // Braces or brackets removed, split at single blanks into llx, lly, urx, ury. A text without
  // four numbers throws std::invalid_argument naming the text.
  static MediaBox fromString(std::string_view text);
  static MediaBox fromSize(double width, double height) { return MediaBox{{{0, 0}, {width, height}}}; }
  double width() const { return size.width; }
  double height() const { return size.height; }
  bool operator==(const MediaBox&) const = default;
  std::string toString() const;  // "MediaBox(position: ..., size: ...)"
};

}  // namespace kj
