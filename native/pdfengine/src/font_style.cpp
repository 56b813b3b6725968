// Styles a font file lacks, simulated when load_font asks for them with fontstyle: bold as the
// glyphs filled and stroked in their own colour, italic as the run sheared about its baseline.
#include "engine.hpp"

#include <cmath>

namespace kj::pdfengine {

namespace {

constexpr double kFakeItalicAngle = 12;      // degrees the simulated italic leans to the right
constexpr double kFakeBoldStroke = 1 / 40.;  // stroke width of the simulated bold, of the font size

}  // namespace

bool Engine::simulatedStyleRun(const GlyphRun& run, bool upright) {
  if (simulatingStyle_) return false;
  const Font& f = font(run.font);
  if (!f.fakeBold && !f.fakeItalic) return false;
  PageState& out = *doc_->page;
  std::string ops = "q\n";
  out.saved.push_back(out.state);
  GlyphRun styled = run;
  if (f.fakeItalic) {
    // x' = x + t (y - y0): the baseline stays, the tops lean right (on a top-down page "up" is -y).
    const double t = std::tan(kFakeItalicAngle * M_PI / 180) * (upright ? -1 : 1);
    ops += "1 0 " + num(t) + " 1 " + num(-t * run.y) + " 0 cm\n";
  }
  emit(ops);
  if (f.fakeBold && (run.rendering == 0 || run.rendering == 4)) {
    applyColor(false, out.state.fill);  // the outline in the fill colour widens each glyph
    emit(num(run.size * kFakeBoldStroke) + " w 0 j\n");
    styled.rendering = run.rendering + 2;
  }
  simulatingStyle_ = true;
  try {
    emitGlyphRun(styled, upright);
  } catch (...) {
    simulatingStyle_ = false;
    out.state = out.saved.back();
    out.saved.pop_back();
    emit("Q\n");
    throw;
  }
  simulatingStyle_ = false;
  out.state = out.saved.back();
  out.saved.pop_back();
  emit("Q\n");
  return true;
}

}  // namespace kj::pdfengine
