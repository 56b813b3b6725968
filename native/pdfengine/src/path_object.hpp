// Path objects of add_path_point: the points as given, turned into sub-path groups of segments
// when the path is drawn, so that arcs get as many curves as the drawing scale needs.
#pragma once

#include "geometry.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kj::pdfengine {

struct PathPoint {
  std::string type;  // lower case: move, line, control, curve, circular, elliptical, circle, ...
  double x = 0, y = 0;
  std::shared_ptr<const Options> options;
};

// Sub-paths that share the appearance options of the point that started them (move, circle,
// ellipse, rect, addpath, pathref).
struct PathGroup {
  std::shared_ptr<const Options> appearance;  // the starting point's options; null for the implicit first move
  std::optional<bool> close, fill, stroke;
  Segments segments;
};

// Runs the points one after the other. `add` checks a point completely before it changes
// anything, so a refused point leaves the builder as it was.
class PathBuilder {
 public:
  PathBuilder(double scale, std::string function) : scale_(scale), function_(std::move(function)) {}
  // `resolve` gives the groups of the path a pathref point names, moved to the given origin.
  using Resolve = std::function<std::vector<PathGroup>(int path, Point origin)>;
  void add(const PathPoint& point, const Resolve& resolve);
  std::vector<PathGroup> take() { return std::move(groups_); }

  static const OptionTable& pointTable();

 private:
  void startGroup(const PathPoint* point);
  Point place(const PathPoint& point) const;  // relative and polar coordinates resolved
  void moveTo(Point p);
  Segments& segments();
  [[noreturn]] void refuse(const std::string& why) const;

  double scale_;
  std::string function_;
  std::vector<PathGroup> groups_;
  std::vector<Point> controls_;
  std::optional<Point> lastControl_;  // second control point of the last curve
  Point current_, start_;
  bool started_ = false;
};

struct PathObject {
  std::vector<PathPoint> points;
  PathBuilder checker;  // runs the points as they are added, to refuse a bad one at once
};

// The appearance options (line settings, colours, fill rule, gstate) shared by
// set_graphics_option, add_path_point and draw_path (graphics.cpp).
const OptionTable& appearanceOptionTable();

}  // namespace kj::pdfengine
