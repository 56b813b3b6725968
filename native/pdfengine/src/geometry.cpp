/*
 * Turns path descriptions into lists of Move, Line, Curve and Close segments, and those lists back
 * into content stream text. Arcs become cubic Bézier pieces, with enough pieces that each stays
 * within kArcTolerance once lengths are multiplied by the largest scale of the caller's
 * transformation. SvgReader walks SVG path data in one pass, keeping the current point, the
 * subpath start and the last control points for the smooth commands. It sends arc commands through
 * appendEndpointArc into appendArc. segmentBounds gives exact boxes, including the bulge of
 * curves, and segmentOperators maps each point through a matrix while writing m, l, c and h.
 */
#include "geometry.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <numbers>

namespace kj::pdfengine {

namespace {

constexpr double kPi = std::numbers::pi;

// A quarter circle drawn as one curve departs from the circle by this fraction of the radius; the
// error shrinks with the sixth power of the angle a curve spans.
constexpr double kQuarterCurveError = 2.7253e-4;
// Caps the number of pieces, so a huge radius against the tiny tolerance cannot produce unbounded
// output.
constexpr int kMaxCurvesPerArc = 4096;

Point mapped(const Matrix& m, Point p) {
  auto q = m.apply(p.x, p.y);
  return {q[0], q[1]};
}

}  // namespace

// Gives the largest singular value of the linear part, with translation ignored: the square root
// of the larger eigenvalue of MᵀM, found from s (the sum of squares) and the determinant. Example:
// scaling by 2 in x and 3 in y gives s=13 and det=6, so (13+√(169−144))/2 = 9 and the result is 3.
// max(0, …) absorbs a slightly negative value from rounding.
double largestScale(const Matrix& m) {
  double s = m.a * m.a + m.b * m.b + m.c * m.c + m.d * m.d;
  double det = m.a * m.d - m.b * m.c;
  return std::sqrt((s + std::sqrt(std::max(0.0, s * s - 4 * det * det))) / 2);
}

// The y component is negated before the rotation when mirrored, so angles run clockwise.
Point ellipsePoint(Point center, double rx, double ry, double rotation, double theta, bool mirrored) {
  double ux = rx * std::cos(theta), uy = ry * std::sin(theta) * (mirrored ? -1 : 1);
  double cr = std::cos(rotation), sr = std::sin(rotation);
  return {center.x + cr * ux - sr * uy, center.y + sr * ux + cr * uy};
}

void appendArc(Segments& out, Point center, double rx, double ry, double rotation, double theta, double sweep,
               bool mirrored, double scale) {
  // A zero sweep appends nothing, which leaves the caller's current point as the arc's end.
  if (sweep == 0) return;
  const double span = std::fabs(sweep);
  // There is at least one piece per quarter turn. The 1e-12 keeps an exact quarter from rounding
  // up to two pieces; a half turn gives 2.
  int count = static_cast<int>(std::ceil(span / (kPi / 2) - 1e-12));
  double radius = std::max(std::fabs(rx), std::fabs(ry)) * scale;
  if (radius > 0) {
    // The error grows as radius × angle⁶, so this solves for the widest angle a piece may span.
    // Example: radius 100 at scale 1 gives (0.001/(100·2.7253e-4))^(1/6) ≈ 0.576, so widest ≈
    // 0.905 rad and a half circle needs ceil(3.47) = 4 pieces.
    double widest = (kPi / 2) * std::pow(kArcTolerance / (radius * kQuarterCurveError), 1.0 / 6);
    count = std::max(count, static_cast<int>(std::ceil(span / widest)));
  }
  count = std::clamp(count, 1, kMaxCurvesPerArc);
  const double step = sweep / count;
  // This is the tangent length for a unit-circle arc of angle step. It is negative for a negative
  // sweep, which keeps the controls pointing along the direction of travel.
  const double k = 4.0 / 3.0 * std::tan(step / 4);
  const double cr = std::cos(rotation), sr = std::sin(rotation), flip = mirrored ? -1 : 1;
  // Maps unit-circle coordinates onto the ellipse: scale by the radii, flip y when mirrored,
  // rotate, then move to the centre.
  auto place = [&](double ux, double uy) {
    ux *= rx;
    uy *= ry * flip;
    return Point{center.x + cr * ux - sr * uy, center.y + sr * ux + cr * uy};
  };
  for (int i = 0; i < count; ++i) {
    double t1 = theta + i * step, t2 = theta + (i + 1) * step;
    double c1 = std::cos(t1), s1 = std::sin(t1), c2 = std::cos(t2), s2 = std::sin(t2);
    // Each piece writes only its controls and its end; its start is the previous end, or the
    // caller's current point for the first piece.
    out.push_back(
        {Segment::Kind::Curve, place(c1 - k * s1, s1 + k * c1), place(c2 + k * s2, s2 - k * c2), place(c2, s2)});
  }
}

void appendEndpointArc(Segments& out, Point from, Point to, double rx, double ry, double rotationDegrees, bool largeArc,
                       bool sweep, double scale) {
  // Identical endpoints draw nothing, as SVG specifies.
  if (from == to) return;
  rx = std::fabs(rx);
  ry = std::fabs(ry);
  if (rx == 0 || ry == 0) {
    out.push_back({Segment::Kind::Line, {}, {}, to});
    return;
  }
  // Centre parameterisation of the SVG implementation notes.
  const double phi = rotationDegrees * kPi / 180, cp = std::cos(phi), sp = std::sin(phi);
  // The half difference of the endpoints, expressed in the ellipse's own unrotated axes.
  const double dx = (from.x - to.x) / 2, dy = (from.y - to.y) / 2;
  const double x1 = cp * dx + sp * dy, y1 = -sp * dx + cp * dy;
  const double lambda = x1 * x1 / (rx * rx) + y1 * y1 / (ry * ry);
  // A lambda above 1 means the radii cannot span the endpoints. Both radii grow by √lambda so the
  // ellipse just fits, which makes num about zero and puts the centre at the midpoint.
  if (lambda > 1) {
    rx *= std::sqrt(lambda);
    ry *= std::sqrt(lambda);
  }
  const double num = rx * rx * ry * ry - rx * rx * y1 * y1 - ry * ry * x1 * x1;
  const double den = rx * rx * y1 * y1 + ry * ry * x1 * x1;
  // The sign chooses which of the two possible centres gives the requested arc. max(0, …) absorbs
  // rounding after the radii were enlarged.
  const double coef = (largeArc == sweep ? -1 : 1) * std::sqrt(std::max(0.0, num / den));
  const double cx1 = coef * rx * y1 / ry, cy1 = -coef * ry * x1 / rx;
  const Point center{cp * cx1 - sp * cy1 + (from.x + to.x) / 2, sp * cx1 + cp * cy1 + (from.y + to.y) / 2};
  const double ux = (x1 - cx1) / rx, uy = (y1 - cy1) / ry, vx = (-x1 - cx1) / rx, vy = (-y1 - cy1) / ry;
  // These are the start angle and the signed angle from the start vector to the end vector. The
  // angle is then forced to turn the way the sweep flag asks.
  const double theta = std::atan2(uy, ux);
  double delta = std::atan2(ux * vy - uy * vx, ux * vx + uy * vy);
  if (!sweep && delta > 0) delta -= 2 * kPi;
  if (sweep && delta < 0) delta += 2 * kPi;
  // No mirroring is applied, because the SVG angles already live in the data's coordinate system.
  appendArc(out, center, rx, ry, phi, theta, delta, false, scale);
  out.back().to = to;  // exactly where the data says, free of rounding
}

namespace {

// Parses SVG path data in one pass; at_ is the cursor. A command letter stays in force for
// following groups of numbers.
class SvgReader {
 public:
  SvgReader(std::string_view data, double scale, const std::string& function)
      : data_(data), scale_(scale), function_(function) {}

  // A letter sets the command; numbers without a letter repeat the previous command. Example: "M0
  // 0 10 0" reads the second pair as a lineto.
  Segments read() {
    char command = 0;
    while (true) {
      skipSeparators();
      if (at_ >= data_.size()) break;
      char c = data_[at_];
      if (std::isalpha(static_cast<unsigned char>(c))) {
        command = c;
        ++at_;
        // The moveto rule is checked only while nothing has been output, so it applies to the
        // first command alone.
        if (out_.empty() && command != 'M' && command != 'm')
          fault("path data must begin with a moveto (M or m), not '" + std::string(1, c) + "'");
      } else if (command == 0) {
        fault("path data must begin with a moveto (M or m)");
      } else if (command == 'Z' || command == 'z') {
        // Closepath takes no numbers, so a number after it cannot repeat it.
        fault("unexpected '" + std::string(1, c) + "' after closepath");
      } else if (command == 'M') {
        command = 'L';  // further pairs after a moveto are linetos
      } else if (command == 'm') {
        command = 'l';
      }
      apply(command);
    }
    // The segments are moved out, so each reader serves one parse.
    return std::move(out_);
  }

 private:
  // Positions are reported 1-based. Callers move at_ back to the start of the offending token
  // first.
  [[noreturn]] void fault(const std::string& what) const {
    fail(ErrorCode::BadArgument, function_ + ": svgpath: " + what + " (at character " + std::to_string(at_ + 1) + ")");
  }
  void skipSeparators() {
    while (at_ < data_.size() && (std::isspace(static_cast<unsigned char>(data_[at_])) || data_[at_] == ',')) ++at_;
  }
  // Scans the SVG number grammar by hand (sign, digits, fraction, exponent) and converts with
  // from_chars, which rejects a leading '+'. Numbers may touch each other: "1.5.5" reads as 1.5
  // and then .5.
  double number() {
    skipSeparators();
    size_t begin = at_;
    if (at_ < data_.size() && (data_[at_] == '+' || data_[at_] == '-')) ++at_;
    bool digits = false;
    while (at_ < data_.size() && std::isdigit(static_cast<unsigned char>(data_[at_]))) ++at_, digits = true;
    if (at_ < data_.size() && data_[at_] == '.') {
      ++at_;
      while (at_ < data_.size() && std::isdigit(static_cast<unsigned char>(data_[at_]))) ++at_, digits = true;
    }
    if (!digits) {
      at_ = begin;
      fault("a number is missing");
    }
    if (at_ < data_.size() && (data_[at_] == 'e' || data_[at_] == 'E')) {
      size_t mark = at_++;
      if (at_ < data_.size() && (data_[at_] == '+' || data_[at_] == '-')) ++at_;
      if (at_ < data_.size() && std::isdigit(static_cast<unsigned char>(data_[at_]))) {
        while (at_ < data_.size() && std::isdigit(static_cast<unsigned char>(data_[at_]))) ++at_;
      } else {
        // In "2e" or "2em" the exponent is abandoned, and the 'e' is left as the next token.
        at_ = mark;  // an 'e' that starts no exponent
      }
    }
    std::string text(data_.substr(begin, at_ - begin));
    if (text[0] == '+') text.erase(0, 1);
    double value = 0;
    auto res = std::from_chars(text.data(), text.data() + text.size(), value);
    // An overflow such as "1e999" fails here, with the position set back to the number's start.
    if (res.ec != std::errc() || !std::isfinite(value)) {
      at_ = begin;
      fault("the number '" + text + "' is out of range");
    }
    return value;
  }
  // Reads a single character, so "11" gives two flags, as in compact arc data.
  bool flag() {
    skipSeparators();
    if (at_ < data_.size() && (data_[at_] == '0' || data_[at_] == '1')) return data_[at_++] == '1';
    fault("an arc flag (0 or 1) is missing");
  }
  // Both numbers are read before the current point is added.
  Point point(bool relative) {
    double x = number();
    double y = number();
    return relative ? Point{current_.x + x, current_.y + y} : Point{x, y};
  }
  void push(Segment::Kind kind, Point c1, Point c2, Point to) {
    out_.push_back({kind, c1, c2, to});
    current_ = to;
  }
  void apply(char command) {
    const bool relative = std::islower(static_cast<unsigned char>(command));
    const char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(command)));
    // Relative points and reflected controls are based on the point before this segment.
    Point before = current_;
    switch (upper) {
      case 'M':
        start_ = point(relative);
        push(Segment::Kind::Move, {}, {}, start_);
        break;
      case 'L':
        push(Segment::Kind::Line, {}, {}, point(relative));
        break;
      case 'H': {
        double x = number();
        push(Segment::Kind::Line, {}, {}, {relative ? current_.x + x : x, current_.y});
        break;
      }
      case 'V': {
        double y = number();
        push(Segment::Kind::Line, {}, {}, {current_.x, relative ? current_.y + y : y});
        break;
      }
      case 'C': {
        Point c1 = point(relative), c2 = point(relative), to = point(relative);
        push(Segment::Kind::Curve, c1, c2, to);
        lastCubic_ = c2;
        break;
      }
      // The first control is the reflection of the previous cubic's second control through the
      // current point, but only right after C or S. Otherwise it is the current point.
      case 'S': {
        Point c1 = previous_ == 'C' || previous_ == 'S'
                       ? Point{2 * before.x - lastCubic_.x, 2 * before.y - lastCubic_.y}
                       : before;
        Point c2 = point(relative), to = point(relative);
        push(Segment::Kind::Curve, c1, c2, to);
        lastCubic_ = c2;
        break;
      }
      case 'Q':
      case 'T': {
        // T reflects lastQuad_, the last quadratic control, which is kept apart from the cubic
        // controls.
        Point q = upper == 'Q'                           ? point(relative)
                  : previous_ == 'Q' || previous_ == 'T' ? Point{2 * before.x - lastQuad_.x, 2 * before.y - lastQuad_.y}
                                                         : before;
        Point to = point(relative);
        // The cubic form of a quadratic curve.
        push(Segment::Kind::Curve, {before.x + 2.0 / 3 * (q.x - before.x), before.y + 2.0 / 3 * (q.y - before.y)},
             {to.x + 2.0 / 3 * (q.x - to.x), to.y + 2.0 / 3 * (q.y - to.y)}, to);
        lastQuad_ = q;
        break;
      }
      case 'A': {
        double rx = number(), ry = number(), rotation = number();
        bool large = flag(), sweep = flag();
        Point to = point(relative);
        appendEndpointArc(out_, before, to, rx, ry, rotation, large, sweep, scale_);
        // Arc pieces go straight into out_ without push(), so the current point is set by hand.
        current_ = to;
        break;
      }
      case 'Z':
        // Close carries the subpath start as its end, and the current point returns there for any
        // following relative command.
        out_.push_back({Segment::Kind::Close, {}, {}, start_});
        current_ = start_;
        break;
      default:
        // Steps back so the error points at the unknown letter.
        --at_;
        fault("unknown command '" + std::string(1, command) + "'");
    }
    // The command is stored in upper case, so relative and absolute forms count alike for the S
    // and T reflections.
    previous_ = upper;
  }

  std::string_view data_;
  size_t at_ = 0;
  double scale_;
  // This is a reference, so the caller's string must outlive the reader; parseSvgPath keeps that
  // within one expression.
  const std::string& function_;
  Segments out_;
  Point current_, start_, lastCubic_, lastQuad_;
  char previous_ = 0;
};

// The extreme values of one coordinate of a cubic curve on 0 < t < 1.
void cubicExtremes(double p0, double p1, double p2, double p3, double& low, double& high) {
  // The derivative divided by 3 is a t² + b t + c. Its roots inside (0,1) can only widen low and
  // high; the caller adds the end points.
  const double a = -p0 + 3 * p1 - 3 * p2 + p3, b = 2 * (p0 - 2 * p1 + p2), c = p1 - p0;  // derivative / 3
  auto at = [&](double t) {
    double u = 1 - t;
    return u * u * u * p0 + 3 * u * u * t * p1 + 3 * u * t * t * p2 + t * t * t * p3;
  };
  auto consider = [&](double t) {
    if (t > 0 && t < 1) {
      double v = at(t);
      low = std::min(low, v);
      high = std::max(high, v);
    }
  };
  // With a near zero the derivative is linear, and its single root is −c/b.
  if (std::fabs(a) < 1e-12) {
    if (std::fabs(b) > 1e-12) consider(-c / b);
    return;
  }
  double disc = b * b - 4 * a * c;
  // A negative discriminant means this coordinate moves one way only, so there is no interior
  // extreme.
  if (disc < 0) return;
  double root = std::sqrt(disc);
  consider((-b + root) / (2 * a));
  consider((-b - root) / (2 * a));
}

}  // namespace

Segments parseSvgPath(std::string_view data, double scale, const std::string& function) {
  return SvgReader(data, scale, function).read();
}

// The box starts at the first segment's end point. Curves add their true extremes from the current
// point, not their control points. Example: (0,0) with controls (0,10), (10,10) ending at (10,0)
// peaks at t=0.5, so ury is 7.5, not 10.
Rect segmentBounds(const Segments& segments) {
  if (segments.empty()) return {};
  Rect r{segments[0].to.x, segments[0].to.y, segments[0].to.x, segments[0].to.y};
  auto include = [&](Point p) {
    r.llx = std::min(r.llx, p.x);
    r.urx = std::max(r.urx, p.x);
    r.lly = std::min(r.lly, p.y);
    r.ury = std::max(r.ury, p.y);
  };
  Point current = segments[0].to;
  for (const Segment& s : segments) {
    if (s.kind == Segment::Kind::Curve) {
      cubicExtremes(current.x, s.c1.x, s.c2.x, s.to.x, r.llx, r.urx);
      cubicExtremes(current.y, s.c1.y, s.c2.y, s.to.y, r.lly, r.ury);
    }
    include(s.to);
    current = s.to;
  }
  return r;
}

// Every point is mapped through m before formatting; Close writes h with no point.
std::string segmentOperators(const Segments& segments, const Matrix& m) {
  std::string out;
  auto pointText = [&](Point p) {
    Point q = mapped(m, p);
    return num(q.x) + " " + num(q.y);
  };
  for (const Segment& s : segments) {
    switch (s.kind) {
      case Segment::Kind::Move:
        out += pointText(s.to) + " m\n";
        break;
      case Segment::Kind::Line:
        out += pointText(s.to) + " l\n";
        break;
      case Segment::Kind::Curve:
        out += pointText(s.c1) + " " + pointText(s.c2) + " " + pointText(s.to) + " c\n";
        break;
      case Segment::Kind::Close:
        out += "h\n";
        break;
    }
  }
  return out;
}

}  // namespace kj::pdfengine
