/*
 * Checks computeFit, which turns a FitRequest into a FitResult: the placed width and height, the
 * corner coordinates, and a clip frame when one applies. The request holds the object size, the
 * reference point, the box, the fit method, the position within the box, scale, orientate, rotate
 * and topdown. A table of cases compares sizes and two opposite corners, a second test checks
 * which methods clip, and a third checks Matrix::inverse.
 */
#include "kj/pdfengine/fit.hpp"

#include <gtest/gtest.h>

using namespace kj::pdfengine;

namespace {

// Expected results: x1/y1 are compared with corners[0..1] and x3/y3 with corners[4..5].
struct Case {
  const char* name;
  FitRequest request;
  double width, height;  // placed size
  double x1, y1;         // where the object's lower left corner lands
  double x3, y3;         // and its upper right corner
};

// Worked cases: meet scales 100x50 by min(200/100, 200/50) = 2 to 200x100. Position .5 then puts y
// at 20 + (200 − 100) · .5 = 70, and slice uses the larger factor, 4, giving 400x200. Rotate 90
// turns the corner at (+100, +50) from (10, 20) into (−50, +100), landing at (−40, 120).
TEST(Fit, PlacementTable) {
  // Object 100 x 50 into a 200 x 200 box at (10, 20) unless the case says otherwise.
  auto req = [](std::string method, double px = 0, double py = 0) {
    FitRequest r;
    r.objectWidth = 100;
    r.objectHeight = 50;
    r.x = 10;
    r.y = 20;
    r.boxWidth = 200;
    r.boxHeight = 200;
    r.fitmethod = method;
    r.positionX = px;
    r.positionY = py;
    return r;
  };
  // Works on a copy, so each case starts from the same base request.
  auto with = [](FitRequest r, auto change) {
    change(r);
    return r;
  };
  const Case cases[] = {
      {"nofit", req("nofit"), 100, 50, 10, 20, 110, 70},
      {"meet lower left", req("meet"), 200, 100, 10, 20, 210, 120},
      {"meet centred", req("meet", .5, .5), 200, 100, 10, 70, 210, 170},
      {"meet top right", req("meet", 1, 1), 200, 100, 10, 120, 210, 220},
      {"slice", req("slice"), 400, 200, 10, 20, 410, 220},
      {"entire", req("entire"), 200, 200, 10, 20, 210, 220},
      {"auto fits: no enlargement", req("auto"), 100, 50, 10, 20, 110, 70},
      {"auto too large: meet", with(req("auto"), [](auto& r) { r.boxWidth = 50; }), 50, 25, 10, 20, 60, 45},
      {"no fitbox ignores fitmethod", with(req("meet"), [](auto& r) { r.boxWidth = r.boxHeight = 0; }), 100, 50, 10, 20,
       110, 70},
      {"scale with nofit", with(req("nofit"), [](auto& r) { r.scaleX = r.scaleY = 2; }), 200, 100, 10, 20, 210, 120},
      {"scale ignored by meet", with(req("meet"), [](auto& r) { r.scaleX = r.scaleY = 3; }), 200, 100, 10, 20, 210,
       120},
      {"orientate west swaps sides", with(req("meet"), [](auto& r) { r.orientate = 90; }), 100, 200, 110, 20, 10, 220},
      {"orientate south", with(req("nofit"), [](auto& r) { r.orientate = 180; }), 100, 50, 110, 70, 10, 20},
      {"rotate 90 turns box and object", with(req("nofit"), [](auto& r) { r.rotate = 90; }), 100, 50, 10, 20, -40, 120},
      {"mirror with negative scale", with(req("nofit"), [](auto& r) { r.scaleX = -1; }), 100, 50, 110, 20, 10, 70},
      {"topdown grows upwards on the page", with(req("nofit"), [](auto& r) { r.topdown = true; }), 100, 50, 10, 20, 110,
       -30},
      {"reference line centres on it", with(req("meet", .5, .5), [](auto& r) { r.boxHeight = 0; }), 100, 50, 60, -5,
       160, 45},
  };
  for (const auto& c : cases) {
    FitResult fit = computeFit(c.request);
    EXPECT_NEAR(fit.width, c.width, 1e-9) << c.name;
    EXPECT_NEAR(fit.height, c.height, 1e-9) << c.name;
    EXPECT_NEAR(fit.corners[0], c.x1, 1e-9) << c.name;
    EXPECT_NEAR(fit.corners[1], c.y1, 1e-9) << c.name;
    EXPECT_NEAR(fit.corners[4], c.x3, 1e-9) << c.name;
    EXPECT_NEAR(fit.corners[5], c.y3, 1e-9) << c.name;
  }
}

TEST(Fit, ClipOnlyForClipAndSlice) {
  FitRequest r;
  r.objectWidth = 10;
  r.objectHeight = 10;
  r.boxWidth = 5;
  r.boxHeight = 5;
  // Only "clip" and "slice" produce a clip frame, even though this object is larger than its box
  // for every method.
  for (auto [method, clips] :
       {std::pair{"clip", true}, {"slice", true}, {"meet", false}, {"nofit", false}, {"entire", false}}) {
    r.fitmethod = method;
    EXPECT_EQ(computeFit(r).clipFrame.has_value(), clips) << method;
  }
}

TEST(Fit, MatrixInverse) {
  Matrix m = Matrix::translate(5, 7) * Matrix::rotate(30) * Matrix::scale(2, 3);
  // Multiplying the inverse back by m must give the identity within 1e-12.
  Matrix id = *m.inverse() * m;
  EXPECT_NEAR(id.a, 1, 1e-12);
  EXPECT_NEAR(id.d, 1, 1e-12);
  EXPECT_NEAR(id.e, 0, 1e-12);
  // A scale with a zero factor is singular and yields no inverse.
  EXPECT_FALSE(Matrix::scale(0, 1).inverse());
}

}  // namespace
