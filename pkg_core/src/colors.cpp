/*
 * Converts packed colours (alpha, red, green and blue bytes from the high byte down, as toRGB and
 * toColor read and write them) to and from RGB channels and HSL, and derives variants from them.
 * monochrome greys a colour by luma, and mostContrastingBlackOrWhite picks black or white from
 * that grey. lighten and darken go Color to RGB to HSL, move the lightness by one fixed step, then
 * go back, keeping the original alpha.
 */
#include "kj/core/colors.hpp"

#include <algorithm>
#include <cmath>

#include "kj/core/numbers.hpp"

namespace kj {
namespace {

// Added to or taken from the 0..1 HSL lightness by lighten and darken; about 0.114.
constexpr double lightnessStep = 29.0 / 255.0;

// Weighted sum truncated toward zero: pure red (255, 0, 0) gives 76, white gives 255.
int luma(const RGB& c) { return static_cast<int>(0.299 * c.red + 0.587 * c.green + 0.114 * c.blue); }

// Wraps t into 0..1 once, which covers the h + 1/3 and h - 1/3 passed by HSL2RGB for h in 0..1.
double hueToChannel(double p, double q, double t) {
  if (t < 0) t += 1;
  if (t > 1) t -= 1;
  if (t < 1.0 / 6) return p + (q - p) * 6 * t;
  if (t < 1.0 / 2) return q;
  if (t < 2.0 / 3) return p + (q - p) * (2.0 / 3 - t) * 6;
  return p;
}

Color shiftLightness(Color c, double delta) {
  RGB rgb = ColorExtension::toRGB(c);
  HSL hsl = RGB2HSL(rgb);
  hsl.lightness = std::clamp(hsl.lightness + delta, 0.0, 1.0);
  RGB shifted = HSL2RGB(hsl);
  // HSL2RGB always returns alpha 255, so the alpha of the input is put back here.
  shifted.alpha = rgb.alpha;
  return RgbExtension::toColor(shifted);
}

}  // namespace

std::string toString(const RGB& c) {
  return "RGB(" + std::to_string(c.red) + ", " + std::to_string(c.green) + ", " + std::to_string(c.blue) + ")";
}

std::string toString(const HSL& c) {
  return "HSL(" + numberText(c.hue) + ", " + numberText(c.saturation) + ", " + numberText(c.lightness) + ")";
}

HSL RGB2HSL(const RGB& c) {
  const double r = c.red / 255.0, g = c.green / 255.0, b = c.blue / 255.0;
  const double max = std::max({r, g, b}), min = std::min({r, g, b});
  HSL out;
  out.lightness = (max + min) / 2;
  // Grey (all channels equal): hue and saturation stay as out was constructed.
  if (max == min) return out;
  const double d = max - min;
  out.saturation = out.lightness > 0.5 ? d / (2 - max - min) : d / (max + min);
  double hue;
  if (max == r) {
    // The 6 keeps a red-dominant hue positive: (255, 0, 128) gives -0.502 + 6 = 5.498, times 60 =
    // about 329.9 degrees.
    hue = (g - b) / d + (g < b ? 6 : 0);
  } else if (max == g) {
    hue = (b - r) / d + 2;
  } else {
    hue = (r - g) / d + 4;
  }
  out.hue = hue / 6 * 360;
  return out;
}

RGB HSL2RGB(const HSL& c) {
  // A hue within a millionth of 360 becomes exactly 1.0; saturation and lightness are clamped to
  // 0..1 below.
  const double h = std::abs(c.hue - 360) < 0.000001 ? 1.0 : c.hue / 360;
  const double s = std::clamp(c.saturation, 0.0, 1.0);
  const double l = std::clamp(c.lightness, 0.0, 1.0);
  double r = l, g = l, b = l;
  if (s != 0) {
    const double q = l >= 0.5 ? l + s - l * s : l * (1 + s);
    const double p = 2 * l - q;
    r = hueToChannel(p, q, h + 1.0 / 3);
    g = hueToChannel(p, q, h);
    b = hueToChannel(p, q, h - 1.0 / 3);
  }
  // Rounds to the nearest integer, so lightness 0.5 with saturation 0 gives 128 in every channel.
  auto channel = [](double v) { return static_cast<int>(std::lround(v * 255)); };
  return RGB{255, channel(r), channel(g), channel(b)};
}

RGB ColorExtension::toRGB(Color c) {
  return RGB{static_cast<int>((c >> 24) & 0xFF), static_cast<int>((c >> 16) & 0xFF), static_cast<int>((c >> 8) & 0xFF),
             static_cast<int>(c & 0xFF)};
}

Color RgbExtension::toColor(const RGB& c) {
  auto byte = [](int v) { return static_cast<Color>(v & 0xFF); };
  return byte(c.alpha) << 24 | byte(c.red) << 16 | byte(c.green) << 8 | byte(c.blue);
}

Color ColorExtension::monochrome(Color c) {
  RGB rgb = toRGB(c);
  int grey = luma(rgb);
  return RgbExtension::toColor(RGB{rgb.alpha, grey, grey, grey});
}

Color ColorExtension::mostContrastingBlackOrWhite(Color c) {
  // A grey brighter than 170 gets black and anything else gets white: white gives black, pure red
  // (76) gives white.
  return luma(toRGB(monochrome(c))) > 170 ? 0xFF000000u : 0xFFFFFFFFu;
}

Color ColorExtension::lighten(Color c) { return shiftLightness(c, lightnessStep); }
Color ColorExtension::darken(Color c) { return shiftLightness(c, -lightnessStep); }

}  // namespace kj
