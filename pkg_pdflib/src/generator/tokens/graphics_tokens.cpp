// Stroke, Fill, Strokefillcontext, Border, Graphicsstate, Save and the transformations: what
// changes the graphics state that shapes, images and text are drawn with. What a token saves it
// restores in its end step; the others last until an enclosing restore.
#include <iostream>
#include <stdexcept>
#include <string>

#include "generator/tokens/token_support.hpp"
#include "kj/core/error.hpp"
#include "kj/core/log.hpp"
#include "kj/core/numbers.hpp"
#include "kj/pdflib/generator/mixins/color_parser.hpp"
#include "kj/pdflib/generator/tokens/shape_tokens.hpp"
#include "kj/pdflib/pdflib.hpp"

namespace kj::tokens {

using DoubleExtension::toPrecision;

namespace {

spdlog::logger& strokeFillLog() {
  static auto logger = kj::logger("Strokefillcontext");
  return *logger;
}

// The shape or stroke-fill context a Stroke or Fill paints for: its parent, else its
// grandparent; null when neither draws.
ITokenGraphics* graphicsTarget(const IToken& token) {
  const IToken* parent = token.parent();
  if (parent == nullptr) return nullptr;
  if (auto* target = dynamic_cast<ITokenGraphics*>(const_cast<IToken*>(parent))) return target;
  const IToken* grandparent = parent->parent();
  return grandparent != nullptr ? dynamic_cast<ITokenGraphics*>(const_cast<IToken*>(grandparent)) : nullptr;
}

void setOpacity(PdflibWrapper& pdf, const char* option, double alpha) {
  pdf.set_gstate(pdf.create_gstate(std::string(option) + "=" + numberText(alpha)));
}

}  // namespace

// --- Stroke and Fill ----------------------------------------------------------------------------

template <>
void Playable<TokenType::Stroke>::onBegin() {
  ScriptController& run = controller();
  PdflibWrapper& pdf = run.wrapper();
  AttributeValues values(run);
  pdf.setlinewidth(values.getDouble(weight));
  const auto colour = parseColor(color, alpha, tint);
  setOpacity(pdf, "opacitystroke", colour->alpha);  // also at alpha 1, so an earlier opacity ends
  colour->setColor(run, "stroke");
  pdf.setlinecap(static_cast<int>(linecap));
  pdf.setlinejoin(static_cast<int>(linejoin));
  pdf.setmiterlimit(miterLimit);
  ITokenGraphics* target = graphicsTarget(*this);
  if (target == nullptr) {
    std::cerr << "no stroke context" << std::endl;
    return;
  }
  target->setMustStroke(true);
}

template <>
void Playable<TokenType::Fill>::onBegin() {
  ScriptController& run = controller();
  PdflibWrapper& pdf = run.wrapper();
  const auto colour = parseColor(color, alpha, tint);
  setOpacity(pdf, "opacityfill", toPrecision(colour->alpha));
  colour->setColor(run, "fill");
  if (ITokenGraphics* target = graphicsTarget(*this)) target->setMustFill(true);
}

// --- Strokefillcontext: shapes inside add to one path, painted once ----------------------------

template <>
void Playable<TokenType::Strokefillcontext>::onBegin() {
  ScriptController& run = controller();
  if (run.shapeDepth == 0) {
    PdflibWrapper& pdf = run.wrapper();
    pdf.save();
    pdf.setlinecap(0);
    pdf.setlinejoin(0);
  }
  ++run.shapeDepth;
}

template <>
void Playable<TokenType::Strokefillcontext>::onEnd() {
  ScriptController& run = controller();
  PdflibWrapper& pdf = run.wrapper();
  --run.shapeDepth;
  if (mustFill() && mustStroke()) {
    pdf.fill_stroke();
  } else if (mustFill()) {
    pdf.fill();
  } else if (mustStroke()) {
    pdf.stroke();
  }
  if (run.shapeDepth == 0) {
    if (!mustFill() && !mustStroke()) strokeFillLog().error("strokefill has nothing to do");
    pdf.restore();
  }
}

// --- Border: a frame inside the box of its parent ---------------------------------------------

template <>
void Playable<TokenType::Border>::onBegin() {
  ScriptController& run = controller();
  PdflibWrapper& pdf = run.wrapper();
  const IToken* owner = parent();
  const auto* box = dynamic_cast<const ITokenWithBorder*>(owner);
  if (box == nullptr) {
    throw std::invalid_argument("Border must be a child of an Image, Svg, Pdf or Textframe, not of " +
                                (owner != nullptr ? std::string(enumName(owner->type())) : std::string("nothing")));
  }
  pdf.save();
  pdf.setlinejoin(0);
  pdf.setlinecap(0);

  AttributeValues values(run);
  const double w = values.getDouble(box->borderBoxWidth());
  const double h = values.getDouble(box->borderBoxHeight());
  const double backgroundAlpha = values.getDouble(fillAlpha);
  // Each side's own value, else the value for all sides; and its colour text.
  struct Side {
    double thickness;
    double alpha;
    std::string colorText;
  };
  auto side = [&](const TokenValue& ownThickness, const TokenValue& ownAlpha, const std::string& ownColor) {
    return Side{values.getDouble(ownThickness.isNull() ? borderThickness : ownThickness),
                values.getDouble(ownAlpha.isNull() ? borderAlpha : ownAlpha),
                borderColor.empty() ? ownColor : borderColor};
  };
  const Side top = side(borderThicknessTop, borderAlphaTop, borderColorTop);
  const Side bottom = side(borderThicknessBottom, borderAlphaBottom, borderColorBottom);
  const Side left = side(borderThicknessLeft, borderAlphaLeft, borderColorLeft);
  const Side right = side(borderThicknessRight, borderAlphaRight, borderColorRight);

  // The box of a placed object grows upwards from its reference point on a top-down page.
  if (run.topDown && owner->type() != TokenType::Textframe) pdf.translate(0, -h);

  const double innerRight = toPrecision(w - right.thickness), innerBottom = toPrecision(h - bottom.thickness);
  if (!fillColor.empty() && backgroundAlpha != 0) {
    const auto colour = parseColor(fillColor, backgroundAlpha, 1);
    setOpacity(pdf, "opacityfill", backgroundAlpha);
    colour->setColor(run, "fill");
    pdf.moveto(left.thickness, top.thickness);
    pdf.lineto(innerRight, top.thickness);
    pdf.lineto(innerRight, innerBottom);
    pdf.lineto(left.thickness, innerBottom);
    pdf.lineto(left.thickness, top.thickness);
    pdf.fill();
  }
  // Every line lies inside the box: top and bottom the full width, left and right between them.
  struct SideLine {
    const Side& side;
    double x1, y1, x2, y2;
  };
  auto half = [](const Side& s) { return toPrecision(s.thickness / 2); };
  const SideLine lines[] = {
      {top, 0, half(top), w, half(top)},
      {bottom, 0, toPrecision(h - bottom.thickness / 2), w, toPrecision(h - bottom.thickness / 2)},
      {left, half(left), top.thickness, half(left), innerBottom},
      {right, toPrecision(w - right.thickness / 2), top.thickness, toPrecision(w - right.thickness / 2), innerBottom},
  };
  for (const SideLine& line : lines) {
    if (line.side.thickness == 0) continue;
    const auto colour = parseColor(line.side.colorText, line.side.alpha, 1);
    if (colour->alpha != 0) setOpacity(pdf, "opacitystroke", colour->alpha);
    colour->setColor(run, "stroke");
    pdf.setlinewidth(line.side.thickness);
    pdf.moveto(line.x1, line.y1);
    pdf.lineto(line.x2, line.y2);
    pdf.stroke();
  }
}

template <>
void Playable<TokenType::Border>::onEnd() {
  controller().wrapper().restore();
}

// --- Graphicsstate, Save, transformations -------------------------------------------------------

template <>
void Playable<TokenType::Graphicsstate>::onBegin() {
  ScriptController& run = controller();
  const int* handle = run.dictData().graphicsStates.find(name);
  if (handle == nullptr) {
    throw Error(ErrorCategory::Missing,
                "Graphicsstate: no graphics state named \"" + name + "\" has been made (Makegraphicsstate)", {}, name);
  }
  run.wrapper().set_gstate(*handle);
}

template <>
void Playable<TokenType::Save>::onBegin() {
  controller().wrapper().save();
}
template <>
void Playable<TokenType::Save>::onEnd() {
  controller().wrapper().restore();
}

template <>
void Playable<TokenType::Translate>::onBegin() {
  AttributeValues values(controller());
  controller().wrapper().translate(values.getDouble(tx), values.getDouble(ty));
}

template <>
void Playable<TokenType::Rotate>::onBegin() {
  AttributeValues values(controller());
  const double degrees = values.getDouble(angle);
  if (degrees != 0) controller().wrapper().rotate(degrees);
}

template <>
void Playable<TokenType::Scale>::onBegin() {
  AttributeValues values(controller());
  controller().wrapper().scale(values.getDouble(sx), values.getDouble(sy));
}

// The library's first skew angle turns the x axis, which is this token's sy.
template <>
void Playable<TokenType::Skew>::onBegin() {
  AttributeValues values(controller());
  controller().wrapper().skew(values.getDouble(sy), values.getDouble(sx));
}

}  // namespace kj::tokens
