/*
 * Checks the colour helpers on packed 0xAARRGGBB values and their RGB and HSL structs: splitting
 * and joining, grey and contrast, HSL round trips, and lightening and darkening.
 */
#include "kj/core/colors.hpp"

#include <gtest/gtest.h>

using namespace kj;
using namespace kj::ColorExtension;

TEST(Colors, SplitAndJoinArgb) {
  EXPECT_EQ(toRGB(0x80102030u), (RGB{0x80, 0x10, 0x20, 0x30}));
  EXPECT_EQ(RgbExtension::toColor(RGB{0x80, 0x10, 0x20, 0x30}), 0x80102030u);
  // The text form leaves alpha out; the 7 here is the alpha.
  EXPECT_EQ(toString(RGB{7, 255, 0, 12}), "RGB(255, 0, 12)");
  EXPECT_EQ(toString(HSL{255, 210, 0.5, 0.25}), "HSL(210.0, 0.5, 0.25)");
  EXPECT_NE((RGB{1, 2, 3, 4}), (RGB{2, 2, 3, 4}));  // alpha takes part in equality
}

TEST(Colors, GreyAndContrast) {
  // The expected greys match luma weights 0.299, 0.587 and 0.114: red gives 0.299·255 ≈ 76, and
  // 0x5CB2 below gives 0.587·92 + 0.114·178 ≈ 74, which is 0x4A.
  EXPECT_EQ(toRGB(monochrome(0xFFFF0000u)), (RGB{255, 76, 76, 76}));
  EXPECT_EQ(monochrome(0x40005CB2u), 0x404A4A4Au);  // alpha kept
  EXPECT_EQ(mostContrastingBlackOrWhite(0xFFFFFFFFu), 0xFF000000u);
  EXPECT_EQ(mostContrastingBlackOrWhite(0xFF0000FFu), 0xFFFFFFFFu);
  // luma 170 exactly is not above 170: white
  EXPECT_EQ(mostContrastingBlackOrWhite(0xFFAAAAAAu), 0xFFFFFFFFu);
  // 0xAB is 171, just above the threshold, so the answer turns to black.
  EXPECT_EQ(mostContrastingBlackOrWhite(0xFFABABABu), 0xFF000000u);
}

TEST(Colors, HslConversions) {
  struct Case {
    RGB rgb;
    HSL hsl;
  };
  for (const auto& c : {Case{{255, 255, 0, 0}, {255, 0, 1, 0.5}}, Case{{255, 0, 255, 0}, {255, 120, 1, 0.5}},
                        Case{{255, 0, 0, 255}, {255, 240, 1, 0.5}}, Case{{255, 255, 0, 255}, {255, 300, 1, 0.5}},
                        Case{{255, 128, 128, 128}, {255, 0, 0, 128 / 255.0}}, Case{{255, 0, 0, 0}, {255, 0, 0, 0}}}) {
    HSL hsl = RGB2HSL(c.rgb);
    EXPECT_DOUBLE_EQ(hsl.hue, c.hsl.hue) << toString(c.rgb);
    EXPECT_DOUBLE_EQ(hsl.saturation, c.hsl.saturation) << toString(c.rgb);
    EXPECT_DOUBLE_EQ(hsl.lightness, c.hsl.lightness) << toString(c.rgb);
    EXPECT_EQ(HSL2RGB(hsl), c.rgb);
  }
  EXPECT_EQ(HSL2RGB(HSL{255, 359.9999995, 1, 0.5}), (RGB{255, 255, 0, 0}));  // 360 is the same hue as 0
  EXPECT_EQ(HSL2RGB(HSL{255, 0, 2.0, -1.0}), (RGB{255, 0, 0, 0}));           // out-of-range parts are clamped
  // RGB2HSL sets alpha to 255 whatever the input alpha is, so the round trips here use opaque
  // colours.
  EXPECT_EQ(RGB2HSL(RGB{10, 1, 2, 3}).alpha, 255);
  // Every channel survives the round trip.
  for (int v = 0; v < 256; v += 5) {
    RGB rgb{255, v, 255 - v, (v * 7) % 256};
    EXPECT_EQ(HSL2RGB(RGB2HSL(rgb)), rgb) << toString(rgb);
  }
}

TEST(Colors, LightenAndDarkenKeepAlphaAndClamp) {
  // Black and white move by 29 (0x1D) each way. Lightened red, with 58 in green and blue, fits an
  // HSL lightness step of the same size: 0.5 + 29/255 ≈ 0.614, and 2·0.614 − 1 ≈ 0.228 of 255 is
  // 58.
  EXPECT_EQ(lighten(0xFF000000u), 0xFF1D1D1Du);
  EXPECT_EQ(darken(0xFFFFFFFFu), 0xFFE2E2E2u);
  EXPECT_EQ(lighten(0xFFFFFFFFu), 0xFFFFFFFFu);
  EXPECT_EQ(darken(0x00000000u), 0x00000000u);
  EXPECT_EQ(toRGB(lighten(0x80FF0000u)), (RGB{128, 255, 58, 58}));
}
