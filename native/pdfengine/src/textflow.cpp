// Textflows on the page: fit_textflow (placing the layout into a box, drawing it, recording its
// matchboxes, answering what happened), info_textflow and delete_textflow.
#include "engine.hpp"
#include "textflow.hpp"

#include <cmath>
#include <map>

namespace kj::pdfengine {

// Expects a lowercased word; wrapSettings lowercases before calling. It accepts the listed
// keywords or anything parseOptionNumber reads as a number.
bool isLineHeightValue(const std::string& word) {
  return word == "ascender" || word == "descender" || word == "capheight" || word == "xheight" || word == "fontsize" ||
         word == "none" || parseOptionNumber(word).has_value();
}

namespace {

// Suboptions of fit_textflow's matchbox option. That option makes one box around the whole fitbox,
// enlarged by margin.
const OptionTable& fitMatchboxTable() {
  static const OptionTable table = {
      {"name", OptionType::String},       {"fillcolor", OptionType::String}, {"strokecolor", OptionType::String},
      {"borderwidth", OptionType::Float}, {"margin", OptionType::Float},
  };
  return table;
}

const OptionTable& lastIndentTable() {
  static const OptionTable table = {{"rightindent", OptionType::Float, {}, 1, 1, nullptr, true}};
  return table;
}

const OptionTable& wrapTable() {
  // Each shape list takes 1 to 256 entries. lineheight takes exactly two words.
  static const OptionTable table = {
      {"boxes", OptionType::StringList, {}, 1, 256},
      {"polygons", OptionType::StringList, {}, 1, 256},
      {"circles", OptionType::StringList, {}, 1, 256},
      {"beziers", OptionType::StringList, {}, 1, 256},
      {"paths", OptionType::StringList, {}, 1, 256},
      {"usematchboxes", OptionType::StringList, {}, 1, 256},
      {"addfitbox", OptionType::Boolean},
      {"inversefill", OptionType::Boolean},
      {"fillrule", OptionType::Keyword, {"winding", "nonzero", "evenodd"}},
      {"offset", OptionType::Float},
      {"lineheight", OptionType::StringList, {}, 2, 2},
  };
  return table;
}

const OptionTable& wrapPathTable() {
  static const OptionTable table = {{"path", OptionType::Integer}, {"scale", OptionType::Float}};
  return table;
}

const OptionTable& tagTable() {
  static const OptionTable table = {
      {"tagname", OptionType::String},
      {"lang", OptionType::String},
      {"actualtext", OptionType::String},
      {"alt", OptionType::String},
  };
  return table;
}

// A text string for a property list: ASCII as a literal, anything else as UTF-16BE.
std::string propertyString(const std::string& text) {
  bool ascii = true;
  for (const char ch : text)
    ascii = ascii && static_cast<unsigned char>(ch) >= 0x20 && static_cast<unsigned char>(ch) < 0x7F;
  if (ascii) {
    std::string out = "(";
    for (char c : text) {
      if (c == '(' || c == ')' || c == '\\') out.push_back('\\');
      out.push_back(c);
    }
    return out + ")";
  }
  std::string out = "<FEFF";
  char buffer[8];
  for (char32_t c : decodeText(text, "utf8", FontEncoding::Unicode)) {
    auto unit = [&](unsigned u) {
      std::snprintf(buffer, sizeof buffer, "%04X", u);
      out += buffer;
    };
    if (c >= 0x10000) {
      unit(0xD800 + ((c - 0x10000) >> 10));
      unit(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      unit(c);
    }
  }
  return out + ">";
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
      {"avoidwordsplitting", OptionType::Boolean},
      {"createlastindent", OptionType::OptionList, {}, 1, 1, &lastIndentTable()},
      {"exchangefillcolors", OptionType::StringList, {}, 2, 64},
      {"exchangestrokecolors", OptionType::StringList, {}, 2, 64},
      {"wrap", OptionType::OptionList, {}, 1, 1, &wrapTable()},
      {"stamp", OptionType::Keyword, {"ll2ur", "ul2lr", "none"}},
      {"truncatetrailingwhitespace", OptionType::Boolean},
      {"showtabs", OptionType::Boolean},
      {"mingapwidth", OptionType::Float, {}, 1, 1, nullptr, true},
      {"gstate", OptionType::Integer},
      {"tag", OptionType::OptionList, {}, 1, 1, &tagTable()},
      {"alignchar", OptionType::String},
  };
  return table;
}

// Removes the characters that only steer the layout from the text a fit reports; a tab reads
// as its line's tabcontent.
std::u32string shownText(const Textflow& flow, const PlacedLine& line) {
  std::u32string out;
  std::map<unsigned, TabContent> tabs;
  for (unsigned k = line.firstElement; k < line.endElement && k < flow.elements.size(); ++k)
    if (flow.elements[k].kind == Element::Kind::Tab)
      tabs[flow.elements[k].charIndex] = flow.styles[flow.elements[k].style].tabcontent;
  for (unsigned i = line.firstChar; i < line.endChar; ++i) {
    char32_t c = flow.chars[i];
    if (c == 0xAD || c == 0x2028 || c == 0x13) continue;
    if (c == 0x09) {
      auto it = tabs.find(i);
      TabContent content = it == tabs.end() ? TabContent::Space : it->second;
      if (content == TabContent::None) continue;
      c = content == TabContent::Tab ? U'\t' : U' ';
    }
    out.push_back(c);
  }
  while (!out.empty() && (out.back() == U' ' || out.back() == 0xA0)) out.pop_back();
  return out;
}

// alignchar: the lines that hold the character move so that it stands at one x in all of them.
void alignLines(const Textflow& flow, LayoutResult& layout, char32_t c) {
  std::vector<std::optional<double>> at(layout.lines.size());
  double target = -1e300;
  for (size_t k = 0; k < layout.lines.size(); ++k) {
    for (auto& run : layout.lines[k].runs) {
      double x = run.x;
      for (size_t g = 0; g < run.glyphs.size() && !at[k]; ++g) {
        unsigned element = run.elementOf[g];
        // An elementOf value of ~0u marks a glyph with no element behind it, and it never matches.
        if (element != ~0u && flow.chars[flow.elements[element].charIndex] == c) at[k] = x;
        x += run.glyphs[g].advance;
      }
      // Only the first run that holds c counts for its line.
      if (at[k]) break;
    }
    if (at[k]) target = std::max(target, *at[k]);
  }
  for (size_t k = 0; k < layout.lines.size(); ++k) {
    if (!at[k]) continue;
    const double shift = target - *at[k];
    PlacedLine& line = layout.lines[k];
    for (auto& run : line.runs) run.x += shift;
    for (auto& stop : line.tabStops) stop += shift;
    line.start += shift;
    line.end += shift;
    for (auto& rect : layout.matchboxRects)
      if (rect.line == k) rect.rect[0] += shift, rect.rect[2] += shift;
  }
}

}  // namespace

// Turns the wrap suboptions into polygons in layout box coordinates and appends them to
// settings.wrapShapes. The other wrap settings are copied over as they are.
void Engine::wrapSettings(const Options& wrap, FitSettings& settings, const Matrix& placement) {
  const double w = settings.width, h = settings.height;
  // Numbers of a shape; percentages are of the box width (x) and height (y).
  auto coordinates = [&](const std::string& item, const char* what, size_t minimum) {
    std::vector<double> values;
    for (auto& element : splitOptionElements(item, true)) {
      std::string t = element.text;
      bool percent = !t.empty() && t.back() == '%';
      auto v = parseOptionNumber(percent ? t.substr(0, t.size() - 1) : t);
      if (!v) fail(ErrorCode::BadNumberValue, currentFunction + ": wrap " + what + " has a bad number '" + t + "'");
      // values.size() before the push gives the number's position: even positions are x, so
      // percentages are of w, and odd positions of h. With w=200 and h=100, "50% 25%" gives 100
      // and 25.
      values.push_back(percent ? *v / 100 * (values.size() % 2 == 0 ? w : h) : *v);
    }
    if (values.size() < minimum || values.size() % 2 != 0)
      fail(ErrorCode::OptionValueCount, currentFunction + ": wrap " + what + " '" + item + "' has " +
                                            std::to_string(values.size()) + " numbers, not pairs of at least " +
                                            std::to_string(minimum));
    return values;
  };
  using Polygon = std::vector<std::array<double, 2>>;
  auto rectangle = [](double llx, double lly, double urx, double ury) {
    return Polygon{{llx, lly}, {urx, lly}, {urx, ury}, {llx, ury}};
  };
  for (auto& item : wrap.strings("boxes")) {
    auto v = coordinates(item, "box", 4);
    if (v.size() != 4) fail(ErrorCode::OptionValueCount, currentFunction + ": a wrap box has four numbers");
    settings.wrapShapes.push_back(rectangle(v[0], v[1], v[2], v[3]));
  }
  for (auto& item : wrap.strings("polygons")) {
    auto v = coordinates(item, "polygon", 6);
    Polygon shape;
    // Consecutive number pairs become the corners of the polygon.
    for (size_t k = 0; k + 1 < v.size(); k += 2) shape.push_back({v[k], v[k + 1]});
    settings.wrapShapes.push_back(shape);
  }
  for (auto& item : wrap.strings("circles")) {
    std::vector<double> v;
    // Circles are parsed here because they have three numbers. Only the second number, y, takes a
    // percentage of h; x and the radius take it of w. For example, a radius of "10%" with w=200 is
    // 20.
    for (auto& element : splitOptionElements(item, true)) {
      std::string t = element.text;
      bool percent = !t.empty() && t.back() == '%';
      auto n = parseOptionNumber(percent ? t.substr(0, t.size() - 1) : t);
      if (!n) fail(ErrorCode::BadNumberValue, currentFunction + ": wrap circle has a bad number '" + t + "'");
      v.push_back(percent ? *n / 100 * (v.size() == 1 ? h : w) : *n);
    }
    if (v.size() != 3 || v[2] <= 0)
      fail(ErrorCode::OptionValueCount, currentFunction + ": a wrap circle is x, y and a positive radius");
    Polygon shape;
    // The circle becomes a 72-corner polygon, one corner every 5 degrees.
    for (int k = 0; k < 72; ++k)
      shape.push_back({v[0] + v[2] * std::cos(k * M_PI / 36), v[1] + v[2] * std::sin(k * M_PI / 36)});
    settings.wrapShapes.push_back(shape);
  }
  for (auto& item : wrap.strings("beziers")) {
    // A start point and three points per cubic curve.
    auto v = coordinates(item, "bezier", 8);
    // The number of points minus one must be a multiple of three. Eight numbers (4 points) make
    // one curve and fourteen make two, while ten fail.
    if ((v.size() / 2 - 1) % 3 != 0)
      fail(ErrorCode::OptionValueCount,
           currentFunction + ": a wrap bezier is a start point and three points per curve");
    Polygon shape{{v[0], v[1]}};
    // k is the first control point of a curve, and k-2 and k-1 are the end point of the curve
    // before it. Each curve adds 16 samples from t=1/16 to t=1, so shared end points appear only
    // once.
    for (size_t k = 2; k + 5 < v.size(); k += 6)
      for (int step = 1; step <= 16; ++step) {
        double t = step / 16.0, u = 1 - t;
        double a = u * u * u, b = 3 * u * u * t, c = 3 * u * t * t, d = t * t * t;
        shape.push_back({a * v[k - 2] + b * v[k] + c * v[k + 2] + d * v[k + 4],
                         a * v[k - 1] + b * v[k + 1] + c * v[k + 3] + d * v[k + 5]});
      }
    settings.wrapShapes.push_back(shape);
  }
  for (auto& item : wrap.strings("paths")) {
    // A path object, its points in box coordinates.
    Options entry = Options::parse(item, wrapPathTable(), currentFunction + " option 'wrap'");
    int handle = entry.integer("path", -1);
    if (handle < 0 || handle >= static_cast<int>(paths_.size()) || !paths_[static_cast<size_t>(handle)])
      fail(ErrorCode::BadHandle, currentFunction + ": no path with handle " + std::to_string(handle));
    const double scale = entry.number("scale", 1);
    Polygon shape;
    // The path's points are only scaled; they are taken as box coordinates without further
    // transformation.
    for (auto& point : paths_[static_cast<size_t>(handle)]->points) shape.push_back({point.x * scale, point.y * scale});
    if (shape.size() < 3)
      fail(ErrorCode::BadArgument,
           currentFunction + ": wrap path " + std::to_string(handle) + " has fewer than three points");
    settings.wrapShapes.push_back(shape);
  }
  if (wrap.has("usematchboxes")) {
    // Matchboxes placed on the page: page coordinates back into the box.
    auto back = (doc_->page->state.ctm * placement).inverse();
    if (!back) fail(ErrorCode::BadArgument, currentFunction + ": the fitbox's coordinate system is degenerate");
    for (auto& item : wrap.strings("usematchboxes")) {
      std::string name = item;
      auto parts = splitOptionElements(item, true);
      if (!parts.empty()) name = parts[0].text;
      bool found = false;
      // Every matchbox with the name adds a shape. Only the first element of the item is taken as
      // the name.
      for (auto& [boxName, corners] : doc_->page->matchboxes) {
        if (boxName != name) continue;
        found = true;
        Polygon shape;
        for (int k = 0; k < 4; ++k) {
          auto p = back->apply(corners[static_cast<size_t>(2 * k)], corners[static_cast<size_t>(2 * k + 1)]);
          shape.push_back({p[0], p[1]});
        }
        settings.wrapShapes.push_back(shape);
      }
      if (!found) fail(ErrorCode::BadArgument, currentFunction + ": wrap: no matchbox '" + name + "' on this page");
    }
  }
  if (wrap.boolean("addfitbox", false)) settings.wrapShapes.push_back(rectangle(0, 0, w, h));
  settings.wrapInside = wrap.boolean("inversefill", false);
  settings.wrapEvenOdd = wrap.keyword("fillrule", "winding") == "evenodd";
  settings.wrapOffset = wrap.number("offset", 0);
  if (wrap.has("lineheight")) {
    auto items = wrap.strings("lineheight");
    for (size_t k = 0; k < 2; ++k) {
      std::string word = toLower(items[k]);
      if (!isLineHeightValue(word))
        fail(ErrorCode::BadKeywordValue, currentFunction + ": bad wrap lineheight value '" + items[k] + "'");
      settings.wrapLineheight[k] = word;
    }
  }
}

Textflow& Engine::textflow(int handle) {
  if (handle < 0 || handle >= static_cast<int>(textflows_.size()) || !textflows_[static_cast<size_t>(handle)])
    fail(ErrorCode::BadHandle, currentFunction + ": no textflow with handle " + std::to_string(handle));
  return *textflows_[static_cast<size_t>(handle)];
}

// The order is: options, the cursor after rewind, the layout settings and matrices, an optional
// stamp prescaling, and the layout from the cursor. Then come the return reason, the cursor
// advance and the info for info_textflow, and finally drawing and matchbox recording unless blind
// is set. Corners may be given in any order.
std::string Engine::fitTextflow(int handle, double llx, double lly, double urx, double ury,
                                const std::string& optlist) {
  requireScope({Scope::Page, Scope::Template, Scope::Pattern});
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
  // For east and west, the layout box is the fitbox with its sides swapped.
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
  // Without the option, the minimum is 0.1% of the layout height, so a height of 500 gives 0.5.
  settings.minfontsize =
      options.has("minfontsize") ? options.numberOrPercent("minfontsize", 0, settings.height) : 0.001 * settings.height;
  if (options.has("maxlines") && options.keyword("maxlines", "auto") != "auto")
    settings.maxlines = std::max(0, options.integer("maxlines", 0));
  if (options.has("returnatmark")) settings.returnatmark = options.integer("returnatmark", 0);
  if (options.has("truncatetrailingwhitespace"))
    settings.truncatetrailingwhitespace = options.boolean("truncatetrailingwhitespace", true);
  settings.avoidwordsplitting = options.boolean("avoidwordsplitting", false);
  if (options.has("createlastindent")) {
    Options last = options.nested("createlastindent");
    settings.lastindent = last.has("rightindent") ? last.numberOrPercent("rightindent", 0, settings.width) : 0;
    if (settings.lastindent < 0)
      fail(ErrorCode::ValueOutOfRange, currentFunction + ": createlastindent rightindent must not be negative");
  }
  if (options.has("mingapwidth")) settings.mingapwidth = options.numberOrPercent("mingapwidth", 0, settings.width);

  // Box coordinates: the layout's box turned by orientate, flipped upright on a top-down page,
  // at the box corner; rotate turns all of it about that corner.
  Matrix orientation;
  // Each rotation is followed by a shift that brings the turned layout box back onto the fitbox.
  // For west, the layout point (0,w) turns to (-w,0) and is shifted to (0,0).
  if (orientate == "south")
    orientation = Matrix::translate(w, h) * Matrix::rotate(180);
  else if (orientate == "west")
    orientation = Matrix::translate(w, 0) * Matrix::rotate(90);
  else if (orientate == "east")
    orientation = Matrix::translate(0, h) * Matrix::rotate(270);
  const bool topdown = doc_->page->topdown;
  Matrix upright = topdown ? Matrix::translate(0, h) * Matrix::scale(1, -1) : Matrix{};
  // report lacks the rotate option. The coordinates that info_textflow gives are therefore those
  // of the unrotated box, while drawing and matchboxes use placement.
  Matrix report = Matrix::translate(x0, y0) * upright * orientation;
  Matrix placement = Matrix::translate(x0, y0) * Matrix::rotate(options.number("rotate", 0)) * upright * orientation;
  if (options.has("wrap")) wrapSettings(options.nested("wrap"), settings, placement);

  // stamp: the text as one line across the box's diagonal, as large as fits.
  const std::string stamp = options.keyword("stamp", "none");
  if (stamp != "none") {
    FitSettings line = settings;
    line.width = line.height = 1e6;
    line.maxlines = 1;
    line.fitmethod = FitSettings::Method::Nofit;
    line.wrapShapes.clear();
    LayoutResult probe = layoutTextflow(flow, fonts_, flow.cursor, line);
    line.height = settings.height;
    if (!probe.lines.empty()) {
      const PlacedLine& l = probe.lines.front();
      const double length = l.end - l.start, height = l.ascent + l.descent;
      const double angle = std::atan2(settings.height, settings.width);
      const double c = std::cos(angle), sn = std::sin(angle);
      double scale =
          std::min(settings.width / (length * c + height * sn), settings.height / (length * sn + height * c));
      if (std::isfinite(scale) && scale > 0) line.fontscale = settings.fontscale * scale;
    }
    settings = line;
  }

  // history[k] is the cursor at the start of fit k, which is what rewind returns to.
  flow.history.push_back(flow.cursor);
  LayoutResult layout = layoutTextflow(flow, fonts_, flow.cursor, settings);
  if (stamp != "none" && !layout.lines.empty()) {
    const PlacedLine& l = layout.lines.front();
    const double angle = std::atan2(h, w) * 180 / M_PI * (stamp == "ll2ur" ? 1 : -1);
    // Centres the laid-out line on the box centre, turned by the diagonal's angle. ll2ur rises to
    // the right and ul2lr falls. The info coordinates then follow this placement.
    placement = Matrix::translate(x0 + w / 2, y0 + h / 2) * Matrix::rotate(angle) *
                Matrix::translate(-(l.start + l.end) / 2, -l.baseline - (l.ascent - l.descent) / 2);
    report = placement;
  }
  if (options.has("alignchar")) {
    // Only the first character of alignchar is used.
    char32_t c = decodeText(options.string("alignchar", ""), "utf8", FontEncoding::Unicode).front();
    alignLines(flow, layout, c);
  }
  // A flow that is already past its last paragraph, or that is empty, reports _stop, draws nothing
  // and keeps its cursor.
  bool atEnd = flow.cursor.paragraph >= flow.paragraphs.size() || flow.totalChars == 0;
  std::string reason;
  // Stops that are not named here are looked up in flow.returns at the stop's payload index.
  if (atEnd || layout.stop == LayoutResult::Stop::End)
    reason = "_stop";
  else if (layout.stop == LayoutResult::Stop::FormFeed)
    reason = "_nextpage";
  else if (layout.stop == LayoutResult::Stop::BoxFull)
    reason = layout.lines.empty() ? "_boxempty" : "_boxfull";
  else if (layout.stop == LayoutResult::Stop::Mark)
    reason = "_mark" + std::to_string(layout.stopPayload);
  else
    reason = flow.returns[static_cast<size_t>(layout.stopPayload)];
  if (atEnd) layout.lines.clear();
  // After _boxempty the cursor stays put, so a later fit into a larger box retries the same text.
  if (reason != "_boxempty" && !atEnd) flow.cursor = layout.next;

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
    // Layout y grows from the box bottom. firstlinedist is therefore the gap from the box top down
    // to the first baseline, and lastlinedist is the last baseline's height above the bottom.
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
    // Layout points are mapped through report into the coordinates of the page's current system.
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
    // The text block runs from the first baseline plus the layout's firstlinedist down to the last
    // baseline minus its lastlinedist.
    double top = lines.front().baseline + layout.firstlinedist;
    double bottom = last.baseline - layout.lastlinedist;
    info.textwidth = maxX - minX;
    info.textheight = top - bottom;
    // The corners run counter-clockwise from lower left and become x1,y1 to x4,y4.
    const double corners[4][2] = {{minX, bottom}, {maxX, bottom}, {maxX, top}, {minX, top}};
    for (int k = 0; k < 4; ++k) {
      auto p = at(corners[k][0], corners[k][1]);
      info.corners[static_cast<size_t>(2 * k)] = p[0];
      info.corners[static_cast<size_t>(2 * k + 1)] = p[1];
    }
    // createfittext is on by default. The lines are joined with newlines, and each hyphenated line
    // gets a '-' added.
    if (options.boolean("createfittext", true)) {
      std::u32string text;
      for (size_t k = 0; k < lines.size(); ++k) {
        if (k > 0) text.push_back(U'\n');
        text += shownText(flow, lines[k]);
        if (lines[k].hyphenated) text.push_back(U'-');
      }
      info.fittext = utf8(text);
    }
  }
  // Counts the characters before the cursor: all of them once past the last paragraph, otherwise
  // those before the cursor's element or before the paragraph's end. For example, 1000 characters
  // with the cursor at 250 give used=25 and remainchars=750, and an empty flow gives used=100.
  unsigned consumed = flow.cursor.paragraph >= flow.paragraphs.size() ? flow.totalChars
                      : flow.cursor.element < flow.paragraphs[flow.cursor.paragraph].endElement
                          ? flow.elements[flow.cursor.element].charIndex
                          : flow.paragraphs[flow.cursor.paragraph].endChar;
  info.used = flow.totalChars == 0 ? 100 : 100.0 * consumed / flow.totalChars;
  info.remainchars = static_cast<double>(flow.totalChars - std::min(consumed, flow.totalChars));
  flow.info = info;

  // Only errmsg is set. The fit still returns _boxempty normally.
  if (reason == "_boxempty") errmsg = "Textflow doesn't fit into the box: it is too small for one line";
  // blind still advances the cursor and updates the info, but nothing is drawn and no matchbox is
  // recorded.
  if (options.boolean("blind", false)) return reason;

  // Drawing.
  // exchangefillcolors, exchangestrokecolors: pairs of a colour (or * for all) and its replacement.
  auto exchanges = [&](const char* key) {
    std::vector<std::pair<std::optional<Color>, Color>> pairs;
    auto items = options.strings(key);
    if (items.size() % 2 != 0)
      fail(ErrorCode::OptionValueCount, currentFunction + ": " + key + " needs pairs of colours");
    for (size_t k = 0; k < items.size(); k += 2)
      pairs.push_back(
          {items[k] == "*" ? std::nullopt : std::optional<Color>(colorOption(items[k])), colorOption(items[k + 1])});
    return pairs;
  };
  const auto fillExchange = exchanges("exchangefillcolors");
  const auto strokeExchange = exchanges("exchangestrokecolors");
  auto exchanged = [](const std::vector<std::pair<std::optional<Color>, Color>>& pairs, const Color& c) {
    for (auto& [from, to] : pairs)
      if (!from || *from == c) return to;
    return c;
  };
  std::string tagBegin;
  // Without properties the tag opens with BMC, otherwise with BDC and an inline property
  // dictionary. EMC closes it before the final restore.
  if (options.has("tag")) {
    Options tag = options.nested("tag");
    std::string name = tag.string("tagname", "");
    if (name.empty() || name.find_first_of(" /()<>[]{}%") != std::string::npos)
      fail(ErrorCode::BadArgument, currentFunction + ": tag needs a tagname without blanks or delimiters");
    std::string properties;
    if (tag.has("lang")) properties += "/Lang " + propertyString(tag.string("lang", ""));
    if (tag.has("actualtext")) properties += "/ActualText " + propertyString(tag.string("actualtext", ""));
    if (tag.has("alt")) properties += "/Alt " + propertyString(tag.string("alt", ""));
    tagBegin = "/" + name + (properties.empty() ? " BMC\n" : " <<" + properties + ">> BDC\n");
  }

  // Everything up to the matching restore is drawn in layout box coordinates.
  save();
  concat(placement);
  emit(fitGState(options) + tagBegin);
  const double lw = settings.width, lh = settings.height;
  if (options.boolean("showborder", false)) {
    emit("0 0 " + num(lw) + " " + num(lh) + " re S\n");
    for (auto& shape : settings.wrapShapes) {
      std::string outline;
      for (size_t k = 0; k < shape.size(); ++k)
        outline += num(shape[k][0]) + " " + num(shape[k][1]) + (k ? " l " : " m ");
      emit(outline + "h S\n");
    }
  }
  if (options.boolean("showtabs", false))
    for (auto& line : layout.lines)
      for (double x : line.tabStops)
        emit(num(x) + " " + num(line.baseline - line.descent) + " m " + num(x) + " " +
             num(line.baseline + line.ascent) + " l S\n");
  struct Box {
    std::string name;
    std::array<double, 4> rect;
    std::optional<Color> fill, stroke;
    double border;
  };
  // The boxes are the layout's matchbox rectangles, plus one around the whole fitbox when the
  // matchbox option is given.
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
  // Remember the colours last applied, so that repeated runs do not repeat colour operators. Every
  // restore below clears them because the restored state may differ.
  std::optional<Color> currentFill, currentStroke;
  auto setColors = [&](const Color& fill, const std::optional<Color>& stroke) {
    if (!currentFill || !(*currentFill == fill)) applyColor(true, fill);
    currentFill = fill;
    if (stroke && (!currentStroke || !(*currentStroke == *stroke))) {
      applyColor(false, *stroke);
      currentStroke = stroke;
    }
  };
  // Fills come before the text so that the glyphs lie on top of them. Borders are drawn after the
  // text.
  for (auto& box : boxes)
    if (box.fill) {
      setColors(*box.fill, std::nullopt);
      emit(rectangle(box.rect) + "f\n");
    }

  for (auto& line : layout.lines) {
    // Each clipped line gets its own q/Q. The clip spans 2 times the line's largest font size
    // below and above the baseline across the full width. For example, size 12 at baseline 100
    // gives y 76 and height 48.
    if (line.clip) {
      save();
      emit("0 " + num(line.baseline - 2 * line.maxFontSize) + " " + num(lw) + " " + num(4 * line.maxFontSize) +
           " re W n\n");
    }
    for (auto& run : line.runs) {
      const TextStyle& style = flow.styles[run.style];
      double size = style.fontsize * layout.fontscale;
      GlyphRun glyphs;
      // A leader run uses the leader's font and size, with no horizontal scaling, rise, rendering
      // mode or slant of the style.
      glyphs.font = run.leader ? run.leaderFont : style.font;
      glyphs.size = run.leader ? run.leaderSize : size;
      glyphs.hscale = run.leader ? 1 : style.horizscaling * run.compress;
      auto scaled = [&](const Length& l) { return l.percent ? l.of(size) : l.value * layout.fontscale; };
      glyphs.rise = run.leader ? 0 : scaled(style.textrise);
      glyphs.rendering = run.leader ? 0 : style.textrendering;
      glyphs.x = run.x;
      glyphs.y = line.baseline;
      glyphs.glyphs = run.glyphs;
      // The slant is the tangent of the negated italicangle, so -12 degrees gives about 0.21, a
      // slant to the right.
      glyphs.skew = run.leader ? 0 : std::tan(-style.italicangle * M_PI / 180);
      const Color fill = exchanged(fillExchange, run.leader && style.leader.fill ? *style.leader.fill : style.fill);
      const Color stroke = exchanged(strokeExchange, style.stroke);
      // A graphics state or dash pattern of the text holds for its run only.
      const bool own = !run.leader && (style.gstate >= 0 || !style.dasharray.empty());
      if (own) {
        save();
        if (style.gstate >= 0) {
          auto& [object, name] = doc_->gstates[static_cast<size_t>(style.gstate)];
          doc_->page->extgstates[name] = object;
          emit("/" + name + " gs\n");
        }
        if (!style.dasharray.empty()) {
          std::string dash = "[";
          for (size_t k = 0; k < style.dasharray.size(); ++k) dash += (k ? " " : "") + num(style.dasharray[k]);
          emit(dash + "] 0 d\n");
        }
      }
      // The bars are as wide as the run's advances added up. The thickness comes from
      // underlinewidth or the font's metrics in thousandths, and 5% of the size is used when it
      // comes out zero or negative. Strikeout sits at half the x-height and overline one thickness
      // above the ascender, both raised by the text rise.
      auto decorate = [&] {
        if (run.leader || !(style.underline || style.overline || style.strikeout)) return;
        double width = 0;
        for (auto& g : run.glyphs) width += g.advance;
        const FontMetrics& fm = fonts_[static_cast<size_t>(style.font)].metrics;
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
      };
      // The shadow is a filled copy of the run at the shadow offset, drawn before the run so that
      // it lies underneath.
      if (!run.leader && style.shadow) {
        GlyphRun shadow = glyphs;
        shadow.x += style.shadow->dx.of(size);
        shadow.y += style.shadow->dy.of(size);
        shadow.rendering = 0;
        setColors(exchanged(fillExchange, style.shadow->fill), std::nullopt);
        emitGlyphRun(shadow, false);
      }
      // fakebold: the outlines stroked in the fill colour as well.
      const bool bold = !run.leader && style.fakebold && glyphs.rendering == 0;
      if (bold) glyphs.rendering = 2;
      setColors(fill, bold ? std::optional<Color>(fill) : std::optional<Color>(stroke));
      // decorationabove decides whether the bars go under the glyphs or over them.
      if (!style.decorationabove) decorate();
      if (bold)
        emit(num(size * 0.03) + " w\n");
      else if (glyphs.rendering == 1 || glyphs.rendering == 2 || glyphs.rendering == 5 || glyphs.rendering == 6)
        emit(num(std::max(0.0, scaled(style.strokewidth))) + " w\n");
      emitGlyphRun(glyphs, false);
      if (style.decorationabove) decorate();
      if (own) {
        restore();
        currentFill.reset();
        currentStroke.reset();
      }
    }
    if (line.clip) {
      restore();
      currentFill.reset();
      currentStroke.reset();
    }
  }
  for (auto& box : boxes)
    if (box.stroke && box.border > 0) {
      // setColors needs a fill colour. The cached fill, or a default Color when none is cached, is
      // passed so that only the stroke colour changes.
      setColors(currentFill ? *currentFill : Color{}, box.stroke);
      emit(num(box.border) + " w " + rectangle(box.rect) + "S\n");
    }
  if (!tagBegin.empty()) emit("EMC\n");
  restore();
  // Named boxes are recorded after the restore, with corners mapped through placement (rotate
  // included). Later fits can wrap around them with usematchboxes.
  for (auto& box : boxes) {
    if (box.name.empty()) continue;
    const double local[4][2] = {
        {box.rect[0], box.rect[1]}, {box.rect[2], box.rect[1]}, {box.rect[2], box.rect[3]}, {box.rect[0], box.rect[3]}};
    std::array<double, 8> corners{};
    for (int k = 0; k < 4; ++k) {
      auto p = placement.apply(local[k][0], local[k][1]);
      corners[static_cast<size_t>(2 * k)] = p[0];
      corners[static_cast<size_t>(2 * k + 1)] = p[1];
    }
    addMatchbox(box.name, corners);
  }
  return reason;
}

// The keyword is not case-sensitive. Number keywords answer from the last fit's info. fittext and
// returnreason give string indexes, or -1 before any fit. boundingbox gives a path handle, or -1
// before any fit or when no lines were placed. An unknown keyword fails.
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
    bool alive = i.boundingboxPath >= 0 && i.boundingboxPath < static_cast<int>(paths_.size()) &&
                 paths_[static_cast<size_t>(i.boundingboxPath)];
    // The path is built from the same corners as x1 to y4, and later calls reuse it while it
    // exists.
    if (!alive) i.boundingboxPath = static_cast<int>(rectanglePath(i.corners));
    return i.boundingboxPath;
  }
  if (key == "remainchars") return i.remainchars;
  fail(ErrorCode::UnknownOption, currentFunction + ": Unknown keyword '" + keyword + "'");
}

// Validates the handle first. The emptied slot then makes every later use of this handle fail as a
// bad handle.
void Engine::deleteTextflow(int handle) {
  textflow(handle);
  textflows_[static_cast<size_t>(handle)].reset();
}

// For fill_textblock, which sorts a block's options between create and fit.
const OptionTable& textflowFitTable() { return fitTable(); }

}  // namespace kj::pdfengine
