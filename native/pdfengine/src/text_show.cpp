// Text on the page: the font of the text state (setfont), single lines (show_xy), and the one
// writer of glyphs into a content stream that textflows use as well.
#include "engine.hpp"

#include <cmath>

namespace kj::pdfengine {

void Engine::setFont(int handle, double fontsize) {
  requireScope({Scope::Page, Scope::Template, Scope::Pattern});
  font(handle);
  if (!std::isfinite(fontsize) || fontsize == 0)
    fail(ErrorCode::ValueOutOfRange, currentFunction + ": font size " + num(fontsize) + " is not allowed");
  doc_->page->state.font = handle;
  doc_->page->state.fontSize = fontsize;
}

void Engine::showXY(const std::string& text, double x, double y) {
  requireScope({Scope::Page, Scope::Template, Scope::Pattern});
  const GraphicsState& state = doc_->page->state;
  if (state.font < 0) fail(ErrorCode::NoFont, currentFunction + ": no font set (call setfont first)");
  if (!std::isfinite(x) || !std::isfinite(y))
    fail(ErrorCode::BadArgument, currentFunction + ": position is not finite");
  const Font& f = font(state.font);
  std::u32string chars = decodeText(text, textformat_, f.encoding);
  GlyphRun run;
  run.font = state.font;
  run.size = state.fontSize;
  run.x = x;
  run.y = y;
  const double scale = state.fontSize / f.program->unitsPerEm();
  auto shaped = shapeText(f, chars);
  for (size_t i = 0; i < shaped.size(); ++i) {
    const ShapedGlyph& g = shaped[i];
    run.glyphs.push_back(
        {g.gid, g.advance * scale, g.xOffset * scale, g.yOffset * scale, clusterText(chars, shaped, i)});
  }
  emitGlyphRun(run, doc_->page->topdown);
}

void Engine::emitGlyphRun(const GlyphRun& run, bool upright) {
  if (run.glyphs.empty()) return;
  const Font& f = font(run.font);
  FontUse& use = fontUse(run.font);
  doc_->page->fonts[use.resourceName] = use.object;
  const double unit = run.size * run.hscale / 1000.0;  // one thousandth of the font size on the line
  GraphicsState& state = doc_->page->state;
  std::string out = "BT\n/" + use.resourceName + " " + num(run.size) + " Tf\n";
  // Text state parameters last beyond ET: write only what differs from the state in force.
  if (num(run.hscale * 100) != num(state.horizontalScaling)) out += num(run.hscale * 100) + " Tz\n";
  if (run.rendering != state.renderingMode) out += std::to_string(run.rendering) + " Tr\n";
  if (num(run.rise) != num(state.textRise)) out += num(run.rise) + " Ts\n";
  state.horizontalScaling = run.hscale * 100;
  state.renderingMode = run.rendering;
  state.textRise = run.rise;
  out += "1 0 " + num(run.skew) + (upright ? " -1 " : " 1 ");
  out += num(run.x) + " " + num(run.y) + " Tm\n";
  std::string array;      // the TJ array being built
  std::string hexString;  // glyph codes not yet closed into the array
  double pending = 0;     // adjustment (thousandths) before the next glyph
  auto flushString = [&] {
    if (!hexString.empty()) array += "<" + hexString + ">";
    hexString.clear();
  };
  auto flushArray = [&] {
    flushString();
    if (!array.empty()) out += "[" + array + "]TJ\n";
    array.clear();
  };
  auto adjust = [&](double amount) {
    if (std::fabs(amount) < 1e-4) return;
    flushString();
    array += num(amount);
  };
  for (const RunGlyph& g : run.glyphs) {
    double natural = f.width(g.gid) * unit;
    // Offsets move one glyph without moving the rest of the line.
    double before = pending - (g.xOffset / unit);
    bool raised = std::fabs(g.yOffset) > 1e-6;
    if (raised) {
      adjust(before);
      flushArray();
      out += num(run.rise + g.yOffset) + " Ts\n";
      before = 0;
    }
    adjust(before);
    hexString += glyphCode(run.font, use, g.gid, g.text);
    pending = (natural - g.advance) / unit + g.xOffset / unit;
    if (raised) {
      flushArray();
      out += num(run.rise) + " Ts\n";
    }
  }
  flushArray();
  out += "ET\n";
  emit(out);
}

}  // namespace kj::pdfengine
