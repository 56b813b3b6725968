// The drawings of annotation appearances: content stream operators in the coordinates of the
// page, for the appearance forms that make every reader show an annotation alike.
#pragma once

#include "color.hpp"
#include "content.hpp"
#include "geometry.hpp"

#include <optional>
#include <string>
#include <vector>

namespace kj::pdfengine {

// Line ending styles of Line and PolyLine annotations (ISO 32000 table 176), by option keyword.
const std::vector<std::string>& lineEndingKeywords();
std::string lineEndingName(const std::string& keyword);  // "closedarrow" -> "/ClosedArrow"

// The colour operator of a gray, rgb or cmyk colour; `fill` chooses g/rg/k over G/RG/K.
std::string colorOperator(const Color& color, bool fill);

// A circle of four Bezier curves, as path operators.
std::string circlePath(double x, double y, double r);

// An ellipse filling the rectangle, as path operators.
std::string ellipsePath(const Rect& r);

// The ending `style` at `tip` of a line arriving from `from`, for a line of width `width`: its
// operators, filled with `interior` where the style is closed. Empty for "none".
std::string lineEnding(const std::string& style, Point from, Point tip, double width,
                       const std::optional<Color>& interior);

// A wavy line along the bottom edge from `a` to `b`, `amplitude` high, turned with that edge.
std::string squigglePath(Point a, Point b, double amplitude);

// The glyph of a file attachment icon (graph, paperclip, pushpin, tag) in a 20 x 20 box.
const std::string& attachmentGlyph(const std::string& icon);

// The label of a stamp icon ("notapproved" -> "NOT APPROVED"); empty for an unknown icon.
std::string stampLabel(const std::string& icon);
const std::vector<std::string>& stampIcons();

}  // namespace kj::pdfengine
