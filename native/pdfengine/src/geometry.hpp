// Path geometry: segment lists, circular and elliptical arcs as cubic Bézier curves, SVG path
// data, bounding boxes and the content stream text of a segment list.
#pragma once

#include "content.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace kj::pdfengine {

struct Point {
  double x = 0, y = 0;
  bool operator==(const Point&) const = default;
};

struct Segment {
  enum class Kind { Move, Line, Curve, Close };
  Kind kind = Kind::Move;
  Point c1, c2;  // control points of a curve
  Point to;      // end point (for Close: the start of the subpath it closes)
};
using Segments = std::vector<Segment>;

// How far, in default coordinates (points on the page), a curve may depart from the true arc.
inline constexpr double kArcTolerance = 0.001;

// The largest factor by which `m` stretches a length.
double largestScale(const Matrix& m);

// The point at angle `theta` (radians) of the ellipse around `center` with radii rx, ry whose x
// axis is turned by `rotation` radians. `mirrored` measures the angles clockwise instead, which
// keeps arcs counter-clockwise as seen on a top-down page.
Point ellipsePoint(Point center, double rx, double ry, double rotation, double theta, bool mirrored);

// Appends curves for the arc of that ellipse from angle `theta` through `sweep` radians (positive:
// increasing angles). The arc's start must be the current point. `scale` is the largest factor
// from these coordinates to default coordinates; there are enough curves for kArcTolerance.
void appendArc(Segments& out, Point center, double rx, double ry, double rotation, double theta, double sweep,
               bool mirrored, double scale);

// Appends the SVG elliptical arc from `from` to `to` (radii too small to reach are enlarged as
// SVG does; a zero radius gives a straight line).
void appendEndpointArc(Segments& out, Point from, Point to, double rx, double ry, double rotationDegrees, bool largeArc,
                       bool sweep, double scale);

// The segments of SVG path data (the d attribute: M L H V C S Q T A Z, absolute and relative).
// Errors name the fault and where it is; `function` names the caller.
Segments parseSvgPath(std::string_view data, double scale, const std::string& function);

// The smallest rectangle around the segments (exact for curves). Empty segments give {0 0 0 0}.
Rect segmentBounds(const Segments& segments);

// The content stream operators (m l c h) of the segments mapped through `m`.
std::string segmentOperators(const Segments& segments, const Matrix& m);

}  // namespace kj::pdfengine
