// Path construction and painting: lines, arcs, circles and ellipses (as Bézier curves) added to
// the page's open path, and the operators that paint or clip it.
#include "engine.hpp"

#include <cmath>
#include <numbers>

namespace kj::pdfengine {

namespace {

constexpr double kDegree = std::numbers::pi / 180;

void requireFinite(const std::string& function, std::initializer_list<double> values) {
  for (double v : values)
    if (!std::isfinite(v)) fail(ErrorCode::BadArgument, function + ": a coordinate or angle is not finite");
}

void requireRadius(const std::string& function, double r) {
  if (!(r >= 0)) fail(ErrorCode::ValueOutOfRange, function + ": radius " + num(r) + " is negative");
}

// The turn from alpha to beta in the arc's direction, at most one full turn: angles name
// directions, so further turns would only draw over the circle again.
double sweepDegrees(double alpha, double beta, bool clockwise) {
  double sweep = beta - alpha;
  if (std::fabs(sweep) > 360 || (clockwise ? sweep > 0 : sweep < 0)) {
    double rest = std::fmod(sweep, 360.0);
    if (rest == 0 && sweep != 0) return clockwise ? -360 : 360;
    if (clockwise && rest > 0) rest -= 360;
    if (!clockwise && rest < 0) rest += 360;
    sweep = rest;
  }
  return sweep;
}

}  // namespace

void Engine::appendToPath(const Segments& segments) {
  PageState& page = *doc_->page;
  emit(segmentOperators(segments, Matrix{}));
  for (const Segment& s : segments) {
    if (s.kind == Segment::Kind::Move) page.subpathStart = s.to;
    page.currentPoint = s.kind == Segment::Kind::Close ? page.subpathStart : s.to;
  }
  page.pathOpen = true;
}

void Engine::moveTo(double x, double y) {
  requireScope({Scope::Page, Scope::Template, Scope::Pattern, Scope::Path});
  requireFinite(currentFunction, {x, y});
  appendToPath({{Segment::Kind::Move, {}, {}, {x, y}}});
}

void Engine::lineTo(double x, double y) {
  requireScope({Scope::Page, Scope::Template, Scope::Pattern, Scope::Path});
  if (!doc_->page->pathOpen) fail(ErrorCode::NoCurrentPath, currentFunction + ": no current point (call moveto first)");
  requireFinite(currentFunction, {x, y});
  appendToPath({{Segment::Kind::Line, {}, {}, {x, y}}});
}

void Engine::arc(double x, double y, double r, double alpha, double beta, bool clockwise) {
  requireScope({Scope::Page, Scope::Template, Scope::Pattern, Scope::Path});
  requireFinite(currentFunction, {x, y, r, alpha, beta});
  requireRadius(currentFunction, r);
  const PageState& page = *doc_->page;
  const Point center{x, y};
  Segments segments;
  // A current point is joined to the arc's start by a straight line; else the arc starts the path.
  segments.push_back({page.pathOpen ? Segment::Kind::Line : Segment::Kind::Move,
                      {},
                      {},
                      ellipsePoint(center, r, r, 0, alpha * kDegree, page.topdown)});
  appendArc(segments, center, r, r, 0, alpha * kDegree, sweepDegrees(alpha, beta, clockwise) * kDegree, page.topdown,
            largestScale(page.state.ctm));
  appendToPath(segments);
}

void Engine::circle(double x, double y, double r) { ellipse(x, y, r, r); }

void Engine::ellipse(double x, double y, double rx, double ry) {
  requireScope({Scope::Page, Scope::Template, Scope::Pattern, Scope::Path});
  requireFinite(currentFunction, {x, y, rx, ry});
  requireRadius(currentFunction, rx);
  requireRadius(currentFunction, ry);
  const PageState& page = *doc_->page;
  // A complete counter-clockwise subpath from and back to (x + rx, y), which stays the current point.
  Segments segments{{Segment::Kind::Move, {}, {}, {x + rx, y}}};
  appendArc(segments, {x, y}, rx, ry, 0, 0, 2 * std::numbers::pi, page.topdown, largestScale(page.state.ctm));
  segments.back().to = {x + rx, y};
  segments.push_back({Segment::Kind::Close, {}, {}, {x + rx, y}});
  appendToPath(segments);
}

void Engine::closePath() {
  requireScope({Scope::Page, Scope::Template, Scope::Pattern, Scope::Path});
  if (!doc_->page->pathOpen) fail(ErrorCode::NoCurrentPath, currentFunction + ": no current point (call moveto first)");
  appendToPath({{Segment::Kind::Close, {}, {}, doc_->page->subpathStart}});
}

void Engine::paint(Paint how) {
  requireScope({Scope::Page, Scope::Template, Scope::Pattern, Scope::Path});
  PageState& page = *doc_->page;
  struct Operation {
    const char* verb;
    const char *op, *evenOddOp;
  };
  static const std::map<Paint, Operation> operations = {
      {Paint::Stroke, {"stroke", "S", "S"}},     {Paint::ClosePathStroke, {"stroke", "s", "s"}},
      {Paint::Fill, {"fill", "f", "f*"}},        {Paint::FillStroke, {"fill and stroke", "B", "B*"}},
      {Paint::Clip, {"clip to", "W n", "W* n"}},
  };
  const Operation& operation = operations.at(how);
  if (!page.pathOpen) fail(ErrorCode::NoCurrentPath, currentFunction + ": no path to " + operation.verb);
  const bool evenOdd = how == Paint::Clip ? page.evenOddClip.value_or(page.evenOddFill) : page.evenOddFill;
  emit(std::string(evenOdd ? operation.evenOddOp : operation.op) + "\n");
  page.pathOpen = false;
}

}  // namespace kj::pdfengine
