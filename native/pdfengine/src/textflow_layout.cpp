// The textflow layout: lines built greedily from break opportunities (with tabs, leaders, soft
// hyphens, shrinking and splitting of words that do not fit), aligned and justified, stacked
// into the box from the top with the leading of each line, and shifted by verticalalign. The
// automatic fit method repeats the layout with a smaller font scale until the text fits.
#include "textflow.hpp"

#include "content.hpp"

#include <algorithm>
#include <cmath>

namespace kj::pdfengine {

namespace {

constexpr double kEpsilon = 1e-6;
constexpr unsigned kNone = ~0u;

struct StyleMetrics {
  const Font* font = nullptr;
  double size = 0, hscale = 1, unit = 0;  // unit: user length of one font unit along the line
  double charspacing = 0, wordspacing = 0, rise = 0, leading = 0;
  double ascender = 0, descender = 0, capheight = 0, xheight = 0;
};

enum class LineEnd { Break, LineBreak, JustifiedEnd, Paragraph, Return, Mark };

// A tab group: the text between two tabs, placed by the alignment of the tab that opens it.
struct Group {
  unsigned firstItem = 0;
  TabAlignment align = TabAlignment::Left;
  double stop = 0;
  double width = 0;         // natural width of the group's items
  double beforeAlign = -1;  // decimal tabs: width before the alignment character (-1: none yet)
  unsigned tabElement = kNone;
};

struct Item {
  unsigned element;
  double width;
};

// The state of a line under construction, copied at each break opportunity.
struct LineState {
  std::vector<Item> items;
  std::vector<Group> groups;
  double trailing = 0;      // width of blanks at the end, which hang past the line
  double stretchWidth = 0;  // natural width of the blanks of the last group (justification)
  double stretchTrailing = 0;
  unsigned stretchCount = 0, stretchTrailingCount = 0;
  bool hyphen = false;  // ends at a soft hyphen or in a split word
};

// Where a line may go: the style at its start, its left edge and its width.
struct LineFrame {
  const TextStyle& style;
  double indent = 0;
  double avail = 0;
  bool justify = false;
};

// How a line ends: its content, the element after it, and how it is adjusted to its width.
struct LineChoice {
  LineState state;
  unsigned next = 0;
  double compress = 1;  // a shrunk line
  bool clip = false;    // a word longer than the line runs past its end, clipped
  bool split = false;   // ends inside a word
};

// Where the text of a line starts within its width and how much each blank grows (justified).
struct LineSpacing {
  double offset = 0;
  double perBlank = 0;
};

// The copies of a leader's text in a tab's gap: how many, where the first starts, and the
// distance from one copy to the next.
struct LeaderSpacing {
  int count = 0;
  double first = 0;
  double step = 0;
};

class Layout {
 public:
  Layout(const Textflow& flow, const std::vector<Font>& fonts, const FitSettings& settings)
      : flow_(flow), fonts_(fonts), settings_(settings), metrics_(flow.styles.size()), slotRight_(settings.width) {}

  LayoutResult run(FlowCursor from);

 private:
  const StyleMetrics& metrics(unsigned style);
  double elementWidth(const Element& e);
  double hyphenWidth(unsigned style, unsigned& gid);
  // The x where each group starts, from the end of the group before it.
  std::vector<double> groupStarts(const LineState& line) const;
  double lineEnd(const LineState& line) const;
  double visibleWidth(const LineState& line) const;
  double tabStop(const TextStyle& style, double x, unsigned tabIndex, TabAlignment& align) const;

  // Line breaking.
  LineFrame lineFrame(const TextStyle& style, bool firstOfParagraph) const;
  bool fits(const LineFrame& frame, const LineState& line, double extra) const;
  void appendTab(LineState& line, const Element& e, unsigned index, double avail) const;
  void appendElement(LineState& line, const Element& e, unsigned index);
  LineChoice breakLine(const Paragraph& para, unsigned start, const LineFrame& frame, LineEnd& end);
  LineChoice overflow(const LineFrame& frame, const LineState& line, const std::optional<LineChoice>& lastGood,
                      unsigned start, unsigned upTo);
  std::optional<LineChoice> splitWord(const LineFrame& frame, const std::optional<LineChoice>& lastGood, unsigned start,
                                      unsigned upTo);
  PlacedLine buildLine(unsigned paragraph, unsigned start, bool firstOfParagraph, LineEnd& end, unsigned& next,
                       bool& split);

  // Placing the glyphs of a line.
  void place(PlacedLine& line, const LineState& state, double indent, double avail, Alignment align, double compress,
             bool clip);
  LineSpacing lineSpacing(const LineState& state, unsigned firstElement, Alignment align, double extra) const;
  size_t visibleItemCount(const LineState& state) const;
  void addLeader(PlacedLine& line, const Element& tab, double from, double to, double x0);
  LineRun& runFor(PlacedLine& line, LineRun*& run, unsigned style, double x, double compress) const;
  void appendGlyph(PlacedLine& line, LineRun*& run, unsigned element, double x, double width, double compress);

  // Stacking lines into the box.
  void verticalMetrics(PlacedLine& line, unsigned fallbackStyle);
  double firstLineDistance(const PlacedLine& line);
  double lastLineDistance(const PlacedLine& line);
  bool dropsEmptyLine(const PlacedLine& line, const FlowCursor& cursor, LineEnd end, unsigned next) const;
  bool advancePast(FlowCursor& cursor, LineEnd end, unsigned next, LayoutResult& result) const;
  void moveOrphans(LayoutResult& result, FlowCursor& cursor) const;
  void alignVertically(LayoutResult& result) const;

  // Matchboxes.
  std::vector<unsigned> matchboxesOpenAt(const FlowCursor& cursor) const;
  void recordMatchboxes(const PlacedLine& line, std::vector<unsigned>& openBoxes, LayoutResult& result);
  double matchboxHeight(const PlacedLine& line, const std::string& how);

  const Textflow& flow_;
  const std::vector<Font>& fonts_;
  const FitSettings& settings_;
  std::vector<std::optional<StyleMetrics>> metrics_;
  double slotLeft_ = 0, slotRight_ = 0;  // the part of the box the next line may use (wrap)

 public:
  // Wrap: the free parts of the box across a band of heights.
  std::vector<std::pair<double, double>> freeSlots(double low, double high) const;
  double bandHeight(unsigned style, const std::string& how);
  double estimatedFirstDistance(unsigned style);
};

const StyleMetrics& Layout::metrics(unsigned style) {
  auto& slot = metrics_[style];
  if (slot) return *slot;
  const TextStyle& s = flow_.styles[style];
  StyleMetrics m;
  m.size = s.fontsize * settings_.fontscale;
  m.hscale = s.horizscaling;
  if (s.font >= 0) {
    m.font = &fonts_[static_cast<size_t>(s.font)];
    m.unit = m.size / m.font->program->unitsPerEm() * m.hscale;
    const FontMetrics& fm = m.font->metrics;
    m.ascender = fm.ascender * m.size / 1000;
    m.descender = -fm.descender * m.size / 1000;
    m.capheight = fm.capheight * m.size / 1000;
    m.xheight = fm.xheight * m.size / 1000;
  }
  // Absolute values scale with the font scale; percentages follow the scaled size.
  auto scaled = [&](const Length& l) { return l.percent ? l.of(m.size) : l.value * settings_.fontscale; };
  m.charspacing = scaled(s.charspacing) * m.hscale;
  m.wordspacing = scaled(s.wordspacing) * m.hscale;
  m.rise = scaled(s.textrise);
  m.leading = scaled(s.leading);
  slot = m;
  return *slot;
}

double Layout::elementWidth(const Element& e) {
  switch (e.kind) {
    case Element::Kind::Glyph: {
      const StyleMetrics& m = metrics(e.style);
      // The later glyphs of a cluster take no character spacing of their own.
      double width = e.advance * m.unit;
      if (e.charEnd > e.charIndex) width += m.charspacing;
      if (e.wordSpace) width += m.wordspacing;
      return width;
    }
    case Element::Kind::Space: {
      const StyleMetrics& m = metrics(e.style);
      return e.spaceWidth.percent ? e.spaceWidth.of(m.size) : e.spaceWidth.value * settings_.fontscale;
    }
    default:
      return 0;
  }
}

double Layout::hyphenWidth(unsigned style, unsigned& gid) {
  const TextStyle& s = flow_.styles[style];
  gid = 0;
  if (s.hyphenNone || s.font < 0) return 0;
  const StyleMetrics& m = metrics(style);
  const FontProgram& program = *m.font->program;
  if (s.hyphenchar)
    gid = program.glyphOf(s.hyphenchar);
  else {
    gid = program.glyphOf(0x00AD);
    if (!gid) gid = program.glyphOf(U'-');
  }
  return gid ? program.advance(gid) * m.unit + m.charspacing : 0;
}

double Layout::tabStop(const TextStyle& s, double x, unsigned tabIndex, TabAlignment& align) const {
  const double width = settings_.width;
  double size = s.hortabsize.of(width);
  align = TabAlignment::Left;
  if (s.hortabmethod == TabMethod::Ruler) {
    for (size_t i = 0; i < s.ruler.size(); ++i) {
      double stop = s.ruler[i].of(width);
      if (stop > x + kEpsilon) {
        if (!s.tabalignment.empty()) align = s.tabalignment[std::min(i, s.tabalignment.size() - 1)];
        return stop;
      }
    }
    (void)tabIndex;  // past the last ruler entry: relative tabs
  }
  if (size <= 0) return x;
  if (s.hortabmethod == TabMethod::Typewriter) return (std::floor(x / size + kEpsilon) + 1) * size;
  return x + size;
}

std::vector<double> Layout::groupStarts(const LineState& line) const {
  std::vector<double> starts;
  double end = 0;
  for (size_t g = 0; g < line.groups.size(); ++g) {
    const Group& group = line.groups[g];
    double start = end;
    if (g > 0) {
      switch (group.align) {
        case TabAlignment::Left:
          start = std::max(end, group.stop);
          break;
        case TabAlignment::Right:
          start = std::max(end, group.stop - group.width);
          break;
        case TabAlignment::Center:
          start = std::max(end, group.stop - group.width / 2);
          break;
        case TabAlignment::Decimal:
          start = std::max(end, group.beforeAlign >= 0 ? group.stop - group.beforeAlign : group.stop - group.width);
          break;
      }
    }
    starts.push_back(start);
    end = start + group.width;
  }
  return starts;
}

double Layout::lineEnd(const LineState& line) const {
  auto starts = groupStarts(line);
  return starts.back() + line.groups.back().width;
}

void Layout::verticalMetrics(PlacedLine& line, unsigned fallbackStyle) {
  bool any = false;
  bool first = true, fixed = false;
  for (unsigned i = line.firstElement; i < line.endElement; ++i) {
    const Element& e = flow_.elements[i];
    if (e.kind != Element::Kind::Glyph && e.kind != Element::Kind::Space) continue;
    const TextStyle& s = flow_.styles[e.style];
    const StyleMetrics& m = metrics(e.style);
    line.ascent = std::max(line.ascent, m.ascender);
    line.descent = std::max(line.descent, m.descender);
    line.maxFontSize = std::max(line.maxFontSize, m.size);
    // The leading of a line is the largest in it, or its first one with fixedleading.
    if (first) fixed = s.fixedleading;
    if (first || !fixed) line.leading = std::max(first ? 0.0 : line.leading, m.leading);
    first = false;
    any = true;
    line.lastStyle = e.style;
  }
  if (!any) {
    const StyleMetrics& m = metrics(fallbackStyle);
    line.ascent = m.ascender;
    line.descent = m.descender;
    line.leading = m.leading;
    line.maxFontSize = m.size;
    line.lastStyle = fallbackStyle;
  }
}

double Layout::firstLineDistance(const PlacedLine& line) {
  const std::string& how = settings_.firstlinedist;
  if (how == "ascender") return line.ascent;
  if (how == "capheight" || how == "xheight") {
    double value = 0;
    for (unsigned i = line.firstElement; i < line.endElement; ++i) {
      const Element& e = flow_.elements[i];
      if (e.kind != Element::Kind::Glyph) continue;
      const StyleMetrics& m = metrics(e.style);
      value = std::max(value, how == "capheight" ? m.capheight : m.xheight);
    }
    return value > 0 ? value : metrics(line.lastStyle).capheight;
  }
  if (settings_.firstlinedistValue) return settings_.firstlinedistValue->of(line.maxFontSize);
  return line.leading;
}

double Layout::lastLineDistance(const PlacedLine& line) {
  if (settings_.fitmethod == FitSettings::Method::Nofit) return 0;
  if (settings_.lastlinedistDescender) return line.descent;
  if (settings_.lastlinedistValue) return settings_.lastlinedistValue->of(line.maxFontSize);
  return 0;
}

double Layout::visibleWidth(const LineState& line) const { return lineEnd(line) - line.trailing; }

LineFrame Layout::lineFrame(const TextStyle& style, bool firstOfParagraph) const {
  const double width = settings_.width;
  // Indents count from the box edges; a wrap slot narrows the line further.
  const double left = std::max(slotLeft_, style.leftindent.of(width));
  const double right = std::min(slotRight_, width - style.rightindent.of(width));
  const double indent = left + (firstOfParagraph ? style.parindent.of(width) : 0);
  return {style, indent, right - indent, style.alignment == Alignment::Justify};
}

bool Layout::fits(const LineFrame& frame, const LineState& line, double extra) const {
  // Justified lines may narrow their blanks down to minspacing.
  const double narrowing =
      frame.justify ? (line.stretchWidth - line.stretchTrailing) * (1 - frame.style.minspacing) : 0;
  return visibleWidth(line) - narrowing + extra <= frame.avail + kEpsilon;
}

// A tab closes the group before it and opens one aligned at its stop.
void Layout::appendTab(LineState& line, const Element& e, unsigned index, double avail) const {
  const double x = lineEnd(line);
  Group group;
  group.firstItem = static_cast<unsigned>(line.items.size()) + 1;
  group.stop =
      std::min(tabStop(flow_.styles[e.style], x, static_cast<unsigned>(line.groups.size()), group.align), avail);
  group.tabElement = index;
  line.items.push_back({index, 0});
  line.groups.push_back(group);
  line.trailing = 0;
  line.stretchWidth = line.stretchTrailing = 0;
  line.stretchCount = line.stretchTrailingCount = 0;
}

void Layout::appendElement(LineState& line, const Element& e, unsigned index) {
  const double w = elementWidth(e);
  line.items.push_back({index, w});
  Group& g = line.groups.back();
  if (g.align == TabAlignment::Decimal && g.beforeAlign < 0 && e.charIndex < flow_.chars.size() &&
      flow_.chars[e.charIndex] == flow_.styles[e.style].tabalignchar)
    g.beforeAlign = g.width;
  g.width += w;
  if (e.stretch) {
    line.trailing += w;
    line.stretchWidth += w;
    line.stretchTrailing += w;
    ++line.stretchCount;
    ++line.stretchTrailingCount;
  } else if (e.kind == Element::Kind::Glyph || e.kind == Element::Kind::Space) {
    line.trailing = 0;
    line.stretchTrailing = 0;
    line.stretchTrailingCount = 0;
  }
}

// Collects the elements of one line from `start`: up to the last break opportunity that fits,
// a forced end, or the end of the paragraph.
LineChoice Layout::breakLine(const Paragraph& para, unsigned start, const LineFrame& frame, LineEnd& end) {
  LineState state;
  state.groups.push_back(Group{});
  std::optional<LineChoice> lastGood;  // the line up to the last break opportunity that fits
  end = LineEnd::Paragraph;

  // A forced end: the line ends here unless its text does not fit, in which case it ends at an
  // earlier break and the forced end comes again on the next line.
  auto endHere = [&](unsigned after, LineEnd kind) {
    end = kind;
    if (fits(frame, state, 0)) return LineChoice{state, after};
    LineChoice choice = overflow(frame, state, lastGood, start, after);
    if (choice.next != after) end = LineEnd::Break;
    return choice;
  };

  unsigned i = start;
  while (i < para.endElement) {
    const Element& e = flow_.elements[i];
    switch (e.kind) {
      case Element::Kind::LineBreak:
      case Element::Kind::JustifiedEnd:
      case Element::Kind::Return:
        state.items.push_back({i, 0});
        return endHere(i + 1, e.kind == Element::Kind::LineBreak ? LineEnd::LineBreak
                              : e.kind == Element::Kind::Return  ? LineEnd::Return
                                                                 : LineEnd::JustifiedEnd);
      case Element::Kind::Mark:
        state.items.push_back({i, 0});
        ++i;
        if (settings_.returnatmark && *settings_.returnatmark == e.payload) return endHere(i, LineEnd::Mark);
        continue;
      case Element::Kind::Tab:
        appendTab(state, e, i, frame.avail);
        break;
      default:
        appendElement(state, e, i);
        break;
    }
    ++i;
    const bool atEnd = i >= para.endElement;
    if (!e.breakAfter && e.kind != Element::Kind::SoftHyphen && !atEnd) continue;
    unsigned hyphenGid = 0;
    const bool softHyphen = e.kind == Element::Kind::SoftHyphen && !atEnd;
    const double h = softHyphen ? hyphenWidth(e.style, hyphenGid) : 0;
    if (!fits(frame, state, h)) {
      LineChoice choice = overflow(frame, state, lastGood, start, i);
      end = choice.next >= para.endElement && !choice.split ? LineEnd::Paragraph : LineEnd::Break;
      return choice;
    }
    lastGood = LineChoice{state, i};
    lastGood->state.hyphen = softHyphen && hyphenGid != 0;
    if (atEnd) return LineChoice{state, i};
  }
  return LineChoice{state, i};  // an empty paragraph
}

// Ends the line whose elements up to `upTo` do not fit, with the state so far, with a part of
// the overflowing word, or with all of it.
// Our reading of the adjust methods: a line whose next word does not fit simply ends before
// that word when what it holds fills at least nofitlimit of it. Only a line that would stay
// shorter (or a word longer than the whole line) is adjusted: auto shrinks it down to
// shrinklimit, and splits the word when that is not enough; nofit, clip and spread move the
// word down or let a word longer than the line run past the edge (clipped with clip).
LineChoice Layout::overflow(const LineFrame& frame, const LineState& line, const std::optional<LineChoice>& lastGood,
                            unsigned start, unsigned upTo) {
  const TextStyle& style = frame.style;
  const AdjustMethod method = style.adjustmethod;
  const double full = visibleWidth(line);
  const bool filled = lastGood && visibleWidth(lastGood->state) >= style.nofitlimit * frame.avail - kEpsilon;
  const bool adjusts = method == AdjustMethod::Auto || method == AdjustMethod::Shrink || method == AdjustMethod::Split;
  if (filled || (lastGood && !adjusts)) return *lastGood;
  if ((method == AdjustMethod::Auto || method == AdjustMethod::Shrink) &&
      full * style.shrinklimit <= frame.avail + kEpsilon) {
    LineChoice shrunk{line, upTo};
    shrunk.compress = frame.avail / full;
    return shrunk;
  }
  if (method == AdjustMethod::Shrink && lastGood) return *lastGood;
  if (method == AdjustMethod::Nofit || method == AdjustMethod::Clip || method == AdjustMethod::Spread ||
      method == AdjustMethod::Shrink) {
    LineChoice whole{line, upTo};
    whole.clip = method == AdjustMethod::Clip;
    return whole;
  }
  if (auto part = splitWord(frame, lastGood, start, upTo)) return *part;
  return LineChoice{line, upTo};  // nothing at all: take the overflowing state
}

// Splits the word after the last break that fits: as many characters as fit with a hyphen, at
// least one. Nothing when the word has no character before `upTo`.
std::optional<LineChoice> Layout::splitWord(const LineFrame& frame, const std::optional<LineChoice>& lastGood,
                                            unsigned start, unsigned upTo) {
  LineState trial = lastGood ? lastGood->state : LineState{};
  if (!lastGood) trial.groups.push_back(Group{});
  unsigned hyphenGid = 0;
  std::optional<LineChoice> best;
  for (unsigned k = lastGood ? lastGood->next : start; k < upTo; ++k) {
    const Element& e = flow_.elements[k];
    if (e.kind == Element::Kind::Tab) break;
    const double w = elementWidth(e);
    trial.items.push_back({k, w});
    trial.groups.back().width += w;
    trial.trailing = 0;
    if (e.charEnd <= e.charIndex && e.kind == Element::Kind::Glyph) continue;  // inside a cluster
    const double h = hyphenWidth(e.style, hyphenGid);
    const bool fitsHere = fits(frame, trial, h);
    if (!fitsHere && best) break;
    best = LineChoice{trial, k + 1};
    best->state.hyphen = !flow_.styles[e.style].hyphenNone;
    best->split = true;
    if (!fitsHere) break;
  }
  return best;
}

// The alignment of a line: lastalignment ends a paragraph, and a line ended by force is never
// justified.
Alignment lineAlignment(const TextStyle& style, LineEnd end) {
  Alignment align = style.alignment;
  const Alignment last = style.lastalignment == Alignment::Auto
                             ? (style.alignment == Alignment::Justify ? Alignment::Left : style.alignment)
                             : style.lastalignment;
  if (end == LineEnd::Paragraph || end == LineEnd::JustifiedEnd) align = last;
  if ((end == LineEnd::LineBreak || end == LineEnd::Return || end == LineEnd::Mark) && align == Alignment::Justify)
    align = Alignment::Left;
  return align;
}

PlacedLine Layout::buildLine(unsigned paragraph, unsigned start, bool firstOfParagraph, LineEnd& end, unsigned& next,
                             bool& split) {
  const Paragraph& para = flow_.paragraphs[paragraph];
  const unsigned styleIndex = start < para.endElement ? flow_.elements[start].style : para.endStyle;
  LineFrame frame = lineFrame(flow_.styles[styleIndex], firstOfParagraph);
  LineChoice chosen = breakLine(para, start, frame, end);
  if (end == LineEnd::Paragraph && chosen.next < para.endElement) end = LineEnd::Break;
  const bool lastOfText = paragraph + 1 >= flow_.paragraphs.size() && para.end == ParagraphEnd::Text;
  if (settings_.lastindent > 0 && lastOfText && end == LineEnd::Paragraph && !flow_.continues &&
      visibleWidth(chosen.state) * chosen.compress > frame.avail - settings_.lastindent + kEpsilon) {
    // createlastindent: the last line keeps room at its end, so its text moves to a new line.
    frame.avail -= settings_.lastindent;
    chosen = breakLine(para, start, frame, end);
    if (end == LineEnd::Paragraph && chosen.next < para.endElement) end = LineEnd::Break;
  }
  // continuetextflow: the text goes on elsewhere, so its last line is aligned like any other.
  const LineEnd alignEnd = flow_.continues && lastOfText && end == LineEnd::Paragraph ? LineEnd::Break : end;
  next = chosen.next;
  split = chosen.split;

  PlacedLine line;
  line.paragraph = paragraph;
  line.firstElement = start;
  line.endElement = chosen.next;
  verticalMetrics(line, styleIndex);
  place(line, chosen.state, frame.indent, frame.avail, lineAlignment(frame.style, alignEnd), chosen.compress,
        chosen.clip);
  line.firstChar =
      start < flow_.elements.size() && start < para.endElement ? flow_.elements[start].charIndex : para.endChar;
  line.endChar = chosen.next < para.endElement ? flow_.elements[chosen.next].charIndex : para.endChar;
  if (line.endChar < line.firstChar) line.endChar = line.firstChar;
  return line;
}

LineSpacing Layout::lineSpacing(const LineState& state, unsigned firstElement, Alignment align, double extra) const {
  LineSpacing spacing;
  const unsigned stretchable = state.stretchCount - state.stretchTrailingCount;
  if (align == Alignment::Center)
    spacing.offset = extra / 2;
  else if (align == Alignment::Right)
    spacing.offset = extra;
  else if (align == Alignment::Justify && stretchable > 0) {
    const TextStyle& s = flow_.styles[flow_.elements[firstElement].style];
    const double natural = state.stretchWidth - state.stretchTrailing;
    // Blanks grow up to maxspacing; a line that would need more stays left-aligned.
    if (extra <= natural * (s.maxspacing - 1) + kEpsilon) spacing.perBlank = extra / stretchable;
  }
  return spacing;
}

// The number of items before the blanks and commands that hang past the end of the line.
size_t Layout::visibleItemCount(const LineState& state) const {
  size_t visibleEnd = state.items.size();
  while (visibleEnd > 0) {
    const Element& e = flow_.elements[state.items[visibleEnd - 1].element];
    if (e.stretch || e.kind == Element::Kind::Mark || e.kind == Element::Kind::Return ||
        e.kind == Element::Kind::LineBreak || e.kind == Element::Kind::JustifiedEnd ||
        e.kind == Element::Kind::MatchboxEnd || e.kind == Element::Kind::SoftHyphen)
      --visibleEnd;
    else
      break;
  }
  return visibleEnd;
}

LeaderSpacing leaderSpacing(LeaderAlignment alignment, double from, double to, double width, double x0) {
  LeaderSpacing spacing{static_cast<int>(std::floor((to - from) / width + kEpsilon)), from, width};
  switch (alignment) {
    case LeaderAlignment::Grid: {
      const double gridStart = std::ceil((from - x0 + kEpsilon) / width) * width + x0;
      spacing.count = static_cast<int>(std::floor((to - gridStart) / width + kEpsilon));
      spacing.first = gridStart;
      break;
    }
    case LeaderAlignment::Right:
      spacing.first = to - spacing.count * width;
      break;
    case LeaderAlignment::Center:
      spacing.first = from + (to - from - spacing.count * width) / 2;
      break;
    case LeaderAlignment::Justify:
      spacing.step = spacing.count > 1 ? (to - from - width) / (spacing.count - 1) : width;
      break;
    default:
      break;
  }
  return spacing;
}

// The leader of a tab fills the gap from the text before it (`before`) up to the tab's text
// (`x`); `x0` is where the line starts, for leaders on a grid.
void Layout::addLeader(PlacedLine& line, const Element& tab, double before, double x, double x0) {
  const TextStyle& s = flow_.styles[tab.style];
  const Leader& leader = s.leader;
  const int fontHandle = leader.font >= 0 ? leader.font : s.font;
  const double size = (leader.fontsize > 0 ? leader.fontsize * settings_.fontscale : metrics(tab.style).size);
  const Font& font = fonts_[static_cast<size_t>(fontHandle)];
  const auto glyphs = shapeText(font, leader.text);
  const double unit = size / font.program->unitsPerEm();
  double w = 0;
  for (auto& g : glyphs) w += g.advance * unit;
  if (w <= kEpsilon) return;
  const double gap = size * 0.1;
  const LeaderSpacing spacing = leaderSpacing(leader.alignment, before + gap, x - gap, w, x0);
  if (spacing.count <= 0) return;
  LineRun leaderRun;
  leaderRun.style = tab.style;
  leaderRun.x = spacing.first;
  leaderRun.leader = true;
  leaderRun.leaderFont = fontHandle;
  leaderRun.leaderSize = size;
  for (int n = 0; n < spacing.count; ++n)
    for (size_t g = 0; g < glyphs.size(); ++g) {
      double advance = glyphs[g].advance * unit;
      if (g + 1 == glyphs.size()) advance += spacing.step - w;
      leaderRun.glyphs.push_back({glyphs[g].gid, advance, 0, 0, clusterText(leader.text, glyphs, g)});
      leaderRun.elementOf.push_back(kNone);
    }
  line.runs.push_back(std::move(leaderRun));
}

// The run a glyph of `style` at `x` goes into: the current one while the style stays, else a new one.
LineRun& Layout::runFor(PlacedLine& line, LineRun*& run, unsigned style, double x, double compress) const {
  if (!run || run->style != style) {
    line.runs.push_back(LineRun{});
    run = &line.runs.back();
    run->style = style;
    run->x = x;
    run->compress = compress;
  }
  return *run;
}

void Layout::appendGlyph(PlacedLine& line, LineRun*& run, unsigned element, double x, double width, double compress) {
  const Element& e = flow_.elements[element];
  LineRun& target = runFor(line, run, e.style, x, compress);
  const StyleMetrics& m = metrics(e.style);
  std::u32string text;
  if (e.replaced)
    text = U" ";
  else if (e.charEnd > e.charIndex)
    text = flow_.chars.substr(e.charIndex, e.charEnd - e.charIndex);
  target.glyphs.push_back(
      {e.gid, width, e.xOffset * m.unit * compress, e.yOffset * m.size / m.font->program->unitsPerEm(), text});
  target.elementOf.push_back(element);
}

void Layout::place(PlacedLine& line, const LineState& state, double indent, double avail, Alignment align,
                   double compress, bool clip) {
  line.clip = clip;
  if (state.groups.empty()) {
    line.start = line.end = indent;
    return;
  }
  const auto starts = groupStarts(state);
  const unsigned lead = state.items.empty() ? line.firstElement : state.items.front().element;
  const bool truncate = settings_.truncatetrailingwhitespace.value_or(
      flow_.styles[flow_.elements.empty() ? 0 : flow_.elements[std::min<size_t>(lead, flow_.elements.size() - 1)].style]
          .truncatetrailingwhitespace.value_or(true));
  const double trailing = truncate ? state.trailing : 0;
  const double visible = (starts.back() + state.groups.back().width - trailing) * compress;
  unsigned hyphenGid = 0;
  double hyphen = 0;
  const unsigned lastElement = state.items.empty() ? kNone : state.items.back().element;
  if (state.hyphen && lastElement != kNone)
    hyphen = hyphenWidth(flow_.elements[lastElement].style, hyphenGid) * compress;
  const LineSpacing spacing = lineSpacing(state, line.firstElement, align, avail - visible - hyphen);
  const double x0 = indent + spacing.offset;
  size_t visibleEnd = visibleItemCount(state);
  if (!truncate)  // trailing blanks stay on the line
    while (visibleEnd < state.items.size() && flow_.elements[state.items[visibleEnd].element].stretch) ++visibleEnd;
  // Bidi text: the items in visual order (a line with tabs keeps its order).
  std::vector<size_t> order(state.items.size());
  for (size_t k = 0; k < order.size(); ++k) order[k] = k;
  if (flow_.paragraphs[line.paragraph].bidi && state.groups.size() == 1 && visibleEnd > 0) {
    std::vector<unsigned char> levels(visibleEnd);
    std::vector<bool> blank(visibleEnd);
    for (size_t k = 0; k < visibleEnd; ++k) {
      const Element& e = flow_.elements[state.items[k].element];
      levels[k] = e.level;
      blank[k] = e.stretch;
    }
    auto visual = visualOrder(levels, blank, flow_.paragraphs[line.paragraph].rtl);
    for (size_t k = 0; k < visibleEnd; ++k) order[k] = visual[k];
  }
  // Runs: glyphs of one style without a tab or command between them.
  size_t groupIndex = 0;
  double x = x0 + starts[0] * compress;
  LineRun* run = nullptr;
  line.start = x0 + starts[0] * compress;
  line.end = line.start;
  bool lastGroupStretch = state.groups.size() == 1;
  for (size_t n = 0; n < state.items.size(); ++n) {
    const size_t k = order[n];
    const Item& item = state.items[k];
    const Element& e = flow_.elements[item.element];
    if (e.kind == Element::Kind::Tab) {
      ++groupIndex;
      const double before = x;
      x = x0 + starts[groupIndex] * compress;
      line.tabStops.push_back(x);
      run = nullptr;
      lastGroupStretch = groupIndex + 1 == state.groups.size();
      if (flow_.styles[e.style].leader.alignment != LeaderAlignment::None && x - before > kEpsilon)
        addLeader(line, e, before, x, x0);
      continue;
    }
    double w = item.width * compress;
    if (e.stretch && lastGroupStretch && k < visibleEnd) w += spacing.perBlank;
    if (e.kind == Element::Kind::Glyph && k < visibleEnd)
      appendGlyph(line, run, item.element, x, w, compress);
    else
      run = nullptr;
    x += w;
    if (k < visibleEnd) line.end = x;
  }
  if (state.hyphen && hyphenGid && lastElement != kNone) {
    LineRun& target = runFor(line, run, flow_.elements[lastElement].style, line.end, compress);
    target.glyphs.push_back({hyphenGid, hyphen, 0, 0, U"-"});
    target.elementOf.push_back(kNone);
    line.end += hyphen;
    line.hyphenated = true;
  }
}

// Empty lines at the top of a box are dropped, unless the line is all that is left of the text.
bool Layout::dropsEmptyLine(const PlacedLine& line, const FlowCursor& cursor, LineEnd end, unsigned next) const {
  const Paragraph& para = flow_.paragraphs[cursor.paragraph];
  return line.runs.empty() && flow_.styles[line.lastStyle].avoidemptybegin &&
         !(end == LineEnd::Paragraph && para.end == ParagraphEnd::Text && next >= para.endElement &&
           cursor.paragraph + 1 >= flow_.paragraphs.size());
}

// Moves the cursor past a line placed in the box; true when the layout stops after it (form
// feed, return or the mark of returnatmark), with the reason in `result`.
bool Layout::advancePast(FlowCursor& cursor, LineEnd end, unsigned next, LayoutResult& result) const {
  const ParagraphEnd kind = flow_.paragraphs[cursor.paragraph].end;
  cursor.element = next;
  if (end == LineEnd::Paragraph) {
    ++cursor.paragraph;
    cursor.element = cursor.paragraph < flow_.paragraphs.size() ? flow_.paragraphs[cursor.paragraph].firstElement
                                                                : static_cast<unsigned>(flow_.elements.size());
    if (kind == ParagraphEnd::FormFeed) {
      result.stop = cursor.paragraph < flow_.paragraphs.size() ? LayoutResult::Stop::FormFeed : LayoutResult::Stop::End;
      return true;
    }
  }
  if (end == LineEnd::Return) {
    result.stop = LayoutResult::Stop::Return;
    result.stopPayload = flow_.elements[next - 1].payload;
    if (cursor.paragraph >= flow_.paragraphs.size()) result.stop = LayoutResult::Stop::End;
    return true;
  }
  if (end == LineEnd::Mark) {
    result.stop = LayoutResult::Stop::Mark;
    result.stopPayload = *settings_.returnatmark;
    return true;
  }
  return false;
}

// Orphan control: too few lines of the last paragraph at the bottom of a full box move to the
// next box.
void Layout::moveOrphans(LayoutResult& result, FlowCursor& cursor) const {
  if (result.stop != LayoutResult::Stop::BoxFull || result.lines.empty() || cursor.paragraph >= flow_.paragraphs.size())
    return;
  const unsigned paragraph = result.lines.back().paragraph;
  const Paragraph& para = flow_.paragraphs[paragraph];
  size_t count = 0;
  for (auto it = result.lines.rbegin(); it != result.lines.rend() && it->paragraph == paragraph; ++it) ++count;
  const bool startedHere = result.lines[result.lines.size() - count].firstElement == para.firstElement;
  const int wanted =
      para.firstElement < para.endElement ? flow_.styles[flow_.elements[para.firstElement].style].minlinecount : 1;
  if (startedHere && static_cast<int>(count) < wanted && count < result.lines.size()) {
    result.lines.resize(result.lines.size() - count);
    cursor = {paragraph, para.firstElement};
    std::erase_if(result.matchboxRects, [&](auto& rect) { return rect.line >= result.lines.size(); });
  }
}

// Shifts the lines for verticalalign (center, bottom), or spreads them over the box (justify).
void Layout::alignVertically(LayoutResult& result) const {
  const double free = result.lines.back().baseline - result.lastlinedist;
  double shift = 0;
  switch (settings_.verticalalign) {
    case FitSettings::VerticalAlign::Center:
      shift = -free / 2;
      break;
    case FitSettings::VerticalAlign::Bottom:
      shift = -free;
      break;
    case FitSettings::VerticalAlign::Justify:
      if (result.lines.size() > 1 && free > kEpsilon && result.stop == LayoutResult::Stop::BoxFull) {
        const double perGap = free / static_cast<double>(result.lines.size() - 1);
        bool allowed = true;
        for (size_t k = 1; k < result.lines.size(); ++k)
          if (perGap > result.lines[k].leading * (settings_.linespreadlimit - 1) + kEpsilon) allowed = false;
        if (allowed)
          for (size_t k = 1; k < result.lines.size(); ++k) result.lines[k].baseline -= perGap * static_cast<double>(k);
      }
      break;
    default:
      break;
  }
  if (shift != 0) {
    for (auto& line : result.lines) line.baseline += shift;
    for (auto& rect : result.matchboxRects) rect.rect[1] += shift, rect.rect[3] += shift;
    result.firstlinedist -= shift;
  }
}

// A matchbox begun before the cursor and not ended is open at the start of the box.
std::vector<unsigned> Layout::matchboxesOpenAt(const FlowCursor& cursor) const {
  std::vector<unsigned> openBoxes;
  const unsigned upTo =
      cursor.paragraph < flow_.paragraphs.size() ? cursor.element : static_cast<unsigned>(flow_.elements.size());
  for (unsigned k = 0; k < upTo && k < flow_.elements.size(); ++k) {
    const Element& e = flow_.elements[k];
    if (e.kind == Element::Kind::MatchboxBegin) openBoxes.push_back(static_cast<unsigned>(e.payload));
    if (e.kind == Element::Kind::MatchboxEnd && !openBoxes.empty()) openBoxes.pop_back();
  }
  return openBoxes;
}

double Layout::matchboxHeight(const PlacedLine& line, const std::string& how) {
  if (how == "ascender") return line.ascent;
  if (how == "descender") return line.descent;
  if (how == "capheight") return metrics(line.lastStyle).capheight;
  if (how == "xheight") return metrics(line.lastStyle).xheight;
  if (how == "fontsize") return line.maxFontSize;
  if (how == "none") return 0.0;
  return parseOptionNumber(how).value_or(0);
}

// The matchbox rectangles of a line placed in the box: each matchbox open on it, from where it
// begins (or the line's start) to where it ends (or the line's end).
void Layout::recordMatchboxes(const PlacedLine& line, std::vector<unsigned>& openBoxes, LayoutResult& result) {
  double boxStart = line.start;
  auto closeBox = [&](double xEnd) {
    if (openBoxes.empty()) return;
    const MatchboxSpec& spec = flow_.matchboxes[openBoxes.back()];
    std::array<double, 4> r{
        boxStart + spec.offsetLeft, line.baseline - matchboxHeight(line, spec.boxheight[1]) + spec.offsetBottom,
        xEnd + spec.offsetRight, line.baseline + matchboxHeight(line, spec.boxheight[0]) + spec.offsetTop};
    if (xEnd > boxStart + kEpsilon) result.matchboxRects.push_back({openBoxes.back(), result.lines.size(), r});
  };
  // x positions of elements come from the runs.
  std::map<unsigned, std::pair<double, double>> spans;  // element -> x start, x end
  for (auto& run : line.runs) {
    double x = run.x;
    for (size_t g = 0; g < run.glyphs.size(); ++g) {
      if (run.elementOf[g] != kNone) spans[run.elementOf[g]] = {x, x + run.glyphs[g].advance};
      x += run.glyphs[g].advance;
    }
  }
  double lastEnd = line.start;
  for (unsigned k = line.firstElement; k < line.endElement; ++k) {
    const Element& e = flow_.elements[k];
    if (auto span = spans.find(k); span != spans.end()) lastEnd = span->second.second;
    if (e.kind == Element::Kind::MatchboxBegin) {
      // Starts at the next glyph.
      double startX = lastEnd;
      for (unsigned n = k + 1; n < line.endElement; ++n)
        if (auto span = spans.find(n); span != spans.end()) {
          startX = span->second.first;
          break;
        }
      if (!openBoxes.empty()) closeBox(lastEnd);
      openBoxes.push_back(static_cast<unsigned>(e.payload));
      boxStart = startX;
    }
    if (e.kind == Element::Kind::MatchboxEnd) {
      closeBox(lastEnd);
      if (!openBoxes.empty()) openBoxes.pop_back();
      boxStart = lastEnd;
    }
    if (e.kind == Element::Kind::Mark) result.lastmark = e.payload;
  }
  if (!openBoxes.empty()) closeBox(line.end);
}

double Layout::bandHeight(unsigned style, const std::string& how) {
  const StyleMetrics& m = metrics(style);
  if (how == "ascender") return m.ascender;
  if (how == "descender") return m.descender;
  if (how == "capheight") return m.capheight;
  if (how == "xheight") return m.xheight;
  if (how == "fontsize") return m.size;
  if (how == "none") return 0.0;
  return parseOptionNumber(how).value_or(0);
}

double Layout::estimatedFirstDistance(unsigned style) {
  const StyleMetrics& m = metrics(style);
  const std::string& how = settings_.firstlinedist;
  if (how == "ascender") return m.ascender;
  if (how == "capheight") return m.capheight;
  if (how == "xheight") return m.xheight;
  if (settings_.firstlinedistValue) return settings_.firstlinedistValue->of(m.size);
  return m.leading;
}

std::vector<std::pair<double, double>> Layout::freeSlots(double low, double high) const {
  const double offset = settings_.wrapOffset;
  low -= offset;
  high += offset;
  // Where each shape lies across the band: the x range of its edges between low and high.
  std::vector<std::pair<double, int>> edges;  // x, +1 opens / -1 closes
  for (auto& shape : settings_.wrapShapes) {
    double minX = 1e300, maxX = -1e300;
    for (size_t k = 0; k < shape.size(); ++k) {
      auto p = shape[k], q = shape[(k + 1) % shape.size()];
      double y0 = std::min(p[1], q[1]), y1 = std::max(p[1], q[1]);
      if (y1 < low || y0 > high) continue;
      auto xAt = [&](double y) {
        return std::fabs(q[1] - p[1]) < kEpsilon ? p[0] : p[0] + (q[0] - p[0]) * (y - p[1]) / (q[1] - p[1]);
      };
      for (double y : {std::max(y0, low), std::min(y1, high)}) {
        double x = std::fabs(q[1] - p[1]) < kEpsilon ? p[0] : xAt(y);
        minX = std::min(minX, x);
        maxX = std::max(maxX, x);
      }
      if (std::fabs(q[1] - p[1]) < kEpsilon) {
        minX = std::min({minX, p[0], q[0]});
        maxX = std::max({maxX, p[0], q[0]});
      }
    }
    if (minX > maxX) continue;
    if (settings_.wrapInside) {
      // Text inside a shape needs all of the band inside it: the narrowest of its scanlines.
      std::vector<double> heights{low, high};
      for (auto& point : shape)
        if (point[1] > low && point[1] < high) heights.push_back(point[1]);
      for (double y : heights) {
        double from = 1e300, to = -1e300;
        for (size_t k = 0; k < shape.size(); ++k) {
          auto p = shape[k], q = shape[(k + 1) % shape.size()];
          if (y < std::min(p[1], q[1]) - kEpsilon || y > std::max(p[1], q[1]) + kEpsilon) continue;
          double x = std::fabs(q[1] - p[1]) < kEpsilon ? p[0] : p[0] + (q[0] - p[0]) * (y - p[1]) / (q[1] - p[1]);
          from = std::min(from, x);
          to = std::max(to, x);
        }
        minX = std::max(minX, from);
        maxX = std::min(maxX, to);
      }
      if (minX >= maxX) continue;
    }
    // The offset keeps text that much away from the shape's outline, on either side of it.
    const double grow = settings_.wrapInside ? -offset : offset;
    if (maxX - minX + 2 * grow <= 0) continue;
    edges.push_back({minX - grow, +1});
    edges.push_back({maxX + grow, -1});
  }
  std::sort(edges.begin(), edges.end());
  // Covered: inside at least one shape, or an odd number of them (evenodd).
  std::vector<std::pair<double, double>> covered;
  int depth = 0;
  double openedAt = 0;
  for (auto& [x, step] : edges) {
    bool before = settings_.wrapEvenOdd ? depth % 2 != 0 : depth > 0;
    depth += step;
    bool after = settings_.wrapEvenOdd ? depth % 2 != 0 : depth > 0;
    if (!before && after) openedAt = x;
    if (before && !after) covered.push_back({openedAt, x});
  }
  std::vector<std::pair<double, double>> slots;
  const double width = settings_.width;
  if (settings_.wrapInside) {
    for (auto [a, b] : covered) slots.push_back({std::max(0.0, a), std::min(width, b)});
  } else {
    double x = 0;
    for (auto [a, b] : covered) {
      slots.push_back({x, std::min(width, a)});
      x = std::max(x, b);
    }
    slots.push_back({x, width});
  }
  const double minimum = std::max(settings_.mingapwidth, kEpsilon);
  std::erase_if(slots, [&](auto& slot) { return slot.second - slot.first < minimum; });
  return slots;
}

LayoutResult Layout::run(FlowCursor from) {
  LayoutResult result;
  result.fontscale = settings_.fontscale;
  FlowCursor cursor = from;
  const double top = settings_.height;
  double baseline = 0;
  bool first = true;
  std::vector<unsigned> openBoxes = matchboxesOpenAt(cursor);
  result.stop = LayoutResult::Stop::End;
  // Wrap: lines are made row by row; a row is a baseline with the free slots across it.
  const bool wrapping = !settings_.wrapShapes.empty();
  std::vector<std::pair<double, double>> slots;
  size_t slot = 0;
  double rowBaseline = 0;
  bool rowOpen = false;
  while (cursor.paragraph < flow_.paragraphs.size()) {
    const Paragraph& para = flow_.paragraphs[cursor.paragraph];
    if (wrapping && !rowOpen) {
      const unsigned style = cursor.element < para.endElement ? flow_.elements[cursor.element].style : para.endStyle;
      rowBaseline = first ? top - estimatedFirstDistance(style) : baseline - metrics(style).leading;
      if (settings_.fitmethod != FitSettings::Method::Nofit && rowBaseline < -kEpsilon) {
        result.stop = LayoutResult::Stop::BoxFull;
        break;
      }
      if (rowBaseline < -settings_.height - 1e4) break;  // nofit: nothing more can be placed
      slots = freeSlots(rowBaseline - bandHeight(style, settings_.wrapLineheight[1]),
                        rowBaseline + bandHeight(style, settings_.wrapLineheight[0]));
      slot = 0;
      if (slots.empty()) {  // the row is covered: the next one lies lower
        baseline = rowBaseline;
        if (first) result.firstlinedist = top - rowBaseline;
        first = false;
        continue;
      }
      rowOpen = true;
    }
    if (wrapping) {
      slotLeft_ = slots[slot].first;
      slotRight_ = slots[slot].second;
    }
    LineEnd end;
    unsigned next = 0;
    bool split = false;
    PlacedLine line =
        buildLine(cursor.paragraph, cursor.element, cursor.element == para.firstElement, end, next, split);
    if (wrapping) {
      const bool wholeRow =
          slots.size() == 1 && slots[0].first <= kEpsilon && slots[0].second >= settings_.width - kEpsilon;
      const bool lastSlot = slot + 1 >= slots.size();
      // A slot too narrow for the next word is left empty, unless nothing narrows the row.
      if ((split || line.clip) && !wholeRow) {
        if (lastSlot) {
          rowOpen = false;
          baseline = rowBaseline;
          if (first) result.firstlinedist = top - rowBaseline;
          first = false;
        } else {
          ++slot;
        }
        continue;
      }
      if (first) result.firstlinedist = top - rowBaseline;
      line.baseline = rowBaseline;
      if (settings_.maxlines > 0 && static_cast<int>(result.lines.size()) >= settings_.maxlines) {
        result.stop = LayoutResult::Stop::BoxFull;
        break;
      }
      first = false;
      baseline = rowBaseline;
      if (lastSlot || end != LineEnd::Break)
        rowOpen = false;
      else
        ++slot;
      result.split = result.split || split;
      recordMatchboxes(line, openBoxes, result);
      result.lines.push_back(std::move(line));
      if (advancePast(cursor, end, next, result)) break;
      continue;
    }
    if (first && dropsEmptyLine(line, cursor, end, next)) {
      if (end == LineEnd::Paragraph)
        cursor = {cursor.paragraph + 1, cursor.paragraph + 1 < flow_.paragraphs.size()
                                            ? flow_.paragraphs[cursor.paragraph + 1].firstElement
                                            : 0};
      else
        cursor.element = next;
      continue;
    }
    const double candidate = first ? top - firstLineDistance(line) : baseline - line.leading;
    const bool fitsBox =
        settings_.fitmethod == FitSettings::Method::Nofit || candidate - lastLineDistance(line) >= -kEpsilon;
    if (!fitsBox || (settings_.maxlines > 0 && static_cast<int>(result.lines.size()) >= settings_.maxlines)) {
      result.stop = LayoutResult::Stop::BoxFull;
      break;
    }
    if (first) result.firstlinedist = top - candidate;
    first = false;
    baseline = candidate;
    line.baseline = baseline;
    result.split = result.split || split;
    recordMatchboxes(line, openBoxes, result);
    result.lines.push_back(std::move(line));
    if (advancePast(cursor, end, next, result)) break;
  }
  moveOrphans(result, cursor);
  result.next = cursor;
  if (!result.lines.empty()) {
    result.lastlinedist = lastLineDistance(result.lines.back());
    // Shifted lines would no longer keep clear of the wrap shapes.
    if (!wrapping) alignVertically(result);
  }
  return result;
}

}  // namespace

LayoutResult layoutTextflow(const Textflow& flow, const std::vector<Font>& fonts, FlowCursor from,
                            const FitSettings& settings) {
  LayoutResult plain = Layout(flow, fonts, settings).run(from);
  // avoidwordsplitting: with auto, a split word counts as text that does not fit.
  auto tooBig = [&](const LayoutResult& r) {
    return r.stop == LayoutResult::Stop::BoxFull || (settings.avoidwordsplitting && r.split);
  };
  if (settings.fitmethod != FitSettings::Method::Auto || !tooBig(plain)) return plain;
  // Shrink the font scale until everything up to the next stop fits, no smaller than minfontsize.
  double largest = 0;
  for (auto& style : flow.styles) largest = std::max(largest, style.fontsize * settings.fontscale);
  double low = largest > 0 ? std::max(1e-3, settings.minfontsize / largest) : 1e-3, high = 1;
  FitSettings trial = settings;
  trial.fontscale = settings.fontscale * low;
  LayoutResult smallest = Layout(flow, fonts, trial).run(from);
  if (tooBig(smallest)) return smallest;
  LayoutResult best = smallest;
  for (int step = 0; step < 14; ++step) {
    double middle = (low + high) / 2;
    trial.fontscale = settings.fontscale * middle;
    LayoutResult attempt = Layout(flow, fonts, trial).run(from);
    if (tooBig(attempt))
      high = middle;
    else {
      low = middle;
      best = std::move(attempt);
    }
  }
  return best;
}

}  // namespace kj::pdfengine
