// Finding faces by family name: the installed faces of the build machine (DejaVu, Liberation).
#include "kj/fontmatch.hpp"

#include <gtest/gtest.h>

namespace {

TEST(FontMatch, SplitsTrailingStyleWords) {
  struct Case {
    const char *name, *family, *style;
  };
  const Case cases[] = {
      {"Arial", "Arial", ""},
      {"ArialBold", "Arial", "Bold"},
      {"Arial,BoldItalic", "Arial", "Bold Italic"},
      {"Liberation Sans-Italic", "Liberation Sans", "Italic"},
      {"Bold", "Bold", ""},  // a style word alone is no family
  };
  for (auto& c : cases) {
    auto [family, style] = kj::fontmatch::splitStyle(c.name);
    EXPECT_EQ(family, c.family) << c.name;
    EXPECT_EQ(style, c.style) << c.name;
  }
}

TEST(FontMatch, FindsAnInstalledFamilyAndItsStyles) {
  auto regular = kj::fontmatch::findFace("DejaVu Sans");
  ASSERT_TRUE(regular);
  EXPECT_NE(regular->file.find("DejaVuSans.ttf"), std::string::npos) << regular->file;
  EXPECT_FALSE(regular->substitute);
  auto bold = kj::fontmatch::findFace("DejaVuSansBold");
  ASSERT_TRUE(bold);
  EXPECT_NE(bold->file.find("DejaVuSans-Bold.ttf"), std::string::npos) << bold->file;
}

TEST(FontMatch, ArialResolvesToAMetricCompatibleFace) {
  auto arial = kj::fontmatch::findFace("Arial");
  ASSERT_TRUE(arial) << "the Liberation fonts are installed by the set-up script";
  EXPECT_NE(arial->file.find("LiberationSans-Regular"), std::string::npos) << arial->file;
  EXPECT_TRUE(arial->substitute);
  auto bold = kj::fontmatch::findFace("Arial", "Bold");
  ASSERT_TRUE(bold);
  EXPECT_NE(bold->file.find("LiberationSans-Bold"), std::string::npos) << bold->file;
}

TEST(FontMatch, UnknownNamesFindNothing) {
  // fontconfig would offer its default face for any name; that is not a match.
  EXPECT_FALSE(kj::fontmatch::findFace("NoSuchFamilyAnywhere"));
  EXPECT_FALSE(kj::fontmatch::findFace(""));
}

}  // namespace
