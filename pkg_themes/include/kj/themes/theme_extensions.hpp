#pragma once
// Extra values that custom widgets read from a theme. Each interpolates linearly between two
// instances: numbers as numbers, colours channel by channel.
#include <variant>

#include "kj/core/colors.hpp"

namespace kj {

double lerpDouble(double a, double b, double t);
// Channel by channel, each truncated and clamped to 0..255.
Color lerpColor(Color a, Color b, double t);

struct ZKButtonThemeExtension {
  double height = 50, minWidth = 50, padding = 10, radius = 5;
  ZKButtonThemeExtension lerp(const ZKButtonThemeExtension& other, double t) const;
  bool operator==(const ZKButtonThemeExtension&) const = default;
};

struct ZKIconButtonThemeExtension {
  double size = 24, splashRadius = 50, padding = 0, radius = 5;
  ZKIconButtonThemeExtension lerp(const ZKIconButtonThemeExtension& other, double t) const;
  bool operator==(const ZKIconButtonThemeExtension&) const = default;
};

// Three fill colours of a dialog and the text colour on each.
struct ZKDialogThemeExtension {
  Color accent = 0, surface = 0, container = 0, onAccent = 0, onSurface = 0, onContainer = 0;
  ZKDialogThemeExtension lerp(const ZKDialogThemeExtension& other, double t) const;
  bool operator==(const ZKDialogThemeExtension&) const = default;
};

struct ZKDesktopThemeExtension {
  double titleBarHeight = 50;
  Color titleBarBackground = 0, titleBarForeground = 0;
  ZKDesktopThemeExtension lerp(const ZKDesktopThemeExtension& other, double t) const;
  bool operator==(const ZKDesktopThemeExtension&) const = default;
};

using ThemeExtension =
    std::variant<ZKButtonThemeExtension, ZKIconButtonThemeExtension, ZKDialogThemeExtension, ZKDesktopThemeExtension>;

}  // namespace kj
