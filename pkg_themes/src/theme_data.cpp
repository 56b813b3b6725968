/*
 * Builds whole looks from one seed colour, blends two looks, and turns a look into Qt terms.
 * fromSeed picks HSL tones of the seed for the colour scheme, then derives every other colour from
 * that scheme. lerp copies whichever side is nearer, then overwrites each colour and number with
 * its blend. palette and styleSheet read the same fields, and applyTo installs both on a widget.
 * Local helpers do the colour arithmetic on packed ARGB values.
 */
#include "kj/themes/theme_data.hpp"

#include <QColor>
#include <QWidget>
#include <cmath>

namespace kj {

namespace {

using ColorExtension::mostContrastingBlackOrWhite;

// The Color is read as packed ARGB, alpha in the top byte.
QColor qcolor(Color c) { return QColor::fromRgba(c); }

Color fromHsl(double hue, double saturation, double lightness) {
  // Wraps the hue into 0..360: 330 + 60 gives fmod(750, 360) = 30, and -30 gives 330. Saturation
  // and lightness are clamped to 0..1.
  const double h = std::fmod(hue + 360.0, 360.0);
  return RgbExtension::toColor(HSL2RGB(HSL{255, h, std::clamp(saturation, 0.0, 1.0), std::clamp(lightness, 0.0, 1.0)}));
}

// Replaces only the top byte: withAlpha(0xFF112233, 0x1F) is 0x1F112233.
Color withAlpha(Color c, int alpha) { return (c & 0x00FFFFFFu) | (static_cast<Color>(alpha) << 24); }

// A translucent colour painted over an opaque one.
Color over(Color background, Color overlay) {
  // Moves the background toward the opaque overlay by the overlay's alpha. An alpha of 0x1F gives
  // t = 31 / 255, about 0.12, so a tenth of the way or so.
  return lerpColor(background, withAlpha(overlay, 0xFF), (overlay >> 24) / 255.0);
}

}  // namespace

QString cssColor(Color c) {
  // Channels come out as 0..255 integers, alpha included, e.g. 0x80FF0000 becomes "rgba(255, 0, 0,
  // 128)".
  return QString("rgba(%1, %2, %3, %4)").arg((c >> 16) & 0xFF).arg((c >> 8) & 0xFF).arg(c & 0xFF).arg(c >> 24);
}

ThemeData ThemeData::fromSeed(Color seed, Brightness brightness) {
  const HSL s = RGB2HSL(ColorExtension::toRGB(seed));
  const bool dark = brightness == Brightness::dark;
  // Tones of the seed's hue: strong colours mid-light, containers pale (or deep in the dark look).
  const double strong = dark ? 0.80 : 0.40, onStrong = dark ? 0.20 : 1.0, container = dark ? 0.30 : 0.90;
  const double onContainer = dark ? 0.90 : 0.10;
  ColorScheme c;
  c.brightness = brightness;
  c.primary = fromHsl(s.hue, s.saturation, strong);
  c.onPrimary = fromHsl(s.hue, s.saturation, onStrong);
  c.inversePrimary = fromHsl(s.hue, s.saturation, dark ? 0.40 : 0.80);
  // Secondary keeps the hue at 35% of the seed's saturation. Tertiary turns the hue by 60 degrees
  // at half saturation.
  c.secondary = fromHsl(s.hue, s.saturation * 0.35, strong);
  c.onSecondary = fromHsl(s.hue, s.saturation * 0.35, onStrong);
  c.tertiary = fromHsl(s.hue + 60, s.saturation * 0.5, strong);
  c.onTertiary = fromHsl(s.hue + 60, s.saturation * 0.5, onStrong);
  c.primaryContainer = fromHsl(s.hue, s.saturation, container);
  c.onPrimaryContainer = fromHsl(s.hue, s.saturation, onContainer);
  c.secondaryContainer = fromHsl(s.hue, s.saturation * 0.35, container);
  c.onSecondaryContainer = fromHsl(s.hue, s.saturation * 0.35, onContainer);
  c.tertiaryContainer = fromHsl(s.hue + 60, s.saturation * 0.5, container);
  c.onTertiaryContainer = fromHsl(s.hue + 60, s.saturation * 0.5, onContainer);
  // Surfaces keep the seed's hue with little saturation, near white or near black.
  c.surface = fromHsl(s.hue, 0.2, dark ? 0.07 : 0.98);
  c.onSurface = fromHsl(s.hue, 0.1, dark ? 0.90 : 0.11);
  c.surfaceTint = c.primary;
  c.surfaceContainer = fromHsl(s.hue, 0.15, dark ? 0.12 : 0.94);
  c.error = dark ? 0xFFF2B8B5 : 0xFFB3261E;

  ThemeData t;
  t.colorScheme = c;
  t.primaryColor = c.primary;
  t.primaryColorDark = ColorExtension::darken(c.primary);
  t.primaryColorLight = ColorExtension::lighten(c.primary);
  t.highlightColor = withAlpha(c.onSurface, 0x1F);
  t.indicatorColor = c.primary;
  t.scaffoldBackground = t.canvasColor = t.cardColor = t.dialogBackground = c.surface;
  t.appBarBackground = c.surface;
  t.appBarForeground = c.onSurface;
  // Fields follow ButtonLook's order: background, foreground, disabled foreground, pressed
  // overlay, hover overlay, rounded, radius, padding. The pressed overlay (0x1F) is stronger than
  // the hover one (0x14).
  t.elevatedButton = {c.surfaceContainer,
                      c.primary,
                      withAlpha(c.onSurface, 0x61),
                      withAlpha(c.primary, 0x1F),
                      withAlpha(c.primary, 0x14),
                      true,
                      20,
                      12};
  t.filledButton = {c.primary,
                    c.onPrimary,
                    withAlpha(c.onSurface, 0x61),
                    withAlpha(c.onPrimary, 0x1F),
                    withAlpha(c.onPrimary, 0x14),
                    true,
                    20,
                    12};
  // The text button has an alpha of 0, so its background is transparent.
  t.textButton = {withAlpha(c.surface, 0),
                  c.primary,
                  withAlpha(c.onSurface, 0x61),
                  withAlpha(c.primary, 0x1F),
                  withAlpha(c.primary, 0x14),
                  true,
                  20,
                  12};
  t.iconColor = c.onSurface;
  t.snackBarBackground = c.onSurface;
  t.snackBarText = c.surface;
  t.floatingButtonBackground = c.primaryContainer;
  t.floatingButtonForeground = c.onPrimaryContainer;
  t.tooltipBackground = withAlpha(c.onSurface, 0xE6);
  t.tooltipBorder = t.tooltipBackground;
  t.tooltipText = c.surface;
  t.dialogThemeBackground = t.datePickerBackground = t.drawerBackground = t.popupMenuBackground = c.surfaceContainer;
  t.tabLabel = c.primary;
  return t;
}

ThemeData ThemeData::lerp(const ThemeData& other, double t) const {
  // Fields with no blend (brightness, rounded, and extensions that cannot be paired) come from
  // this look for t below 0.5, from the other from 0.5 on.
  ThemeData out = t < 0.5 ? *this : other;
  // Applies lerpColor to each listed member through a fold over member pointers. numbers does the
  // same with lerpDouble.
  auto colors = [t](auto& to, const auto& a, const auto& b, auto... members) {
    ((to.*members = lerpColor(a.*members, b.*members, t)), ...);
  };
  auto numbers = [t](auto& to, const auto& a, const auto& b, auto... members) {
    ((to.*members = lerpDouble(a.*members, b.*members, t)), ...);
  };
  using S = ColorScheme;
  colors(out.colorScheme, colorScheme, other.colorScheme, &S::primary, &S::onPrimary, &S::inversePrimary, &S::secondary,
         &S::onSecondary, &S::tertiary, &S::onTertiary, &S::tertiaryContainer, &S::onTertiaryContainer,
         &S::primaryContainer, &S::onPrimaryContainer, &S::secondaryContainer, &S::onSecondaryContainer, &S::surface,
         &S::onSurface, &S::surfaceTint, &S::surfaceContainer, &S::error);
  using T = ThemeData;
  colors(out, *this, other, &T::primaryColor, &T::primaryColorDark, &T::primaryColorLight, &T::highlightColor,
         &T::indicatorColor, &T::disabledColor, &T::scaffoldBackground, &T::canvasColor, &T::cardColor,
         &T::dialogBackground, &T::appBarBackground, &T::appBarForeground, &T::iconColor, &T::snackBarBackground,
         &T::snackBarText, &T::floatingButtonBackground, &T::floatingButtonForeground, &T::tooltipBackground,
         &T::tooltipBorder, &T::tooltipText, &T::dialogThemeBackground, &T::datePickerBackground, &T::drawerBackground,
         &T::popupMenuBackground, &T::tabLabel);
  numbers(out, *this, other, &T::snackBarTextSize, &T::tooltipTextSize);
  for (auto sizes : {&T::text, &T::primaryText}) {
    numbers(out.*sizes, this->*sizes, other.*sizes, &TextSizes::bodyLarge, &TextSizes::bodyMedium,
            &TextSizes::bodySmall, &TextSizes::titleLarge);
  }
  for (auto button : {&T::elevatedButton, &T::filledButton, &T::textButton}) {
    colors(out.*button, this->*button, other.*button, &ButtonLook::background, &ButtonLook::foreground,
           &ButtonLook::disabledForeground, &ButtonLook::overlayPressed, &ButtonLook::overlay);
    numbers(out.*button, this->*button, other.*button, &ButtonLook::radius, &ButtonLook::padding);
  }
  // Extensions blend only when both lists have the same length and, at a given position, the same
  // kind. Any other entry stays as copied.
  if (extensions.size() == other.extensions.size()) {
    for (std::size_t i = 0; i < extensions.size(); ++i) {
      if (extensions[i].index() != other.extensions[i].index()) continue;
      out.extensions[i] = std::visit(
          [&](const auto& from) -> ThemeExtension {
            // The index check above makes this std::get find the same alternative as from.
            return from.lerp(std::get<std::decay_t<decltype(from)>>(other.extensions[i]), t);
          },
          extensions[i]);
    }
  }
  return out;
}

QPalette ThemeData::palette() const {
  const ColorScheme& c = colorScheme;
  QPalette p;
  p.setColor(QPalette::Window, qcolor(scaffoldBackground));
  p.setColor(QPalette::WindowText, qcolor(c.onSurface));
  p.setColor(QPalette::Base, qcolor(c.surface));
  p.setColor(QPalette::AlternateBase, qcolor(c.surfaceContainer));
  p.setColor(QPalette::Text, qcolor(c.onSurface));
  p.setColor(QPalette::PlaceholderText, qcolor(disabledColor));
  p.setColor(QPalette::Button, qcolor(elevatedButton.background));
  p.setColor(QPalette::ButtonText, qcolor(elevatedButton.foreground));
  p.setColor(QPalette::BrightText, qcolor(c.error));
  p.setColor(QPalette::Highlight, qcolor(primaryColor));
  // Highlighted text is black or white, whichever contrasts more with the primary colour.
  p.setColor(QPalette::HighlightedText, qcolor(mostContrastingBlackOrWhite(primaryColor)));
  p.setColor(QPalette::Link, qcolor(primaryColor));
  p.setColor(QPalette::ToolTipBase, qcolor(tooltipBackground));
  p.setColor(QPalette::ToolTipText, qcolor(tooltipText));
  // Disabled text of every kind shares disabledColor.
  for (QPalette::ColorRole role : {QPalette::Text, QPalette::WindowText, QPalette::ButtonText})
    p.setColor(QPalette::Disabled, role, qcolor(disabledColor));
  return p;
}

QString ThemeData::styleSheet() const {
  const ColorScheme& c = colorScheme;
  // A button that cannot be pressed loses its colour too, not only its text's.
  const QString disabledBackground = cssColor(over(c.surface, withAlpha(c.onSurface, 0x1F)));
  auto button = [&disabledBackground](const QString& selector, const ButtonLook& b) {
    QString shape = b.rounded ? QString("border: 1px solid transparent; border-radius: %1px;").arg(b.radius)
                              : QString("border: none;");
    // The overlays are translucent: painted over the background they give the hover and
    // pressed colours.
    return QString(
               "%1 { background-color: %2; color: %3; %4 padding: %5px %6px; min-height: 32px; }"
               "%1:hover { background-color: %7; }"
               "%1:pressed { background-color: %8; }"
               "%1:disabled { color: %9; background-color: %10; }")
        .arg(selector, cssColor(b.background), cssColor(b.foreground), shape)
        .arg(b.padding)
        .arg(std::max(b.padding, 12.0))
        .arg(cssColor(over(b.background, b.overlay)))
        .arg(cssColor(over(b.background, b.overlayPressed)))
        .arg(cssColor(b.disabledForeground))
        .arg(disabledBackground);
  };
  const Color outline = withAlpha(c.onSurface, 0x61);
  return QString(
             "QWidget { font-size: %1px; }"
             "QWidget[kjThemeRoot=\"true\"] { background-color: %14; color: %6; }"
             "QLabel#titleBar { background-color: %2; color: %3; font-size: %4px; padding: 14px 16px; }"
             "QLineEdit, QPlainTextEdit, QListView { background-color: %5; color: %6; border: 1px solid %7; "
             "border-radius: 4px; padding: 6px; }"
             "QLineEdit:focus, QPlainTextEdit:focus, QListView:focus { border: 2px solid %8; }"
             "QProgressBar { border: 1px solid %7; border-radius: 3px; background-color: %5; color: %6; "
             "text-align: center; }"
             "QProgressBar::chunk { background-color: %8; }"
             "QToolTip { background-color: %9; color: %10; border: 1px solid %11; font-size: %12px; }"
             "QMenu { background-color: %13; color: %6; }"
             "QScrollBar:vertical { background-color: %5; width: 12px; border-left: 1px solid %7; }"
             "QScrollBar::handle:vertical { background-color: %7; min-height: 24px; border-radius: 4px; margin: 2px; }"
             "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0px; }")
             .arg(text.bodyMedium)
             .arg(cssColor(appBarBackground), cssColor(appBarForeground))
             .arg(text.titleLarge)
             .arg(cssColor(c.surface), cssColor(c.onSurface), cssColor(outline), cssColor(primaryColor))
             .arg(cssColor(tooltipBackground), cssColor(tooltipText), cssColor(tooltipBorder))
             .arg(tooltipTextSize)
             .arg(cssColor(popupMenuBackground), cssColor(scaffoldBackground)) +
         button("QPushButton", elevatedButton) + button("QPushButton[flat=\"true\"]", textButton);
}

void ThemeData::applyTo(QWidget& widget) const {
  // Style sheets paint a plain widget's background only when asked to.
  widget.setProperty("kjThemeRoot", true);
  // The property comes before the style sheet, so the kjThemeRoot selector already matches when
  // the sheet is applied.
  widget.setAttribute(Qt::WA_StyledBackground);
  widget.setPalette(palette());
  widget.setStyleSheet(styleSheet());
}

bool ZKThemeDataExtension::isLight(const ThemeData& theme) { return theme.colorScheme.brightness == Brightness::light; }

// QColor lightness runs 0..255, so below 128 means the window colour is darker than mid-grey.
bool isDarkPalette(const QPalette& palette) { return palette.color(QPalette::Window).lightness() < 128; }

}  // namespace kj
