// SVG path data and the bounding box of segment lists.
#include "geometry.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <tuple>

namespace kj::pdfengine {
namespace {

std::string operators(std::string_view svg) { return segmentOperators(parseSvgPath(svg, 1, "test"), Matrix{}); }

TEST(SvgPath, CommandsAbsoluteRelativeAndTheirShortForms) {
  struct Case {
    const char *data, *operators;
  } cases[] = {
      {"M10 20 L30 40 H50 V60 Z", "10 20 m\n30 40 l\n50 40 l\n50 60 l\nh\n"},
      {"m10 20 l5 5 h5 v-10 z", "10 20 m\n15 25 l\n20 25 l\n20 15 l\nh\n"},
      {"M0 0 10 0 10 10", "0 0 m\n10 0 l\n10 10 l\n"},  // pairs after a moveto are linetos
      {"m1 1 2 2", "1 1 m\n3 3 l\n"},                   // relative ones too
      {"M1.5.5-2e1,3", "1.5 0.5 m\n-20 3 l\n"},         // numbers run together
      {"M0 0C0 10 10 10 10 0S20 -10 20 0", "0 0 m\n0 10 10 10 10 0 c\n10 -10 20 -10 20 0 c\n"},
      {"M0 0Q15 30 30 0", "0 0 m\n10 20 20 20 30 0 c\n"},  // a quadratic curve as a cubic
      {"M0 0Q15 30 30 0T60 0", "0 0 m\n10 20 20 20 30 0 c\n40 -20 50 -20 60 0 c\n"},
      {"M0 0 Z L5 5", "0 0 m\nh\n5 5 l\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(operators(c.data), c.operators) << c.data;
}

TEST(SvgPath, ArcsReachTheirEndOnTheSideTheSweepFlagNames) {
  // Half circles of radius 50 from (0, 0) to (100, 0); the first has its flags run together.
  for (auto [data, low, high] :
       {std::tuple{"M0 0a50 50 0 00100 0", 0.0, 50.0}, std::tuple{"M0 0A50 50 0 0 1 100 0", -50.0, 0.0}}) {
    Segments arc = parseSvgPath(data, 1, "test");
    EXPECT_EQ(arc.back().to, (Point{100, 0})) << data;
    Rect box = segmentBounds(arc);
    EXPECT_NEAR(box.lly, low, 1e-9) << data;
    EXPECT_NEAR(box.ury, high, 1e-9) << data;
    for (const Segment& s : arc) EXPECT_NEAR(std::hypot(s.to.x - 50, s.to.y), 50, 1e-9) << data;
  }
  // Radii too small to reach the end point are enlarged: still a half circle.
  EXPECT_NEAR(segmentBounds(parseSvgPath("M0 0 A1 1 0 0 0 20 0", 1, "test")).ury, 10, 1e-9);
  // A zero radius is a straight line.
  EXPECT_EQ(operators("M0 0 A0 5 0 0 1 20 0"), "0 0 m\n20 0 l\n");
}

TEST(SvgPath, FaultsNameWhatIsWrongAndWhere) {
  struct Case {
    const char *data, *message;
  } cases[] = {
      {"L1 2", "test: svgpath: path data must begin with a moveto (M or m), not 'L' (at character 2)"},
      {"M1", "test: svgpath: a number is missing (at character 3)"},
      {"M1 2 X3 4", "test: svgpath: unknown command 'X' (at character 6)"},
      {"M0 0 A5 5 0 2 1 3 3", "test: svgpath: an arc flag (0 or 1) is missing (at character 13)"},
      {"M0 0 Z 5", "test: svgpath: unexpected '5' after closepath (at character 8)"},
      {"10 20", "test: svgpath: path data must begin with a moveto (M or m) (at character 1)"},
  };
  for (const Case& c : cases) {
    try {
      parseSvgPath(c.data, 1, "test");
      ADD_FAILURE() << c.data << " was accepted";
    } catch (const EngineError& e) {
      EXPECT_STREQ(e.what(), c.message) << c.data;
    }
  }
}

TEST(SegmentBounds, CurvesCountWithTheirExtremesNotTheirControlPoints) {
  Segments s = {{Segment::Kind::Move, {}, {}, {0, 0}}, {Segment::Kind::Curve, {0, 40}, {100, 40}, {100, 0}}};
  Rect box = segmentBounds(s);
  EXPECT_DOUBLE_EQ(box.llx, 0);
  EXPECT_DOUBLE_EQ(box.urx, 100);
  EXPECT_DOUBLE_EQ(box.lly, 0);
  EXPECT_DOUBLE_EQ(box.ury, 30);  // the top of the curve, not the control points' 40
}

}  // namespace
}  // namespace kj::pdfengine
