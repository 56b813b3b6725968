// Card preflight: cards written with the boxes of the case, read back through our pCOS reader
// and compared with a shelf-card stack (140 x 88 mm, trim 5 5 135 83, 3 mm bleed).
#include "kj/app/card_preflight.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "kj/testing/scoped.hpp"
#include "test_support.hpp"

namespace kj {
namespace {

using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

// Points per millimetre (72 points per inch / 25.4 mm per inch); every size below is given in mm
// and written in points.
constexpr double mm = 2.834645669291339;

// Builds a page-dictionary entry "/<key> [l b r t]" with each millimetre edge turned into points.
std::string box(const char* key, double l, double b, double r, double t) {
  return std::string("/") + key + " [" + std::to_string(l * mm) + " " + std::to_string(b * mm) + " " +
         std::to_string(r * mm) + " " + std::to_string(t * mm) + "]";
}

// Each case writes one card with the given MediaBox and extra page keys, then expects exactly its
// listed warnings in that order. An empty list means the card fits the stack.
TEST(CardPreflight, EachKindOfCardGivesExactlyItsWarnings) {
  kj::testing::TempDir dir;
  // Page 140 × 88 mm, trim box 5 5 135 83 (a 130 × 78 mm trim size), 3 mm bleed.
  const StackSize shelfCard{{140, 88}, {5, 5, 135, 83}, 3};
  struct Case {
    const char* name;
    double widthMm, heightMm;  // the MediaBox
    std::string boxes;         // more of the page dictionary
    std::vector<std::string> findings;
  };
  // The stack's own trim, so the bleed cases differ only in their BleedBox: 4..136 against 5..135
  // leaves 1 mm.
  const std::string trim = box("TrimBox", 5, 5, 135, 83);
  // The percentages follow the sizes: 88/110 = 0.8 gives "20 % verkleind", and 140/136 ≈ 1.029
  // gives "2,9 % vergroot".
  for (const Case& c : std::initializer_list<Case>{
           {"right size with trim and bleed", 140, 88, trim + box("BleedBox", 2, 2, 138, 86), {}},
           {"right size without boxes", 140, 88, "", {}},
           {"within 1 %", 141, 88.5, "", {}},
           {"right size once rotated", 88, 140, "/Rotate 90", {}},
           {"the CropBox counts, not the MediaBox", 160, 100, box("CropBox", 10, 6, 150, 94), {}},
           {"turned", 88, 140, "", {"ligt gedraaid: 88 \u00d7 140 mm, stack is 140 \u00d7 88 mm"}},
           {"other size, not filling the page", 90, 88, "", {"is 90 \u00d7 88 mm, stack is 140 \u00d7 88 mm"}},
           {"a wobbler in the shelf card folder",
            110,
            110,
            "",
            {"is 110 \u00d7 110 mm, stack is 140 \u00d7 88 mm (wordt 20 % verkleind)"}},
           {"drawn with 3 mm bleed, enlarged",
            136,
            84,
            "",
            {"is 136 \u00d7 84 mm, stack is 140 \u00d7 88 mm (wordt 2,9 % vergroot)"}},
           {"no bleed: the trim size alone",
            130,
            78,
            "",
            {"heeft geen afloop: 130 \u00d7 78 mm is het snijformaat, stack is 140 \u00d7 88 mm"}},
           {"no bleed: BleedBox on the TrimBox",
            140,
            88,
            trim + box("BleedBox", 5, 5, 135, 83),
            {"heeft geen afloop, stack heeft 3 mm"}},
           {"too little bleed",
            140,
            88,
            trim + box("BleedBox", 4, 4, 136, 84),
            {"heeft 1 mm afloop, stack heeft 3 mm"}},
           {"another trim size",
            140,
            88,
            box("TrimBox", 10, 10, 130, 78),
            {"heeft snijformaat 120 \u00d7 68 mm, stack heeft 130 \u00d7 78 mm"}},
       }) {
    // One file per case, named after it, in the temporary folder.
    const std::string file = (dir / (std::string(c.name) + ".pdf")).string();
    kjtest::writeCard(file, c.widthMm * mm, c.heightMm * mm, c.boxes);
    PcosInspector inspector;
    // ElementsAreArray fails on a missing, extra or reordered warning; the case name labels the
    // failure.
    EXPECT_THAT(cardFindings(inspector.cardBoxes(file), shelfCard), ElementsAreArray(c.findings)) << c.name;
  }
}

TEST(CardPreflight, AFileThatIsNoPdfIsRefusedWithTheReason) {
  kj::testing::TempDir dir;
  kj::testing::writeFile(dir / "card.pdf", "not a PDF");
  PcosInspector inspector;
  // Reading must throw, and its message must name the file it could not read.
  try {
    inspector.cardBoxes(dir / "card.pdf");
    FAIL() << "read";
  } catch (const std::exception& e) {
    EXPECT_THAT(e.what(), HasSubstr("card.pdf"));
  }
}

// One decimal with a decimal comma and no trailing ",0"; 0.04 rounds to "0". millimetreText turns
// points back into millimetres first.
TEST(CardPreflight, NumbersAreWrittenWithOneDecimalAndADecimalComma) {
  EXPECT_EQ(decimalText(140), "140");
  EXPECT_EQ(decimalText(2.94), "2,9");
  EXPECT_EQ(decimalText(0.04), "0");
  EXPECT_EQ(millimetreText(85 * mm), "85");
  EXPECT_EQ(millimetreText(-1.5 * mm), "-1,5");
}

}  // namespace
}  // namespace kj
