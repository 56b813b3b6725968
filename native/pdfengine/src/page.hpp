// The page being built: its size and boxes, its content stream, its resources and the graphics
// state stack.
#pragma once

#include "color.hpp"
#include "content.hpp"
#include "geometry.hpp"

#include <array>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kj::pdfengine {

// What save and restore keep. The fill rule is not among it.
struct GraphicsState {
  Matrix ctm;
  Color fill, stroke;
  // Text state of setfont: the font handle (-1: none) and size.
  int font = -1;
  double fontSize = 0;
  // Text state parameters as last written into the content (they outlive BT ... ET).
  double horizontalScaling = 100, textRise = 0;
  int renderingMode = 0;
};

// An annotation of the page; links between popups and their parents are made by name when the
// page ends, so either may be created first.
struct PageAnnotation {
  std::string name, popup, parentName;
  QPDFObjectHandle object;
};

// What is being drawn: a page, or a template or tiling pattern (a form drawn like a page).
enum class Canvas { Page, Template, Pattern };

struct PageState {
  Canvas canvas = Canvas::Page;
  int handle = -1;  // the template's image handle or the pattern's handle
  double width = 0, height = 0;
  std::array<double, 2> steps{};  // a tiling pattern's XStep and YStep
  bool topdown = false;
  std::map<std::string, Rect> boxes;  // mediabox, cropbox, bleedbox, trimbox, artbox
  std::optional<int> rotate;
  std::optional<int> blocks;  // container of block definitions given to begin_page_ext
  std::string content;
  std::map<std::string, QPDFObjectHandle> xobjects, extgstates, colorspaces, fonts, properties, patterns, shadings;
  int activeLayer = -1;  // the layer whose marked-content sequence is open
  std::vector<PageAnnotation> annotations;
  GraphicsState state;
  std::vector<GraphicsState> saved;
  bool evenOddFill = false;
  std::optional<bool> evenOddClip;  // follows the fill rule until set
  // The path under construction: open from its first point until it is painted or clipped.
  bool pathOpen = false;
  Point currentPoint, subpathStart;
  // Named rectangles of placed objects (x1 y1 .. x4 y4 in page coordinates, i.e. with the CTM
  // of their placement applied), recorded by Engine::addMatchbox, read by info_matchbox.
  std::vector<std::pair<std::string, std::array<double, 8>>> matchboxes;
};

// The resource dictionary of everything the page (template, pattern) uses.
QPDFObjectHandle resourcesOf(const PageState& page);

// Page box option keys and their PDF keys, in the same order.
extern const std::vector<std::string> kBoxKeys;     // mediabox, cropbox, ...
extern const std::vector<std::string> kPdfBoxKeys;  // /MediaBox, /CropBox, ...

}  // namespace kj::pdfengine
