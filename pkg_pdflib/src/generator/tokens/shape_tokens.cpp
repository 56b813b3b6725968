// The shapes: each builds its path in its end step, after its Fill and Stroke children have set
// colours and flags, and paints it by those flags. Only the outermost of a nest of shapes and
// stroke-fill contexts saves and restores the graphics state, so inner shapes add to one path.
#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "generator/tokens/token_support.hpp"
#include "kj/core/numbers.hpp"
#include "kj/pdflib/generator/tokens/shape_tokens.hpp"
#include "kj/pdflib/pdflib.hpp"

namespace kj::tokens {

using DoubleExtension::toPrecision;

namespace {

constexpr double kTenMillimetres = 28.34645669291339;
constexpr double kFiveMillimetres = 14.173228346456694;

// The shape depth counts shapes and stroke-fill contexts between their begin and end steps.
void beginShape(PlayableToken& token, bool clipping) {
  ScriptController& run = token.controller();
  if (run.shapeDepth == 0 && !clipping) {
    PdflibWrapper& pdf = run.wrapper();
    pdf.save();
    pdf.setlinecap(0);
    pdf.setlinejoin(0);
  }
  ++run.shapeDepth;
}

void paintByFlags(PdflibWrapper& pdf, const ITokenGraphics& flags) {
  if (flags.mustFill() && flags.mustStroke()) {
    pdf.fill_stroke();
  } else if (flags.mustFill()) {
    pdf.fill();
  } else if (flags.mustStroke()) {
    pdf.stroke();
  }
}

enum class Clip { none, withClipCall, withDrawnPath };

// After the path is built: paint (or clip) and, for the outermost shape, restore.
void endShape(PlayableToken& token, const ITokenGraphics& flags, Clip clip) {
  ScriptController& run = token.controller();
  PdflibWrapper& pdf = run.wrapper();
  --run.shapeDepth;
  if (clip == Clip::withClipCall) {
    pdf.clip();  // the clipping path stays in force in the enclosing graphics state
    return;
  }
  paintByFlags(pdf, flags);
  if (run.shapeDepth == 0 && clip == Clip::none) pdf.restore();
}

// moveto the first pair, lineto every further pair, closepath; an odd count gets a 0.
void closedPolyline(PdflibWrapper& pdf, std::vector<double> numbers) {
  if (numbers.size() % 2 == 1) numbers.push_back(0);
  pdf.moveto(numbers[0], numbers[1]);
  for (std::size_t i = 2; i + 1 < numbers.size(); i += 2) pdf.lineto(numbers[i], numbers[i + 1]);
  pdf.closepath();
}

// The numbers of a points text: "," counts as a blank and every single blank separates, so
// "10, 20" holds 10, an empty piece (0) and 20.
std::vector<double> pointsText(const AttributeValues& values, const std::string& text) {
  std::string spaced = text;
  std::replace(spaced.begin(), spaced.end(), ',', ' ');
  std::vector<double> numbers;
  std::size_t start = 0;
  while (true) {
    std::size_t blank = spaced.find(' ', start);
    numbers.push_back(values.getDouble(
        TokenValue(spaced.substr(start, blank == std::string::npos ? std::string::npos : blank - start))));
    if (blank == std::string::npos) break;
    start = blank + 1;
  }
  return numbers;
}

// The stored value of a clipping ellipse's centre, which goes to draw_path as it is.
double storedFloatingPoint(const TokenValue& value, const char* key) {
  if (const double* number = value.asDouble()) return *number;
  throw std::invalid_argument(std::string("Ellipse \"") + key +
                              "\" must be a floating-point number when the ellipse clips, not " +
                              std::string(value.describe()));
}

}  // namespace

// --- Line, Triangle, Polygon, Polyline, Shape -------------------------------------------------

template <>
void Playable<TokenType::Line>::onBegin() {
  beginShape(*this, false);
}
template <>
void Playable<TokenType::Line>::onEnd() {
  AttributeValues values(controller());
  PdflibWrapper& pdf = controller().wrapper();
  pdf.moveto(values.getDouble(llx), values.getDouble(lly));
  pdf.lineto(values.getDouble(urx), values.getDouble(ury));
  endShape(*this, *this, Clip::none);
}

template <>
void Playable<TokenType::Triangle>::onBegin() {
  beginShape(*this, false);
}
template <>
void Playable<TokenType::Triangle>::onEnd() {
  AttributeValues values(controller());
  PdflibWrapper& pdf = controller().wrapper();
  pdf.moveto(values.getDouble(x), values.getDouble(y));
  pdf.lineto(values.getDouble(x2), values.getDouble(y2));
  pdf.lineto(values.getDouble(x3), values.getDouble(y3));
  pdf.closepath();
  endShape(*this, *this, Clip::none);
}

template <>
void Playable<TokenType::Polygon>::onBegin() {
  beginShape(*this, false);
}
template <>
void Playable<TokenType::Polygon>::onEnd() {
  AttributeValues values(controller());
  closedPolyline(controller().wrapper(), pointsText(values, points));
  endShape(*this, *this, Clip::none);
}

// A Polyline is drawn closed like a Polygon; its "clip" is not used.
template <>
void Playable<TokenType::Polyline>::onBegin() {
  beginShape(*this, false);
}
template <>
void Playable<TokenType::Polyline>::onEnd() {
  AttributeValues values(controller());
  closedPolyline(controller().wrapper(), pointsText(values, points));
  endShape(*this, *this, Clip::none);
}

template <>
void Playable<TokenType::Shape>::onBegin() {
  beginShape(*this, false);
}
template <>
void Playable<TokenType::Shape>::onEnd() {
  AttributeValues values(controller());
  std::vector<double> numbers;
  if (const TokenList* list = points.asList()) {
    for (const TokenValue& value : *list) numbers.push_back(values.getDouble(value));
  }
  // A single point makes no path; the shape still paints by its flags.
  if (numbers.size() > 2) closedPolyline(controller().wrapper(), numbers);
  endShape(*this, *this, Clip::none);
}

// --- Circle, Ellipse, Arc ------------------------------------------------------------------------

template <>
void Playable<TokenType::Circle>::onBegin() {
  beginShape(*this, clip);
}
template <>
void Playable<TokenType::Circle>::onEnd() {
  AttributeValues values(controller());
  PdflibWrapper& pdf = controller().wrapper();
  const double r = radius.isNull() ? kTenMillimetres : values.getDouble(radius);
  pdf.circle(values.getDouble(x), values.getDouble(y), r);
  pdf.closepath();
  endShape(*this, *this, clip ? Clip::withClipCall : Clip::none);
}

template <>
void Playable<TokenType::Ellipse>::onBegin() {
  beginShape(*this, clip);
}
template <>
void Playable<TokenType::Ellipse>::onEnd() {
  AttributeValues values(controller());
  PdflibWrapper& pdf = controller().wrapper();
  const double cx = values.getDouble(x), cy = values.getDouble(y);
  const double rx = radiusx.isNull() ? kFiveMillimetres : values.getDouble(radiusx);
  const double ry = radiusy.isNull() ? kTenMillimetres : values.getDouble(radiusy);
  if (!clip) {
    pdf.ellipse(cx, cy, rx, ry);
    pdf.closepath();
    endShape(*this, *this, Clip::none);
    return;
  }
  // As a path object; the handle stays (the clip it makes is in force while the page lasts).
  const int path =
      pdf.add_path_point(-1, "ellipse", "radius={" + numberText(rx) + " " + numberText(ry) + "}", cx - rx, cy);
  pdf.draw_path(path, "clip close", storedFloatingPoint(x, "x"), storedFloatingPoint(y, "y"));
  endShape(*this, *this, Clip::withDrawnPath);
}

template <>
void Playable<TokenType::Arc>::onBegin() {
  beginShape(*this, false);
}
template <>
void Playable<TokenType::Arc>::onEnd() {
  AttributeValues values(controller());
  PdflibWrapper& pdf = controller().wrapper();
  const double cx = values.getDouble(x), cy = values.getDouble(y), r = values.getDouble(radius);
  const double from = values.getDouble(startAngle), to = values.getDouble(endAngle);
  // Counter-clockwise unless an angle is negative.
  if (!(from < 0) && !(to < 0)) {
    pdf.arc(cx, cy, r, from, to);
  } else {
    pdf.arcn(cx, cy, r, from, to);
  }
  if (closed) {  // a pie slice
    pdf.lineto(cx, cy);
    pdf.closepath();
  }
  endShape(*this, *this, Clip::none);
}

// --- Rectangle ------------------------------------------------------------------------------

template <>
void Playable<TokenType::Rectangle>::onBegin() {
  beginShape(*this, clip);
}
template <>
void Playable<TokenType::Rectangle>::onEnd() {
  ScriptController& run = controller();
  AttributeValues values(run);
  PdflibWrapper& pdf = run.wrapper();
  const double x1 = values.getDouble(llx), y1 = values.getDouble(lly);
  const double x2 = values.getDouble(urx), y2 = values.getDouble(ury);
  const double width = toPrecision(std::fabs(x2 - x1)), height = toPrecision(std::fabs(y2 - y1));
  const double r = values.getDouble(radius);
  if (r == 0) {
    pdf.moveto(x1, y1);
    pdf.lineto(x1, y2);
    pdf.lineto(x2, y2);
    pdf.lineto(x2, y1);
  } else {
    // Four counter-clockwise corner arcs, joined by the library with straight lines. On a
    // top-down page y grows downwards, so the corners come in another order there.
    const double x0 = std::min(x1, x2), y0 = std::min(y1, y2);
    const double left = toPrecision(x0 + r), right = toPrecision(x0 + width - r);
    const double low = toPrecision(y0 + r), high = toPrecision(y0 + height - r);
    struct Corner {
      double x, y, from, to;
    };
    const Corner topDown[] = {
        {right, high, 270, 360}, {right, low, 0, 90}, {left, low, 90, 180}, {left, high, 180, 270}};
    const Corner bottomUp[] = {
        {right, high, 0, 90}, {left, high, 90, 180}, {left, low, 180, 270}, {right, low, 270, 360}};
    for (const Corner& corner : run.topDown ? topDown : bottomUp)
      pdf.arc(corner.x, corner.y, r, corner.from, corner.to);
  }
  pdf.closepath();
  endShape(*this, *this, clip ? Clip::withClipCall : Clip::none);
}

// --- Path ---------------------------------------------------------------------------------------

template <>
void Playable<TokenType::Path>::onBegin() {
  beginShape(*this, false);
}
template <>
void Playable<TokenType::Path>::onEnd() {
  AttributeValues values(controller());
  PdflibWrapper& pdf = controller().wrapper();
  const int handle = pdf.add_path_point(-1, "addpath", "svgpath={" + path + "} close", 0, 0);
  pdf.draw_path(handle, values.getOptions(options), 0, 10);
  pdf.delete_path(handle);
  endShape(*this, *this, Clip::none);
}

}  // namespace kj::tokens
