// Path objects: add_path_point collects points of the reference's types, draw_path places the
// path (at a reference point or fitted into a box) and fills, strokes or clips it, delete_path
// ends it. Handles outlive the document.
#include "engine.hpp"
#include "placement.hpp"

#include <cmath>
#include <numbers>
#include <set>

namespace kj::pdfengine {

namespace {

constexpr double kPi = std::numbers::pi;

// These are all the accepted types, compared after addPathPoint has lowercased the type.
const std::set<std::string> kPointTypes = {"move",   "line",    "control", "curve",   "circular", "elliptical",
                                           "circle", "ellipse", "rect",    "addpath", "pathref"};
// The types that start a sub-path group and may carry appearance and per-subpath options.
const std::set<std::string> kGroupTypes = {"move", "circle", "ellipse", "rect", "addpath", "pathref"};
// When set on a group's starting point, these override draw_path's own close, fill and stroke for
// that group only.
const std::set<std::string> kSubpathOptions = {"close", "fill", "stroke"};

// Holds the appearance options plus placement (boxsize, fitmethod, position, orientate, scale,
// bboxexpand) and painting options. It is built once, on first use.
const OptionTable& drawPathTable() {
  static const OptionTable table = [] {
    OptionTable t = appearanceOptionTable();
    for (OptionSpec spec : std::initializer_list<OptionSpec>{
             {"boxsize", OptionType::FloatList, {}, 2, 2},
             {"fitmethod", OptionType::Keyword, {"nofit", "clip", "meet", "slice", "entire", "auto"}},
             {"position", OptionType::Position, {}, 1, 2},
             {"orientate", OptionType::Keyword, {"north", "east", "south", "west"}},
             {"scale", OptionType::FloatList, {}, 1, 2},
             {"bboxexpand", OptionType::Float},
             {"fill", OptionType::Boolean},
             {"stroke", OptionType::Boolean},
             {"close", OptionType::Boolean},
             {"clip", OptionType::Boolean},
         })
      t.push_back(spec);
    return t;
  }();
  return table;
}

// Is true when any appearance option is present; drawPath uses it to decide whether a group needs
// its own q ... Q.
bool hasAppearance(const Options& options) {
  for (const OptionSpec& spec : appearanceOptionTable())
    if (options.has(spec.name)) return true;
  return false;
}

// Returns an angle in (-pi, pi], measured from the positive x axis around the centre.
double angleBetween(Point center, Point p) { return std::atan2(p.y - center.y, p.x - center.x); }
double turn(double radians) {  // into [0, 2 pi)
  // For example, -pi/2 becomes 3pi/2, and a full turn of 2pi becomes 0.
  double r = std::fmod(radians, 2 * kPi);
  return r < 0 ? r + 2 * kPi : r;
}

}  // namespace

const OptionTable& PathBuilder::pointTable() {
  static const OptionTable table = [] {
    OptionTable t = appearanceOptionTable();
    for (OptionSpec spec : std::initializer_list<OptionSpec>{
             {"relative", OptionType::Boolean},
             {"polar", OptionType::Boolean},
             {"radians", OptionType::Boolean},
             {"clockwise", OptionType::Boolean},
             {"radius", OptionType::FloatList, {}, 1, 2},
             {"xrotate", OptionType::Float},
             {"largearc", OptionType::Boolean},
             {"width", OptionType::Float},
             {"height", OptionType::Float},
             {"round", OptionType::Float},
             {"close", OptionType::Boolean},
             {"fill", OptionType::Boolean},
             {"stroke", OptionType::Boolean},
             {"svgpath", OptionType::String},
             {"path", OptionType::Integer},
             {"name", OptionType::String},  // for info_path; p1, p2, ... when not given
         })
      t.push_back(spec);
    return t;
  }();
  return table;
}

// Never returns, since fail raises a BadArgument error prefixed with the API function's name.
void PathBuilder::refuse(const std::string& why) const { fail(ErrorCode::BadArgument, function_ + ": " + why); }

Point PathBuilder::place(const PathPoint& point) const {
  const Options& o = *point.options;
  Point p{point.x, point.y};
  // In polar form, x is the radius and y the angle, in degrees unless radians is set. For example,
  // (10, 90) gives about (0, 10).
  if (o.boolean("polar", false)) {
    double angle = o.boolean("radians", false) ? point.y : point.y * kPi / 180;
    p = {point.x * std::cos(angle), point.x * std::sin(angle)};
  }
  // Relative coordinates are applied after the polar conversion, so a relative polar point is
  // offset from the current point.
  if (o.boolean("relative", false)) p = {current_.x + p.x, current_.y + p.y};
  return p;
}

void PathBuilder::startGroup(const PathPoint* point) {
  // A null point gives a group with no appearance and unset close, fill and stroke, so draw_path's
  // own settings apply to it.
  PathGroup group;
  if (point) {
    group.appearance = point->options;
    for (const std::string& key : kSubpathOptions)
      if (point->options->has(key)) {
        bool value = point->options->boolean(key, false);
        (key == "close" ? group.close : key == "fill" ? group.fill : group.stroke) = value;
      }
  }
  groups_.push_back(std::move(group));
}

// Guarantees an open group and a start. A path whose first point is a line to (10, 20) therefore
// begins with a move to (0, 0).
Segments& PathBuilder::segments() {
  if (groups_.empty()) startGroup(nullptr);
  if (!started_) moveTo({0, 0});  // the first sub-path starts at the origin
  return groups_.back().segments;
}

void PathBuilder::moveTo(Point p) {
  if (groups_.empty()) startGroup(nullptr);
  groups_.back().segments.push_back({Segment::Kind::Move, {}, {}, p});
  // Both the current point and the sub-path start are set, because a close returns to start_.
  current_ = start_ = p;
  started_ = true;
}

// Validation of type, finiteness and group-only options comes first. Each branch then refuses
// before its first change to groups_ or controls_, so a refused point leaves the builder as it
// was.
void PathBuilder::add(const PathPoint& point, const Resolve& resolve) {
  const Options& o = *point.options;
  const std::string& type = point.type;
  if (!kPointTypes.count(type))
    refuse("unknown point type '" + type +
           "' (move, line, control, curve, circular, elliptical, circle, ellipse, rect, addpath, pathref)");
  if (!std::isfinite(point.x) || !std::isfinite(point.y)) refuse("point is not finite");
  if (!kGroupTypes.count(type)) {
    for (const OptionSpec& spec : appearanceOptionTable())
      if (o.has(spec.name))
        refuse("option '" + std::string(spec.name) +
               "' is allowed only with the point types move, circle, ellipse, rect, addpath and pathref");
    for (const std::string& key : kSubpathOptions)
      if (o.has(key))
        refuse("option '" + key +
               "' is allowed only with the point types move, circle, ellipse, rect, addpath and pathref");
  }
  // A single radius is used for both axes. For example, radius=5 gives {5, 5}, while "5 3" on a
  // circle is refused. The test !(v >= 0) refuses NaN as well as negatives.
  auto radii = [&](size_t wanted) {
    std::vector<double> r = o.numbers("radius");
    if (r.empty()) refuse("point type '" + type + "' needs the option 'radius'");
    if (r.size() == 1) r.push_back(r[0]);
    if (wanted == 1 && r[0] != r[1]) refuse("point type 'circle' takes one radius");
    for (double v : r)
      if (!(v >= 0)) refuse("radius " + num(v) + " is negative");
    return r;
  };
  const Point p = place(point);
  const bool clockwise = o.boolean("clockwise", false);
  // The sweep sign is +1 for counter-clockwise and -1 when clockwise is set.
  const double direction = clockwise ? -1 : 1;

  if (type == "move") {
    startGroup(&point);
    moveTo(p);
  } else if (type == "line") {
    segments().push_back({Segment::Kind::Line, {}, {}, p});
    current_ = p;
  } else if (type == "control") {
    // At most two control points wait for a curve; a third is refused.
    if (controls_.size() == 2) refuse("a third control point needs a curve or circular point before it");
    controls_.push_back(p);
  } else if (type == "curve") {
    if (controls_.empty()) refuse("point type 'curve' needs one or two control points before it");
    Segments& out = segments();
    // With one stored control point the first is the reflection of the last curve's second.
    Point c1 = controls_.size() == 2 ? controls_[0]
               : lastControl_        ? Point{2 * current_.x - lastControl_->x, 2 * current_.y - lastControl_->y}
                                     : current_;
    Point c2 = controls_.back();
    out.push_back({Segment::Kind::Curve, c1, c2, p});
    lastControl_ = c2;
    controls_.clear();
    current_ = p;
    // Returns early so that lastControl_, just set, escapes the reset at the end of add; a
    // following one-control curve can then reflect it.
    return;
  } else if (type == "circular") {
    // Exactly one control point must precede a circular point.
    if (controls_.size() != 1) refuse("point type 'circular' needs exactly one control point before it");
    Segments& out = segments();
    const Point a = current_, via = controls_[0];
    controls_.clear();
    if (p == a) {  // a whole circle through the control point, which lies opposite the current point
      Point center{(a.x + via.x) / 2, (a.y + via.y) / 2};
      double r = std::hypot(via.x - a.x, via.y - a.y) / 2;
      if (r > 0) appendArc(out, center, r, r, 0, angleBetween(center, a), 2 * kPi * direction, false, scale_);
      // The last arc segment is snapped to the exact start point, so rounding in the arc leaves no
      // gap.
      out.back().to = a;
    } else {
      // The circle through the three points; on one line it is the straight line.
      double d = 2 * (a.x * (via.y - p.y) + via.x * (p.y - a.y) + p.x * (a.y - via.y));
      if (std::fabs(d) < 1e-12) {
        out.push_back({Segment::Kind::Line, {}, {}, p});
      } else {
        double a2 = a.x * a.x + a.y * a.y, v2 = via.x * via.x + via.y * via.y, p2 = p.x * p.x + p.y * p.y;
        Point center{(a2 * (via.y - p.y) + v2 * (p.y - a.y) + p2 * (a.y - via.y)) / d,
                     (a2 * (p.x - via.x) + v2 * (a.x - p.x) + p2 * (via.x - a.x)) / d};
        double r = std::hypot(a.x - center.x, a.y - center.y);
        double start = angleBetween(center, a);
        double toEnd = turn(angleBetween(center, p) - start), toVia = turn(angleBetween(center, via) - start);
        // In that example the end lies pi from the start and the via point pi/2, so the sweep is
        // +pi, counter-clockwise. With via=(0,-1) the via point lies 3pi/2 away, so the sweep is
        // -pi.
        double sweep = toVia < toEnd ? toEnd : toEnd - 2 * kPi;  // the way that passes the control point
        appendArc(out, center, r, r, 0, start, sweep, false, scale_);
        // The endpoint is snapped to p, for the same reason as with the full circle.
        out.back().to = p;
      }
    }
    lastControl_.reset();
    current_ = p;
    return;
  } else if (type == "elliptical") {
    std::vector<double> r = radii(2);
    Segments& out = segments();
    // The arc sweeps counter-clockwise unless clockwise is set, and xrotate is passed through
    // unconverted.
    appendEndpointArc(out, current_, p, r[0], r[1], o.number("xrotate", 0), o.boolean("largearc", false), !clockwise,
                      scale_);
    current_ = p;
  } else if (type == "circle" || type == "ellipse") {
    // The shape starts its own group at the ellipse point at angle 0. For example, a circle at
    // (50, 50) with r 10 starts at (60, 50), closes there, and leaves the current point at the
    // centre (50, 50).
    std::vector<double> r = radii(type == "circle" ? 1 : 2);
    const double rotation = o.number("xrotate", 0) * kPi / 180;
    startGroup(&point);
    Point first = ellipsePoint(p, r[0], r[1], rotation, 0, false);
    moveTo(first);
    appendArc(groups_.back().segments, p, r[0], r[1], rotation, 0, 2 * kPi * direction, false, scale_);
    groups_.back().segments.back().to = first;
    groups_.back().segments.push_back({Segment::Kind::Close, {}, {}, first});
    moveTo(p);  // the automatic move after a closed shape
  } else if (type == "rect") {
    // The rectangle is centred on p, and negative sizes count as positive. The corner radius comes
    // from round, else from the first radius, else 0, capped at half the shorter side. For
    // example, 100 x 40 with round 30 gives r 20.
    if (!o.has("width") || !o.has("height")) refuse("point type 'rect' needs the options 'width' and 'height'");
    const double w = std::fabs(o.number("width", 0)), h = std::fabs(o.number("height", 0));
    double r = o.has("round") ? o.number("round", 0) : o.has("radius") ? o.numbers("radius")[0] : 0;
    if (!(r >= 0)) refuse("corner radius " + num(r) + " is negative");
    r = std::min({r, w / 2, h / 2});
    startGroup(&point);
    const double l = p.x - w / 2, b = p.y - h / 2, rt = p.x + w / 2, t = p.y + h / 2;
    Segments& out = groups_.back().segments;
    // Counter-clockwise from the lower edge; corners are quarter circles around these centres.
    const Point corners[4] = {{rt - r, b + r}, {rt - r, t - r}, {l + r, t - r}, {l + r, b + r}};
    moveTo({l + r, b});
    // In step i the corner starts at angle (i-1)*pi/2. Step 0 draws the lower edge to (rt-r, b),
    // then a quarter arc up to (rt, b+r).
    for (int i = 0; i < 4; ++i) {
      Point start = ellipsePoint(corners[i], r, r, 0, (i - 1) * kPi / 2, false);
      out.push_back({Segment::Kind::Line, {}, {}, start});
      if (r > 0) appendArc(out, corners[i], r, r, 0, (i - 1) * kPi / 2, kPi / 2, false, scale_);
    }
    out.push_back({Segment::Kind::Close, {}, {}, {l + r, b}});
    if (clockwise) {  // the same outline the other way round
      Segments reversed{{Segment::Kind::Move, {}, {}, {l + r, b}}};
      // Walks back from the segment before the close to index 1. Each step ends at the previous
      // segment's endpoint, and curves swap their controls. The size_t loop stops when i reaches
      // 0.
      for (size_t i = out.size() - 2; i >= 1; --i) {
        const Segment& s = out[i];
        Point before = out[i - 1].to;
        reversed.push_back(s.kind == Segment::Kind::Curve ? Segment{Segment::Kind::Curve, s.c2, s.c1, before}
                                                          : Segment{Segment::Kind::Line, {}, {}, before});
      }
      reversed.push_back({Segment::Kind::Close, {}, {}, {l + r, b}});
      out = std::move(reversed);
    }
    // As with circles, the current point becomes the rectangle's centre.
    moveTo(p);
  } else if (type == "addpath") {
    if (!o.has("svgpath")) refuse("point type 'addpath' needs the option 'svgpath'");
    // The SVG data is parsed at the builder's scale before anything changes, and every point is
    // offset by (x, y).
    Segments svg = parseSvgPath(o.string("svgpath", ""), scale_, function_);
    startGroup(&point);
    for (Segment s : svg) {  // (x, y) is the origin of the path data
      for (Point* q : {&s.c1, &s.c2, &s.to}) *q = {q->x + p.x, q->y + p.y};
      groups_.back().segments.push_back(s);
    }
    started_ = true;
    moveTo(p);
  } else if (type == "pathref") {
    if (!o.has("path")) refuse("point type 'pathref' needs the option 'path'");
    // The resolve callback is called before this builder changes anything, so a refused reference
    // leaves it as it was.
    std::vector<PathGroup> referenced = resolve(o.integer("path", -1), p);
    startGroup(&point);
    PathGroup& own = groups_.back();
    for (PathGroup& group : referenced) {
      // The referenced path keeps its own options; this point's apply where it has none.
      if (!group.appearance) group.appearance = own.appearance;
      if (!group.close) group.close = own.close;
      if (!group.fill) group.fill = own.fill;
      if (!group.stroke) group.stroke = own.stroke;
    }
    // The starting point's own group served only as the source of defaults. It is removed, and an
    // option-less group follows the referenced ones, so later points do not take this point's
    // appearance.
    groups_.pop_back();
    for (PathGroup& group : referenced) groups_.push_back(std::move(group));
    startGroup(nullptr);
    moveTo(p);
  }
  // Any point other than a control breaks the chain, so reflection applies only between
  // consecutive curves, with control points in between.
  if (type != "control") lastControl_.reset();
}

int Engine::addPathPoint(int path, double x, double y, const std::string& type, const std::string& optlist) {
  // Handle -1 creates a path; any other value must name a path that exists and is not deleted.
  if (path != -1 && (path < 0 || path >= static_cast<int>(paths_.size()) || !paths_[static_cast<size_t>(path)]))
    fail(ErrorCode::BadHandle, currentFunction + ": no path with handle " + std::to_string(path));
  // The options are held in a shared pointer, so groups built from this point later share one
  // parsed copy.
  PathPoint point{toLower(type), x, y,
                  std::make_shared<const Options>(Options::parse(optlist, PathBuilder::pointTable(), currentFunction))};
  // The checker runs at scale 1, because it only checks points; drawing rebuilds the groups at the
  // drawn scale.
  PathObject fresh{{}, PathBuilder(1, currentFunction)};
  PathObject& target = path == -1 ? fresh : *paths_[static_cast<size_t>(path)];
  // The checker refuses a bad point before it changes anything; a referenced path is taken as
  // it is now, its own references left out.
  target.checker.add(point, [&](int referenced, Point origin) {
    // A path may not refer to itself, and the named path must exist and not be deleted.
    if (referenced == path || referenced < 0 || referenced >= static_cast<int>(paths_.size()) ||
        !paths_[static_cast<size_t>(referenced)])
      fail(ErrorCode::BadHandle,
           currentFunction + ": option 'path' names no other path (" + std::to_string(referenced) + ")");
    PathBuilder inner(1, currentFunction);
    for (const PathPoint& q : paths_[static_cast<size_t>(referenced)]->points)
      inner.add(q, [](int, Point) { return std::vector<PathGroup>{}; });
    std::vector<PathGroup> groups = inner.take();
    for (PathGroup& g : groups)
      for (Segment& s : g.segments)
        for (Point* q : {&s.c1, &s.c2, &s.to}) *q = {q->x + origin.x, q->y + origin.y};
    return groups;
  });
  // The point is stored only after the checker has accepted it.
  target.points.push_back(std::move(point));
  if (path != -1) return path;
  // New paths always take the next slot, so the handle is the vector index and deleted handles are
  // never reused.
  paths_.push_back(std::move(fresh));
  return static_cast<int>(paths_.size() - 1);
}

void Engine::deletePath(int path) {
  if (path < 0 || path >= static_cast<int>(paths_.size()) || !paths_[static_cast<size_t>(path)])
    fail(ErrorCode::BadHandle, currentFunction + ": no path with handle " + std::to_string(path));
  // The slot stays as a null entry, so later handles keep their numbers and any use of this one
  // fails with BadHandle.
  paths_[static_cast<size_t>(path)].reset();
}

std::vector<PathGroup> Engine::pathGroups(int path, double scale) {
  // Pathref targets are resolved now, so that later changes to them show.
  std::set<int> visiting;
  // The visiting set holds only the current chain of references, so A -> B -> A fails while two
  // references to the same path are allowed.
  std::function<std::vector<PathGroup>(int)> build = [&](int handle) {
    if (visiting.count(handle) || handle < 0 || handle >= static_cast<int>(paths_.size()) ||
        !paths_[static_cast<size_t>(handle)])
      fail(ErrorCode::BadHandle, currentFunction + ": path " + std::to_string(handle) +
                                     " refers to a path that is deleted or refers back to it");
    visiting.insert(handle);
    // Each level is rebuilt at the drawing scale, so referenced arcs get curves for the size they
    // are drawn at.
    PathBuilder builder(scale, currentFunction);
    for (const PathPoint& point : paths_[static_cast<size_t>(handle)]->points)
      builder.add(point, [&](int target, Point origin) {
        std::vector<PathGroup> groups = build(target);
        for (PathGroup& g : groups)
          for (Segment& s : g.segments)
            for (Point* q : {&s.c1, &s.c2, &s.to}) *q = {q->x + origin.x, q->y + origin.y};
        return groups;
      });
    visiting.erase(handle);
    return builder.take();
  };
  return build(path);
}

// Flattened at scale 1, it serves for the bounding box and the path length.
Segments Engine::pathSegments(int path) {
  Segments all;
  for (const PathGroup& g : pathGroups(path, 1)) all.insert(all.end(), g.segments.begin(), g.segments.end());
  return all;
}

Engine::PathPlacement Engine::placePath(int path, double x, double y, const Options& options, bool topdown) {
  std::vector<double> scale = options.numbers("scale");
  // One scale value applies to both axes, and no value means 1, 1.
  if (scale.size() == 1) scale.push_back(scale[0]);
  if (scale.empty()) scale = {1, 1};
  PathPlacement placed;
  Rect box = segmentBounds(pathSegments(path));
  const double expand = options.number("bboxexpand", 0);
  // The expansion widens every side. For example, x from 0 to 10 with bboxexpand 2 becomes -2 to
  // 12.
  box = {box.llx - expand, box.lly - expand, box.urx + expand, box.ury + expand};
  placed.box = box;
  FitRequest& request = placed.request;
  request.objectWidth = box.urx - box.llx;
  request.objectHeight = box.ury - box.lly;
  request.x = x;
  request.y = y;
  request.scaleX = scale[0];
  request.scaleY = scale[1];
  request.topdown = topdown;
  if (options.has("boxsize")) {
    std::vector<double> size = options.numbers("boxsize");
    request.boxWidth = size[0];
    request.boxHeight = size[1];
    request.fitmethod = options.keyword("fitmethod", "meet");
    auto [px, py] = options.position("position", {0, 0});
    request.positionX = px;
    request.positionY = py;
    // The angle goes counter-clockwise, so west is 90 and east 270.
    static const std::map<std::string, int> turns = {{"north", 0}, {"west", 90}, {"south", 180}, {"east", 270}};
    request.orientate = turns.at(options.keyword("orientate", "north"));
    placed.fit = computeFit(request);
    // The fit keeps objects upright on the page; path coordinates on a top-down page already
    // point down, so they enter the object box mirrored.
    Matrix toBox = topdown ? Matrix{1, 0, 0, -1, -box.llx, box.ury} : Matrix::translate(-box.llx, -box.lly);
    placed.place = placed.fit.objectToUser * toBox;
  } else {
    // The path's origin at the reference point, scaled there.
    placed.place = Matrix::translate(x, y) * Matrix::scale(scale[0], scale[1]);
    // Without a box, the fit's corners, size and scale are derived here, so the info keywords
    // answer the same way as after a fit.
    const double corners[4][2] = {{box.llx, box.lly}, {box.urx, box.lly}, {box.urx, box.ury}, {box.llx, box.ury}};
    for (int i = 0; i < 4; ++i) {
      auto q = placed.place.apply(corners[i][0], corners[i][1]);
      placed.fit.corners[static_cast<size_t>(2 * i)] = q[0];
      placed.fit.corners[static_cast<size_t>(2 * i + 1)] = q[1];
    }
    placed.fit.width = request.objectWidth * std::fabs(scale[0]);
    placed.fit.height = request.objectHeight * std::fabs(scale[1]);
    placed.fit.fitScaleX = scale[0];
    placed.fit.fitScaleY = scale[1];
  }
  return placed;
}

namespace {
// Copies the named specs from the draw_path table in the listed order, then adds refpoint and
// name.
const OptionTable& infoPathTable() {
  static const OptionTable table = [] {
    OptionTable t;
    for (const char* name : {"boxsize", "fitmethod", "position", "orientate", "scale", "bboxexpand"})
      for (const OptionSpec& spec : drawPathTable())
        if (std::string(spec.name) == name) t.push_back(spec);
    t.push_back({"refpoint", OptionType::FloatList, {}, 2, 2});
    t.push_back({"name", OptionType::String});
    return t;
  }();
  return table;
}
}  // namespace

double Engine::infoPath(int path, const std::string& keyword, const std::string& optlist) {
  if (path < 0 || path >= static_cast<int>(paths_.size()) || !paths_[static_cast<size_t>(path)])
    fail(ErrorCode::BadHandle, currentFunction + ": no path with handle " + std::to_string(path));
  Options options = parseOptions(optlist, infoPathTable());
  const std::string key = toLower(keyword);
  const PathObject& object = *paths_[static_cast<size_t>(path)];
  // This counts the points as added, not the segments they produce.
  if (key == "numpoints") return static_cast<double>(object.points.size());
  if (key == "px" || key == "py" || key == "type") {
    // The point named with the option name: its name option, else p1, p2, ... in order.
    if (!options.has("name"))
      fail(ErrorCode::OptionWithoutValue, currentFunction + ": keyword '" + keyword + "' needs option 'name'");
    const std::string name = options.string("name", "");
    // The first match wins, and px and py return the coordinates as given, before polar or
    // relative resolution.
    for (size_t i = 0; i < object.points.size(); ++i) {
      const PathPoint& point = object.points[i];
      const std::string own = point.options->string("name", "p" + std::to_string(i + 1));
      if (own != name) continue;
      if (key == "px") return point.x;
      if (key == "py") return point.y;
      // Move 0, line 1, control 2, curve 3, arcs 4. Shapes count as what they are made of: a
      // rect is lines, circles and ellipses are arcs; added and referenced paths start a new
      // sub-path, as a move does.
      static const std::map<std::string, int> codes = {
          {"move", 0},   {"line", 1},    {"control", 2}, {"curve", 3},   {"circular", 4}, {"elliptical", 4},
          {"circle", 4}, {"ellipse", 4}, {"rect", 1},    {"addpath", 0}, {"pathref", 0}};
      return codes.at(point.type);
    }
    fail(ErrorCode::BadArgument,
         currentFunction + ": path " + std::to_string(path) + " has no point named '" + name + "'");
  }
  // A scale of 0 or a non-finite scale is refused before any placement is computed.
  for (double v : options.numbers("scale"))
    if (v == 0 || !std::isfinite(v))
      fail(ErrorCode::ValueOutOfRange, currentFunction + ": option 'scale' must not be 0");
  auto ref = options.numbers("refpoint");
  if (ref.empty()) ref = {0, 0};
  // The placement is made as on a bottom-up page, at refpoint or at the origin.
  const PathPlacement placed = placePath(path, ref[0], ref[1], options, false);
  // The width is in path coordinates and includes bboxexpand on both sides, so it is not scaled.
  if (key == "bboxwidth") return placed.box.urx - placed.box.llx;
  if (key == "bboxheight") return placed.box.ury - placed.box.lly;
  if (key == "pathlength") {
    // Curves measured along 64 chords each: far below a thousandth of a point off for the
    // curves of arcs, which are short.
    double length = 0;
    Point at, start;
    // Measured at scale 1, in path coordinates: a close adds the way back to the sub-path start,
    // and a move adds nothing.
    for (const Segment& s : pathSegments(path)) {
      switch (s.kind) {
        case Segment::Kind::Move:
          at = start = s.to;
          continue;
        case Segment::Kind::Line:
        case Segment::Kind::Close: {
          const Point to = s.kind == Segment::Kind::Close ? start : s.to;
          length += std::hypot(to.x - at.x, to.y - at.y);
          at = to;
          continue;
        }
        case Segment::Kind::Curve: {
          Point previous = at;
          for (int i = 1; i <= 64; ++i) {
            const double t = i / 64.0, u = 1 - t;
            // This is the cubic Bezier point at t, built from the segment's start, its two
            // controls and its end.
            const Point q = {u * u * u * at.x + 3 * u * u * t * s.c1.x + 3 * u * t * t * s.c2.x + t * t * t * s.to.x,
                             u * u * u * at.y + 3 * u * u * t * s.c1.y + 3 * u * t * t * s.c2.y + t * t * t * s.to.y};
            length += std::hypot(q.x - previous.x, q.y - previous.y);
            previous = q;
          }
          at = s.to;
          continue;
        }
      }
    }
    return length;
  }
  // Reports the four placed corners as a rectangle path.
  if (key == "boundingbox") return rectanglePath(placed.fit.corners);
  if (auto answer = fitKeyword(key, placed.request, placed.fit)) return *answer;
  fail(ErrorCode::UnknownOption, currentFunction + ": Unknown keyword '" + keyword + "'");
}

void Engine::drawPath(int path, double x, double y, const std::string& optlist) {
  requireScope({Scope::Page, Scope::Template, Scope::Pattern});
  if (path < 0 || path >= static_cast<int>(paths_.size()) || !paths_[static_cast<size_t>(path)])
    fail(ErrorCode::BadHandle, currentFunction + ": no path with handle " + std::to_string(path));
  if (!std::isfinite(x) || !std::isfinite(y))
    fail(ErrorCode::BadArgument, currentFunction + ": reference point is not finite");
  Options options = Options::parse(optlist, drawPathTable(), currentFunction);
  PageState& page = *doc_->page;

  for (double v : options.numbers("scale"))
    if (v == 0 || !std::isfinite(v))
      fail(ErrorCode::ValueOutOfRange, currentFunction + ": option 'scale' must not be 0");
  // Path coordinates to user coordinates.
  PathPlacement placed = placePath(path, x, y, options, page.topdown);
  const Matrix place = placed.place;
  const std::optional<Matrix> clipFrame = placed.fit.clipFrame;
  const double boxWidth = placed.request.boxWidth, boxHeight = placed.request.boxHeight;
  // A placement whose matrix cannot be inverted, such as one that flattens the path, is refused
  // before anything is written.
  if (!place.inverse()) fail(ErrorCode::BadArgument, currentFunction + ": the path would be drawn with no size");

  // The arcs are rebuilt for the largest scale of the current CTM combined with the placement, so
  // the number of curves matches the drawn size.
  std::vector<PathGroup> groups = pathGroups(path, largestScale(page.state.ctm * place));
  const bool fill = options.boolean("fill", false), stroke = options.boolean("stroke", false);
  const bool close = options.boolean("close", false);
  // Only the call's own fill and stroke disable clipping; a group's fill or stroke options do not.
  const bool clip = options.boolean("clip", false) && !fill && !stroke;  // painting takes priority
  auto pathText = [&](const PathGroup& group, bool closeAll) {
    Segments segments = group.segments;
    if (closeAll) {  // a close at the end of every open sub-path
      Segments closed;
      for (size_t i = 0; i < segments.size(); ++i) {
        closed.push_back(segments[i]);
        // A sub-path ends before a move or at the end of the list. For example, move line line
        // move line becomes move line line close move line close.
        bool last = i + 1 == segments.size() || segments[i + 1].kind == Segment::Kind::Move;
        if (last && segments[i].kind != Segment::Kind::Close && segments[i].kind != Segment::Kind::Move)
          closed.push_back({Segment::Kind::Close, {}, {}, {}});
      }
      segments = std::move(closed);
    }
    return segmentOperators(segments, place);
  };
  auto fitClip = [&]() -> std::string {
    if (!clipFrame) return "";
    Segments box{{Segment::Kind::Move, {}, {}, {0, 0}},
                 {Segment::Kind::Line, {}, {}, {boxWidth, 0}},
                 {Segment::Kind::Line, {}, {}, {boxWidth, boxHeight}},
                 {Segment::Kind::Line, {}, {}, {0, boxHeight}},
                 {Segment::Kind::Close, {}, {}, {0, 0}}};
    // The fit box is mapped through its frame. "W n" clips with the non-zero rule and ends the
    // path without painting it.
    return segmentOperators(box, *clipFrame) + "W n\n";
  };
  if (clip) {
    // The clip stays in force after the call: no save around it.
    std::string text = fitClip();
    for (const PathGroup& group : groups) text += pathText(group, true);
    // An unset clip rule follows the current fill rule.
    bool evenOdd = page.evenOddClip.value_or(page.evenOddFill);
    emit(text + (evenOdd ? "W* n\n" : "W n\n"));
    return;
  }
  // Painting changes nothing of the graphics state: everything it sets is inside q ... Q, and
  // the fill rule it may set is put back.
  bool anything = false;
  for (const PathGroup& group : groups)
    anything = anything || group.fill.value_or(fill) || group.stroke.value_or(stroke);
  // When no group fills or strokes, nothing is written at all.
  if (!anything) return;
  emit("q\n" + fitClip());
  // The engine's copy is pushed alongside the q, so applyAppearance's changes are undone at the
  // matching Q. The fit clip sits inside the same save.
  page.saved.push_back(page.state);
  const bool evenOddBefore = page.evenOddFill;
  applyAppearance(options);
  for (const PathGroup& group : groups) {
    const bool f = group.fill.value_or(fill), s = group.stroke.value_or(stroke);
    if (!f && !s) continue;
    const bool own = group.appearance && hasAppearance(*group.appearance);
    // The fill rule is kept apart from GraphicsState, so it is saved and restored by hand around
    // each group.
    const bool groupEvenOdd = page.evenOddFill;
    if (own) {
      emit("q\n");
      page.saved.push_back(page.state);
      applyAppearance(*group.appearance);
    }
    // Fill with stroke gives B, fill alone f, and stroke alone S; the starred forms are used under
    // the even-odd rule.
    const char* op = f && s ? (page.evenOddFill ? "B*" : "B") : f ? (page.evenOddFill ? "f*" : "f") : "S";
    emit(pathText(group, group.close.value_or(close)) + op + "\n");
    if (own) {
      page.evenOddFill = groupEvenOdd;
      page.state = page.saved.back();
      page.saved.pop_back();
      emit("Q\n");
    }
  }
  // This restores the fill rule and the state from before the outer q, matching the closing Q.
  page.evenOddFill = evenOddBefore;
  page.state = page.saved.back();
  page.saved.pop_back();
  emit("Q\n");
}

}  // namespace kj::pdfengine
