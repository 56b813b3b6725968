#pragma once
// Colours written as text in token attributes and style sheets ("#FF8000", "rgb(255, 128, 0)",
// "argb(0.5,255,0,0)", "cmyk(0,0,0,1)", or the name of a spot colour), and how a colour reaches the
// library: as a setcolor call or as the colour of an option list.
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "kj/core/error.hpp"

namespace kj {

class ScriptController;

class IColor {
 public:
  IColor(double alphaValue, double tintValue) : alpha(alphaValue), tint(tintValue) {}
  virtual ~IColor() = default;

  // Opacity (the stroke and fill tokens turn it into a graphics state) and spot colour tint.
  double alpha;
  double tint;

  // The colour as the value of a "fillcolor=" or "strokecolor=" option.
  virtual std::string toPdflibColor(ScriptController& controller) const = 0;
  // setcolor with type "fill" or "stroke".
  virtual void setColor(ScriptController& controller, const std::string& type) const = 0;
  // "RgbColor(alpha=1.0, tint=1.0, r=1.0, g=0.0, b=0.0)" and the like.
  virtual std::string toString() const = 0;
};

// Components from 0 to 1, every number rounded to six decimals.
class RgbColor final : public IColor {
 public:
  RgbColor(double alphaValue, double tintValue, double red, double green, double blue);
  double r, g, b;
  std::string toPdflibColor(ScriptController& controller) const override;
  void setColor(ScriptController& controller, const std::string& type) const override;
  std::string toString() const override;
};

// Components as written (the library expects 0 to 1), every number rounded to six decimals.
class CmykColor final : public IColor {
 public:
  CmykColor(double alphaValue, double tintValue, double cyan, double magenta, double yellow, double black);
  double c, m, y, k;
  std::string toPdflibColor(ScriptController& controller) const override;
  void setColor(ScriptController& controller, const std::string& type) const override;
  std::string toString() const override;
};

// A spot colour named by the whole colour text; alpha and tint kept as given.
class SpotColor final : public IColor {
 public:
  SpotColor(double alphaValue, double tintValue, std::string spotName);
  std::string name;
  // "{spotname {name} tint}", or "{spot handle tint}" for a colour in the spot colour registry.
  std::string toPdflibColor(ScriptController& controller) const override;
  // With the registry's handle for the name, else one made now (and not kept).
  void setColor(ScriptController& controller, const std::string& type) const override;
  std::string toString() const override;
};

// Raised by parseRgb and parseCmyk with the message "Unhandled color" when the text has none of
// their forms, and with a message naming the missing item when an item list is too short.
class ColorFormatError : public Error {
 public:
  explicit ColorFormatError(const std::string& message) : Error(ErrorCategory::BadInput, message) {}
};

// The RGB forms first, then CMYK, else a spot colour named by the whole text. Never fails.
std::unique_ptr<IColor> parseColor(std::string_view text, double alpha, double tint);
RgbColor parseRgb(std::string_view text, double alpha, double tint);
CmykColor parseCmyk(std::string_view text, double alpha, double tint);

}  // namespace kj
