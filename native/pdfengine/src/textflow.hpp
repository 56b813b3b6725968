// Textflows: text with inline option lists turned into styled, shaped elements with their break
// opportunities (textflow_options.cpp), laid out line by line into boxes (textflow_layout.cpp)
// and drawn (textflow.cpp).
#pragma once

#include "color.hpp"
#include "fonts.hpp"

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace kj::pdfengine {

// A length given as a number or as a percentage of a base that depends on the option.
struct Length {
  double value = 0;
  bool percent = false;
  double of(double base) const { return percent ? value / 100.0 * base : value; }
  bool operator==(const Length&) const = default;
};

enum class Alignment { Left, Center, Right, Justify, Auto };
enum class TabMethod { Relative, Typewriter, Ruler };
enum class TabAlignment { Left, Center, Right, Decimal };
enum class AdjustMethod { Auto, Clip, Nofit, Shrink, Spread, Split };
enum class LeaderAlignment { None, Grid, Left, Center, Right, Justify };

struct Leader {
  std::u32string text = U".";
  LeaderAlignment alignment = LeaderAlignment::None;  // none: no leader
  std::optional<Color> fill;                          // else the text's fill colour
  int font = -1;                                      // else the text's font
  double fontsize = 0;                                // else the text's size
  bool operator==(const Leader&) const = default;
};

// The options in force for a character: set by the create option list and inline lists, kept
// until changed.
struct TextStyle {
  int font = -1;
  double fontsize = 0;
  Color fill, stroke;                      // black
  Length strokewidth{100.0 / 30.0, true};  // a thirtieth of the font size
  int textrendering = 0;
  Length charspacing, wordspacing, textrise;
  double horizscaling = 1;
  bool underline = false, overline = false, strikeout = false;
  std::optional<Length> underlineposition, underlinewidth;  // none: the font's values
  // paragraph layout
  Alignment alignment = Alignment::Left, lastalignment = Alignment::Auto;
  Length leading{100, true};
  bool fixedleading = false;
  Length parindent, leftindent, rightindent;
  int minlinecount = 1;
  bool avoidemptybegin = false;
  // tabs and leaders
  TabMethod hortabmethod = TabMethod::Relative;
  Length hortabsize{7.5, true};
  std::vector<Length> ruler;
  std::vector<TabAlignment> tabalignment;
  char32_t tabalignchar = U'.';
  Leader leader;
  // line breaking
  AdjustMethod adjustmethod = AdjustMethod::Auto;
  double minspacing = 0.5, maxspacing = 5, nofitlimit = 0.75, shrinklimit = 0.85;
  Length spreadlimit;
  bool avoidbreak = false;
  char32_t hyphenchar = 0;  // 0: automatic
  bool hyphenNone = false;
  bool operator==(const TextStyle&) const = default;
};

// One item of a paragraph, in text order.
struct Element {
  enum class Kind : unsigned char {
    Glyph,
    Tab,
    SoftHyphen,    // invisible unless the line breaks after it
    LineBreak,     // nextline, U+000B, U+2028: a new line, not justified
    JustifiedEnd,  // U+0013: a new line aligned like the end of a paragraph
    Space,         // space= command: a fixed advance
    Mark,          // mark= command
    Return,        // return= command: the fit stops after this line
    MatchboxBegin,
    MatchboxEnd,
  };
  Kind kind = Kind::Glyph;
  bool breakAfter = false;  // a line may end after this element
  bool wordSpace = false;   // U+0020: wordspacing applies, justification stretches
  bool stretch = false;     // a blank that justification may widen (U+0020, U+00A0)
  bool replaced = false;
  unsigned gid = 0;
  int advance = 0, xOffset = 0, yOffset = 0;  // font units
  unsigned charIndex = 0;                     // first character of the element in the flow
  unsigned charEnd = 0;                       // one past its last character
  unsigned style = 0;
  int payload = 0;    // mark number, index of a return text or matchbox definition
  Length spaceWidth;  // Space: % of the font size
};

enum class ParagraphEnd { Paragraph, FormFeed, Text };

struct Paragraph {
  unsigned firstElement = 0, endElement = 0;
  unsigned firstChar = 0, endChar = 0;  // characters; endChar excludes the separator
  unsigned separatorEnd = 0;            // one past the separator
  unsigned endStyle = 0;                // style at the end (for an empty paragraph's height)
  ParagraphEnd end = ParagraphEnd::Text;
};

struct MatchboxSpec {
  std::string name;
  std::optional<Color> fill, stroke;  // none: not drawn
  double borderwidth = 0;
  std::array<std::string, 2> boxheight{"ascender", "descender"};
  double margin = 0, offsetLeft = 0, offsetBottom = 0, offsetRight = 0, offsetTop = 0;
};

// Where the next fit starts.
struct FlowCursor {
  unsigned paragraph = 0;
  unsigned element = 0;  // index into elements
  bool operator==(const FlowCursor&) const = default;
};

struct Textflow {
  std::u32string chars;
  std::vector<TextStyle> styles;
  std::vector<Element> elements;
  std::vector<Paragraph> paragraphs;
  std::vector<std::string> returns;
  std::vector<MatchboxSpec> matchboxes;
  unsigned totalChars = 0;

  // Fitting state.
  FlowCursor cursor;
  std::vector<FlowCursor> history;  // cursor before each fit, for rewind
  bool started = false;

  // Answers of info_textflow about the last fit.
  struct Info {
    int boxlinecount = 0, firstparalinecount = 0, lastparalinecount = 0, lastmark = -1, split = 0;
    double firstlinedist = 0, lastlinedist = 0, fontscale = 1, lastfontsize = 0, leading = 0;
    int lastfont = -1;
    double leftlinex = 0, leftliney = 0, rightlinex = 0, rightliney = 0;
    double minlinelength = 0, maxlinelength = 0, minliney = 0, maxliney = 0;
    double textendx = 0, textendy = 0, textwidth = 0, textheight = 0;
    std::array<double, 8> corners{};
    std::string fittext, returnreason;
    double used = 0;
    bool fitted = false;
    int boundingboxPath = -1;  // made at the first question after a fit
  } info;
};

// ---- layout (textflow_layout.cpp) --------------------------------------------------------------

struct FitSettings {
  double width = 0, height = 0;
  enum class VerticalAlign { Top, Center, Bottom, Justify } verticalalign = VerticalAlign::Top;
  double linespreadlimit = 2;
  std::string firstlinedist = "leading";  // leading, ascender, capheight, xheight or a number
  std::optional<Length> firstlinedistValue;
  std::optional<Length> lastlinedistValue;  // none: 0
  bool lastlinedistDescender = false;
  enum class Method { Clip, Nofit, Auto } fitmethod = Method::Clip;
  double fontscale = 1;
  double minfontsize = 0;  // points
  int maxlines = 0;        // 0: no limit
  std::optional<int> returnatmark;
};

// A piece of a line drawn with one style: glyphs with their advances, in box coordinates.
struct LineRun {
  unsigned style = 0;
  double x = 0;
  double compress = 1;  // horizontal compression of a shrunk line
  std::vector<RunGlyph> glyphs;
  std::vector<unsigned> elementOf;  // the element each glyph came from (leaders: none)
  bool leader = false;
  int leaderFont = -1;
  double leaderSize = 0;
};

struct PlacedLine {
  double baseline = 0;
  double start = 0, end = 0;  // x of the first and past the last visible glyph
  double ascent = 0, descent = 0, leading = 0, maxFontSize = 0;
  unsigned paragraph = 0;
  unsigned firstElement = 0, endElement = 0;
  unsigned firstChar = 0, endChar = 0;
  unsigned lastStyle = 0;
  bool clip = false;
  bool hyphenated = false;  // ends with a hyphen: a soft hyphen taken or a word split
  std::vector<LineRun> runs;
};

struct LayoutResult {
  std::vector<PlacedLine> lines;
  FlowCursor next;
  enum class Stop { End, FormFeed, BoxFull, Mark, Return } stop = Stop::End;
  int lastmark = -1;
  int stopPayload = -1;  // mark number or return index
  bool split = false;
  double fontscale = 1;
  double firstlinedist = 0;  // used for the first line
  double lastlinedist = 0;   // the option's value at the last line
  struct MatchboxRect {
    unsigned spec;               // index into the flow's matchboxes
    size_t line;                 // the line it belongs to
    std::array<double, 4> rect;  // llx lly urx ury
  };
  std::vector<MatchboxRect> matchboxRects;
};

// Lays out the flow from `from` into a box of the settings' size (origin at its lower left).
LayoutResult layoutTextflow(const Textflow& flow, const std::vector<Font>& fonts, FlowCursor from,
                            const FitSettings& settings);

}  // namespace kj::pdfengine
