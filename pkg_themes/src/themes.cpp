/*
 * Builds each named theme's light and dark ThemeData once and hands them out through process-wide
 * singletons. BaseTheme's constructor calls restyle once per brightness. restyle starts from the
 * toolkit's seeded scheme and overwrites its colours, buttons, text sizes and extensions from the
 * brand colours and BaseThemeOptions. themeFor maps a ZKTheme value to its singleton, and
 * ZKThemeModel stores pointers into those singletons.
 */
#include "kj/themes/themes.hpp"

namespace kj {

namespace {

using ColorExtension::monochrome;
using ColorExtension::mostContrastingBlackOrWhite;

constexpr Color white = 0xFFFFFFFF;
constexpr Color black87 = 0xDE000000;  // black at 87 % opacity
constexpr Color teal = 0xFF009688;
constexpr Color disabledGrey = 0xFFBDBDBD;
constexpr Color dialogGrey = 0xFFEAEAEA;
constexpr Color containerGrey = 0xFFCFCFCF;
// The toolkit's standard blue, seed of its default looks.
constexpr Color toolkitBlue = 0xFF2196F3;

Color contrast(Color c) { return mostContrastingBlackOrWhite(c); }
// Keeps the low 24 bits and puts alpha into the top byte. For example, withAlpha(0xFF005CB2, 25)
// gives 0x19005CB2. alpha is expected in 0..255.
Color withAlpha(Color c, int alpha) { return (c & 0x00FFFFFFu) | (static_cast<Color>(alpha) << 24); }

// True if any entry holds alternative E. restyle uses it so a default is added only for extension
// types the options did not supply.
template <class E>
bool has(const std::vector<ThemeExtension>& list) {
  for (const ThemeExtension& e : list)
    if (std::holds_alternative<E>(e)) return true;
  return false;
}

}  // namespace

std::string toString(ZKTheme theme) {
  static constexpr const char* names[] = {
#define KJ_ENUM_NAME(name) #name,
      KJ_ZK_THEME_VALUES(KJ_ENUM_NAME)
#undef KJ_ENUM_NAME
  };
  // Indexes the names by the enum's integer value, so the macro list must be in the enum's order,
  // starting at 0.
  return std::string("ZKTheme.") + names[static_cast<int>(theme)];
}

// Initialisers run in declaration order, and restyle reads the brand colours, highlight and
// options. Those members must therefore be declared before _light and _dark.
BaseTheme::BaseTheme(Color accent_, Color primary_, Color secondary_, Color tertiary_, BaseThemeOptions options_)
    : accent(accent_),
      primary(primary_),
      secondary(secondary_),
      tertiary(tertiary_),
      options(std::move(options_)),
      _light(restyle(Brightness::light)),
      _dark(restyle(Brightness::dark)) {}

ThemeData BaseTheme::restyle(Brightness brightness) const {
  const bool dark = brightness == Brightness::dark;
  // Starting from the seeded theme keeps every field not overwritten below, such as the text
  // button's shape.
  ThemeData t = ThemeData::fromSeed(toolkitBlue, brightness);
  // The dark look keeps the brand's lightness but not its hue.
  auto brand = [dark](Color c) { return dark ? monochrome(c) : c; };
  const Color P = brand(primary), S = brand(secondary), T = brand(tertiary), A = brand(accent), H = brand(highlight);
  // contrast(white) is black, so the dark look's surface is black.
  const Color surface = dark ? contrast(white) : white;

  t.primaryColor = P;
  t.primaryColorDark = ColorExtension::darken(P);
  t.primaryColorLight = ColorExtension::lighten(P);
  t.highlightColor = H;
  t.indicatorColor = A;
  t.disabledColor = disabledGrey;
  t.scaffoldBackground = t.canvasColor = t.cardColor = surface;
  t.dialogBackground = dialogGrey;

  ColorScheme& c = t.colorScheme;
  c.primary = P;
  c.onPrimary = contrast(P);
  c.secondary = c.inversePrimary = S;
  c.onSecondary = contrast(S);
  c.tertiary = T;
  c.onTertiary = contrast(T);
  c.tertiaryContainer = containerGrey;
  c.onTertiaryContainer = contrast(containerGrey);
  c.primaryContainer = c.secondaryContainer = c.surface = c.surfaceTint = c.surfaceContainer = surface;
  c.onPrimaryContainer = c.onSecondaryContainer = c.onSurface = contrast(surface);

  t.text = t.primaryText = TextSizes{14, 14, 14, 18};

  t.appBarBackground = options.appBar.value_or(P);
  // Precedence: a per-look foreground comes first, then the shared onAppBar (in the dark look, the
  // contrast of its grey), then contrast(P). Vanta's dark look, for example, takes its
  // onAppBarDark of 0xFF000000.
  if (const auto& perLook = dark ? options.onAppBarDark : options.onAppBarLight)
    t.appBarForeground = *perLook;
  else if (options.onAppBar)
    t.appBarForeground = dark ? contrast(monochrome(*options.onAppBar)) : *options.onAppBar;
  else
    t.appBarForeground = contrast(P);

  // Hover and pressed overlays are P at alpha 25 and 15. The shape fields start as not rounded,
  // radius 0 and padding 0.
  ButtonLook filled{P, contrast(P), disabledGrey, withAlpha(P, 25), withAlpha(P, 15), false, 0, 0};
  // Without the default shapes, filled buttons get radius 5. With them, they keep the seeded
  // elevated button's rounding and radius.
  if (!options.withDefaultButtonShapes) {
    filled.rounded = true;
    filled.radius = 5;
  } else {
    filled.rounded = t.elevatedButton.rounded;
    filled.radius = t.elevatedButton.radius;
  }
  t.elevatedButton = t.filledButton = filled;
  t.textButton = {c.surface,
                  c.onSurface,
                  disabledGrey,
                  withAlpha(surface, 25),
                  withAlpha(surface, 15),
                  t.textButton.rounded,
                  t.textButton.radius,
                  t.textButton.padding};

  t.iconColor = P;
  t.snackBarBackground = P;
  t.snackBarText = contrast(P);
  t.snackBarTextSize = 12;
  t.floatingButtonBackground = A;
  t.floatingButtonForeground = contrast(A);
  t.tooltipBackground = teal;
  t.tooltipBorder = highlight;
  t.tooltipText = contrast(teal);
  t.tooltipTextSize = 12;
  // Dialogs and date pickers are filled with the brand primary only in the dark look.
  t.dialogThemeBackground = t.datePickerBackground = dark ? P : surface;
  t.drawerBackground = t.popupMenuBackground = surface;
  t.tabLabel = contrast(surface);

  t.extensions = options.extensions;
  const auto& perLook = dark ? options.extensionsDark : options.extensionsLight;
  // Shared extensions come first and per-look ones are appended after them. Both lists are copied
  // in, so the options themselves are not changed.
  t.extensions.insert(t.extensions.end(), perLook.begin(), perLook.end());
  // Defaults for the button, icon button and dialog extensions are added only when no entry of
  // that type exists. ZKDesktopThemeExtension has no default and stays absent unless supplied.
  if (!has<ZKButtonThemeExtension>(t.extensions)) t.extensions.push_back(ZKButtonThemeExtension{50, 50, 10, 5});
  if (!has<ZKIconButtonThemeExtension>(t.extensions)) t.extensions.push_back(ZKIconButtonThemeExtension{24, 50, 0, 5});
  if (!has<ZKDialogThemeExtension>(t.extensions)) {
    // P is already grey in the dark look, so monochrome is applied to it again. The light look
    // uses the secondary colour instead.
    const Color accentFill = dark ? monochrome(P) : S;
    t.extensions.push_back(ZKDialogThemeExtension{accentFill, surface, containerGrey, contrast(accentFill),
                                                  contrast(surface), contrast(containerGrey)});
  }
  return t;
}

// Function-local static: built on first call and kept to program end, so references to its looks
// stay valid.
const ThemeDefault& ThemeDefault::instance() {
  static const ThemeDefault _instance;
  return _instance;
}

// The default theme skips restyle and exposes the seeded looks unchanged.
ThemeDefault::ThemeDefault()
    : _light(ThemeData::fromSeed(toolkitBlue, Brightness::light)),
      _dark(ThemeData::fromSeed(toolkitBlue, Brightness::dark)) {}

// Defines a lazily built singleton and a default constructor. The constructor passes the arguments
// to BaseTheme as accent, primary, secondary, tertiary and, optionally, options.
#define KJ_DEFINE_BASE_THEME(Class, ...) \
  const Class& Class::instance() {       \
    static const Class _instance;        \
    return _instance;                    \
  }                                      \
  Class::Class() : BaseTheme(__VA_ARGS__) {}

KJ_DEFINE_BASE_THEME(ThemeTarrow, 0xFFED2E1C, 0xFF005CB2, 0xFF00ADF0, 0xFFCCF1FF)
// A white title bar: primary text on it in the light look, black in the dark look.
KJ_DEFINE_BASE_THEME(ThemeVanta, 0xFF7C4DFF, 0xFF263238, 0xFF546E7A, 0xFFECEFF1,
                     BaseThemeOptions{
                         .appBar = white, .onAppBarLight = Color(0xFF263238), .onAppBarDark = Color(0xFF000000)})
KJ_DEFINE_BASE_THEME(ThemeQuill, 0xFFFFB300, 0xFF2E7D32, 0xFF66BB6A, 0xFFE8F5E9)
KJ_DEFINE_BASE_THEME(ThemeOrbe, 0xFFFF6F00, 0xFF6A1B9A, 0xFFAB47BC, 0xFFF3E5F5,
                     BaseThemeOptions{.appBar = white,
                                      .onAppBar = Color(0xFF6A1B9A),
                                      .extensions = {ZKButtonThemeExtension{50, 37.5, 10, 5}},
                                      .extensionsLight = {ZKDesktopThemeExtension{50, white, black87}},
                                      .extensionsDark = {ZKDesktopThemeExtension{50, black87, white}},
                                      .withDefaultButtonShapes = true})
KJ_DEFINE_BASE_THEME(ThemeFenn, 0xFF00BFA5, 0xFF8D6E63, 0xFFBCAAA4, 0xFFEFEBE9)
#undef KJ_DEFINE_BASE_THEME

const ITheme& themeFor(ZKTheme theme) {
  switch (theme) {
    case ZKTheme::Default:
      return ThemeDefault::instance();
    case ZKTheme::Vanta:
      return ThemeVanta::instance();
    case ZKTheme::Quill:
      return ThemeQuill::instance();
    case ZKTheme::Tarrow:
      return ThemeTarrow::instance();
    case ZKTheme::Orbe:
      return ThemeOrbe::instance();
    case ZKTheme::Fenn:
      return ThemeFenn::instance();
  }
  // Reached only for a value outside the listed enumerators, for example an integer cast to
  // ZKTheme.
  throw std::invalid_argument("Unknown theme " + std::to_string(static_cast<int>(theme)));
}

ZKThemeModel::ZKThemeModel() {
  for (ZKTheme theme : allZKThemes) {
    const ITheme& instance = themeFor(theme);
    // The pair holds the dark look first and the light look second. These are pointers into the
    // singletons, not copies.
    _themes.emplace(theme, std::pair{&instance.dark(), &instance.light()});
  }
}

}  // namespace kj
