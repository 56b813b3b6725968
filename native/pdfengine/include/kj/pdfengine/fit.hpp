// Placement arithmetic shared by every fit_* and info_* function.
#pragma once

#include <array>
#include <optional>
#include <string>

namespace kj::pdfengine {

// PDF matrix [a b c d e f]: x' = a x + c y + e, y' = b x + d y + f.
struct Matrix {
  double a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;

  static Matrix translate(double tx, double ty) { return {1, 0, 0, 1, tx, ty}; }
  static Matrix scale(double sx, double sy) { return {sx, 0, 0, sy, 0, 0}; }
  static Matrix rotate(double degrees);
  // this applied after `inner`: (this * inner)(p) = this(inner(p)).
  Matrix operator*(const Matrix& inner) const;
  std::array<double, 2> apply(double x, double y) const { return {a * x + c * y + e, b * x + d * y + f}; }
  std::optional<Matrix> inverse() const;
};

struct FitRequest {
  double objectWidth = 0, objectHeight = 0;  // object box before fitting
  double x = 0, y = 0;                       // reference point in user coordinates
  double boxWidth = 0, boxHeight = 0;        // boxsize
  std::string fitmethod = "nofit";
  double positionX = 0, positionY = 0;  // fractions
  int orientate = 0;                    // 0, 90, 180, 270 counter-clockwise
  double rotate = 0;                    // degrees counter-clockwise about the reference point
  double scaleX = 1, scaleY = 1;
  bool topdown = false;
};

struct FitResult {
  Matrix objectToUser;           // maps the object box [0,w]x[0,h] into user coordinates
  double width = 0, height = 0;  // placed size
  double fitScaleX = 1, fitScaleY = 1;
  std::optional<Matrix> clipFrame;  // clip/slice: the rectangle [0,W]x[0,H] in this frame
  std::array<double, 8> corners{};  // x1 y1 .. x4 y4 of the object's own corners
};

FitResult computeFit(const FitRequest& request);

}  // namespace kj::pdfengine
