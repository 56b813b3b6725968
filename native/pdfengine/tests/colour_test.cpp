// Colour spaces beyond gray, rgb and cmyk through the C interface: Lab, ICC-based colours, the
// SVG colour names, spot colours with Lab alternates, DeviceN, tiling patterns and shadings. Each
// case is drawn on a page of its own; poppler and MuPDF render it and the colour space written is
// read back with qpdf.
#include "pdfengine.h"
#include "engine_fixture.hpp"
#include "test_support.hpp"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

using namespace kjtest;

namespace {

// The fixture adds two helpers: one fills a rectangle, the other runs a call on an open page of a
// fresh document and returns the error it leaves.
class Colour : public kjtest::EngineFixture {
 protected:
  Colour() : EngineFixture("colour") {}

  // A closed rectangle with its lower left at (x, y), filled with the current fill colour; the
  // cases colour their probed areas this way.
  void square(double x, double y, double w, double h) {
    PDF_moveto(p, x, y);
    PDF_lineto(p, x + w, y);
    PDF_lineto(p, x + w, y + h);
    PDF_lineto(p, x, y + h);
    PDF_closepath(p);
    PDF_fill(p);
  }
  // The message of the error `body` raises (or returns) on an open page of a new document.
  std::string failure(const std::function<void()>& body) {
    // Replaces the current object so that no profile, spot colour or pattern from an earlier case
    // is known.
    PDF_delete(p);
    p = PDF_new();
    EXPECT_EQ(PDF_begin_document(p, "", 0, ""), 1);
    PDF_begin_page_ext(p, 100, 100, "");
    body();
    // No message gives an empty string, which contains none of the expected texts.
    return *PDF_get_errmsg(p) != '\0' ? error() : "";
  }
};

struct Probe {
  double x, y;
  int r, g, b;
};

// A null pixel, meaning a point outside the image, is never near; otherwise each channel may
// differ by up to the tolerance.
bool near(const unsigned char* c, const Probe& want, int tolerance) {
  return c && std::abs(c[0] - want.r) <= tolerance && std::abs(c[1] - want.g) <= tolerance &&
         std::abs(c[2] - want.b) <= tolerance;
}

std::string pixelText(const unsigned char* c) {
  return c ? std::to_string(c[0]) + " " + std::to_string(c[1]) + " " + std::to_string(c[2]) : "outside";
}

// Every colour space family of the page's resources and of the resources of its patterns, as
// "/Lab /Separation ...".
std::string spacesOf(QPDFObjectHandle resources) {
  std::string found;
  if (!resources.isDictionary()) return found;
  QPDFObjectHandle spaces = resources.getKey("/ColorSpace");
  if (spaces.isDictionary())
    for (auto& key : spaces.getKeys()) {
      QPDFObjectHandle space = spaces.getKey(key);
      // An array space's family is its first item; a third item that is an array or a name is
      // added in brackets. A Separation with a Lab alternate thus reads "/Separation(/Lab)", and a
      // DeviceN over CMYK reads "/DeviceN(/DeviceCMYK)".
      found += " " + (space.isArray() ? space.getArrayItem(0).getName() : space.getName());
      if (space.isArray() && space.getArrayNItems() > 2 && space.getArrayItem(2).isArray())
        found += "(" + space.getArrayItem(2).getArrayItem(0).getName() + ")";
      else if (space.isArray() && space.getArrayNItems() > 2 && space.getArrayItem(2).isName())
        found += "(" + space.getArrayItem(2).getName() + ")";
    }
  QPDFObjectHandle patterns = resources.getKey("/Pattern");
  if (patterns.isDictionary())
    for (auto& key : patterns.getKeys()) {
      QPDFObjectHandle pattern = patterns.getKey(key);
      // Tiling patterns are streams and shading patterns are dictionaries; PatternType is 1 for
      // tiling and 2 for shading.
      if (pattern.isStream()) pattern = pattern.getDict();
      found += " pattern" + std::to_string(pattern.getKey("/PatternType").getIntValue());
      found += spacesOf(pattern.getKey("/Resources"));
      // The shading's colour space is unparsed, so an indirect one shows as its reference, such as
      // "4 0 R".
      if (pattern.getKey("/Shading").isDictionary())
        found += " shading(" + pattern.getKey("/Shading").getKey("/ColorSpace").unparse() + ")";
    }
  // A page-level /Shading resource, as used by shfill, shows only as " sh".
  if (resources.getKey("/Shading").isDictionary()) found += " sh";
  return found;
}

// Each case draws on its own 100 x 100 page, checks the colour space kinds in the page resources,
// and probes the renderings of poppler and, when mutool is installed, MuPDF.
TEST_F(Colour, EachColourSpaceIsWrittenAsItsKindAndDrawnAlikeByTheReaders) {
  struct Case {
    const char* name;
    std::function<void()> draw;  // on a 100 x 100 page
    std::vector<Probe> probes;
    const char* spaces;  // what spacesOf finds
  };
  const std::string profile = path("srgb.icc");
  const std::vector<Case> cases = {
      {"Lab red",
       [&] {
         // These Lab values are those of sRGB red, so the page should render as 255 0 0.
         PDF_setcolor(p, "fill", "lab", 53.24, 80.09, 67.2, 0);
         square(0, 0, 100, 100);
       },
       {{50, 50, 255, 0, 0}},
       " /Lab"},
      {"ICC-based colours: the default RGB profile and an option list naming sRGB",
       [&] {
         // The sRGB profile, loaded by name, becomes the default for iccbasedrgb, and the option
         // list then names srgb directly. The expected spaces hold a single /ICCBased, so both
         // halves share one colour space.
         int icc = PDF_load_iccprofile(p, "sRGB", 0, "");
         PDF_set_option(p, ("iccprofilergb=" + std::to_string(icc)).c_str());
         PDF_setcolor(p, "fill", "iccbasedrgb", 0, 0, 1, 0);
         square(0, 0, 50, 100);
         PDF_set_graphics_option(p, "fillcolor={iccbased srgb 0 1 0}");
         square(50, 0, 50, 100);
       },
       {{25, 50, 0, 0, 255}, {75, 50, 0, 255, 0}},
       " /ICCBased"},
      {"SVG colour names in setcolor and option lists, any case",
       [&] {
         // Teal is 0 128 128 and darkorange is 255 140 0; the expected spaces are empty, so no
         // colour space resource is written for these names.
         PDF_setcolor(p, "fill", "Teal", 0, 0, 0, 0);
         square(0, 0, 50, 100);
         PDF_set_graphics_option(p, "fillcolor=darkorange");
         square(50, 0, 50, 100);
       },
       {{25, 50, 0, 128, 128}, {75, 50, 255, 140, 0}},
       ""},
      {"a spot colour defined with a Lab alternate",
       [&] {
         // Defines the spot with tint 1 and a Lab alternate; the second use names it with tint 0,
         // which renders white.
         PDF_set_graphics_option(p, "fillcolor={spotname {Lab Red} 1 {lab 53.24 80.09 67.2}}");
         square(0, 0, 50, 100);
         PDF_set_graphics_option(p, "fillcolor={spotname {Lab Red} 0}");
         square(50, 0, 50, 100);
       },
       {{25, 50, 255, 0, 0}, {75, 50, 255, 255, 255}},
       " /Separation(/Lab)"},
      {"DeviceN of a process colorant and a spot colour adds their inks",
       [&] {
         // Warm Red is made while the fill is CMYK 0 1 1 0, and its full tint renders near that
         // colour, 237 28 36.
         PDF_setcolor(p, "fill", "cmyk", 0, 1, 1, 0);
         int warm = PDF_makespotcolor(p, "Warm Red", 0);
         ASSERT_GE(warm, 0);
         int devicen = PDF_create_devicen(p, "names={Yellow {Warm Red}}");
         ASSERT_GE(devicen, 0) << error();
         // The DeviceN handle comes first, followed by the tints of Yellow and Warm Red.
         PDF_setcolor(p, "fill", "devicen", devicen, 1, 0, 0);
         square(0, 0, 50, 100);
         PDF_setcolor(p, "fill", "devicen", devicen, 0, 1, 0);
         square(50, 0, 50, 50);
         PDF_set_graphics_option(p, ("fillcolor={devicen " + std::to_string(devicen) + " 0 0}").c_str());
         square(50, 50, 50, 50);
       },
       {{25, 50, 255, 242, 0}, {75, 25, 237, 28, 36}, {75, 75, 255, 255, 255}},
       " /DeviceN(/DeviceCMYK)"},
      {"a coloured tiling pattern repeats its cell",
       [&] {
         // A 20 x 20 cell with a red 10 x 10 square in its lower left: (45, 65) falls at (5, 5) of
         // its cell and is red, while (55, 45) falls at (15, 5) and stays white.
         int pattern = PDF_begin_pattern_ext(p, 20, 20, "");
         ASSERT_GE(pattern, 0) << error();
         PDF_setcolor(p, "fill", "rgb", 1, 0, 0, 0);
         square(0, 0, 10, 10);
         PDF_end_pattern(p);
         PDF_setcolor(p, "fill", "pattern", pattern, 0, 0, 0);
         square(0, 0, 100, 100);
       },
       {{5, 5, 255, 0, 0}, {45, 65, 255, 0, 0}, {15, 15, 255, 255, 255}, {55, 45, 255, 255, 255}},
       " pattern1"},
      {"an uncoloured pattern takes the fill colour it is chosen with",
       [&] {
         // The cell is 10 x 10 but steps by 20, so (65, 85) lands at (5, 5) of a cell; it takes
         // the blue fill that was set before the pattern was chosen.
         int pattern = PDF_begin_pattern_ext(p, 10, 10, "painttype=uncolored xstep=20 ystep=20");
         square(0, 0, 10, 10);
         PDF_end_pattern(p);
         PDF_setcolor(p, "fill", "rgb", 0, 0, 1, 0);
         PDF_setcolor(p, "fill", "pattern", pattern, 0, 0, 0);
         square(0, 0, 100, 100);
       },
       {{5, 5, 0, 0, 255}, {65, 85, 0, 0, 255}, {15, 15, 255, 255, 255}},
       " /Pattern pattern1"},
      {"an axial shading painted with shfill runs from the fill colour to the other",
       [&] {
         PDF_setcolor(p, "fill", "rgb", 1, 0, 0, 0);
         // Runs from the current red fill at x 0 to blue at x 100, so the middle is about 128 0
         // 128.
         int shading = PDF_shading(p, "axial", 0, 0, 100, 0, 0, 0, 1, 0, "");
         ASSERT_GE(shading, 0) << error();
         PDF_save(p);
         PDF_moveto(p, 0, 0);
         PDF_lineto(p, 100, 0);
         PDF_lineto(p, 100, 100);
         PDF_lineto(p, 0, 100);
         PDF_clip(p);
         PDF_shfill(p, shading);
         PDF_restore(p);
       },
       {{0.5, 50, 255, 0, 0}, {50, 50, 128, 0, 128}, {99.5, 50, 0, 0, 255}},
       " sh"},
      {"a radial shading pattern in a spot colour, with extended ends",
       [&] {
         PDF_setcolor(p, "fill", "rgb", 0, 0, 1, 0);
         int spot = PDF_makespotcolor(p, "Sky", 0);
         PDF_setcolor(p, "fill", "spot", spot, 0, 0, 0);
         // The start colour is Sky at tint 0, white at the centre; the end at radius 40 is tint 1,
         // the blue Sky was made from, and extend1 carries it out to the corners.
         int shading = PDF_shading(p, "radial", 50, 50, 50, 50, 1, 0, 0, 0, "r0=0 r1=40 extend1=true");
         int pattern = PDF_shading_pattern(p, shading, "");
         PDF_setcolor(p, "fill", "pattern", pattern, 0, 0, 0);
         square(0, 0, 100, 100);
       },
       {{50, 50, 255, 255, 255}, {95, 50, 0, 0, 255}, {3, 3, 0, 0, 255}},
       " /Pattern pattern2 shading(4 0 R)"},
  };
  const bool mupdf = run("command -v mutool").status == 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh object for each case keeps profiles, spot colours and patterns from carrying over.
    PDF_delete(p);
    p = PDF_new();
    const std::string file = path("case.pdf");
    ASSERT_EQ(PDF_begin_document(p, file.c_str(), 0, ""), 1) << error();
    PDF_begin_page_ext(p, 100, 100, "");
    c.draw();
    ok("drawing");
    PDF_end_page_ext(p, "");
    PDF_end_document(p, "");
    ok("writing");
    auto check = run("qpdf --check " + quote(file));
    EXPECT_EQ(check.status, 0) << check.output;

    QPDF pdf;
    pdf.processFile(file.c_str());
    QPDFObjectHandle page = pdf.getAllPages().at(0);
    std::string spaces = spacesOf(page.getKey("/Resources"));
    // Object numbers differ from case to case; only the colour space kind matters.
    if (std::string(c.spaces).find("shading(") != std::string::npos) {
      EXPECT_NE(spaces.find("shading("), std::string::npos) << spaces;
    } else {
      EXPECT_EQ(spaces, c.spaces);
    }

    std::vector<std::pair<std::string, Image>> readers = {{"poppler", render(file)}};
    if (mupdf) {
      const std::string out = path("mupdf.ppm");
      // At -r 72 one pixel is one point, matching the probe coordinates.
      auto drawn = run("mutool draw -q -r 72 -o " + quote(out) + " " + quote(file));
      EXPECT_EQ(drawn.status, 0) << drawn.output;
      readers.emplace_back("mupdf", readPpm(out));
    }
    for (const auto& [reader, image] : readers)
      for (const Probe& probe : c.probes) {
        const unsigned char* seen = image.pixel(probe.x, probe.y);
        // Colour conversion of CMYK and Lab differs a little between the readers.
        EXPECT_TRUE(near(seen, probe, 40)) << reader << " at " << probe.x << " " << probe.y << ": " << pixelText(seen)
                                           << ", expected " << probe.r << " " << probe.g << " " << probe.b;
      }
  }
}

// Each misuse runs through failure on a fresh page and must leave a message containing the
// expected text.
TEST_F(Colour, ColourMisuseIsNamed) {
  const std::string damaged = path("damaged.icc");
  std::ofstream(damaged) << std::string(300, 'x');
  struct Case {
    const char* what;
    std::function<void()> body;
    const char* message;
  };
  const Case cases[] = {
      {"unknown space", [&] { PDF_setcolor(p, "fill", "hsv", 0, 0, 0, 0); }, "unknown colour space 'hsv'"},
      {"unknown name", [&] { PDF_set_graphics_option(p, "fillcolor=reddish"); }, "'reddish' is no colour name"},
      {"Lab L out of range", [&] { PDF_setcolor(p, "fill", "lab", 101, 0, 0, 0); }, "Lab L value 101 is outside"},
      {"Lab b out of range", [&] { PDF_set_graphics_option(p, "fillcolor={lab 50 0 200}"); }, "Lab b value 200"},
      {"Lab with two values", [&] { PDF_set_graphics_option(p, "fillcolor={lab 50 0}"); }, "needs 3 colour values"},
      {"default profile missing", [&] { PDF_setcolor(p, "fill", "iccbasedcmyk", 0, 0, 0, 1); },
       "set it with PDF_set_option iccprofilecmyk=<handle> first"},
      {"profile of the wrong kind",
       [&] {
         int icc = PDF_load_iccprofile(p, "sRGB", 0, "");
         // An sRGB profile has 3 components, so it cannot serve as the default gray profile.
         PDF_set_option(p, ("iccprofilegray=" + std::to_string(icc)).c_str());
       },
       "has 3 colour components, not 1"},
      {"damaged profile", [&] { EXPECT_EQ(PDF_load_iccprofile(p, damaged.c_str(), 0, "errorpolicy=return"), -1); },
       "is damaged or not an ICC profile"},
      {"unknown ICC handle", [&] { PDF_set_graphics_option(p, "fillcolor={iccbased 7 0 0 0}"); },
       "no ICC profile with handle 7"},
      {"colorant not made", [&] { PDF_create_devicen(p, "names={Cyan Gold}"); },
       "colorant 'Gold' is no spot colour of this document"},
      {"colorants of two spaces",
       [&] {
         PDF_setcolor(p, "fill", "rgb", 1, 0, 0, 0);
         PDF_makespotcolor(p, "Screen Red", 0);
         // Screen Red is made from an RGB fill while Cyan is a CMYK colorant, so their alternates
         // are in different colour spaces.
         PDF_create_devicen(p, "names={Cyan {Screen Red}}");
       },
       "need alternates in one colour space; 'Screen Red' differs"},
      {"too few tints",
       [&] {
         int h = PDF_create_devicen(p, "names={Cyan Magenta}");
         PDF_set_graphics_option(p, ("fillcolor={devicen " + std::to_string(h) + " 1}").c_str());
       },
       "needs 2 colour values, not 1"},
      {"pattern used while defined",
       [&] {
         // The page is ended first so the pattern can be begun; choosing it before PDF_end_pattern
         // is refused.
         PDF_end_page_ext(p, "");
         int pattern = PDF_begin_pattern_ext(p, 10, 10, "");
         PDF_setcolor(p, "fill", "pattern", pattern, 0, 0, 0);
       },
       "is still being defined"},
      {"colour in an uncoloured pattern",
       [&] {
         // Setting a colour inside an uncoloured pattern is refused.
         PDF_begin_pattern_ext(p, 10, 10, "painttype=uncolored");
         PDF_setcolor(p, "fill", "gray", 0.5, 0, 0, 0);
       },
       "no colour may be set inside it"},
      {"pattern ended on a page", [&] { PDF_end_pattern(p); }, "must not be called in 'page' scope"},
      {"radial without radii", [&] { PDF_shading(p, "radial", 0, 0, 1, 1, 1, 0, 0, 0, "r0=1"); },
       "a radial shading needs option 'r1'"},
      {"shading of a pattern colour",
       [&] {
         int sh = PDF_shading(p, "axial", 0, 0, 1, 1, 1, 0, 0, 0, "");
         PDF_setcolor(p, "fill", "pattern", PDF_shading_pattern(p, sh, ""), 0, 0, 0);
         // The fill is now a pattern, which cannot serve as a shading's start colour.
         PDF_shading(p, "axial", 0, 0, 1, 1, 1, 0, 0, 0, "");
       },
       "must not be a pattern"},
      {"unknown shading", [&] { PDF_shfill(p, 3); }, "no shading with handle 3"},
  };
  for (const Case& c : cases)
    EXPECT_NE(failure(c.body).find(c.message), std::string::npos) << c.what << ": " << error();
}

}  // namespace
