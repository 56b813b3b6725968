/*
 * Checks the string, number and path helpers against worked inputs: case-sensitive and
 * case-insensitive comparison, whitespace trimming, cutting at markers, six-decimal rounding, the
 * text form of doubles, and path resolution on text. Table-driven tests run each case through the
 * same assertions and stream the input on failure.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <stdexcept>

#include "kj/core/files.hpp"
#include "kj/core/numbers.hpp"
#include "kj/core/strings.hpp"
#include "kj/testing/scoped.hpp"

namespace se = kj::StringExtension;

TEST(StringExtension, ComparisonsIgnoreCaseOnlyWhereAsked) {
  EXPECT_TRUE(se::equals("Abc", "Abc"));
  EXPECT_FALSE(se::equals("Abc", "abc"));
  EXPECT_TRUE(se::equalsIgnoreCase("Schapkaart", "SCHAPKAART"));
  EXPECT_TRUE(se::notEqualsIgnoreCase("KJ", "ASPKJ"));
  // Substring tests: KJ is not equal to ASPKJ, but aspkj is found inside a longer title.
  EXPECT_TRUE(se::containsIgnoreCase("2023 Week 50 ASPKJ", "aspkj"));
  EXPECT_FALSE(se::containsIgnoreCase("KJ", "aspkj"));
  EXPECT_TRUE(se::notContains("abc", "d"));
  EXPECT_FALSE(se::notContains("abc", "b"));
}

TEST(StringExtension, TrimmingAndBlankness) {
  // trimAll drops whitespace at both ends and collapses each inner run, tabs and line breaks
  // included, to one space; trimMid collapses inner runs but leaves the ends alone.
  EXPECT_EQ(se::trimAll("  a    b  "), "a b");
  EXPECT_EQ(se::trimAll("\t\n a \r\n"), "a");
  EXPECT_EQ(se::trimMid(" a   b "), " a b ");
  EXPECT_TRUE(se::isBlank("   "));
  EXPECT_TRUE(se::isBlank(""));
  EXPECT_TRUE(se::isBlank(" \t\n"));
  EXPECT_TRUE(se::isNotBlank(" x "));
}

TEST(StringExtension, CuttingAtMarkers) {
  struct Case {
    std::string got, expected;
  };
  // A marker that is absent gives back the whole input, not an empty string; getRange clamps an
  // end past the text (2 to 100 on six letters gives cdef), and a start equal to the length gives
  // "".
  for (const auto& c :
       {Case{se::between("a[b]c", "[", "]"), "b"}, Case{se::afterFirst("abc", "z"), "abc"},
        Case{se::beforeFirst("abcb", "b"), "a"}, Case{se::beforeFirst("abc", "z"), "abc"},
        Case{se::afterFirst("a=b=c", "="), "b=c"}, Case{se::between("no markers", "[", "]"), "no markers"},
        Case{se::getRange("abcdef", 2, 100), "cdef"}, Case{se::getRange("abcdef", 2), "cdef"},
        Case{se::getRange("abcdef", 1, 3), "bc"}, Case{se::getRange("abc", 3), ""}}) {
    EXPECT_EQ(c.got, c.expected);
  }
  // A start past the end, or an end before the start, throws out_of_range.
  EXPECT_THROW(se::getRange("abc", 4), std::out_of_range);
  EXPECT_THROW(se::getRange("abcdef", 3, 2), std::out_of_range);
}

TEST(Numbers, ToPrecisionRoundsToSixDecimals) {
  EXPECT_EQ(kj::DoubleExtension::toPrecision(28.34645669291339), 28.346457);
  // Rounding keeps the sign, so a tiny negative value becomes negative zero.
  EXPECT_EQ(kj::DoubleExtension::toPrecision(-0.0000004), -0.0);
  EXPECT_EQ(kj::DoubleExtension::toPrecision(1e300), 1e300);
}

TEST(Numbers, NumberTextIsShortestWithOneDecimal) {
  struct Case {
    double value;
    const char* text;
  };
  // numberText gives the shortest text that reads back as the same double, always with a decimal
  // point and never with an exponent: 1e21 is written out in full and 1e-7 as 0.0000001.
  for (auto c : {Case{10, "10.0"}, Case{0.1, "0.1"}, Case{-2.5, "-2.5"}, Case{28.34645669291339, "28.34645669291339"},
                 Case{0, "0.0"}, Case{-0.0, "-0.0"}, Case{1e21, "1000000000000000000000.0"}, Case{1e-7, "0.0000001"},
                 Case{595.2755905511812, "595.2755905511812"}}) {
    EXPECT_EQ(kj::numberText(c.value), c.text);
    EXPECT_EQ(std::stod(c.text), c.value) << c.text;
  }
  for (double extreme : {std::numeric_limits<double>::max(), -std::numeric_limits<double>::max(),
                         std::numeric_limits<double>::denorm_min()}) {
    EXPECT_EQ(std::strtod(kj::numberText(extreme).c_str(), nullptr), extreme);
    // Six-decimal rounding keeps the largest magnitudes unchanged and turns the smallest subnormal
    // into 0.
    EXPECT_EQ(kj::DoubleExtension::toPrecision(extreme), extreme > 1 || extreme < -1 ? extreme : 0.0);
  }
  EXPECT_THROW(kj::numberText(std::numeric_limits<double>::quiet_NaN()), std::invalid_argument);
  EXPECT_THROW(kj::numberText(INFINITY), std::invalid_argument);
}

TEST(Files, ResolvedPathNormalisesText) {
  struct Case {
    const char* path;
    const char* resolved;
  };
  // Resolution works on the text alone: dots and repeated slashes go, a trailing slash is dropped,
  // and .. above the root stays (/../x).
  for (auto c : {Case{"/a/./b//c/../d", "/a/b/d"}, Case{"/../x", "/../x"}, Case{"/", "/"}, Case{"/a/..", "/"},
                 Case{"/a/b/../../c/", "/c"}}) {
    EXPECT_EQ(kj::FileExtension::resolvedPath(c.path), c.resolved) << c.path;
    EXPECT_EQ(kj::DirectoryExtension::resolvedPath(c.path), c.resolved) << c.path;
  }
}

TEST(Files, ResolvedPathTakesRelativePathsAgainstTheWorkingFolder) {
  kj::testing::TempDir dir;
  std::filesystem::create_directory(dir / "sub");
  // ScopedCwd switches the working folder for this test and restores it afterwards; base is read
  // back from the process rather than built from dir.
  kj::testing::ScopedCwd cwd(dir / "sub");
  const std::string base = std::filesystem::current_path().string();
  EXPECT_EQ(kj::resolvedPath("x/./y.pdf"), base + "/x/y.pdf");
  // ../ from dir/sub leads back to dir itself.
  EXPECT_EQ(kj::resolvedPath("../z"), dir.path().string() + "/z");
}

TEST(Files, WithParentJoinsAsText) {
  // No normalising: a parent ending in a slash gives a double slash, and ./ stays in place.
  EXPECT_EQ(kj::FileExtension::withParent("a/b.pdf", "/Users/x/Downloads").string(), "/Users/x/Downloads/a/b.pdf");
  EXPECT_EQ(kj::FileExtension::withParent("./c.txt", "/d/").string(), "/d//./c.txt");
}
