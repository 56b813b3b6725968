#pragma once
// Named themes, each a light and a dark look derived from a few brand colours, and the theme
// model the main application reads through a provider.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kj/state_management/provider.hpp"
#include "kj/themes/theme_data.hpp"

namespace kj {

#define KJ_ZK_THEME_VALUES(X) X(Default) X(Vanta) X(Quill) X(Tarrow) X(Orbe) X(Fenn)

enum class ZKTheme {
#define KJ_ENUM_VALUE(name) name,
  KJ_ZK_THEME_VALUES(KJ_ENUM_VALUE)
#undef KJ_ENUM_VALUE
};

inline constexpr ZKTheme allZKThemes[] = {
#define KJ_ENUM_LIST(name) ZKTheme::name,
    KJ_ZK_THEME_VALUES(KJ_ENUM_LIST)
#undef KJ_ENUM_LIST
};

// "ZKTheme." + the value's name.
std::string toString(ZKTheme theme);

class ITheme {
 public:
  virtual ~ITheme() = default;
  virtual const ThemeData& light() const = 0;
  virtual const ThemeData& dark() const = 0;
};

// The one theme instance of a value, made (with both looks) on first use.
const ITheme& themeFor(ZKTheme theme);

// Settings of a BaseTheme beyond its four brand colours.
struct BaseThemeOptions {
  std::optional<Color> appBar;                       // title bar background; none: the primary colour
  std::optional<Color> onAppBar;                     // title bar foreground; none: contrast of the background
  std::optional<Color> onAppBarLight, onAppBarDark;  // per-look foreground, before onAppBar
  std::vector<ThemeExtension> extensions, extensionsLight, extensionsDark;
  bool withDefaultButtonShapes = false;
};

// A theme derived from brand colours: the same restyling of the default light and dark looks,
// with the brand colours turned grey (monochrome) for the dark look.
class BaseTheme : public ITheme {
 public:
  static constexpr Color highlight = 0xFFCFD8DC;

  BaseTheme(Color accent, Color primary, Color secondary, Color tertiary, BaseThemeOptions options = {});
  const ThemeData& light() const override { return _light; }
  const ThemeData& dark() const override { return _dark; }

  const Color accent, primary, secondary, tertiary;
  const BaseThemeOptions options;

 private:
  ThemeData restyle(Brightness brightness) const;
  ThemeData _light, _dark;
};

// The toolkit's looks with a scheme generated from its standard blue.
class ThemeDefault final : public ITheme {
 public:
  static const ThemeDefault& instance();
  const ThemeData& light() const override { return _light; }
  const ThemeData& dark() const override { return _dark; }

 private:
  ThemeDefault();
  ThemeData _light, _dark;
};

#define KJ_DECLARE_BASE_THEME(Class)     \
  class Class final : public BaseTheme { \
   public:                               \
    static const Class& instance();      \
                                         \
   private:                              \
    Class();                             \
  };
KJ_DECLARE_BASE_THEME(ThemeTarrow)
KJ_DECLARE_BASE_THEME(ThemeVanta)
KJ_DECLARE_BASE_THEME(ThemeQuill)
KJ_DECLARE_BASE_THEME(ThemeOrbe)
KJ_DECLARE_BASE_THEME(ThemeFenn)
#undef KJ_DECLARE_BASE_THEME

// Every theme's (dark, light) pair and the selected theme, which is always Tarrow here.
class ZKThemeModel final : public ZKChangeNotifier {
 public:
  ZKThemeModel();
  const std::map<ZKTheme, std::pair<const ThemeData*, const ThemeData*>>& themes() const { return _themes; }
  ZKTheme selected() const { return _selected; }
  const ThemeData& light() const { return *_themes.at(_selected).second; }
  const ThemeData& dark() const { return *_themes.at(_selected).first; }

 private:
  std::map<ZKTheme, std::pair<const ThemeData*, const ThemeData*>> _themes;
  ZKTheme _selected = ZKTheme::Tarrow;
};

}  // namespace kj
