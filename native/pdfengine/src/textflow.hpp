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

// A shadow drawn below the text: its colour and offset (percentages of the font size).
struct Shadow {
  Color fill;
  Length dx{5, true}, dy{-5, true};
  bool operator==(const Shadow&) const = default;
};

// charmapping: `from` (0: CR LF) becomes `to` repeated `count` times; a negative count collapses
// a run of `from` to |count| copies of `to`; 0 deletes it.
struct CharMap {
  char32_t from = 0, to = 0;
  int count = 1;
  bool operator==(const CharMap&) const = default;
};

// A font that shows the characters the main font lacks.
struct FallbackFont {
  int font = -1;
  Length fontsize{100, true};  // of the main font's size
  Length textrise;             // of the main font's size when a percentage
  bool operator==(const FallbackFont&) const = default;
};

enum class GlyphCheck { None, Replace, Error };
enum class TabContent { Space, Tab, None };

// charclass: the characters from..to break like characters of a class; `proxy` is a character
// of that class for the line-break algorithm (0: their own class).
struct CharClass {
  char32_t from = 0, to = 0, proxy = 0;
  bool operator==(const CharClass&) const = default;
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
  bool advancedlinebreak = false;
  std::string locale;
  std::vector<CharClass> charclass;
  // appearance
  double italicangle = 0;  // degrees
  bool fakebold = false;
  std::optional<Shadow> shadow;
  int gstate = -1;
  std::vector<double> dasharray;
  bool decorationabove = false;
  // reading the text
  std::vector<CharMap> charmapping;
  bool charref = false, escapesequence = false;
  // glyphs
  std::vector<FallbackFont> fallbackfonts;
  std::vector<std::string> features;  // "liga", "nokern", ...
  std::string script, language;
  bool shaping = false, readfeatures = true;
  GlyphCheck glyphcheck = GlyphCheck::Replace;
  char32_t replacementchar = 0;  // 0: the font's no-break space or space
  bool glyphwarning = false;
  int monospace = 0;  // thousandths of the font size; 0: the glyphs' own advances
  std::optional<bool> truncatetrailingwhitespace;
  TabContent tabcontent = TabContent::Space;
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
  unsigned char level = 0;  // bidi embedding level (odd: right to left)
  int payload = 0;          // mark number, index of a return text or matchbox definition
  Length spaceWidth;        // Space: % of the font size
};

enum class ParagraphEnd { Paragraph, FormFeed, Text };

struct Paragraph {
  unsigned firstElement = 0, endElement = 0;
  unsigned firstChar = 0, endChar = 0;  // characters; endChar excludes the separator
  unsigned separatorEnd = 0;            // one past the separator
  unsigned endStyle = 0;                // style at the end (for an empty paragraph's height)
  bool rtl = false;                     // base direction right to left (bidi)
  bool bidi = false;                    // holds right-to-left text: lines are reordered
  ParagraphEnd end = ParagraphEnd::Text;
};

struct MatchboxSpec {
  std::string name;
  std::optional<Color> fill, stroke;  // none: not drawn
  double borderwidth = 0;
  std::array<std::string, 2> boxheight{"ascender", "descender"};
  double margin = 0, offsetLeft = 0, offsetBottom = 0, offsetRight = 0, offsetTop = 0;
};

// One of the two heights of a text line (a matchbox's boxheight, a wrap's lineheight), lower
// case: a font metric keyword or a number.
bool isLineHeightValue(const std::string& word);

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
  bool continues = false;  // continuetextflow: the text's end is not a paragraph end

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
    double used = 0, remainchars = 0;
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
  std::optional<bool> truncatetrailingwhitespace;  // none: the text's option (default true)
  double lastindent = 0;                           // createlastindent: room kept after the last line
  bool avoidwordsplitting = false;                 // auto: shrink until no word is split
  // wrap: shapes the text flows around (or inside, inversefill), as polygons in box coordinates.
  std::vector<std::vector<std::array<double, 2>>> wrapShapes;
  bool wrapInside = false, wrapEvenOdd = false;
  double wrapOffset = 0, mingapwidth = 0;
  std::array<std::string, 2> wrapLineheight{"ascender", "descender"};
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
  std::vector<double> tabStops;  // x of the tab positions used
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

namespace kj::pdfengine {

// ---- shaping, bidi and line breaks (textflow_shaping.cpp) --------------------------------------

// Shapes a run of one style: the font's own shaping when no option asks for more, else HarfBuzz
// with the style's script, language, features and the run's direction. Right-to-left runs come
// back in logical order (the line's visual order is made after line breaking).
std::vector<ShapedGlyph> shapeStyled(const Font& font, const std::u32string& text, const TextStyle& style, bool rtl);

// Bidi embedding levels of a paragraph (Unicode bidi algorithm); `rtl` receives its resolved
// base direction. Empty when the text holds nothing right to left.
std::vector<unsigned char> bidiLevels(const std::u32string& text, bool& rtl);

// The visual order of a line's items from their levels (rules L1 and L2 of the bidi algorithm),
// as indices into `levels`. `whitespace[i]` marks items that L1 resets to the base level.
std::vector<size_t> visualOrder(const std::vector<unsigned char>& levels, const std::vector<bool>& whitespace,
                                bool rtl);

// Line-break opportunities by dictionary-based breaking for a locale (complex scripts such as
// Thai): one entry per character, 1 where a line may end after it.
std::vector<char> dictionaryBreaks(const std::u32string& text, const std::string& locale);

}  // namespace kj::pdfengine
