// SVG drawings turned into a one-page vector PDF in memory (librsvg drawing on a cairo PDF
// surface), which the engine then imports like any PDF page.
#pragma once

#include <string>

namespace kj::pdfengine {

struct SvgDrawing {
  std::string pdf;               // a one-page PDF whose MediaBox is [0 0 width height]
  double width = 0, height = 0;  // in points; one SVG pixel is one point
};

// Largest side accepted, in points: the page size limit of common PDF viewers (200 inches).
inline constexpr double kMaxSvgSide = 14400;

// Renders `bytes` (the content of `filename`). References to other files or to the network are
// never loaded. Throws the expected EngineError naming the file when it is no usable SVG.
SvgDrawing renderSvg(const std::string& bytes, const std::string& filename);

}  // namespace kj::pdfengine
