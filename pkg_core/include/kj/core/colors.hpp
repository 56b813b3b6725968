#pragma once
// Colour arithmetic on 32-bit ARGB colour values (alpha in the top byte, then red, green, blue).
#include <cstdint>
#include <string>

namespace kj {

using Color = std::uint32_t;

// Channels 0..255. Equal when red, green, blue and alpha are equal.
struct RGB {
  int alpha = 255;
  int red = 0;
  int green = 0;
  int blue = 0;
  bool operator==(const RGB&) const = default;
};

// Hue in degrees 0..360, saturation and lightness 0..1, alpha 0..255.
struct HSL {
  int alpha = 255;
  double hue = 0.0;
  double saturation = 0.0;
  double lightness = 0.0;
  bool operator==(const HSL&) const = default;
};

std::string toString(const RGB& c);  // "RGB(255, 0, 0)", alpha not shown
std::string toString(const HSL& c);  // "HSL(0.0, 1.0, 0.5)", alpha not shown

HSL RGB2HSL(const RGB& c);  // alpha of the result is 255
RGB HSL2RGB(const HSL& c);  // alpha of the result is 255

namespace ColorExtension {
RGB toRGB(Color c);                          // split into alpha, red, green, blue
Color monochrome(Color c);                   // grey of equal luma (0.299 r + 0.587 g + 0.114 b, truncated); alpha kept
Color mostContrastingBlackOrWhite(Color c);  // opaque black when the grey's luma is above 170, else opaque white
Color lighten(Color c);                      // lightness + 29/255 in HSL, clamped; alpha kept
Color darken(Color c);                       // lightness - 29/255 in HSL, clamped; alpha kept
}  // namespace ColorExtension

namespace RgbExtension {
Color toColor(const RGB& c);  // alpha in the top byte, then red, green, blue
}  // namespace RgbExtension

}  // namespace kj
