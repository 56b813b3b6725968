// The drawings of annotation appearances.
#include "annotation_shapes.hpp"

#include <cmath>
#include <map>
#include <numbers>

namespace kj::pdfengine {

namespace {

// A point as the "x y" operand pair of a path operator.
std::string pt(Point p) { return num(p.x) + " " + num(p.y); }

// `unit` is expected to have length 1, so that `distance` is measured in user space units.
Point along(Point p, Point unit, double distance) { return {p.x + unit.x * distance, p.y + unit.y * distance}; }

// `unit` turned by `degrees` counter-clockwise.
Point turned(Point unit, double degrees) {
  // Standard rotation by the angle in radians. Example: (1, 0) turned 90 gives (cos 90, sin 90),
  // which is about (0, 1).
  const double a = degrees * std::numbers::pi / 180, c = std::cos(a), s = std::sin(a);
  return {unit.x * c - unit.y * s, unit.x * s + unit.y * c};
}

}  // namespace

// The order here is the keyword list of the 'endingstyles' option table. lineEndingName must hold
// an entry for each of these keywords.
const std::vector<std::string>& lineEndingKeywords() {
  static const std::vector<std::string> words = {"none",        "square", "circle",     "diamond",      "openarrow",
                                                 "closedarrow", "butt",   "ropenarrow", "rclosedarrow", "slash"};
  return words;
}

std::string lineEndingName(const std::string& keyword) {
  static const std::map<std::string, std::string> names = {
      {"none", "/None"},       {"square", "/Square"},         {"circle", "/Circle"},
      {"diamond", "/Diamond"}, {"openarrow", "/OpenArrow"},   {"closedarrow", "/ClosedArrow"},
      {"butt", "/Butt"},       {"ropenarrow", "/ROpenArrow"}, {"rclosedarrow", "/RClosedArrow"},
      {"slash", "/Slash"}};
  // map::at throws std::out_of_range for a keyword that is not listed. Callers pass only keywords
  // that the option table has already checked.
  return names.at(keyword);
}

std::string colorOperator(const Color& color, bool fill) {
  const auto& v = color.values;
  // Gray reads one value and Rgb reads three. Every other space falls through to four values and
  // the CMYK operators, so `values` must hold at least four entries there.
  switch (color.space) {
    case Color::Space::Gray:
      return num(v[0]) + (fill ? " g " : " G ");
    case Color::Space::Rgb:
      return num(v[0]) + " " + num(v[1]) + " " + num(v[2]) + (fill ? " rg " : " RG ");
    default:
      return num(v[0]) + " " + num(v[1]) + " " + num(v[2]) + " " + num(v[3]) + (fill ? " k " : " K ");
  }
}

// A circle is the ellipse in its bounding square, from (x-r, y-r) to (x+r, y+r).
std::string circlePath(double x, double y, double r) { return ellipsePath({x - r, y - r, x + r, y + r}); }

std::string ellipsePath(const Rect& r) {
  // Four quarter arcs; 0.5523 is the control point distance of a cubic quarter circle.
  const double cx = (r.llx + r.urx) / 2, cy = (r.lly + r.ury) / 2, rx = (r.urx - r.llx) / 2, ry = (r.ury - r.lly) / 2;
  // The curves start at the rightmost point and run counter-clockwise through the top, left and
  // bottom, each arc with handles at 0.5523 of its radius. The path is closed with h and is not
  // painted.
  const double kx = 0.5523 * rx, ky = 0.5523 * ry;
  auto p = [](double x, double y) { return num(x) + " " + num(y) + " "; };
  return p(cx + rx, cy) + "m " + p(cx + rx, cy + ky) + p(cx + kx, cy + ry) + p(cx, cy + ry) + "c " +
         p(cx - kx, cy + ry) + p(cx - rx, cy + ky) + p(cx - rx, cy) + "c " + p(cx - rx, cy - ky) + p(cx - kx, cy - ry) +
         p(cx, cy - ry) + "c " + p(cx + kx, cy - ry) + p(cx + rx, cy - ky) + p(cx + rx, cy) + "c h ";
}

std::string lineEnding(const std::string& style, Point from, Point tip, double width,
                       const std::optional<Color>& interior) {
  // A zero-length line has no direction to orient the ending by, so it draws nothing, just like
  // "none".
  const double length = std::hypot(tip.x - from.x, tip.y - from.y);
  if (style == "none" || length == 0) return "";
  const Point out = {(tip.x - from.x) / length, (tip.y - from.y) / length};  // pointing away from the line
  // Example: a line of width 1 gets endings of size 6, and a line of width 2 gets endings of size
  // 9.
  const double size = 3 + 3 * width;                                         // the ending grows with the line
  // Closed shapes are filled with the interior colour (when there is one) and stroked.
  const std::string close = interior ? "h " + colorOperator(*interior, true) + "B\n" : "s\n";
  if (style == "openarrow" || style == "closedarrow" || style == "ropenarrow" || style == "rclosedarrow") {
    // The point is at the tip; the wings lead back along the line (reversed: on beyond the tip).
    const bool reversed = style[0] == 'r';
    // For an ordinary arrow the wings point back along the line, away from `out`. Example: tip
    // (10, 0) coming from (0, 0) with size 6 gives wings 6 long at ±30° from (-1, 0). The r-styles
    // point the wings along `out` instead.
    const Point apex = tip, wings = reversed ? out : Point{-out.x, -out.y};
    const Point wing1 = along(apex, turned(wings, 30), size), wing2 = along(apex, turned(wings, -30), size);
    std::string path = pt(wing1) + " m " + pt(apex) + " l " + pt(wing2) + " l ";
    return style.find("closed") != std::string::npos ? path + close : path + "S\n";
  }
  if (style == "square" || style == "diamond") {
    // The square's corners lie on the diagonals, at half its diagonal (size/2·√2), which gives a
    // square of side `size` whose edges run parallel to the line. The diamond's corners lie on the
    // line and across it, at size/2.
    const Point a = style == "square" ? turned(out, 45) : out;
    std::string path;
    for (int i = 0; i < 4; ++i)
      path += pt(along(tip, turned(a, 90 * i), size / 2 * (style == "square" ? std::sqrt(2.0) : 1))) +
              (i == 0 ? " m " : " l ");
    return path + close;
  }
  // The circle's diameter is `size`.
  if (style == "circle") return circlePath(tip.x, tip.y, size / 2) + close;
  // Butt draws a bar at right angles to the line. The only style left is slash, drawn as a bar at
  // 60°. Both are open strokes centred on the tip.
  const Point across = turned(out, style == "butt" ? 90 : 60);
  return pt(along(tip, across, size / 2)) + " m " + pt(along(tip, across, -size / 2)) + " l S\n";
}

std::string squigglePath(Point a, Point b, double amplitude) {
  const double length = std::hypot(b.x - a.x, b.y - a.y);
  // A zero-length edge has no direction, so it returns an empty path and the caller draws nothing.
  if (length == 0) return "";
  const Point unit = {(b.x - a.x) / length, (b.y - a.y) / length}, up = {-unit.y, unit.x};
  // The step is never below 0.5, which bounds the number of points on a long edge with a tiny
  // amplitude.
  const double step = std::max(amplitude, 0.5);
  std::string path = pt(a) + " m ";
  int i = 1;
  // Odd-numbered points are lifted by the amplitude and even ones lie on the edge. The last point
  // is clamped to `length`, so the line ends at b. Example: length 10, amplitude 2 gives points at
  // 2, 4, 6, 8 and 10, with 2, 6 and 10 lifted.
  for (double s = step; s < length + step / 2; s += step, ++i) {
    const double at = std::min(s, length), lift = i % 2 ? amplitude : 0;
    path += pt({a.x + unit.x * at + up.x * lift, a.y + unit.y * at + up.y * lift}) + " l ";
  }
  return path + "S\n";
}

const std::string& attachmentGlyph(const std::string& icon) {
  static const std::map<std::string, std::string> glyphs = {
      {"graph", "4 4 m 4 16 l 4 4 m 16 4 l S 6 6 m 9 11 l 12 8 l 16 14 l S"},
      {"paperclip", "8 15 m 8 5 l 8 3 12 3 12 5 c 12 14 l 12 17 6 17 6 14 c 6 7 l 10 7 m 10 13 l S"},
      {"pushpin", "7 16 m 13 16 l 12 15 l 12 11 l 14 9 l 6 9 l 8 11 l 8 15 l h S 10 9 m 10 3 l S"},
      {"tag", "3 10 m 9 16 l 17 16 l 17 4 l 9 4 l h S " + circlePath(13.5, 10, 1.2) + "f"},
  };
  // map::at throws for any icon other than these four. Annotations check the icon against their
  // own list first.
  return glyphs.at(icon);
}

const std::vector<std::string>& stampIcons() {
  static const std::vector<std::string> icons = {
      "approved", "experimental", "notapproved", "asis",      "expired", "notforpublicrelease", "confidential", "final",
      "sold",     "departmental", "forcomment",  "topsecret", "draft",   "forpublicrelease"};
  // Every icon in this list has an entry in stampLabel's table.
  return icons;
}

std::string stampLabel(const std::string& icon) {
  static const std::map<std::string, std::string> labels = {{"approved", "APPROVED"},
                                                            {"experimental", "EXPERIMENTAL"},
                                                            {"notapproved", "NOT APPROVED"},
                                                            {"asis", "AS IS"},
                                                            {"expired", "EXPIRED"},
                                                            {"notforpublicrelease", "NOT FOR PUBLIC RELEASE"},
                                                            {"confidential", "CONFIDENTIAL"},
                                                            {"final", "FINAL"},
                                                            {"sold", "SOLD"},
                                                            {"departmental", "DEPARTMENTAL"},
                                                            {"forcomment", "FOR COMMENT"},
                                                            {"topsecret", "TOP SECRET"},
                                                            {"draft", "DRAFT"},
                                                            {"forpublicrelease", "FOR PUBLIC RELEASE"}};
  auto found = labels.find(icon);
  // An empty string marks an unknown icon, and the stamp annotation refuses it on that basis.
  return found == labels.end() ? "" : found->second;
}

}  // namespace kj::pdfengine
