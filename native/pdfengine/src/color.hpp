// Colour values of the graphics state, and the colour spaces, patterns and shadings a document
// defines for them.
#pragma once

#include <qpdf/QPDFObjectHandle.hh>

#include <array>
#include <optional>
#include <string>

namespace kj::pdfengine {

struct Color {
  enum class Space { Gray, Rgb, Cmyk, Spot, Lab, IccBased, DeviceN, Pattern };
  Space space = Space::Gray;
  // The components: gray, rgb, cmyk, L a b, those of an ICC profile, the tints of a DeviceN
  // colour; the tint of a spot colour. For an uncoloured pattern: the colour it is painted in.
  std::array<double, 8> values{};
  // Spot colour, ICC profile, DeviceN colour space or pattern handle; -1 for the others.
  int handle = -1;
  // An uncoloured pattern is painted in a colour of this space (and handle) given by `values`.
  Space baseSpace = Space::Gray;
  int baseHandle = -1;
  bool operator==(const Color&) const = default;
};

// A spot colour: a Separation colour space whose alternate is a colour of another space.
struct SpotColor {
  std::string name;
  QPDFObjectHandle space;  // [/Separation /Name alternate tintTransform]
  std::string resource;    // its name in the pages' /ColorSpace resources
  double tintScale = 1;    // a tint of another spot colour: its ink at this share of each tint
  Color alternate;         // the colour at tint 1 (before tintScale)
};

// A DeviceN colour space of create_devicen: several colorants set together.
struct DeviceNColor {
  QPDFObjectHandle space;  // [/DeviceN [names] alternate tintTransform attributes]
  std::string resource;
  int components = 0;
};

// A tiling pattern (begin_pattern_ext ... end_pattern) or a shading pattern.
struct PatternDef {
  QPDFObjectHandle object;
  std::string name;  // in the pages' /Pattern resources
  bool uncolored = false;
};

// A shading of PDF_shading: axial or radial, painted with shfill or through a shading pattern.
struct ShadingDef {
  QPDFObjectHandle object;
  std::string name;  // in the pages' /Shading resources
};

// The colour of an SVG 1.1 colour keyword (case-insensitive), as 0xRRGGBB.
std::optional<unsigned> svgColor(const std::string& name);

}  // namespace kj::pdfengine
