#include "kj/pdfengine/fit.hpp"

#include <cmath>
#include <numbers>

namespace kj::pdfengine {

Matrix Matrix::rotate(double degrees) {
  // Exact values for the right angles keep placements free of rounding noise.
  double turns = degrees / 90.0;
  if (turns == std::floor(turns)) {
    int q = ((static_cast<int>(turns) % 4) + 4) % 4;
    static const double cosines[] = {1, 0, -1, 0};
    static const double sines[] = {0, 1, 0, -1};
    return {cosines[q], sines[q], -sines[q], cosines[q], 0, 0};
  }
  double r = degrees * std::numbers::pi / 180.0;
  return {std::cos(r), std::sin(r), -std::sin(r), std::cos(r), 0, 0};
}

Matrix Matrix::operator*(const Matrix& m) const {
  return {a * m.a + c * m.b, b * m.a + d * m.b,     a * m.c + c * m.d,
          b * m.c + d * m.d, a * m.e + c * m.f + e, b * m.e + d * m.f + f};
}

std::optional<Matrix> Matrix::inverse() const {
  double det = a * d - b * c;
  if (std::fabs(det) < 1e-12) return std::nullopt;
  return Matrix{d / det, -b / det, -c / det, a / det, (c * f - d * e) / det, (b * e - a * f) / det};
}

FitResult computeFit(const FitRequest& r) {
  FitResult out;
  const double w = r.objectWidth, h = r.objectHeight;
  const bool sideways = r.orientate == 90 || r.orientate == 270;
  const double ow = sideways ? h : w, oh = sideways ? w : h;  // the turned object box
  const bool hasBox = std::fabs(r.boxWidth) > 1e-9 && std::fabs(r.boxHeight) > 1e-9;

  std::string method = hasBox ? r.fitmethod : "nofit";
  double fx = std::fabs(r.scaleX), fy = std::fabs(r.scaleY);
  if (method == "auto")  // never enlarges: an object that fits is placed as it is
    method = (ow * fx <= r.boxWidth + 1e-9 && oh * fy <= r.boxHeight + 1e-9) ? "nofit" : "meet";
  if (ow > 0 && oh > 0) {
    if (method == "meet")
      fx = fy = std::min(r.boxWidth / ow, r.boxHeight / oh);
    else if (method == "slice")
      fx = fy = std::max(r.boxWidth / ow, r.boxHeight / oh);
    else if (method == "entire") {
      fx = r.boxWidth / ow;
      fy = r.boxHeight / oh;
    }
  }
  out.fitScaleX = fx;
  out.fitScaleY = fy;
  out.width = ow * fx;
  out.height = oh * fy;

  // Lower-left of the placed box relative to the reference point: the point at `position`
  // inside the object meets the same point inside the fitbox (or on the reference line).
  const double llx = r.positionX * r.boxWidth - r.positionX * out.width;
  const double lly = r.positionY * r.boxHeight - r.positionY * out.height;

  // Object -> turned box (orientate), -> scaled and mirrored in place, -> placed.
  Matrix orient;
  switch (r.orientate) {
    case 90:
      orient = {0, 1, -1, 0, h, 0};
      break;
    case 180:
      orient = {-1, 0, 0, -1, w, h};
      break;
    case 270:
      orient = {0, -1, 1, 0, 0, w};
      break;
    default:
      break;
  }
  Matrix mirror{r.scaleX < 0 ? -1.0 : 1.0,    0, 0, r.scaleY < 0 ? -1.0 : 1.0, r.scaleX < 0 ? out.width : 0,
                r.scaleY < 0 ? out.height : 0};
  Matrix local = Matrix::translate(llx, lly) * mirror * Matrix::scale(fx, fy) * orient;
  // In top-down pages the box grows upwards on the page, i.e. towards smaller y.
  Matrix frame = Matrix::translate(r.x, r.y) * Matrix::scale(1, r.topdown ? -1 : 1) * Matrix::rotate(r.rotate);
  out.objectToUser = frame * local;
  if (hasBox && (method == "clip" || method == "slice")) out.clipFrame = frame;

  const double corners[4][2] = {{0, 0}, {w, 0}, {w, h}, {0, h}};
  for (int i = 0; i < 4; ++i) {
    auto p = out.objectToUser.apply(corners[i][0], corners[i][1]);
    out.corners[static_cast<size_t>(2 * i)] = p[0];
    out.corners[static_cast<size_t>(2 * i + 1)] = p[1];
  }
  return out;
}

}  // namespace kj::pdfengine
