// Paths, painting, line settings, colours and path objects through the C interface: the content
// streams are read back with qpdf, the files checked with qpdf --check and rendered with pdftoppm.
#include "pdfengine.h"
#include "test_support.hpp"

#include <qpdf/Pl_Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <functional>
#include <numbers>
#include <sstream>

namespace fs = std::filesystem;
using namespace kjtest;

namespace {

// Exercises the engine's path drawing through its C calls and checks the written files from the
// outside. Each test gets its own temporary directory and engine object from the Shapes fixture,
// and usually builds its document through draw, which gives every lambda a page of its own and
// runs qpdf --check on the result. pageContent pulls a page's decoded content out with qpdf, and
// parseOps turns it into operators with their numeric operands, so tests can compare numbers or
// search the raw text. Pixels are checked on images from the shared render helper, and pixel reads
// exact colour values from such an image.
struct Op {
  std::string name;
  std::vector<double> args;
};

// The operators of a content stream with their numeric operands ("[3 2] 1 d" keeps 3 2 1).
std::vector<Op> parseOps(const std::string& content) {
  std::vector<Op> ops;
  std::vector<double> stack;
  std::istringstream in(content);
  std::string token;
  // Operands pile up on a stack until a token that is not a number arrives; that token becomes an
  // operator carrying the whole stack, and the stack starts over. Example: "[3 2] 1 d" gives the
  // tokens "[3", "2]", "1" and "d", which end as the op d with 3, 2, 1.
  while (in >> token) {
    // Lone brackets and names are dropped without clearing the stack, so "/GS0 gs" yields gs with
    // no operands, and a name never becomes an operator.
    if (token == "[" || token == "]" || token[0] == '/') continue;
    if (token.front() == '[') token.erase(0, 1);
    // "[]" is empty after both strips, so it adds nothing but still clears the stack; that is how
    // "[] 0 d" becomes d with the single operand 0.
    if (!token.empty() && token.back() == ']') token.pop_back();
    double value;
    auto res = std::from_chars(token.data(), token.data() + token.size(), value);
    // Only a token parsed up to its last character counts as a number, so a token such as "1x"
    // falls through and is taken as an operator.
    if (res.ec == std::errc() && res.ptr == token.data() + token.size()) {
      stack.push_back(value);
      continue;
    }
    if (!token.empty()) ops.push_back({token, stack});
    stack.clear();
  }
  return ops;
}

// Decodes the contents of page index (counted from 0) into one string through a qpdf buffer
// pipeline; pages.at throws when the page does not exist.
std::string pageContent(const std::string& file, int index) {
  QPDF pdf;
  pdf.processFile(file.c_str());
  auto pages = QPDFPageDocumentHelper(pdf).getAllPages();
  Pl_Buffer buffer("content");
  pages.at(static_cast<size_t>(index)).pipeContents(&buffer);
  auto data = buffer.getBufferSharedPointer();
  return std::string(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
}

// Empty when qpdf --check exits with status 0, otherwise qpdf's report, so EXPECT_EQ(qpdfCheck(f),
// "") prints the findings when it fails.
std::string qpdfCheck(const std::string& file) {
  auto r = run("qpdf --check " + quote(file));
  return r.status == 0 ? "" : r.output;
}

// The colour of a rendered pixel (72 dpi, origin lower left) as r, g, b.
std::array<int, 3> pixel(const Image& image, double x, double y) {
  // Image rows run from the top while PDF y runs from the bottom, so y is flipped: on a 100 point
  // page, y 25 is row 74. At 72 dpi one point is one pixel, and each pixel takes three bytes, row
  // after row.
  int px = static_cast<int>(x), py = image.height - 1 - static_cast<int>(y);
  const unsigned char* c = &image.rgb[3 * static_cast<size_t>(py * image.width + px)];
  return {c[0], c[1], c[2]};
}

class Shapes : public ::testing::Test {
 protected:
  // Every test gets a fresh directory from mkdtemp and a new engine object; TearDown deletes both,
  // so nothing from one test reaches the next.
  void SetUp() override {
    char pattern[] = "/tmp/kj_shapes_XXXXXX";
    dir = mkdtemp(pattern);
    p = PDF_new();
  }
  void TearDown() override {
    PDF_delete(p);
    fs::remove_all(dir);
  }
  // Fails when the engine holds an error, naming the API call that set it and its message.
  void ok(const std::string& what) {
    ASSERT_EQ(PDF_get_errnum(p), 0) << what << ": " << PDF_get_apiname(p) << ": " << PDF_get_errmsg(p);
  }
  // One document with one page per drawing, each `size` points square.
  std::string draw(const std::string& name, const std::vector<std::function<void()>>& pages, double size = 200,
                   const char* pageOptions = "") {
    // All pages share the fixture's engine object; ok checks each page body for an error before
    // the page is ended, and the finished file must pass qpdf --check.
    std::string out = dir + "/" + name;
    EXPECT_EQ(PDF_begin_document(p, out.c_str(), 0, ""), 1);
    for (auto& page : pages) {
      PDF_begin_page_ext(p, size, size, pageOptions);
      page();
      ok(name);
      PDF_end_page_ext(p, "");
    }
    PDF_end_document(p, "");
    ok(name + " end");
    EXPECT_EQ(qpdfCheck(out), "") << name;
    return out;
  }
  PDF* p = nullptr;
  std::string dir;
};

// Every curve of an elliptical arc, sampled, lies within a thousandth of a point of the true
// ellipse; the arc starts and ends at the angles asked, counter-clockwise as seen on the page.
TEST_F(Shapes, ArcsCirclesAndEllipsesAreCurvesWithinAThousandthOfAPoint) {
  // toDeg may leave 0..360, as 420 for the wrapping arc or -270 for arcn, because at only takes
  // its cosine and sine: 420 lands on the same point as 60.
  struct Case {
    const char* what;
    std::function<void(PDF*)> call;
    double cx, cy, rx, ry;
    double fromDeg, toDeg;  // the ends as seen on the page
    bool topdown = false;
    // Converts the deviation measured in the stream's numbers to points: the scaled case draws a
    // circle of radius 4 under a scale of 20, so 0.00004 in the stream is 0.0008 on the page.
    double pageScale = 1;
  };
  const Case cases[] = {
      {"small circle", [](PDF* q) { PDF_circle(q, 100, 100, 1); }, 100, 100, 1, 1, 0, 360},
      {"circle", [](PDF* q) { PDF_circle(q, 100, 100, 90); }, 100, 100, 90, 90, 0, 360},
      {"huge circle", [](PDF* q) { PDF_circle(q, 0, 0, 3000); }, 0, 0, 3000, 3000, 0, 360},
      {"ellipse", [](PDF* q) { PDF_ellipse(q, 100, 100, 90, 20); }, 100, 100, 90, 20, 0, 360},
      {"arc 0 to 90", [](PDF* q) { PDF_arc(q, 50, 50, 120, 0, 90); }, 50, 50, 120, 120, 0, 90},
      {"arc 30 to 250", [](PDF* q) { PDF_arc(q, 100, 100, 80, 30, 250); }, 100, 100, 80, 80, 30, 250},
      {"arc 300 to 60 wraps", [](PDF* q) { PDF_arc(q, 100, 100, 80, 300, 60); }, 100, 100, 80, 80, 300, 420},
      {"arcn -90 to 90 runs clockwise", [](PDF* q) { PDF_arcn(q, 100, 100, 80, -90, 90); }, 100, 100, 80, 80, -90,
       -270},
      {"top-down arc", [](PDF* q) { PDF_arc(q, 100, 100, 80, 0, 90); }, 100, 100, 80, 80, 0, 90, true},
      {"scaled page",
       [](PDF* q) {
         PDF_scale(q, 20, 20);
         PDF_circle(q, 5, 5, 4);
       },
       5, 5, 4, 4, 0, 360, false, 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Every case rewrites arc.pdf and removes it at the end of its pass.
    std::string out = draw("arc.pdf", {[&] {
                             c.call(p);
                             PDF_stroke(p);
                           }},
                           200, c.topdown ? "topdown" : "");
    // Only m, l and c are read below, so any transformation operator is ignored and the numbers
    // stay in the user space the call drew in; pageScale makes up for that.
    std::vector<Op> ops = parseOps(pageContent(out, 0));
    // On a top-down page y runs down: the page's counter-clockwise is clockwise in these numbers.
    const double flip = c.topdown ? -1 : 1;
    // The expected point at a page angle; example: the top-down arc ends at 90 degrees, and at(90)
    // = (100, 100 - 80) = (100, 20) in the stream's numbers.
    auto at = [&](double deg) {
      double r = deg * std::numbers::pi / 180;
      return std::array<double, 2>{c.cx + c.rx * std::cos(r), c.cy + flip * c.ry * std::sin(r)};
    };
    // start is the first point moved or drawn to and current the end of the last segment read, so
    // after the loop they are the two ends of the whole path.
    std::array<double, 2> current{}, start{};
    double worst = 0;
    int curves = 0;
    bool started = false;
    for (const Op& op : ops) {
      if (op.name == "m" || op.name == "l") {
        current = {op.args[0], op.args[1]};
        if (!started) start = current;
        started = true;
      } else if (op.name == "c") {
        ++curves;
        // Each Bézier segment is sampled at 65 points in the cubic Bernstein form, from the
        // previous end point through the control points (args 0 to 3) to the end point (args 4 and
        // 5).
        for (int i = 0; i <= 64; ++i) {
          double t = i / 64.0, u = 1 - t;
          double x =
              u * u * u * current[0] + 3 * u * u * t * op.args[0] + 3 * u * t * t * op.args[2] + t * t * t * op.args[4];
          double y =
              u * u * u * current[1] + 3 * u * u * t * op.args[1] + 3 * u * t * t * op.args[3] + t * t * t * op.args[5];
          // Dividing by the radii maps the ellipse onto the unit circle, where a distance of 1
          // means on the curve; example: a point 90.0005 from the centre of the r = 90 circle
          // gives |1.0000056 - 1| x 90 = 0.0005.
          double dx = (x - c.cx) / c.rx, dy = (y - c.cy) / c.ry;
          // Distance from the ellipse along its normal, near enough for these checks.
          double off = std::fabs(std::sqrt(dx * dx + dy * dy) - 1) * std::min(c.rx, c.ry);
          worst = std::max(worst, off * c.pageScale);
        }
        // The segment's end is the start of the next one.
        current = {op.args[4], op.args[5]};
      }
    }
    EXPECT_GT(curves, 0);
    EXPECT_LT(worst, 0.001) << "points on the page";
    // The ends must match to 1e-5, a hundred times tighter than the curve tolerance.
    auto from = at(c.fromDeg), to = at(c.toDeg);
    EXPECT_NEAR(start[0], from[0], 1e-5);
    EXPECT_NEAR(start[1], from[1], 1e-5);
    EXPECT_NEAR(current[0], to[0], 1e-5);
    EXPECT_NEAR(current[1], to[1], 1e-5);
    // arc and arcn between the same angles share both ends, so only the route tells them apart:
    // with cx = 100 and rx = 80 some curve must end left of x = 21, near the leftmost point (20,
    // 100), which a counter-clockwise arc from -90 to 90 through the right never reaches.
    if (std::string(c.what).starts_with("arcn")) {  // through the left, not the right
      bool left = false;
      for (const Op& op : ops)
        if (op.name == "c" && op.args[4] < c.cx - c.rx + 1) left = true;
      EXPECT_TRUE(left);
    }
    fs::remove(out);
  }
}

TEST_F(Shapes, PaintingOperatorsFillStrokeClipAndTheEvenOddRule) {
  // Five drawings on one page: their painting operators are checked in order first, then their
  // pixels.
  std::string out = draw("paint.pdf", {[&] {
                           PDF_setcolor(p, "fill", "rgb", 1, 0, 0, 0);
                           PDF_circle(p, 50, 50, 30);  // filled disc
                           PDF_fill(p);
                           PDF_setcolor(p, "stroke", "rgb", 0, 0, 1, 0);
                           PDF_setlinewidth(p, 6);
                           PDF_moveto(p, 110, 20);  // filled and stroked square
                           PDF_lineto(p, 180, 20);
                           PDF_lineto(p, 180, 80);
                           PDF_lineto(p, 110, 80);
                           PDF_closepath(p);
                           PDF_fill_stroke(p);
                           PDF_moveto(p, 20, 110);  // a triangle closed by closepath_stroke
                           PDF_lineto(p, 80, 110);
                           PDF_lineto(p, 20, 180);
                           PDF_closepath_stroke(p);
                           // The save and restore around the clip keep it from reaching the ring
                           // drawn after it.
                           PDF_save(p);  // a clipped fill
                           PDF_circle(p, 150, 150, 30);
                           PDF_clip(p);
                           PDF_moveto(p, 100, 100);
                           PDF_lineto(p, 200, 100);
                           PDF_lineto(p, 200, 200);
                           PDF_lineto(p, 100, 200);
                           PDF_fill(p);
                           PDF_restore(p);
                           // The two circles share a centre; under the even-odd rule the inner
                           // disc is enclosed twice and stays unfilled.
                           PDF_set_graphics_option(p, "fillrule=evenodd");  // a ring
                           PDF_circle(p, 100, 100, 12);
                           PDF_circle(p, 100, 100, 6);
                           PDF_fill(p);
                         }});
  // Only painting and clipping operators are collected, so the list reads f for the disc, B for
  // the square, s for the triangle, W and f for the clipped fill and f* for the ring.
  std::vector<std::string> names;
  for (const Op& op : parseOps(pageContent(out, 0)))
    if (op.name == "f" || op.name == "B" || op.name == "s" || op.name == "W" || op.name == "f*")
      names.push_back(op.name);
  EXPECT_EQ(names, (std::vector<std::string>{"f", "B", "s", "W", "f", "f*"}));
  Image image = render(out);
  // A width of 200 for the 200 point page means one pixel per point, so page coordinates serve as
  // pixel positions.
  ASSERT_EQ(image.width, 200);
  // Probes by their geometry: (50, 85) is 35 from the disc's centre, beyond its radius 30; (100,
  // 109) is 9 from the ring's centre, between radii 6 and 12; (145, 80) sits on the square's top
  // edge under a 6 point stroke; (110, 190) is inside the square but about 57 from the clip
  // circle's centre.
  EXPECT_EQ(image.at(50, 30), 'r');    // disc
  EXPECT_EQ(image.at(50, 85), 'w');    // outside it
  EXPECT_EQ(image.at(100, 100), 'w');  // the hole of the even-odd ring
  EXPECT_EQ(image.at(100, 109), 'r');  // the ring
  EXPECT_EQ(image.at(145, 50), 'r');   // square inside
  EXPECT_EQ(image.at(145, 80), 'b');   // its stroked edge
  EXPECT_EQ(image.at(50, 145), 'b');   // the closing edge of the triangle
  EXPECT_EQ(image.at(150, 150), 'r');  // inside the clip
  EXPECT_EQ(image.at(110, 190), 'w');  // the filled square outside the clip circle
}

TEST_F(Shapes, WhatTheLibraryRefusesIsRefusedWithAClearError) {
  ASSERT_EQ(PDF_begin_document(p, "", 0, ""), 1);
  int gray = PDF_makespotcolor(p, "Grey ink", 0);  // the default fill colour, gray 0, as alternate
  struct Case {
    const char* what;
    std::function<void()> call;
    const char* message;
  };
  // The cases run in order on one page, and state carries over: the restore case leaves a path
  // open, which the colour and end-page cases depend on, and the negative radius case strokes that
  // path first so PDF_circle is reached outside path scope. The tint case uses the spot made
  // above, so only the tint is wrong.
  std::vector<Case> cases = {
      {"fill without a path", [&] { PDF_fill(p); }, "PDF_fill: no path to fill"},
      {"stroke without a path", [&] { PDF_stroke(p); }, "PDF_stroke: no path to stroke"},
      {"fill_stroke without a path", [&] { PDF_fill_stroke(p); }, "PDF_fill_stroke: no path to fill and stroke"},
      {"closepath_stroke without a path", [&] { PDF_closepath_stroke(p); }, "PDF_closepath_stroke: no path to stroke"},
      {"clip without a path", [&] { PDF_clip(p); }, "PDF_clip: no path to clip to"},
      {"restore without save", [&] { PDF_restore(p); }, "PDF_restore: restore without a matching save"},
      {"restore with an open path",
       [&] {
         PDF_save(p);
         PDF_moveto(p, 1, 1);
         PDF_restore(p);
       },
       "PDF_restore must not be called in 'path' scope (a path is open: paint or clip it first)"},
      {"colour inside a path", [&] { PDF_setcolor(p, "fill", "gray", 0, 0, 0, 0); },
       "PDF_setcolor must not be called in 'path' scope"},
      {"the page ends inside a path", [&] { PDF_end_page_ext(p, ""); },
       "PDF_end_page_ext must not be called in 'path' scope"},
      {"negative radius",
       [&] {
         PDF_stroke(p);
         PDF_circle(p, 1, 1, -2);
       },
       "PDF_circle: radius -2 is negative"},
      {"line cap 3", [&] { PDF_set_graphics_option(p, "linecap=3"); },
       "PDF_set_graphics_option: Option 'linecap' has bad keyword '3'"},
      {"miter limit below 1", [&] { PDF_set_graphics_option(p, "miterlimit=0.5"); },
       "PDF_set_graphics_option: option 'miterlimit' must be at least 1"},
      {"dashes all zero", [&] { PDF_set_graphics_option(p, "dasharray={0 0}"); },
       "PDF_set_graphics_option: option 'dasharray' must not be all zeros"},
      {"one dash", [&] { PDF_set_graphics_option(p, "dasharray={3}"); },
       "PDF_set_graphics_option: option 'dasharray' needs 2 to 12 values, not 1 in '3'"},
      {"unknown colour name", [&] { PDF_set_graphics_option(p, "fillcolor=pinkish"); },
       "PDF_set_graphics_option: colour 'pinkish': 'pinkish' is no colour name"},
      {"empty spot name", [&] { PDF_makespotcolor(p, "", 0); }, "PDF_makespotcolor: the spot colour name is empty"},
      {"unknown spot handle", [&] { PDF_setcolor(p, "fill", "spot", 7, 1, 0, 0); },
       "PDF_setcolor: no spot colour with handle 7"},
      {"tint above 1", [&] { PDF_setcolor(p, "fill", "spot", gray, 1.5, 0, 0); },
       "PDF_setcolor: tint 1.5 is outside 0..1"},
      {"curve without control points", [&] { PDF_add_path_point(p, -1, 1, 1, "curve", ""); },
       "PDF_add_path_point: point type 'curve' needs one or two control points before it"},
      {"unknown point type", [&] { PDF_add_path_point(p, -1, 1, 1, "spiral", ""); },
       "PDF_add_path_point: unknown point type 'spiral'"},
      {"appearance on a line point", [&] { PDF_add_path_point(p, -1, 1, 1, "line", "linewidth=2"); },
       "PDF_add_path_point: option 'linewidth' is allowed only with the point types move, circle, ellipse, rect, "
       "addpath and pathref"},
      {"draw a path that is not there", [&] { PDF_draw_path(p, 42, 0, 0, "stroke"); },
       "PDF_draw_path: no path with handle 42"},
      {"bad svg path", [&] { PDF_add_path_point(p, -1, 0, 0, "addpath", "svgpath={M 1 2 L 3}"); },
       "PDF_add_path_point: svgpath: a number is missing"},
  };
  PDF_begin_page_ext(p, 100, 100, "");
  for (auto& c : cases) {
    c.call();
    EXPECT_NE(PDF_get_errnum(p), 0) << c.what;
    // rfind(message, 0) == 0 holds when the current message begins with the expected text, so
    // detail after it does not matter.
    EXPECT_EQ(std::string(PDF_get_errmsg(p)).rfind(c.message, 0), 0u) << c.what << ": " << PDF_get_errmsg(p);
  }
}

TEST_F(Shapes, LineSettingsAndDashesReachTheContentStream) {
  // The second option list overrides linecap and dasharray, so the first values and their
  // replacements must both appear: 1 J then 2 J, [3 2] 1 d then [] 0 d.
  std::string out = draw("lines.pdf", {[&] {
                           PDF_set_graphics_option(
                               p,
                               "linecap=round linejoin=bevel miterlimit=5 dasharray={3 2} dashphase=1 linewidth=2 "
                               "strokecolor={cmyk 0 1 0 0} fillcolor=#FF8000");
                           PDF_set_graphics_option(p, "linecap=2 dasharray=none");
                           PDF_moveto(p, 10, 10);
                           PDF_lineto(p, 190, 10);
                           PDF_stroke(p);
                         }});
  // Searched as raw text with the trailing newline, so each operator must stand on its own line
  // with exactly these operand spellings; #FF8000 is expected as 1 0.501961 0, since 0x80 = 128
  // and 128 / 255 ≈ 0.501961.
  std::string content = pageContent(out, 0);
  for (const char* expected :
       {"1 J\n", "2 j\n", "5 M\n", "[3 2] 1 d\n", "2 w\n", "0 1 0 0 K\n", "1 0.501961 0 rg\n", "2 J\n", "[] 0 d\n"})
    EXPECT_NE(content.find(expected), std::string::npos) << expected << " in\n" << content;
}

// Every stroke token makes a state of its own; equal ones share one object, so pages drawn alike
// still share their content stream.
TEST_F(Shapes, EqualGraphicsStatesShareOneObject) {
  // first and second are distinct handles with equal settings; other differs in its opacity.
  std::string out = draw("gstates.pdf", {[&] {
                           int first = PDF_create_gstate(p, "opacitystroke=0.5");
                           int second = PDF_create_gstate(p, "opacitystroke=0.5");
                           int other = PDF_create_gstate(p, "opacitystroke=0.25");
                           EXPECT_NE(first, second);
                           PDF_set_gstate(p, first);
                           PDF_set_gstate(p, second);
                           PDF_set_gstate(p, other);
                         }});
  std::vector<std::string> names;
  std::istringstream content(pageContent(out, 0));
  // Each gs is paired with the word before it, its resource name.
  for (std::string word, previous; content >> word; previous = word)
    if (word == "gs") names.push_back(previous);
  // Both equal handles come out as one resource name; the third state keeps its own.
  EXPECT_EQ(names, (std::vector<std::string>{"/GS0", "/GS0", "/GS2"}));
}

TEST_F(Shapes, SpotColoursAreSeparationsOfTheFillColourWithTints) {
  const std::string out = dir + "/spot.pdf";
  ASSERT_EQ(PDF_begin_document(p, out.c_str(), 0, ""), 1);
  PDF_setcolor(p, "fill", "cmyk", 0, 1, 0, 0);  // in document scope: the alternate of what follows
  int magenta = PDF_makespotcolor(p, "KJ Rood", 0);
  EXPECT_EQ(PDF_makespotcolor(p, "KJ Rood", 0), magenta) << "the first definition holds";
  ok("document scope");
  PDF_begin_page_ext(p, 100, 100, "");
  // The current fill colour, red in RGB, becomes the alternate of Web Red.
  PDF_setcolor(p, "fill", "rgb", 1, 0, 0, 0);
  int red = PDF_makespotcolor(p, "Web Red", 0);
  PDF_setcolor(p, "fill", "spot", red, 1, 0, 0);
  PDF_moveto(p, 0, 0);
  PDF_lineto(p, 50, 0);
  PDF_lineto(p, 50, 100);
  PDF_lineto(p, 0, 100);
  PDF_fill(p);
  // fillstroke sets the same spot and tint for both, which shows as the cs/scn and CS/SCN lines
  // one after the other.
  PDF_setcolor(p, "fillstroke", "spot", red, 0.5, 0, 0);
  PDF_moveto(p, 50, 0);
  PDF_lineto(p, 100, 0);
  PDF_lineto(p, 100, 50);
  PDF_lineto(p, 50, 50);
  PDF_fill(p);
  // Spot colours can also be set in option lists, by handle or by name; New Ink is not yet defined
  // and brings its own RGB alternate.
  PDF_set_graphics_option(p, ("fillcolor={spot " + std::to_string(magenta) + " 1}").c_str());
  PDF_set_graphics_option(p, "strokecolor={spotname {KJ Rood} 0.25}");
  PDF_set_graphics_option(p, "fillcolor={spotname {New Ink} 1 {rgb 0 0 1}}");
  ok("page");
  PDF_end_page_ext(p, "");
  PDF_end_document(p, "");
  ok("end");
  EXPECT_EQ(qpdfCheck(out), "");
  std::string content = pageContent(out, 0);
  // In the stream Web Red is /CS1 and KJ Rood /CS0; the 0.25 stroke comes from the spotname
  // option.
  EXPECT_NE(content.find("/CS1 cs 1 scn"), std::string::npos) << content;
  EXPECT_NE(content.find("/CS1 cs 0.5 scn\n/CS1 CS 0.5 SCN"), std::string::npos) << content;
  EXPECT_NE(content.find("/CS0 CS 0.25 SCN"), std::string::npos) << content;
  // The whole file is dumped as qpdf JSON and searched with blanks removed, which also turns the
  // colourant name KJ Rood into /KJRood.
  auto json = run("qpdf --json=2 --json-key=qpdf " + quote(out)).output;
  auto squeezed = [](std::string text) {
    text.erase(std::remove_if(text.begin(), text.end(), [](char c) { return c == ' ' || c == '\n'; }), text.end());
    return text;
  };
  std::string objects = squeezed(json);
  // Tint 0 is no ink, tint 1 the alternate colour (the JSON is read with its blanks removed).
  EXPECT_NE(objects.find(R"(["/Separation","/KJRood","/DeviceCMYK",{"/C0":[0,0,0,0],"/C1":[0,1,0,0])"),
            std::string::npos)
      << objects;
  EXPECT_NE(objects.find(R"(["/Separation","/WebRed","/DeviceRGB",{"/C0":[1,1,1],"/C1":[1,0,0])"), std::string::npos);
  EXPECT_NE(objects.find(R"(["/Separation","/NewInk","/DeviceRGB",{"/C0":[1,1,1],"/C1":[0,0,1])"), std::string::npos);
  Image image = render(out);
  EXPECT_EQ(image.at(25, 50), 'r');
  auto half = pixel(image, 75, 25);  // half the ink: pink
  // The 0.5 tint lies halfway between C0 white and C1 red, (255, 127.5, 127.5), so each channel
  // may be off by 3.
  EXPECT_NEAR(half[0], 255, 3);
  EXPECT_NEAR(half[1], 128, 3);
  EXPECT_NEAR(half[2], 128, 3);
}

TEST_F(Shapes, PathObjectsOfEveryPointTypeAreDrawnPlacedAndClipped) {
  // A triangle of SVG path data, filled where the reference point puts it.
  int triangle = PDF_add_path_point(p, -1, 0, 0, "addpath", "svgpath={M0 0 L100 0 L50 80 Z}");
  // Path objects exist before any document is begun; -1 asks for a new path, and the call returns
  // its handle.
  ok("addpath");
  // Every other type in one path: a rounded rect, a circle, an ellipse, and an open sub-path of
  // lines, a cubic curve, a circular arc and an elliptical arc.
  int mixed = PDF_add_path_point(p, -1, 40, 40, "rect", "width=60 height=40 round=8 fill=true strokecolor={rgb 0 0 1}");
  // The later points pass the handle the rect returned, so they all join one path.
  PDF_add_path_point(p, mixed, 150, 40, "circle", "radius=20");
  PDF_add_path_point(p, mixed, 150, 150, "ellipse", "radius={30 10} xrotate=45");
  PDF_add_path_point(p, mixed, 10, 100, "move", "");
  // relative=true takes 40 0 from the current point (10, 100), ending the line at (50, 100).
  PDF_add_path_point(p, mixed, 40, 0, "line", "relative=true");
  // Two control points before curve make a cubic segment; the single control point before circular
  // gives an arc through it.
  PDF_add_path_point(p, mixed, 60, 130, "control", "");
  PDF_add_path_point(p, mixed, 80, 130, "control", "");
  PDF_add_path_point(p, mixed, 90, 100, "curve", "");
  PDF_add_path_point(p, mixed, 105, 115, "control", "");
  PDF_add_path_point(p, mixed, 120, 100, "circular", "");
  PDF_add_path_point(p, mixed, 150, 100, "elliptical", "radius=15 clockwise");
  // A path that draws the triangle by reference to its handle.
  int reference = PDF_add_path_point(p, -1, 0, 0, "pathref", ("path=" + std::to_string(triangle)).c_str());
  ok("points");
  // Pages in order: the placed triangle, the mixed path, the fitted triangle, the lasting clip and
  // the referencing path; pageContent counts them from 0, render from 1.
  std::string out = draw("paths.pdf", {
                                          [&] { PDF_draw_path(p, triangle, 50, 60, "fill fillcolor={rgb 1 0 0}"); },
                                          [&] { PDF_draw_path(p, mixed, 0, 0, "stroke linewidth=2"); },
                                          [&] {  // fitted into a 40 x 40 box centred at (80, 80)
                                            PDF_draw_path(p, triangle, 80, 80,
                                                          "boxsize={40 40} position=center fill fillcolor={rgb 0 0 1}");
                                          },
                                          [&] {  // a clip that stays after the call
                                            int ellipse =
                                                PDF_add_path_point(p, -1, 100, 100, "ellipse", "radius={60 30}");
                                            PDF_draw_path(p, ellipse, 0, 0, "clip close");
                                            PDF_setcolor(p, "fill", "rgb", 1, 0, 0, 0);
                                            PDF_moveto(p, 0, 0);
                                            PDF_lineto(p, 200, 0);
                                            PDF_lineto(p, 200, 200);
                                            PDF_lineto(p, 0, 200);
                                            PDF_fill(p);
                                            PDF_delete_path(p, ellipse);
                                          },
                                          [&] { PDF_draw_path(p, reference, 0, 0, "fill fillcolor={rgb 0 0 1}"); },
                                      });
  Image triangleImage = render(out, 1);
  // Placed at (50, 60), the triangle's corners are (50, 60), (150, 60) and (100, 140): (100, 80)
  // is inside, while (55, 130) is left of the slanting edge, which is at x 93.75 for that height.
  EXPECT_EQ(triangleImage.at(100, 80), 'r');
  EXPECT_EQ(triangleImage.at(55, 130), 'w');
  std::vector<Op> placed = parseOps(pageContent(out, 0));
  auto move = std::find_if(placed.begin(), placed.end(), [](const Op& op) { return op.name == "m"; });
  ASSERT_NE(move, placed.end());
  EXPECT_EQ(move->args, (std::vector<double>{50, 60})) << "the origin at the reference point";

  // The mixed path: the rounded rect's lower edge begins after the corner radius; the
  // circular arc passes its control point; the filled rect keeps its own stroke colour.
  std::string mixedContent = pageContent(out, 1);
  // The rect's reference point is its centre: 60 x 40 about (40, 40) spans x 10 to 70 and y 20 to
  // 60, and with round=8 its straight lower edge runs from 18 to 62.
  EXPECT_NE(mixedContent.find("18 20 m\n62 20 l\n"), std::string::npos) << mixedContent;
  EXPECT_NE(mixedContent.find("0 0 1 RG\n"), std::string::npos);
  EXPECT_NE(mixedContent.find("B\n"), std::string::npos) << "the rect is filled and stroked";
  Image mixedImage = render(out, 2);
  // (105, 115) is the arc's control point; (170, 40) is the rightmost point of the circle of
  // radius 20 about (150, 40).
  EXPECT_NE(mixedImage.at(105, 115), 'w') << "circular arc through its control point";
  EXPECT_NE(mixedImage.at(170, 40), 'w') << "circle";

  // The lowest and highest of all m and l operands, x and y together, must be 80 and 120: the
  // fitted triangle lies in the box from (80, 80) to (120, 120) and touches its sides.
  double low = 1e9, high = -1e9;
  for (const Op& op : parseOps(pageContent(out, 2)))
    if (op.name == "m" || op.name == "l")
      for (double v : op.args) low = std::min(low, v), high = std::max(high, v);
  EXPECT_NEAR(low, 80, 1e-6);
  EXPECT_NEAR(high, 120, 1e-6);

  Image clipped = render(out, 4);
  // The red fill drawn after the call covers the page, yet only the inside of the 60 x 30 ellipse
  // about (100, 100) is red: (150, 100) is inside, (100, 140) lies 40 above, past the radius 30,
  // so the clip outlives PDF_draw_path.
  EXPECT_EQ(clipped.at(100, 100), 'r');
  EXPECT_EQ(clipped.at(150, 100), 'r');
  EXPECT_EQ(clipped.at(100, 140), 'w');
  EXPECT_EQ(clipped.at(20, 20), 'w');
  // The referenced triangle is drawn at (0, 0), so (50, 20) lies inside it.
  EXPECT_EQ(render(out, 5).at(50, 20), 'b') << "the referenced triangle";

  // Handles outlive the document; a deleted one is gone, and so is what refers to it.
  ASSERT_EQ(PDF_begin_document(p, "", 0, ""), 1);
  PDF_begin_page_ext(p, 100, 100, "");
  // The same engine object begins a second document; the triangle made before the first one still
  // draws.
  PDF_draw_path(p, triangle, 0, 0, "stroke");
  ok("a path of the earlier document");
  PDF_delete_path(p, triangle);
  // Once deleted, the triangle's handle is unknown, and the path that refers to it fails as well.
  PDF_draw_path(p, triangle, 0, 0, "stroke");
  EXPECT_STREQ(PDF_get_errmsg(p), "PDF_draw_path: no path with handle 0");
  PDF_draw_path(p, reference, 0, 0, "stroke");
  EXPECT_STREQ(PDF_get_errmsg(p), "PDF_draw_path: path 0 refers to a path that is deleted or refers back to it");
}

}  // namespace
