// Image and Svg: place a raster image or a vector drawing into a box of the current page. Both
// move the origin to the box, turn (and for Image scale) the coordinate system and let the
// library fit the object; a Border child narrows the box by its thicknesses.
#include <functional>
#include <optional>
#include <string>

#include "generator/tokens/token_support.hpp"
#include "kj/core/numbers.hpp"
#include "kj/core/strings.hpp"
#include "kj/pdflib/generator/tokens/image_tokens.hpp"
#include "kj/pdflib/pdflib.hpp"

namespace kj::tokens {

namespace {

using StringExtension::isNotBlank;

std::string trimEnds(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// Each attribute is evaluated with a context of its own.
double number(ScriptController& run, const TokenValue& value) { return ScriptableVariable(run).getDouble(value); }

struct Insets {
  double left = 0, bottom = 0, top = 0, right = 0;
};

// The thicknesses of the first Border child, each side falling back to borderThickness; none
// without a Border child.
std::optional<Insets> borderInsets(const TokenChildren& children, ScriptController& run) {
  for (const TokenPtr& child : children) {
    if (child->type() != TokenType::Border) continue;
    const auto& border = dynamic_cast<const data::Attributes<TokenType::Border>&>(*child);
    auto side = [&](const TokenValue& value) { return number(run, value.isNull() ? border.borderThickness : value); };
    return Insets{side(border.borderThicknessLeft), side(border.borderThicknessBottom), side(border.borderThicknessTop),
                  side(border.borderThicknessRight)};
  }
  return std::nullopt;
}

struct Box {
  double x = 0, y = 0, width = 0, height = 0, rotate = 0, alpha = 1;
  std::optional<double> scale;  // Svg has no scaling step
};

// Opacity, the moves to the box and the fit, which `fit` makes with the boxsize option it gets.
void fitIntoBox(ScriptController& run, const Box& box, const TokenChildren& children,
                const std::function<void(const std::string& boxsize)>& fit) {
  PdflibWrapper& pdf = run.wrapper();
  if (box.alpha != 1) pdf.set_gstate(pdf.create_gstate("opacityfill=" + numberText(box.alpha)));
  auto boxsize = [](double w, double h) { return "boxsize={" + numberText(w) + " " + numberText(h) + "}"; };
  auto turnAndScale = [&] {
    pdf.rotate(box.rotate);
    if (box.scale) pdf.scale(*box.scale, *box.scale);
  };
  const std::optional<Insets> insets = borderInsets(children, run);
  if (!insets) {
    pdf.translate(box.x, box.y);
    turnAndScale();
    fit(boxsize(box.width, box.height));
    return;
  }
  // The object sits inside the frame; the origin goes back by the insets afterwards, in the turned
  // and scaled system, for the Border to draw from.
  const double up = run.topDown ? -insets->bottom : insets->bottom;
  pdf.translate(box.x + insets->left, box.y + up);
  turnAndScale();
  fit(boxsize(DoubleExtension::toPrecision(box.width - insets->left - insets->right),
              DoubleExtension::toPrecision(box.height - insets->top - insets->bottom)));
  pdf.translate(-insets->left, -up);
}

// The handle registered under `name`, or a new one from `load` (registered when `name` counts).
int registeredHandle(Registry<int>& registry, const std::string& name, bool named, const std::function<int()>& load) {
  if (named) {
    if (const int* known = registry.find(name)) return *known;
  }
  const int handle = load();
  if (named) registry.set(name, handle);
  return handle;
}

// Saves the graphics state (onEnd restores it either way) and locates the file; a missing one is
// reported to the listeners and gives nothing to place.
std::optional<std::string> saveAndLocate(ScriptController& run, const std::string& file) {
  run.wrapper().save();
  return run.locateOrReportMissing(file);
}

// The box attributes of Image and Svg, each evaluated on its own.
template <class Attributes>
Box boxOf(ScriptController& run, const Attributes& token) {
  Box box;
  box.alpha = token.alpha.isNull() ? 1.0 : number(run, token.alpha);
  box.rotate = number(run, token.rotate);
  if constexpr (requires { token.scale; }) box.scale = number(run, token.scale);
  box.x = number(run, token.x);
  box.y = number(run, token.y);
  box.width = number(run, token.width);
  box.height = number(run, token.height);
  return box;
}

}  // namespace

template <>
void Playable<TokenType::Image>::onBegin() {
  ScriptController& run = controller();
  PdflibWrapper& pdf = run.wrapper();
  const std::optional<std::string> path = saveAndLocate(run, resolveFilename(filename));
  if (!path) return;
  // A blank name neither finds nor keeps an image: the file is loaded every time.
  const int image =
      registeredHandle(run.dictData().images, name, isNotBlank(name), [&] { return pdf.load_image(*path); });
  std::string fitOptions =
      ScriptableVariable(run).getOptions(options.isNull() ? TokenValue("fitmethod=auto") : options);
  if (!name.empty()) fitOptions = trimEnds(fitOptions + " matchbox={name={" + name + "}}");
  fitIntoBox(run, boxOf(run, *this), children(),
             [&](const std::string& boxsize) { pdf.fit_image(image, trimEnds(fitOptions) + " " + boxsize); });
}

template <>
void Playable<TokenType::Image>::onEnd() {
  controller().wrapper().restore();
}

template <>
void Playable<TokenType::Svg>::onBegin() {
  ScriptController& run = controller();
  PdflibWrapper& pdf = run.wrapper();
  const std::optional<std::string> path = saveAndLocate(run, resolveFilename(filename));
  if (!path) return;
  // Unlike Image, any name that is not empty keys the registry, a blank one too.
  const int graphics =
      registeredHandle(run.dictData().graphics, name, !name.empty(), [&] { return pdf.load_graphics(*path); });
  const std::string fitOptions = ScriptableVariable(run).getOptions(options);
  fitIntoBox(run, boxOf(run, *this), children(),
             [&](const std::string& boxsize) { pdf.fit_graphics(graphics, fitOptions + " " + boxsize); });
}

template <>
void Playable<TokenType::Svg>::onEnd() {
  controller().wrapper().restore();
}

}  // namespace kj::tokens
