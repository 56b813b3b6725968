/*
 * Blends theme values between two ends by a + (b - a) * t. Colours are blended one 8-bit channel
 * at a time. Each extension's lerp builds a new value field by field at the same t. t is not held
 * to 0..1: doubles extrapolate, while colour channels are clamped.
 */
#include "kj/themes/theme_extensions.hpp"

#include <algorithm>

namespace kj {

double lerpDouble(double a, double b, double t) { return a + (b - a) * t; }

Color lerpColor(Color a, Color b, double t) {
  auto channel = [&](int shift) {
    const double from = (a >> shift) & 0xFF;
    const double to = (b >> shift) & 0xFF;
    // The cast truncates before the clamp. From 0 to 255 at t = 0.5 gives 127.5, which becomes
    // 127. At t = 1.5 it gives 382.5, which becomes 255. Each channel is shifted back to its place
    // so the four can be OR-ed together.
    return static_cast<Color>(std::clamp(static_cast<int>(lerpDouble(from, to, t)), 0, 255)) << shift;
  };
  return channel(24) | channel(16) | channel(8) | channel(0);
}

ZKButtonThemeExtension ZKButtonThemeExtension::lerp(const ZKButtonThemeExtension& o, double t) const {
  return {lerpDouble(height, o.height, t), lerpDouble(minWidth, o.minWidth, t), lerpDouble(padding, o.padding, t),
          lerpDouble(radius, o.radius, t)};
}

ZKIconButtonThemeExtension ZKIconButtonThemeExtension::lerp(const ZKIconButtonThemeExtension& o, double t) const {
  return {lerpDouble(size, o.size, t), lerpDouble(splashRadius, o.splashRadius, t), lerpDouble(padding, o.padding, t),
          lerpDouble(radius, o.radius, t)};
}

ZKDialogThemeExtension ZKDialogThemeExtension::lerp(const ZKDialogThemeExtension& o, double t) const {
  return {lerpColor(accent, o.accent, t),       lerpColor(surface, o.surface, t),
          lerpColor(container, o.container, t), lerpColor(onAccent, o.onAccent, t),
          lerpColor(onSurface, o.onSurface, t), lerpColor(onContainer, o.onContainer, t)};
}

ZKDesktopThemeExtension ZKDesktopThemeExtension::lerp(const ZKDesktopThemeExtension& o, double t) const {
  return {lerpDouble(titleBarHeight, o.titleBarHeight, t), lerpColor(titleBarBackground, o.titleBarBackground, t),
          lerpColor(titleBarForeground, o.titleBarForeground, t)};
}

}  // namespace kj
