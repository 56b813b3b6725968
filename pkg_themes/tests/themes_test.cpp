/*
 * Qt Test suite that checks the looks built by the theme singletons. It covers brand colours in
 * each brightness, the precedence between default and supplied extensions, linear interpolation of
 * extensions and whole looks, the theme model, and the seeded default theme. tarrowLooks is
 * data-driven: the _data slot adds one row per brightness, and QFETCH reads the current row's
 * columns.
 */
#include "kj/themes/themes.hpp"

#include <QLabel>
#include <QtTest>

using namespace kj;

class ThemesTest : public QObject {
  Q_OBJECT

 private slots:
  void tarrowLooks_data() {
    QTest::addColumn<bool>("dark");
    QTest::addColumn<uint>("primary");
    QTest::addColumn<uint>("onPrimary");
    QTest::addColumn<uint>("secondary");
    QTest::addColumn<uint>("surface");
    QTest::addColumn<uint>("onSurface");
    QTest::addColumn<uint>("dialog");
    // Light: the brand colours as given. Dark: each the grey of equal luma
    // (0xFF005CB2: 0.587 * 92 + 0.114 * 178 = 74.3 -> 0x4A; 0xFF00ADF0 -> 128.9 -> 0x80), on black.
    QTest::newRow("light") << false << 0xFF005CB2u << 0xFFFFFFFFu << 0xFF00ADF0u << 0xFFFFFFFFu << 0xFF000000u
                           << 0xFFFFFFFFu;
    // The surface is black in the dark look, so onPrimary and onSurface are white. Dialogs use the
    // grey primary.
    QTest::newRow("dark") << true << 0xFF4A4A4Au << 0xFFFFFFFFu << 0xFF808080u << 0xFF000000u << 0xFFFFFFFFu
                          << 0xFF4A4A4Au;
  }
  void tarrowLooks() {
    QFETCH(bool, dark);
    const ThemeData& t = dark ? ThemeTarrow::instance().dark() : ThemeTarrow::instance().light();
    QFETCH(uint, primary);
    QFETCH(uint, onPrimary);
    QFETCH(uint, secondary);
    QFETCH(uint, surface);
    QFETCH(uint, onSurface);
    QFETCH(uint, dialog);
    QCOMPARE(t.primaryColor, primary);
    QCOMPARE(t.colorScheme.primary, primary);
    QCOMPARE(t.colorScheme.onPrimary, onPrimary);
    QCOMPARE(t.colorScheme.secondary, secondary);
    QCOMPARE(t.colorScheme.inversePrimary, secondary);
    QCOMPARE(t.colorScheme.surface, surface);
    QCOMPARE(t.scaffoldBackground, surface);
    QCOMPARE(t.colorScheme.onSurface, onSurface);
    QCOMPARE(t.dialogThemeBackground, dialog);
    // Tarrow passes no options, so the app bar takes primary and its contrast.
    QCOMPARE(t.appBarBackground, primary);
    QCOMPARE(t.appBarForeground, onPrimary);
    QCOMPARE(t.elevatedButton.background, primary);
    // Tarrow does not ask for the default shapes, so filled buttons get radius 5.
    QCOMPARE(t.elevatedButton.radius, 5.0);
    QCOMPARE(t.dialogBackground, 0xFFEAEAEAu);
    QCOMPARE(t.highlightColor, dark ? 0xFFD5D5D5u : 0xFFCFD8DCu);
    QCOMPARE(t.text.bodyMedium, 14.0);
    QCOMPARE(t.text.titleLarge, 18.0);
    QCOMPARE(ZKThemeDataExtension::isLight(t), !dark);
    QCOMPARE(t.palette().color(QPalette::Window).rgba(), surface);
    QVERIFY(t.styleSheet().contains("QLabel#titleBar"));
  }

  void defaultExtensionsFollowTheLook() {
    const ThemeData& light = ThemeTarrow::instance().light();
    const ThemeData& dark = ThemeTarrow::instance().dark();
    QCOMPARE(*light.extension<ZKButtonThemeExtension>(), (ZKButtonThemeExtension{50, 50, 10, 5}));
    QCOMPARE(*light.extension<ZKIconButtonThemeExtension>(), (ZKIconButtonThemeExtension{24, 50, 0, 5}));
    // In the light look the dialog accent is the secondary colour. The surface is white, the
    // container grey, and each "on" colour is its contrast.
    QCOMPARE(*light.extension<ZKDialogThemeExtension>(),
             (ZKDialogThemeExtension{0xFF00ADF0, 0xFFFFFFFF, 0xFFCFCFCF, 0xFFFFFFFF, 0xFF000000, 0xFF000000}));
    // In the dark look the accent is instead the grey of the primary's luma.
    QCOMPARE(dark.extension<ZKDialogThemeExtension>()->accent, 0xFF4A4A4Au);
    // No default exists for the desktop extension, so the lookup finds none.
    QVERIFY(light.extension<ZKDesktopThemeExtension>() == nullptr);
  }

  void orbeKeepsItsOwnExtensionsAndShapes() {
    const ThemeData& light = ThemeOrbe::instance().light();
    const ThemeData& dark = ThemeOrbe::instance().dark();
    // Orbe's own button extension, with minWidth 37.5, blocks the default.
    QCOMPARE(*light.extension<ZKButtonThemeExtension>(), (ZKButtonThemeExtension{50, 37.5, 10, 5}));
    // Each look gets its own desktop extension from the per-look lists.
    QCOMPARE(*light.extension<ZKDesktopThemeExtension>(), (ZKDesktopThemeExtension{50, 0xFFFFFFFF, 0xDE000000}));
    QCOMPARE(*dark.extension<ZKDesktopThemeExtension>(), (ZKDesktopThemeExtension{50, 0xDE000000, 0xFFFFFFFF}));
    QCOMPARE(light.appBarBackground, 0xFFFFFFFFu);
    QCOMPARE(light.appBarForeground, 0xFF6A1B9Au);
    // withDefaultButtonShapes keeps the seeded radius instead of 5.
    QCOMPARE(light.elevatedButton.radius, ThemeData::fromSeed(0xFF2196F3, Brightness::light).elevatedButton.radius);
  }

  void extensionsInterpolateLinearly() {
    const ZKButtonThemeExtension a{0, 10, 20, 30}, b{10, 30, 20, 40};
    // Field by field at t = 0.5: 0 to 10 gives 5, 10 to 30 gives 20, 20 stays 20, and 30 to 40
    // gives 35.
    QCOMPARE(a.lerp(b, 0.5), (ZKButtonThemeExtension{5, 20, 20, 35}));
    QCOMPARE(a.lerp(b, 0.0), a);
    QCOMPARE(a.lerp(b, 1.0), b);
    const ZKDesktopThemeExtension d1{50, 0xFF000000, 0x00FFFFFF}, d2{60, 0xFFFFFFFF, 0xFFFFFFFF};
    // Channel by channel, truncated: 127.5 -> 127.
    QCOMPARE(d1.lerp(d2, 0.5), (ZKDesktopThemeExtension{55, 0xFF7F7F7F, 0x7FFFFFFF}));
    QCOMPARE(lerpColor(0xFF000000, 0xFFFFFFFF, 1.5), 0xFFFFFFFFu);  // clamped
    const ZKDialogThemeExtension z{}, w{0xFF0000FF, 0, 0, 0, 0, 0xFFFFFFFF};
    // z is zero-initialised. At t = 0.25 each channel from 0 to 255 gives 63.75, truncated to 63,
    // or 0x3F. The accent's two middle channels are 0 at both ends, so they stay 0.
    QCOMPARE(z.lerp(w, 0.25).accent, 0x3F00003Fu);
  }

  // The animated change between looks passes through every colour, size and extension.
  void looksInterpolateAsAWhole() {
    const ThemeData& light = ThemeOrbe::instance().light();
    const ThemeData& dark = ThemeOrbe::instance().dark();
    const ThemeData half = light.lerp(dark, 0.5);
    QCOMPARE(half.scaffoldBackground, lerpColor(light.scaffoldBackground, dark.scaffoldBackground, 0.5));
    QCOMPARE(half.colorScheme.onSurface, lerpColor(light.colorScheme.onSurface, dark.colorScheme.onSurface, 0.5));
    QCOMPARE(half.elevatedButton.background,
             lerpColor(light.elevatedButton.background, dark.elevatedButton.background, 0.5));
    QCOMPARE(*half.extension<ZKDesktopThemeExtension>(),
             light.extension<ZKDesktopThemeExtension>()->lerp(*dark.extension<ZKDesktopThemeExtension>(), 0.5));
    // At the two ends, the blended look is expected to carry the brightness of the matching end.
    QCOMPARE(light.lerp(dark, 0.0).colorScheme.brightness, Brightness::light);
    QCOMPARE(light.lerp(dark, 1.0).colorScheme.brightness, Brightness::dark);
    // At t = 1.0, the palette and style sheet derived from the blend must equal the dark look's.
    QCOMPARE(light.lerp(dark, 1.0).palette(), dark.palette());
    QCOMPARE(light.lerp(dark, 1.0).styleSheet(), dark.styleSheet());
  }

  void modelSelectsTarrow() {
    ZKThemeModel model;
    // A new model is expected to start on Tarrow, with light and dark pointing at that singleton's
    // looks.
    QVERIFY(model.selected() == ZKTheme::Tarrow);
    QCOMPARE(&model.light(), &ThemeTarrow::instance().light());
    QCOMPARE(&model.dark(), &ThemeTarrow::instance().dark());
    // themeFor handles six themes, and the model keeps one entry for each.
    QCOMPARE(model.themes().size(), size_t(6));
    // first is the dark look, as stored by the model's constructor.
    QCOMPARE(model.themes().at(ZKTheme::Vanta).first, &ThemeVanta::instance().dark());
    QCOMPARE(toString(ZKTheme::Tarrow), std::string("ZKTheme.Tarrow"));
    // Vanta's per-look override gives black in the dark look. In the light look its override
    // equals its primary colour.
    QCOMPARE(ThemeVanta::instance().dark().appBarForeground, 0xFF000000u);
    QCOMPARE(ThemeVanta::instance().light().appBarForeground, ThemeVanta::instance().light().primaryColor);
  }

  void defaultThemeIsSeededBlue() {
    const ThemeData& light = ThemeDefault::instance().light();
    const ThemeData& dark = ThemeDefault::instance().dark();
    QVERIFY(ZKThemeDataExtension::isLight(light));
    QVERIFY(!ZKThemeDataExtension::isLight(dark));
    QVERIFY(!isDarkPalette(light.palette()));
    QVERIFY(isDarkPalette(dark.palette()));
    const QColor primary = QColor::fromRgba(light.colorScheme.primary);
    // Seeding may shift the colour, so only the hue is compared, within one degree of the seed's.
    QVERIFY(qAbs(primary.hslHue() - QColor::fromRgba(0xFF2196F3).hslHue()) <= 1);
  }
};

QTEST_MAIN(ThemesTest)
#include "themes_test.moc"
