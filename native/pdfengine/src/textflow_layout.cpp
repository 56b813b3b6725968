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

class Layout {
 public:
  Layout(const Textflow& flow, const std::vector<Font>& fonts, const FitSettings& settings)
      : flow_(flow), fonts_(fonts), settings_(settings), metrics_(flow.styles.size()) {}

  LayoutResult run(FlowCursor from);

 private:
  const StyleMetrics& metrics(unsigned style);
  double elementWidth(const Element& e);
  double hyphenWidth(unsigned style, unsigned& gid);
  // The x where each group starts, from the end of the group before it.
  std::vector<double> groupStarts(const LineState& line) const;
  double lineEnd(const LineState& line) const;
  double tabStop(const TextStyle& style, double x, unsigned tabIndex, TabAlignment& align) const;
  PlacedLine buildLine(unsigned paragraph, unsigned start, bool firstOfParagraph, LineEnd& end, unsigned& next,
                       bool& split);
  void place(PlacedLine& line, const LineState& state, double indent, double avail, Alignment align, double compress,
             bool clip);
  void verticalMetrics(PlacedLine& line, unsigned fallbackStyle);
  double firstLineDistance(const PlacedLine& line);
  double lastLineDistance(const PlacedLine& line);

  const Textflow& flow_;
  const std::vector<Font>& fonts_;
  const FitSettings& settings_;
  std::vector<std::optional<StyleMetrics>> metrics_;
};

const StyleMetrics& Layout::metrics(unsigned style) {
  auto& slot = metrics_[style];
  if (slot) return *slot;
  const TextStyle& s = flow_.styles[style];
  StyleMetrics m;
  m.size = s.fontsize * settings_.fontscale;
  m.hscale = s.horizscaling;
  if (s.font >= 0) {
    m.font = &fonts_[s.font];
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

PlacedLine Layout::buildLine(unsigned paragraph, unsigned start, bool firstOfParagraph, LineEnd& end, unsigned& next,
                             bool& split) {
  const Paragraph& para = flow_.paragraphs[paragraph];
  PlacedLine line;
  line.paragraph = paragraph;
  line.firstElement = start;
  split = false;
  const unsigned styleIndex = start < para.endElement ? flow_.elements[start].style : para.endStyle;
  const TextStyle& style = flow_.styles[styleIndex];
  const double width = settings_.width;
  double indent = style.leftindent.of(width) + (firstOfParagraph ? style.parindent.of(width) : 0);
  double avail = width - style.leftindent.of(width) - style.rightindent.of(width) -
                 (firstOfParagraph ? style.parindent.of(width) : 0);
  const bool justify = style.alignment == Alignment::Justify;

  LineState state;
  state.groups.push_back(Group{});
  std::optional<LineState> lastGood;  // the line up to the last break opportunity that fits
  unsigned lastGoodNext = start;
  end = LineEnd::Paragraph;

  auto visibleWidth = [&](const LineState& s) { return lineEnd(s) - s.trailing; };
  auto minimumWidth = [&](const LineState& s) {
    // Justified lines may narrow their blanks down to minspacing.
    return visibleWidth(s) - (justify ? (s.stretchWidth - s.stretchTrailing) * (1 - style.minspacing) : 0);
  };
  auto fits = [&](const LineState& s, double extra) { return minimumWidth(s) + extra <= avail + kEpsilon; };

  unsigned i = start;
  bool decided = false;
  double compress = 1;
  bool clip = false;
  LineState chosen;
  unsigned chosenNext = start;

  // Ends the line with the state so far, or with a part of the overflowing word.
  // Our reading of the adjust methods: a line whose next word does not fit simply ends before
  // that word when what it holds fills at least nofitlimit of it. Only a line that would stay
  // shorter (or a word longer than the whole line) is adjusted: auto shrinks it down to
  // shrinklimit, and splits the word when that is not enough; nofit, clip and spread move the
  // word down or let a word longer than the line run past the edge (clipped with clip).
  auto overflow = [&](unsigned upTo) {
    AdjustMethod method = style.adjustmethod;
    const double full = visibleWidth(state);
    const bool filled = lastGood && visibleWidth(*lastGood) >= style.nofitlimit * avail - kEpsilon;
    const bool adjusts =
        method == AdjustMethod::Auto || method == AdjustMethod::Shrink || method == AdjustMethod::Split;
    if (filled || (lastGood && !adjusts)) {
      chosen = *lastGood;
      chosenNext = lastGoodNext;
      return;
    }
    if ((method == AdjustMethod::Auto || method == AdjustMethod::Shrink) &&
        full * style.shrinklimit <= avail + kEpsilon) {
      chosen = state;
      chosenNext = upTo;
      compress = avail / full;
      return;
    }
    if (method == AdjustMethod::Shrink && lastGood) {
      chosen = *lastGood;
      chosenNext = lastGoodNext;
      return;
    }
    if (method == AdjustMethod::Nofit || method == AdjustMethod::Clip || method == AdjustMethod::Spread ||
        method == AdjustMethod::Shrink) {
      chosen = state;
      chosenNext = upTo;
      clip = method == AdjustMethod::Clip;
      return;
    }
    // Split the word: as many characters as fit with a hyphen, at least one.
    LineState base = lastGood ? *lastGood : LineState{};
    if (!lastGood) base.groups.push_back(Group{});
    unsigned hyphenGid = 0;
    unsigned splitStart = lastGood ? lastGoodNext : start;
    LineState trial = base;
    LineState best;
    unsigned bestNext = kNone;
    for (unsigned k = splitStart; k < upTo; ++k) {
      const Element& e = flow_.elements[k];
      if (e.kind == Element::Kind::Tab) break;
      double w = elementWidth(e);
      trial.items.push_back({k, w});
      trial.groups.back().width += w;
      trial.trailing = 0;
      if (e.charEnd <= e.charIndex && e.kind == Element::Kind::Glyph) continue;  // inside a cluster
      double h = hyphenWidth(e.style, hyphenGid);
      if (!fits(trial, h) && bestNext != kNone) break;
      best = trial;
      best.hyphen = !flow_.styles[e.style].hyphenNone;
      bestNext = k + 1;
      if (!fits(trial, h)) break;
    }
    if (bestNext == kNone) {  // nothing at all: take the overflowing state
      chosen = state;
      chosenNext = upTo;
      return;
    }
    chosen = best;
    chosenNext = bestNext;
    split = true;
  };

  // A forced end: the line ends here unless its text does not fit, in which case it ends at an
  // earlier break and the forced end comes again on the next line.
  auto endHere = [&](unsigned after) {
    if (fits(state, 0)) {
      chosen = state;
      chosenNext = after;
      return;
    }
    overflow(after);
    if (chosenNext != after) end = LineEnd::Break;
  };

  while (i < para.endElement && !decided) {
    const Element& e = flow_.elements[i];
    switch (e.kind) {
      case Element::Kind::LineBreak:
      case Element::Kind::JustifiedEnd:
      case Element::Kind::Return:
        state.items.push_back({i, 0});
        end = e.kind == Element::Kind::LineBreak ? LineEnd::LineBreak
              : e.kind == Element::Kind::Return  ? LineEnd::Return
                                                 : LineEnd::JustifiedEnd;
        ++i;
        endHere(i);
        decided = true;
        continue;
      case Element::Kind::Mark:
        state.items.push_back({i, 0});
        ++i;
        if (settings_.returnatmark && *settings_.returnatmark == e.payload) {
          end = LineEnd::Mark;
          endHere(i);
          decided = true;
        }
        continue;
      case Element::Kind::Tab: {
        double x = lineEnd(state);
        Group group;
        group.firstItem = static_cast<unsigned>(state.items.size()) + 1;
        group.stop =
            std::min(tabStop(flow_.styles[e.style], x, static_cast<unsigned>(state.groups.size()), group.align), avail);
        group.tabElement = i;
        state.items.push_back({i, 0});
        state.groups.push_back(group);
        state.trailing = 0;
        state.stretchWidth = state.stretchTrailing = 0;
        state.stretchCount = state.stretchTrailingCount = 0;
        break;
      }
      default: {
        double w = elementWidth(e);
        state.items.push_back({i, w});
        Group& g = state.groups.back();
        if (g.align == TabAlignment::Decimal && g.beforeAlign < 0 && e.charIndex < flow_.chars.size() &&
            flow_.chars[e.charIndex] == flow_.styles[e.style].tabalignchar)
          g.beforeAlign = g.width;
        g.width += w;
        if (e.stretch) {
          state.trailing += w;
          state.stretchWidth += w;
          state.stretchTrailing += w;
          ++state.stretchCount;
          ++state.stretchTrailingCount;
        } else if (e.kind == Element::Kind::Glyph || e.kind == Element::Kind::Space) {
          state.trailing = 0;
          state.stretchTrailing = 0;
          state.stretchTrailingCount = 0;
        }
        break;
      }
    }
    ++i;
    bool atEnd = i >= para.endElement;
    if (e.breakAfter || e.kind == Element::Kind::SoftHyphen || atEnd) {
      unsigned hyphenGid = 0;
      bool softHyphen = e.kind == Element::Kind::SoftHyphen && !atEnd;
      double h = softHyphen ? hyphenWidth(e.style, hyphenGid) : 0;
      if (fits(state, h)) {
        lastGood = state;
        lastGood->hyphen = softHyphen && hyphenGid != 0;
        lastGoodNext = i;
        if (atEnd) {
          chosen = state;
          chosenNext = i;
          decided = true;
        }
      } else {
        overflow(i);
        decided = true;
        end = chosenNext >= para.endElement && !split ? LineEnd::Paragraph : LineEnd::Break;
      }
    }
  }
  if (!decided) {  // an empty paragraph
    chosen = state;
    chosenNext = i;
  }
  if (decided && end == LineEnd::Paragraph && chosenNext < para.endElement) end = LineEnd::Break;
  next = chosenNext;
  line.endElement = chosenNext;

  // Alignment of this line.
  Alignment align = style.alignment;
  Alignment last = style.lastalignment == Alignment::Auto
                       ? (style.alignment == Alignment::Justify ? Alignment::Left : style.alignment)
                       : style.lastalignment;
  if (end == LineEnd::Paragraph || end == LineEnd::JustifiedEnd) align = last;
  if ((end == LineEnd::LineBreak || end == LineEnd::Return || end == LineEnd::Mark) && align == Alignment::Justify)
    align = Alignment::Left;
  verticalMetrics(line, styleIndex);
  place(line, chosen, indent, avail, align, compress, clip);
  line.firstChar =
      start < flow_.elements.size() && start < para.endElement ? flow_.elements[start].charIndex : para.endChar;
  line.endChar = chosenNext < para.endElement ? flow_.elements[chosenNext].charIndex : para.endChar;
  if (line.endChar < line.firstChar) line.endChar = line.firstChar;
  return line;
}

void Layout::place(PlacedLine& line, const LineState& state, double indent, double avail, Alignment align,
                   double compress, bool clip) {
  line.clip = clip;
  if (state.groups.empty()) {
    line.start = line.end = indent;
    return;
  }
  auto starts = groupStarts(state);
  const Group& lastGroup = state.groups.back();
  double visible = (starts.back() + lastGroup.width - state.trailing) * compress;
  unsigned hyphenGid = 0;
  double hyphen = 0;
  unsigned lastElement = state.items.empty() ? kNone : state.items.back().element;
  if (state.hyphen && lastElement != kNone)
    hyphen = hyphenWidth(flow_.elements[lastElement].style, hyphenGid) * compress;
  double extra = avail - visible - hyphen;
  double offset = 0;
  double perBlank = 0;
  unsigned stretchable = state.stretchCount - state.stretchTrailingCount;
  if (align == Alignment::Center)
    offset = extra / 2;
  else if (align == Alignment::Right)
    offset = extra;
  else if (align == Alignment::Justify && stretchable > 0) {
    const TextStyle& s = flow_.styles[flow_.elements[line.firstElement].style];
    double natural = state.stretchWidth - state.stretchTrailing;
    // Blanks grow up to maxspacing; a line that would need more stays left-aligned.
    if (extra <= natural * (s.maxspacing - 1) + kEpsilon) perBlank = extra / stretchable;
  }
  const double x0 = indent + offset;
  // Runs: glyphs of one style without a tab or command between them.
  size_t groupIndex = 0;
  double x = x0 + starts[0] * compress;
  // The index of the last item that is not a hanging blank.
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
  LineRun* run = nullptr;
  line.start = x0 + starts[0] * compress;
  line.end = line.start;
  bool lastGroupStretch = state.groups.size() == 1;
  for (size_t k = 0; k < state.items.size(); ++k) {
    const Item& item = state.items[k];
    const Element& e = flow_.elements[item.element];
    if (e.kind == Element::Kind::Tab) {
      ++groupIndex;
      double before = x;
      x = x0 + starts[groupIndex] * compress;
      run = nullptr;
      lastGroupStretch = groupIndex + 1 == state.groups.size();
      const TextStyle& s = flow_.styles[e.style];
      if (s.leader.alignment != LeaderAlignment::None && x - before > kEpsilon) {
        // The leader fills the gap up to the tab's text.
        const Leader& leader = s.leader;
        int fontHandle = leader.font >= 0 ? leader.font : s.font;
        double size = (leader.fontsize > 0 ? leader.fontsize * settings_.fontscale : metrics(e.style).size);
        const Font& font = fonts_[fontHandle];
        auto glyphs = shapeText(font, leader.text);
        double unit = size / font.program->unitsPerEm();
        double w = 0;
        for (auto& g : glyphs) w += g.advance * unit;
        if (w > kEpsilon) {
          double gap = size * 0.1;
          double from = before + gap, to = x - gap;
          int count = static_cast<int>(std::floor((to - from) / w + kEpsilon));
          double first = from, step = w;
          switch (leader.alignment) {
            case LeaderAlignment::Grid: {
              double gridStart = std::ceil((from - x0 + kEpsilon) / w) * w + x0;
              count = static_cast<int>(std::floor((to - gridStart) / w + kEpsilon));
              first = gridStart;
              break;
            }
            case LeaderAlignment::Right:
              first = to - count * w;
              break;
            case LeaderAlignment::Center:
              first = from + (to - from - count * w) / 2;
              break;
            case LeaderAlignment::Justify:
              step = count > 1 ? (to - from - w) / (count - 1) : w;
              break;
            default:
              break;
          }
          if (count > 0) {
            LineRun leaderRun;
            leaderRun.style = e.style;
            leaderRun.x = first;
            leaderRun.leader = true;
            leaderRun.leaderFont = fontHandle;
            leaderRun.leaderSize = size;
            for (int n = 0; n < count; ++n)
              for (size_t g = 0; g < glyphs.size(); ++g) {
                double advance = glyphs[g].advance * unit;
                if (g + 1 == glyphs.size()) advance += step - w;
                leaderRun.glyphs.push_back({glyphs[g].gid, advance, 0, 0, clusterText(leader.text, glyphs, g)});
                leaderRun.elementOf.push_back(kNone);
              }
            line.runs.push_back(std::move(leaderRun));
          }
        }
      }
      continue;
    }
    double w = item.width * compress;
    if (e.stretch && lastGroupStretch && k < visibleEnd) w += perBlank;
    if (e.kind == Element::Kind::Glyph && k < visibleEnd) {
      if (!run || run->style != e.style) {
        line.runs.push_back(LineRun{});
        run = &line.runs.back();
        run->style = e.style;
        run->x = x;
        run->compress = compress;
      }
      const StyleMetrics& m = metrics(e.style);
      std::u32string text;
      if (e.replaced)
        text = U" ";
      else if (e.charEnd > e.charIndex)
        text = flow_.chars.substr(e.charIndex, e.charEnd - e.charIndex);
      run->glyphs.push_back(
          {e.gid, w, e.xOffset * m.unit * compress, e.yOffset * m.size / m.font->program->unitsPerEm(), text});
      run->elementOf.push_back(item.element);
    } else {
      run = nullptr;
    }
    x += w;
    if (k < visibleEnd) line.end = x;
  }
  if (state.hyphen && hyphenGid && lastElement != kNone) {
    const Element& e = flow_.elements[lastElement];
    if (!run || run->style != e.style) {
      line.runs.push_back(LineRun{});
      run = &line.runs.back();
      run->style = e.style;
      run->x = line.end;
      run->compress = compress;
    }
    run->glyphs.push_back({hyphenGid, hyphen, 0, 0, U"-"});
    run->elementOf.push_back(kNone);
    line.end += hyphen;
    line.hyphenated = true;
  }
}

LayoutResult Layout::run(FlowCursor from) {
  LayoutResult result;
  result.fontscale = settings_.fontscale;
  FlowCursor cursor = from;
  const double top = settings_.height;
  double baseline = 0;
  bool first = true;
  // A matchbox begun before this box is open at its start.
  std::vector<unsigned> openBoxes;
  {
    unsigned upTo =
        cursor.paragraph < flow_.paragraphs.size() ? cursor.element : static_cast<unsigned>(flow_.elements.size());
    for (unsigned k = 0; k < upTo && k < flow_.elements.size(); ++k) {
      const Element& e = flow_.elements[k];
      if (e.kind == Element::Kind::MatchboxBegin) openBoxes.push_back(static_cast<unsigned>(e.payload));
      if (e.kind == Element::Kind::MatchboxEnd && !openBoxes.empty()) openBoxes.pop_back();
    }
  }
  result.stop = LayoutResult::Stop::End;
  while (cursor.paragraph < flow_.paragraphs.size()) {
    const Paragraph& para = flow_.paragraphs[cursor.paragraph];
    bool firstOfParagraph = cursor.element == para.firstElement;
    LineEnd end;
    unsigned next = 0;
    bool split = false;
    PlacedLine line = buildLine(cursor.paragraph, cursor.element, firstOfParagraph, end, next, split);
    bool empty = line.runs.empty();
    if (first && empty && flow_.styles[line.lastStyle].avoidemptybegin &&
        !(end == LineEnd::Paragraph && para.end == ParagraphEnd::Text && next >= para.endElement &&
          cursor.paragraph + 1 >= flow_.paragraphs.size())) {
      // Empty lines at the top of a box are dropped.
      if (end == LineEnd::Paragraph)
        cursor = {cursor.paragraph + 1, cursor.paragraph + 1 < flow_.paragraphs.size()
                                            ? flow_.paragraphs[cursor.paragraph + 1].firstElement
                                            : 0};
      else
        cursor.element = next;
      continue;
    }
    double candidate = first ? top - firstLineDistance(line) : baseline - line.leading;
    bool fitsBox = settings_.fitmethod == FitSettings::Method::Nofit || candidate - lastLineDistance(line) >= -kEpsilon;
    if (!fitsBox || (settings_.maxlines > 0 && static_cast<int>(result.lines.size()) >= settings_.maxlines)) {
      result.stop = LayoutResult::Stop::BoxFull;
      break;
    }
    if (first) result.firstlinedist = top - candidate;
    first = false;
    baseline = candidate;
    line.baseline = baseline;
    result.split = result.split || split;
    // Matchbox rectangles of this line.
    {
      double boxStart = line.start;
      bool inside = !openBoxes.empty();
      auto closeBox = [&](double xEnd) {
        if (openBoxes.empty()) return;
        const MatchboxSpec& spec = flow_.matchboxes[openBoxes.back()];
        auto height = [&](const std::string& how, bool above) {
          if (how == "ascender") return line.ascent;
          if (how == "descender") return line.descent;
          if (how == "capheight") return metrics(line.lastStyle).capheight;
          if (how == "xheight") return metrics(line.lastStyle).xheight;
          if (how == "fontsize") return line.maxFontSize;
          if (how == "none") return 0.0;
          double v = parseOptionNumber(how).value_or(0);
          return above ? v : v;
        };
        std::array<double, 4> r{boxStart + spec.offsetLeft,
                                baseline - height(spec.boxheight[1], false) + spec.offsetBottom,
                                xEnd + spec.offsetRight, baseline + height(spec.boxheight[0], true) + spec.offsetTop};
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
        auto span = spans.find(k);
        if (span != spans.end()) {
          if (!inside) {
            inside = true;
          }
          lastEnd = span->second.second;
        }
        if (e.kind == Element::Kind::MatchboxBegin) {
          // Starts at the next glyph.
          double startX = lastEnd;
          for (unsigned n = k + 1; n < line.endElement; ++n)
            if (spans.count(n)) {
              startX = spans[n].first;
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
    result.lines.push_back(std::move(line));
    bool paragraphDone = end == LineEnd::Paragraph;
    cursor.element = next;
    if (paragraphDone) {
      ParagraphEnd kind = para.end;
      ++cursor.paragraph;
      cursor.element = cursor.paragraph < flow_.paragraphs.size() ? flow_.paragraphs[cursor.paragraph].firstElement
                                                                  : static_cast<unsigned>(flow_.elements.size());
      if (kind == ParagraphEnd::FormFeed) {
        result.stop =
            cursor.paragraph < flow_.paragraphs.size() ? LayoutResult::Stop::FormFeed : LayoutResult::Stop::End;
        break;
      }
    }
    if (end == LineEnd::Return) {
      result.stop = LayoutResult::Stop::Return;
      result.stopPayload = flow_.elements[next - 1].payload;
      if (cursor.paragraph >= flow_.paragraphs.size()) result.stop = LayoutResult::Stop::End;
      break;
    }
    if (end == LineEnd::Mark) {
      result.stop = LayoutResult::Stop::Mark;
      result.stopPayload = *settings_.returnatmark;
      break;
    }
  }
  // Orphan control: too few lines of the last paragraph at the bottom move to the next box.
  if (result.stop == LayoutResult::Stop::BoxFull && !result.lines.empty() &&
      cursor.paragraph < flow_.paragraphs.size()) {
    unsigned paragraph = result.lines.back().paragraph;
    const Paragraph& para = flow_.paragraphs[paragraph];
    size_t count = 0;
    for (auto it = result.lines.rbegin(); it != result.lines.rend() && it->paragraph == paragraph; ++it) ++count;
    bool startedHere = result.lines[result.lines.size() - count].firstElement == para.firstElement;
    int wanted =
        para.firstElement < para.endElement ? flow_.styles[flow_.elements[para.firstElement].style].minlinecount : 1;
    if (startedHere && static_cast<int>(count) < wanted && count < result.lines.size()) {
      result.lines.resize(result.lines.size() - count);
      cursor = {paragraph, para.firstElement};
      std::erase_if(result.matchboxRects, [&](auto& rect) { return rect.line >= result.lines.size(); });
    }
  }
  result.next = cursor;
  if (!result.lines.empty()) {
    result.lastlinedist = lastLineDistance(result.lines.back());
    // Vertical alignment of the lines in the box.
    double bottom = result.lines.back().baseline - result.lastlinedist;
    double free = bottom;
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
          double perGap = free / (result.lines.size() - 1);
          bool allowed = true;
          for (size_t k = 1; k < result.lines.size(); ++k)
            if (perGap > result.lines[k].leading * (settings_.linespreadlimit - 1) + kEpsilon) allowed = false;
          if (allowed)
            for (size_t k = 1; k < result.lines.size(); ++k) result.lines[k].baseline -= perGap * k;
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
  return result;
}

}  // namespace

LayoutResult layoutTextflow(const Textflow& flow, const std::vector<Font>& fonts, FlowCursor from,
                            const FitSettings& settings) {
  LayoutResult plain = Layout(flow, fonts, settings).run(from);
  if (settings.fitmethod != FitSettings::Method::Auto || plain.stop != LayoutResult::Stop::BoxFull) return plain;
  // Shrink the font scale until everything up to the next stop fits, no smaller than minfontsize.
  double largest = 0;
  for (auto& style : flow.styles) largest = std::max(largest, style.fontsize * settings.fontscale);
  double low = largest > 0 ? std::max(1e-3, settings.minfontsize / largest) : 1e-3, high = 1;
  FitSettings trial = settings;
  trial.fontscale = settings.fontscale * low;
  LayoutResult smallest = Layout(flow, fonts, trial).run(from);
  if (smallest.stop == LayoutResult::Stop::BoxFull) return smallest;
  LayoutResult best = smallest;
  for (int step = 0; step < 14; ++step) {
    double middle = (low + high) / 2;
    trial.fontscale = settings.fontscale * middle;
    LayoutResult attempt = Layout(flow, fonts, trial).run(from);
    if (attempt.stop == LayoutResult::Stop::BoxFull)
      high = middle;
    else {
      low = middle;
      best = std::move(attempt);
    }
  }
  return best;
}

}  // namespace kj::pdfengine
