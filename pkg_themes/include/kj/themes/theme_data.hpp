#pragma once
// One complete look for the standard widgets, and how it is applied to Qt widgets.
#include <QPalette>
#include <QString>

#include <vector>

#include "kj/core/colors.hpp"
#include "kj/themes/theme_extensions.hpp"

class QWidget;

namespace kj {

enum class Brightness { light, dark };

struct ColorScheme {
  Brightness brightness = Brightness::light;
  Color primary = 0, onPrimary = 0, inversePrimary = 0;
  Color secondary = 0, onSecondary = 0;
  Color tertiary = 0, onTertiary = 0, tertiaryContainer = 0, onTertiaryContainer = 0;
  Color primaryContainer = 0, onPrimaryContainer = 0, secondaryContainer = 0, onSecondaryContainer = 0;
  Color surface = 0, onSurface = 0, surfaceTint = 0, surfaceContainer = 0;
  Color error = 0xFFB00020;
};

struct ButtonLook {
  Color background = 0, foreground = 0, disabledForeground = 0xFFBDBDBD;
  Color overlayPressed = 0, overlay = 0;  // drawn over the background
  bool rounded = false;                   // rounded rectangle with a transparent border
  double radius = 0;
  double padding = 0;
};

struct TextSizes {
  double bodyLarge = 16, bodyMedium = 14, bodySmall = 12, titleLarge = 22;
};

struct ThemeData {
  ColorScheme colorScheme;
  Color primaryColor = 0, primaryColorDark = 0, primaryColorLight = 0;
  Color highlightColor = 0, indicatorColor = 0, disabledColor = 0xFFBDBDBD;
  Color scaffoldBackground = 0, canvasColor = 0, cardColor = 0, dialogBackground = 0;
  TextSizes text, primaryText;
  Color appBarBackground = 0, appBarForeground = 0;
  ButtonLook elevatedButton, filledButton, textButton;
  Color iconColor = 0;
  Color snackBarBackground = 0, snackBarText = 0;
  double snackBarTextSize = 14;
  Color floatingButtonBackground = 0, floatingButtonForeground = 0;
  Color tooltipBackground = 0, tooltipBorder = 0, tooltipText = 0;
  double tooltipTextSize = 12;
  Color dialogThemeBackground = 0, datePickerBackground = 0, drawerBackground = 0, popupMenuBackground = 0;
  Color tabLabel = 0;
  std::vector<ThemeExtension> extensions;

  // The toolkit's default looks: a scheme generated from a seed colour.
  static ThemeData fromSeed(Color seed, Brightness brightness);

  template <class E>
  const E* extension() const {
    for (const ThemeExtension& e : extensions)
      if (const E* found = std::get_if<E>(&e)) return found;
    return nullptr;
  }

  // The look a fraction t of the way from this one to `other`: colours channel by channel,
  // numbers linearly, extensions of the same kind at the same place by their own lerp; what has
  // no in-between (brightness, button shapes) switches halfway.
  ThemeData lerp(const ThemeData& other, double t) const;

  // The look in Qt's terms: a palette for every widget and a style sheet for what a palette
  // cannot say (shapes, title bar, font sizes).
  QPalette palette() const;
  QString styleSheet() const;
  void applyTo(QWidget& widget) const;
};

// True when the theme's colour scheme has light brightness.
namespace ZKThemeDataExtension {
bool isLight(const ThemeData& theme);
}

// The desktop's appearance as Qt 6.4 can tell it: a dark window colour means dark mode.
bool isDarkPalette(const QPalette& palette);

// "#AARRGGBB" as Qt style sheets read it.
QString cssColor(Color color);

}  // namespace kj
