// Colour texts and the colours they give, and how each colour reaches the library.
#include "kj/pdflib/generator/mixins/color_parser.hpp"

#include <gtest/gtest.h>

#include "kj/pdflib/generator/controller/script_controller.hpp"
#include "recording_wrapper.hpp"

namespace kj {
namespace {

using testing::recorder;

// Each case passes its alpha and tint to parseColor and compares the printed colour. Hex pairs are
// divided by 255: in "#FF8000" 0x80 = 128 gives 128 / 255 = 0.501961. "#FFF" is read as the
// integer 0xFFF, so blue is 0xFF = 1.0, green is 0x0F = 15 / 255 = 0.058824 and red is 0. Where
// the bits from 24 up are zero, as for "#FFF" and "#", the passed alpha 0.7 stays.
TEST(ColorParser, TextsAndTheColoursTheyGive) {
  // alpha and tint are inputs to parseColor, and colour is the expected toString() text; plain
  // doubles print as given, so 0.1234567 stays unrounded for a spot colour but shows as 0.123457
  // inside a CMYK colour.
  struct Case {
    const char* text;
    double alpha, tint;
    const char* colour;
  };
  // rgb items are divided by 255 with no clamp, so "rgb(300,0,0)" gives 300 / 255 = 1.176471; too
  // few items turn the whole text into a SpotColor name rather than an error.
  const Case cases[] = {
      {"#FF8000", 1, 1, "RgbColor(alpha=1.0, tint=1.0, r=1.0, g=0.501961, b=0.0)"},
      {"#80FF0000", 1, 1, "RgbColor(alpha=0.501961, tint=1.0, r=1.0, g=0.0, b=0.0)"},
      {"#FFF", 0.7, 1, "RgbColor(alpha=0.7, tint=1.0, r=0.0, g=0.058824, b=1.0)"},  // one integer, not #FFFFFF
      {"#1FF0000", 0.7, 1,
       "RgbColor(alpha=1.0, tint=1.0, r=1.0, g=0.0, b=0.0)"},  // bits 24 up are the alpha, as they are
      {"#", 0.7, 1, "RgbColor(alpha=0.7, tint=1.0, r=0.0, g=0.0, b=0.0)"},
      {"#GG00FF", 1, 1, "RgbColor(alpha=1.0, tint=1.0, r=0.003922, g=0.0, b=1.0)"},  // an unparsable pair counts as 1
      {"#zz", 1, 1, "RgbColor(alpha=1.0, tint=1.0, r=0.0, g=0.0, b=0.0)"},           // an unparsable integer as 0
      {"rgb(255, 0, 0)", 0.25, 0.5, "RgbColor(alpha=0.25, tint=0.5, r=1.0, g=0.0, b=0.0)"},
      {"rgba(255,0,0,0.5)", 1, 1, "RgbColor(alpha=0.5, tint=1.0, r=1.0, g=0.0, b=0.0)"},
      {"argb(0.5,255,0,0)", 1, 1, "RgbColor(alpha=0.5, tint=1.0, r=1.0, g=0.0, b=0.0)"},
      {"rgba(255,0,0,half)", 0.3, 1, "RgbColor(alpha=1.0, tint=1.0, r=1.0, g=0.0, b=0.0)"},     // unparsable alpha: 1
      {"rgb(255.5, 128, 0)", 1, 1, "RgbColor(alpha=1.0, tint=1.0, r=0.0, g=0.501961, b=0.0)"},  // not an integer: 0
      {"rgb(300,0,0)", 1, 1, "RgbColor(alpha=1.0, tint=1.0, r=1.176471, g=0.0, b=0.0)"},        // no range check
      {"rgb(0,0,255", 1, 1, "RgbColor(alpha=1.0, tint=1.0, r=0.0, g=0.0, b=1.0)"},              // no ")": the rest
      {"rgb 255,0,0", 1, 1, "RgbColor(alpha=1.0, tint=1.0, r=0.0, g=0.0, b=0.0)"},  // no "(": the whole text
      {"rgb(0.1234567,0,0)x(9)", 1, 1, "RgbColor(alpha=1.0, tint=1.0, r=0.0, g=0.0, b=0.0)"},
      {"rgb(255,0)", 0.4, 0.6, "SpotColor(alpha=0.4, tint=0.6, name=rgb(255,0))"},  // an item missing
      {"cmyk(0,0,0,1)", 0.8, 1, "CmykColor(alpha=0.8, tint=1.0, c=0.0, m=0.0, y=0.0, k=1.0)"},
      {"cmyk(0.1234567, 2, x, 0.5", 1, 0.1234567,
       "CmykColor(alpha=1.0, tint=0.123457, c=0.123457, m=2.0, y=0.0, k=0.5)"},
      {"CMYK(0,0,0,1)", 1, 1, "SpotColor(alpha=1.0, tint=1.0, name=CMYK(0,0,0,1))"},  // prefixes are case-sensitive
      {"cmyk(0,0,1)", 1, 1, "SpotColor(alpha=1.0, tint=1.0, name=cmyk(0,0,1))"},
      {"PANTONE 281 U", 0.1234567, 0.3, "SpotColor(alpha=0.1234567, tint=0.3, name=PANTONE 281 U)"},  // kept unrounded
      {"red", 1, 1, "SpotColor(alpha=1.0, tint=1.0, name=red)"},  // no built-in names
      {"", 1, 1, "SpotColor(alpha=1.0, tint=1.0, name=)"},
  };
  for (const Case& c : cases) {
    // The streamed text names the failing case, since all cases share one assertion.
    EXPECT_EQ(parseColor(c.text, c.alpha, c.tint)->toString(), c.colour) << c.text;
  }
}

// Called directly, parseRgb and parseCmyk throw ColorFormatError instead of falling back to a spot
// colour as parseColor does. The message is "Unhandled color" for a text without their prefix, and
// names the first missing item, counted from 1, when items run short.
TEST(ColorParser, EachParserRefusesWhatIsNotItsForm) {
  struct Case {
    const char* text;
    bool rgb;  // false: cmyk
    const char* message;
  };
  const Case cases[] = {
      {"cmyk(0,0,0,1)", true, "Unhandled color"},
      {"PANTONE 281 U", true, "Unhandled color"},
      {"#FF0000", false, "Unhandled color"},
      {"rgb(1)", true, "Colour item 2 is missing in \"rgb(1)\""},
      {"cmyk(1,2)", false, "Colour item 3 is missing in \"cmyk(1,2)\""},
  };
  for (const Case& c : cases) {
    try {
      // Both results are cast to void so the two branches of the conditional have the same type;
      // only the throw matters here.
      c.rgb ? (void)parseRgb(c.text, 1, 1) : (void)parseCmyk(c.text, 1, 1);
      // Reached only when neither parser threw.
      ADD_FAILURE() << c.text << " was accepted";
    } catch (const ColorFormatError& e) {
      EXPECT_STREQ(e.what(), c.message) << c.text;
    }
  }
}

// Each colour is sent through a ScriptController over the recording wrapper, so setColor shows up
// as recorded native calls and toPdflibColor as an option-list text.
TEST(ColorParser, ColoursReachTheLibraryAsSetcolorCallsAndOptionColours) {
  auto wrapper = testing::recordingWrapper();
  ScriptController controller(*wrapper, std::make_shared<data::Pdflib>(data::PdflibAttributes{}));
  // Registering the name with handle 3 lets setColor use that handle directly, without a
  // PDF_makespotcolor call.
  controller.dictData().spotColors.set("Registered", 3);
  struct Case {
    const char* text;
    const char* type;
    std::vector<std::string> calls;
    const char* option;
  };
  const Case cases[] = {
      {"#FF8000", "fill", {"PDF_setcolor(fill, rgb, 1.0, 0.501961, 0.0, 0.0)"}, "{rgb 1.0 0.501961 0.0}"},
      {"cmyk(0,1,0.5,0)", "stroke", {"PDF_setcolor(stroke, cmyk, 0.0, 1.0, 0.5, 0.0)"}, "{cmyk 0.0 1.0 0.5 0.0}"},
      {"Registered", "fill", {"PDF_setcolor(fill, spot, 3.0, 0.5, 0.0, 0.0)"}, "{spot 3 0.5}"},
      // Made when it is not in the registry, and not kept there.
      {"HKS 43 K",
       "stroke",
       {"PDF_makespotcolor(HKS 43 K, 0)", "PDF_setcolor(stroke, spot, 7.0, 0.5, 0.0, 0.0)"},
       "{spotname {HKS 43 K} 0.5}"},
  };
  for (const Case& c : cases) {
    // Cleared for each case so the comparison sees only this colour's calls.
    recorder().calls.clear();
    // Set again for each case, so a spot name missing from the registry gets handle 7 from the
    // recorded makespotcolor.
    recorder().results["PDF_makespotcolor"] = {"7"};
    // Tint 0.5 appears only for spot colours, as the second setcolor value and after the name or
    // handle in the option text.
    auto colour = parseColor(c.text, 1, 0.5);
    colour->setColor(controller, c.type);
    EXPECT_EQ(recorder().calls, c.calls) << c.text;
    EXPECT_EQ(colour->toPdflibColor(controller), c.option) << c.text;
  }
  // The handle made for "HKS 43 K" is used once and never stored, so the registry still has no
  // entry for it.
  EXPECT_EQ(controller.dictData().spotColors.find("HKS 43 K"), nullptr);
}

}  // namespace
}  // namespace kj
