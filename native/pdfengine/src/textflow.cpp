// Textflows on the page: fit_textflow (placing the layout into a box, drawing it, recording its
// matchboxes, answering what happened), info_textflow and delete_textflow.
#include "engine.hpp"
#include "textflow.hpp"

#include <cmath>

namespace kj::pdfengine {

namespace {

const OptionTable& fitMatchboxTable() {
  static const OptionTable table = {
      {"name", OptionType::String},       {"fillcolor", OptionType::String}, {"strokecolor", OptionType::String},
      {"borderwidth", OptionType::Float}, {"margin", OptionType::Float},
  };
  return table;
}

const OptionTable& fitTable() {
  static const OptionTable table = {
      {"verticalalign", OptionType::Keyword, {"top", "center", "bottom", "justify"}},
      {"linespreadlimit", OptionType::Float, {}, 1, 1, nullptr, true},
      {"firstlinedist", OptionType::Float, {"leading", "ascender", "capheight", "xheight"}, 1, 1, nullptr, true},
      {"lastlinedist", OptionType::Float, {"descender"}, 1, 1, nullptr, true},
      {"fitmethod", OptionType::Keyword, {"clip", "nofit", "auto"}},
      {"fontscale", OptionType::Float},
      {"minfontsize", OptionType::Float, {}, 1, 1, nullptr, true},
      {"maxlines", OptionType::Integer, {"auto"}},
      {"orientate", OptionType::Keyword, {"north", "east", "south", "west"}},
      {"rotate", OptionType::Float},
      {"showborder", OptionType::Boolean},
      {"blind", OptionType::Boolean},
      {"rewind", OptionType::Keyword, {"-2", "-1", "0", "1"}},
      {"returnatmark", OptionType::Integer},
      {"createfittext", OptionType::Boolean},
      {"matchbox", OptionType::OptionList, {}, 1, 1, &fitMatchboxTable()},
      {"errorpolicy", OptionType::Keyword, kPolicies},
  };
  return table;
}

const std::vector<std::string> kUnbuiltFitOptions = {"avoidwordsplitting",
                                                     "createlastindent",
                                                     "exchangefillcolors",
                                                     "exchangestrokecolors",
                                                     "wrap",
                                                     "stamp",
                                                     "truncatetrailingwhitespace",
                                                     "showtabs",
                                                     "mingapwidth",
                                                     "gstate",
                                                     "tag",
                                                     "alignchar"};

// Removes the characters that only steer the layout from the text a fit reports.
std::u32string shownText(const std::u32string& chars) {
  std::u32string out;
  for (char32_t c : chars) {
    if (c == 0xAD || c == 0x2028 || c == 0x13) continue;
    out.push_back(c == 0x09 ? U' ' : c);
  }
  while (!out.empty() && (out.back() == U' ' || out.back() == 0xA0)) out.pop_back();
  return out;
}

}  // namespace

Textflow& Engine::textflow(int handle) {
  if (handle < 0 || handle >= static_cast<int>(textflows_.size()) || !textflows_[handle])
    fail(ErrorCode::BadHandle, currentFunction + ": no textflow with handle " + std::to_string(handle));
  return *textflows_[handle];
}

std::string Engine::fitTextflow(int handle, double llx, double lly, double urx, double ury,
                                const std::string& optlist) {
  requireScope({Scope::Page, Scope::Template, Scope::Pattern});
  for (auto& element : splitOptionElements(optlist, false))
    if (!element.braced && std::find(kUnbuiltFitOptions.begin(), kUnbuiltFitOptions.end(), toLower(element.text)) !=
                               kUnbuiltFitOptions.end())
      fail(ErrorCode::NotAvailable,
           currentFunction + ": option '" + element.text + "' is not available in this engine build");
  Options options = Options::parse(optlist, fitTable(), currentFunction);
  callPolicy = options.keyword("errorpolicy", "");
  Textflow& flow = textflow(handle);
  for (double v : {llx, lly, urx, ury})
    if (!std::isfinite(v)) fail(ErrorCode::BadArgument, currentFunction + ": box corner is not finite");
  const double x0 = std::min(llx, urx), y0 = std::min(lly, ury);
  const double w = std::fabs(urx - llx), h = std::fabs(ury - lly);

  // Where this fit starts.
  int rewind = std::stoi(options.keyword("rewind", "0"));
  if (rewind == 1) {
    flow.cursor = {};
    flow.history.clear();
  } else if (rewind < 0) {
    size_t back = static_cast<size_t>(-rewind);
    if (flow.history.size() < back)
      fail(ErrorCode::BadArgument,
           currentFunction + ": rewind=" + std::to_string(rewind) + " goes back further than the fits made");
    flow.cursor = flow.history[flow.history.size() - back];
    flow.history.resize(flow.history.size() - back);
  }

  const std::string orientate = options.keyword("orientate", "north");
  const bool sideways = orientate == "east" || orientate == "west";
  FitSettings settings;
  settings.width = sideways ? h : w;
  settings.height = sideways ? w : h;
  std::string va = options.keyword("verticalalign", "top");
  settings.verticalalign = va == "center"    ? FitSettings::VerticalAlign::Center
                           : va == "bottom"  ? FitSettings::VerticalAlign::Bottom
                           : va == "justify" ? FitSettings::VerticalAlign::Justify
                                             : FitSettings::VerticalAlign::Top;
  settings.linespreadlimit = options.has("linespreadlimit") ? options.numberOrPercent("linespreadlimit", 2, 1) : 2;
  auto lengthOption = [&](const char* key) {
    std::string raw = options.string(key, "");
    bool percent = !raw.empty() && raw.back() == '%';
    return Length{*parseOptionNumber(percent ? raw.substr(0, raw.size() - 1) : raw), percent};
  };
  if (options.has("firstlinedist")) {
    std::string word = options.keyword("firstlinedist", "leading");
    if (word == "leading" || word == "ascender" || word == "capheight" || word == "xheight")
      settings.firstlinedist = word;
    else {
      settings.firstlinedist = "value";
      settings.firstlinedistValue = lengthOption("firstlinedist");
    }
  }
  if (options.has("lastlinedist")) {
    if (options.keyword("lastlinedist", "") == "descender")
      settings.lastlinedistDescender = true;
    else
      settings.lastlinedistValue = lengthOption("lastlinedist");
  }
  std::string method = options.keyword("fitmethod", "clip");
  settings.fitmethod = method == "nofit"  ? FitSettings::Method::Nofit
                       : method == "auto" ? FitSettings::Method::Auto
                                          : FitSettings::Method::Clip;
  settings.fontscale = options.number("fontscale", 1);
  if (!(settings.fontscale > 0)) fail(ErrorCode::ValueOutOfRange, currentFunction + ": fontscale must be positive");
  settings.minfontsize =
      options.has("minfontsize") ? options.numberOrPercent("minfontsize", 0, settings.height) : 0.001 * settings.height;
  if (options.has("maxlines") && options.keyword("maxlines", "auto") != "auto")
    settings.maxlines = std::max(0, options.integer("maxlines", 0));
  if (options.has("returnatmark")) settings.returnatmark = options.integer("returnatmark", 0);

  flow.history.push_back(flow.cursor);
  LayoutResult layout = layoutTextflow(flow, fonts_, flow.cursor, settings);
  bool atEnd = flow.cursor.paragraph >= flow.paragraphs.size() || flow.totalChars == 0;
  std::string reason;
  if (atEnd || layout.stop == LayoutResult::Stop::End)
    reason = "_stop";
  else if (layout.stop == LayoutResult::Stop::FormFeed)
    reason = "_nextpage";
  else if (layout.stop == LayoutResult::Stop::BoxFull)
    reason = layout.lines.empty() ? "_boxempty" : "_boxfull";
  else if (layout.stop == LayoutResult::Stop::Mark)
    reason = "_mark" + std::to_string(layout.stopPayload);
  else
    reason = flow.returns[layout.stopPayload];
  if (atEnd) layout.lines.clear();
  if (reason != "_boxempty" && !atEnd) flow.cursor = layout.next;

  // Box coordinates: the layout's box turned by orientate, flipped upright on a top-down page,
  // at the box corner; rotate turns all of it about that corner.
  Matrix orientation;
  if (orientate == "south")
    orientation = Matrix::translate(w, h) * Matrix::rotate(180);
  else if (orientate == "west")
    orientation = Matrix::translate(w, 0) * Matrix::rotate(90);
  else if (orientate == "east")
    orientation = Matrix::translate(0, h) * Matrix::rotate(270);
  const bool topdown = doc_->page->topdown;
  Matrix upright = topdown ? Matrix::translate(0, h) * Matrix::scale(1, -1) : Matrix{};
  Matrix report = Matrix::translate(x0, y0) * upright * orientation;
  Matrix placement = Matrix::translate(x0, y0) * Matrix::rotate(options.number("rotate", 0)) * upright * orientation;

  // What info_textflow answers.
  Textflow::Info info;
  info.fitted = true;
  info.returnreason = reason;
  info.fontscale = layout.fontscale;
  info.boxlinecount = static_cast<int>(layout.lines.size());
  info.split = layout.split ? 1 : 0;
  info.lastmark = layout.lastmark;
  if (!layout.lines.empty()) {
    const auto& lines = layout.lines;
    unsigned firstPara = lines.front().paragraph, lastPara = lines.back().paragraph;
    for (auto& line : lines) {
      if (line.paragraph == firstPara) ++info.firstparalinecount;
      if (line.paragraph == lastPara) ++info.lastparalinecount;
    }
    const PlacedLine& last = lines.back();
    const TextStyle& lastStyle = flow.styles[last.lastStyle];
    info.lastfont = lastStyle.font;
    info.lastfontsize = lastStyle.fontsize * layout.fontscale;
    info.leading = last.leading;
    info.firstlinedist = settings.height - lines.front().baseline;
    info.lastlinedist = last.baseline;
    double minX = lines.front().start, maxX = lines.front().end;
    const PlacedLine *left = &lines.front(), *right = &lines.front(), *shortest = &lines.front(),
                     *longest = &lines.front();
    for (auto& line : lines) {
      if (line.start < left->start) left = &line;
      if (line.end > right->end) right = &line;
      if (line.end - line.start < shortest->end - shortest->start) shortest = &line;
      if (line.end - line.start > longest->end - longest->start) longest = &line;
      minX = std::min(minX, line.start);
      maxX = std::max(maxX, line.end);
    }
    auto at = [&](double x, double y) { return report.apply(x, y); };
    info.leftlinex = at(left->start, left->baseline)[0];
    info.leftliney = at(left->start, left->baseline)[1];
    info.rightlinex = at(right->end, right->baseline)[0];
    info.rightliney = at(right->end, right->baseline)[1];
    info.minlinelength = shortest->end - shortest->start;
    info.maxlinelength = longest->end - longest->start;
    info.minliney = at(shortest->start, shortest->baseline)[1];
    info.maxliney = at(longest->start, longest->baseline)[1];
    info.textendx = at(last.end, last.baseline)[0];
    info.textendy = at(last.end, last.baseline)[1];
    double top = lines.front().baseline + layout.firstlinedist;
    double bottom = last.baseline - layout.lastlinedist;
    info.textwidth = maxX - minX;
    info.textheight = top - bottom;
    const double corners[4][2] = {{minX, bottom}, {maxX, bottom}, {maxX, top}, {minX, top}};
    for (int k = 0; k < 4; ++k) {
      auto p = at(corners[k][0], corners[k][1]);
      info.corners[2 * k] = p[0];
      info.corners[2 * k + 1] = p[1];
    }
    if (options.boolean("createfittext", true)) {
      std::u32string text;
      for (size_t k = 0; k < lines.size(); ++k) {
        if (k > 0) text.push_back(U'\n');
        text += shownText(flow.chars.substr(lines[k].firstChar, lines[k].endChar - lines[k].firstChar));
        if (lines[k].hyphenated) text.push_back(U'-');
      }
      info.fittext = utf8(text);
    }
  }
  unsigned consumed = flow.cursor.paragraph >= flow.paragraphs.size() ? flow.totalChars
                      : flow.cursor.element < flow.paragraphs[flow.cursor.paragraph].endElement
                          ? flow.elements[flow.cursor.element].charIndex
                          : flow.paragraphs[flow.cursor.paragraph].endChar;
  info.used = flow.totalChars == 0 ? 100 : 100.0 * consumed / flow.totalChars;
  flow.info = info;

  if (reason == "_boxempty") errmsg = "Textflow doesn't fit into the box: it is too small for one line";
  if (options.boolean("blind", false)) return reason;

  // Drawing.
  save();
  concat(placement);
  const double lw = settings.width, lh = settings.height;
  if (options.boolean("showborder", false)) emit("0 0 " + num(lw) + " " + num(lh) + " re S\n");
  struct Box {
    std::string name;
    std::array<double, 4> rect;
    std::optional<Color> fill, stroke;
    double border;
  };
  std::vector<Box> boxes;
  for (auto& placed : layout.matchboxRects) {
    const MatchboxSpec& m = flow.matchboxes[placed.spec];
    boxes.push_back({m.name, placed.rect, m.fill, m.stroke, m.borderwidth});
  }
  if (options.has("matchbox")) {
    Options m = options.nested("matchbox");
    double margin = m.number("margin", 0);
    Box box{m.string("name", ""),
            {-margin, -margin, lw + margin, lh + margin},
            std::nullopt,
            std::nullopt,
            m.number("borderwidth", 0)};
    auto optional = [&](const char* key) -> std::optional<Color> {
      std::string value = m.string(key, "none");
      if (toLower(value) == "none") return std::nullopt;
      return colorOption(value);
    };
    box.fill = optional("fillcolor");
    box.stroke = optional("strokecolor");
    boxes.push_back(box);
  }
  auto rectangle = [&](const std::array<double, 4>& r) {
    return num(r[0]) + " " + num(r[1]) + " " + num(r[2] - r[0]) + " " + num(r[3] - r[1]) + " re ";
  };
  std::optional<Color> currentFill, currentStroke;
  auto setColors = [&](const Color& fill, const std::optional<Color>& stroke) {
    if (!currentFill || !(*currentFill == fill)) applyColor(true, fill);
    currentFill = fill;
    if (stroke && (!currentStroke || !(*currentStroke == *stroke))) {
      applyColor(false, *stroke);
      currentStroke = stroke;
    }
  };
  for (auto& box : boxes)
    if (box.fill) {
      setColors(*box.fill, std::nullopt);
      emit(rectangle(box.rect) + "f\n");
    }

  for (auto& line : layout.lines) {
    if (line.clip) {
      save();
      emit("0 " + num(line.baseline - 2 * line.maxFontSize) + " " + num(lw) + " " + num(4 * line.maxFontSize) +
           " re W n\n");
    }
    for (auto& run : line.runs) {
      const TextStyle& style = flow.styles[run.style];
      double size = style.fontsize * layout.fontscale;
      GlyphRun glyphs;
      glyphs.font = run.leader ? run.leaderFont : style.font;
      glyphs.size = run.leader ? run.leaderSize : size;
      glyphs.hscale = run.leader ? 1 : style.horizscaling * run.compress;
      auto scaled = [&](const Length& l) { return l.percent ? l.of(size) : l.value * layout.fontscale; };
      glyphs.rise = run.leader ? 0 : scaled(style.textrise);
      glyphs.rendering = run.leader ? 0 : style.textrendering;
      glyphs.x = run.x;
      glyphs.y = line.baseline;
      glyphs.glyphs = run.glyphs;
      Color fill = run.leader && style.leader.fill ? *style.leader.fill : style.fill;
      setColors(fill, style.stroke);
      if (glyphs.rendering == 1 || glyphs.rendering == 2 || glyphs.rendering == 5 || glyphs.rendering == 6)
        emit(num(std::max(0.0, scaled(style.strokewidth))) + " w\n");
      emitGlyphRun(glyphs, false);
      if (run.leader || !(style.underline || style.overline || style.strikeout)) continue;
      double width = 0;
      for (auto& g : run.glyphs) width += g.advance;
      const FontMetrics& fm = fonts_[style.font].metrics;
      double thickness = style.underlinewidth ? style.underlinewidth->of(size) : fm.underlineThickness * size / 1000;
      if (thickness <= 0) thickness = size * 0.05;
      // Bars in the run's fill colour, which is the current one.
      auto bar = [&](double y) {
        emit(num(run.x) + " " + num(y - thickness / 2) + " " + num(width) + " " + num(thickness) + " re f\n");
      };
      double rise = glyphs.rise;
      if (style.underline)
        bar(line.baseline + rise +
            (style.underlineposition ? style.underlineposition->of(size) : fm.underlinePosition * size / 1000));
      if (style.strikeout) bar(line.baseline + rise + fm.xheight * size / 2000);
      if (style.overline) bar(line.baseline + rise + fm.ascender * size / 1000 + thickness);
    }
    if (line.clip) {
      restore();
      currentFill.reset();
      currentStroke.reset();
    }
  }
  for (auto& box : boxes)
    if (box.stroke && box.border > 0) {
      setColors(currentFill ? *currentFill : Color{}, box.stroke);
      emit(num(box.border) + " w " + rectangle(box.rect) + "S\n");
    }
  restore();
  for (auto& box : boxes) {
    if (box.name.empty()) continue;
    const double local[4][2] = {
        {box.rect[0], box.rect[1]}, {box.rect[2], box.rect[1]}, {box.rect[2], box.rect[3]}, {box.rect[0], box.rect[3]}};
    std::array<double, 8> corners{};
    for (int k = 0; k < 4; ++k) {
      auto p = placement.apply(local[k][0], local[k][1]);
      corners[2 * k] = p[0];
      corners[2 * k + 1] = p[1];
    }
    addMatchbox(box.name, corners);
  }
  return reason;
}

double Engine::infoTextflow(int handle, const std::string& keyword) {
  requireScope({Scope::Document, Scope::Page, Scope::Template, Scope::Pattern, Scope::Path});
  Textflow& flow = textflow(handle);
  Textflow::Info& i = flow.info;
  const std::string key = toLower(keyword);
  struct Number {
    const char* name;
    double value;
  };
  const Number numbers[] = {
      {"boxlinecount", double(i.boxlinecount)},
      {"firstparalinecount", double(i.firstparalinecount)},
      {"lastparalinecount", double(i.lastparalinecount)},
      {"firstlinedist", i.firstlinedist},
      {"lastlinedist", i.lastlinedist},
      {"fontscale", i.fontscale},
      {"lastfont", double(i.lastfont)},
      {"lastfontsize", i.lastfontsize},
      {"lastmark", double(i.lastmark)},
      {"leading", i.leading},
      {"leftlinex", i.leftlinex},
      {"leftliney", i.leftliney},
      {"rightlinex", i.rightlinex},
      {"rightliney", i.rightliney},
      {"minlinelength", i.minlinelength},
      {"maxlinelength", i.maxlinelength},
      {"minliney", i.minliney},
      {"maxliney", i.maxliney},
      {"split", double(i.split)},
      {"textendx", i.textendx},
      {"textendy", i.textendy},
      {"textwidth", i.textwidth},
      {"textheight", i.textheight},
      {"used", i.used},
      {"x1", i.corners[0]},
      {"y1", i.corners[1]},
      {"x2", i.corners[2]},
      {"y2", i.corners[3]},
      {"x3", i.corners[4]},
      {"y3", i.corners[5]},
      {"x4", i.corners[6]},
      {"y4", i.corners[7]},
  };
  for (const Number& n : numbers)
    if (key == n.name) return n.value;
  if (key == "fittext") return i.fitted ? stringIndex(i.fittext) : -1;
  if (key == "returnreason") return i.fitted ? stringIndex(i.returnreason) : -1;
  if (key == "boundingbox") {
    if (!i.fitted || i.boxlinecount == 0) return -1;
    // One path per fit, made again only when the caller deleted it.
    bool alive =
        i.boundingboxPath >= 0 && i.boundingboxPath < static_cast<int>(paths_.size()) && paths_[i.boundingboxPath];
    if (!alive) i.boundingboxPath = static_cast<int>(rectanglePath(i.corners));
    return i.boundingboxPath;
  }
  if (key == "remainchars")
    fail(ErrorCode::NotAvailable, currentFunction + ": keyword 'remainchars' is not available in this engine build");
  fail(ErrorCode::UnknownOption, currentFunction + ": Unknown keyword '" + keyword + "'");
}

void Engine::deleteTextflow(int handle) {
  textflow(handle);
  textflows_[handle].reset();
}

// For fill_textblock, which sorts a block's options between create and fit.
const OptionTable& textflowFitTable() { return fitTable(); }

}  // namespace kj::pdfengine
