// Colour values of the graphics state and the spot colours of a document.
#pragma once

#include <qpdf/QPDFObjectHandle.hh>

#include <array>
#include <string>

namespace kj::pdfengine {

struct Color {
  enum class Space { Gray, Rgb, Cmyk, Spot };
  Space space = Space::Gray;
  std::array<double, 4> values{};  // gray, rgb or cmyk components; for a spot colour its tint
  int spot = -1;                   // spot colour handle
  bool operator==(const Color&) const = default;
};

// A spot colour: a Separation colour space whose alternate is a device colour.
struct SpotColor {
  std::string name;
  QPDFObjectHandle space;  // [/Separation /Name /Alternate tintTransform]
  std::string resource;    // its name in the pages' /ColorSpace resources
  double tintScale = 1;    // a tint of another spot colour: its ink at this share of each tint
};

}  // namespace kj::pdfengine
