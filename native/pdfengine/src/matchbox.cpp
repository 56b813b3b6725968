// Matchboxes: named rectangles of placed objects on the current page (images, graphics, imported
// pages and textflows alike), and PDF_info_matchbox. Every function that places an object with a
// matchbox records it through addMatchbox; fit_image, fit_graphics and fit_pdi_page draw its
// decorations (fill, shading, border, round corners) through drawMatchbox.
#include "engine.hpp"
#include "placement.hpp"

#include <algorithm>
#include <cmath>

namespace kj::pdfengine {

const OptionTable& placedMatchboxTable() {
  static const std::vector<std::string> caps = {"0", "1", "2", "butt", "round", "projecting"};
  static const std::vector<std::string> joins = {"0", "1", "2", "miter", "round", "bevel"};
  static const OptionTable table = {
      {"name", OptionType::String},
      {"fillcolor", OptionType::String},
      {"strokecolor", OptionType::String},
      {"shading", OptionType::Integer},
      {"borderwidth", OptionType::Float},
      {"dasharray", OptionType::FloatList, {}, 1, 12},
      {"dashphase", OptionType::Float},
      {"linecap", OptionType::Keyword, caps},
      {"linejoin", OptionType::Keyword, joins},
      {"gstate", OptionType::Integer},
      {"drawleft", OptionType::Boolean},
      {"drawbottom", OptionType::Boolean},
      {"drawright", OptionType::Boolean},
      {"drawtop", OptionType::Boolean},
      {"margin", OptionType::Float},
      {"offsetleft", OptionType::Float},
      {"offsetbottom", OptionType::Float},
      {"offsetright", OptionType::Float},
      {"offsettop", OptionType::Float},
      {"round", OptionType::Float},
      {"clipping", OptionType::StringList, {}, 4, 4},
  };
  return table;
}

std::array<double, 8> clippedCorners(const Options& matchbox, const std::array<double, 8>& placed,
                                     const FitRequest& request) {
  // The object's displayed size: its box is turned by orientate.
  const bool turned = request.orientate % 180 != 0;
  const double w = turned ? request.objectHeight : request.objectWidth,
               h = turned ? request.objectWidth : request.objectHeight;
  auto values = matchbox.strings("clipping");
  double r[4];
  for (int i = 0; i < 4; ++i) {
    std::string text = values[static_cast<size_t>(i)];
    const bool percent = !text.empty() && text.back() == '%';
    if (percent) text.pop_back();
    auto v = parseOptionNumber(text);
    if (!v || !std::isfinite(*v))
      fail(ErrorCode::BadNumberValue,
           "matchbox suboption 'clipping' has bad value '" + values[static_cast<size_t>(i)] + "'");
    const double size = i % 2 ? h : w;
    r[i] = percent ? *v / 100 * size : *v;
  }
  if (r[2] <= r[0] || r[3] <= r[1])
    fail(ErrorCode::ValueOutOfRange, "matchbox suboption 'clipping' must give llx < urx and lly < ury");
  // Object point (u, v) lies at corner 1 plus u/w of the bottom edge and v/h of the left edge.
  auto at = [&](double u, double v, int k) {
    return placed[static_cast<size_t>(k)] +
           (w ? u / w : 0) * (placed[static_cast<size_t>(2 + k)] - placed[static_cast<size_t>(k)]) +
           (h ? v / h : 0) * (placed[static_cast<size_t>(6 + k)] - placed[static_cast<size_t>(k)]);
  };
  const double uv[4][2] = {{r[0], r[1]}, {r[2], r[1]}, {r[2], r[3]}, {r[0], r[3]}};
  std::array<double, 8> out{};
  for (int i = 0; i < 4; ++i) {
    out[static_cast<size_t>(2 * i)] = at(uv[static_cast<size_t>(i)][0], uv[static_cast<size_t>(i)][1], 0);
    out[static_cast<size_t>(2 * i + 1)] = at(uv[static_cast<size_t>(i)][0], uv[static_cast<size_t>(i)][1], 1);
  }
  return out;
}

namespace {

// An orthonormal frame on a rectangle: origin at corner 1, x along the bottom edge, y along the
// left edge, so that offsets, radius and line width are in points whatever the placement.
Matrix rectangleFrame(const std::array<double, 8>& c) {
  const double ex[2] = {c[2] - c[0], c[3] - c[1]}, ey[2] = {c[6] - c[0], c[7] - c[1]};
  const double w = std::hypot(ex[0], ex[1]), h = std::hypot(ey[0], ey[1]);
  return {w > 0 ? ex[0] / w : 1, w > 0 ? ex[1] / w : 0, h > 0 ? ey[0] / h : 0, h > 0 ? ey[1] / h : 1, c[0], c[1]};
}

}  // namespace

std::array<double, 8> grownCorners(const Options& m, const std::array<double, 8>& c) {
  const double w = std::hypot(c[2] - c[0], c[3] - c[1]), h = std::hypot(c[6] - c[0], c[7] - c[1]);
  const double margin = m.number("margin", 0);
  const double x0 = m.number("offsetleft", -margin), y0 = m.number("offsetbottom", -margin);
  const double x1 = w + m.number("offsetright", margin), y1 = h + m.number("offsettop", margin);
  if (x1 < x0 || y1 < y0)
    fail(ErrorCode::ValueOutOfRange,
         "matchbox margin and offsets leave no rectangle (width " + num(x1 - x0) + ", height " + num(y1 - y0) + ")");
  const Matrix frame = rectangleFrame(c);
  const double uv[4][2] = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
  std::array<double, 8> out{};
  for (int i = 0; i < 4; ++i) {
    auto p = frame.apply(uv[i][0], uv[i][1]);
    out[static_cast<size_t>(2 * i)] = p[0];
    out[static_cast<size_t>(2 * i + 1)] = p[1];
  }
  return out;
}

void Engine::drawMatchbox(const Options& m, const std::array<double, 8>& corners, bool underneath) {
  auto colour = [&](const char* key) -> std::optional<Color> {
    const std::string value = m.string(key, "none");
    if (toLower(value) == "none") return std::nullopt;
    return colorOption(value);
  };
  const std::optional<Color> fill = colour("fillcolor"), stroke = colour("strokecolor");
  const double borderwidth = m.number("borderwidth", 0);
  if (borderwidth < 0)
    fail(ErrorCode::ValueOutOfRange, currentFunction + ": matchbox suboption 'borderwidth' must not be negative");
  const double radius = m.number("round", 0);
  if (radius < 0)
    fail(ErrorCode::ValueOutOfRange, currentFunction + ": matchbox suboption 'round' must not be negative");
  const bool filled = fill || m.has("shading");
  const bool stroked = stroke && borderwidth > 0;
  if (underneath ? !filled : !stroked) return;

  const double ex[2] = {corners[2] - corners[0], corners[3] - corners[1]},
               ey[2] = {corners[6] - corners[0], corners[7] - corners[1]};
  const double w = std::hypot(ex[0], ex[1]), h = std::hypot(ey[0], ey[1]);
  const Matrix frame = rectangleFrame(corners);
  const double x0 = 0, y0 = 0, x1 = w, y1 = h;
  const double r = std::min({radius, w / 2, h / 2});
  auto outline = [&] {
    if (r <= 0) return num(x0) + " " + num(y0) + " " + num(x1 - x0) + " " + num(y1 - y0) + " re\n";
    // Quarter circles as Bezier curves (control points at 0.5523 of the radius).
    const double k = r * (1 - 0.5522847498);
    auto p = [](double x, double y) { return num(x) + " " + num(y) + " "; };
    return p(x0 + r, y0) + "m\n" + p(x1 - r, y0) + "l\n" + p(x1 - k, y0) + p(x1, y0 + k) + p(x1, y0 + r) + "c\n" +
           p(x1, y1 - r) + "l\n" + p(x1, y1 - k) + p(x1 - k, y1) + p(x1 - r, y1) + "c\n" + p(x0 + r, y1) + "l\n" +
           p(x0 + k, y1) + p(x0, y1 - k) + p(x0, y1 - r) + "c\n" + p(x0, y0 + r) + "l\n" + p(x0, y0 + k) +
           p(x0 + k, y0) + p(x0 + r, y0) + "c\nh\n";
  };

  save();
  concat(frame);
  if (m.has("gstate")) {
    const int gstate = m.integer("gstate", -1);
    if (gstate < 0 || gstate >= static_cast<int>(doc_->gstates.size()))
      fail(ErrorCode::BadHandle, currentFunction + ": no graphics state with handle " + std::to_string(gstate));
    doc_->page->extgstates[doc_->gstates[static_cast<size_t>(gstate)].second] =
        doc_->gstates[static_cast<size_t>(gstate)].first;
    emit("/" + doc_->gstates[static_cast<size_t>(gstate)].second + " gs\n");
  }
  if (underneath) {
    if (fill) {
      applyColor(true, *fill);
      emit(outline() + "f\n");
    }
    if (m.has("shading")) {
      emit(outline() + "W n\n");
      shfill(m.integer("shading", -1));
    }
    restore();
    return;
  }
  applyColor(false, *stroke);
  std::string lineStyle = num(borderwidth) + " w\n";
  auto style = [&](const char* key, const std::vector<std::string>& names) {
    const std::string v = m.keyword(key, "0");
    const auto at = std::find(names.begin(), names.end(), v);
    return std::to_string(at == names.end() ? std::stoi(v) : static_cast<int>(at - names.begin()));
  };
  if (m.has("linecap")) lineStyle += style("linecap", {"butt", "round", "projecting"}) + " J\n";
  if (m.has("linejoin")) lineStyle += style("linejoin", {"miter", "round", "bevel"}) + " j\n";
  if (m.has("dasharray")) {
    std::string dashes;
    bool allZero = true;
    for (double d : m.numbers("dasharray")) {
      if (d < 0)
        fail(ErrorCode::ValueOutOfRange, currentFunction + ": matchbox suboption 'dasharray' has a negative value");
      allZero = allZero && d == 0;
      dashes += (dashes.empty() ? "" : " ") + num(d);
    }
    if (allZero)
      fail(ErrorCode::ValueOutOfRange, currentFunction + ": matchbox suboption 'dasharray' must not be all zeros");
    lineStyle += "[" + dashes + "] " + num(m.number("dashphase", 0)) + " d\n";
  }
  const bool left = m.boolean("drawleft", true), bottom = m.boolean("drawbottom", true),
             right = m.boolean("drawright", true), top = m.boolean("drawtop", true);
  std::string path;
  if (left && bottom && right && top) {
    path = outline() + "S\n";
  } else {
    // Single edges are straight lines; a corner joins two edges drawn one after the other.
    auto p = [](double x, double y) { return num(x) + " " + num(y); };
    const std::pair<bool, std::string> edges[4] = {{bottom, p(x0, y0) + " m " + p(x1, y0) + " l\n"},
                                                   {right, p(x1, y0) + " m " + p(x1, y1) + " l\n"},
                                                   {top, p(x1, y1) + " m " + p(x0, y1) + " l\n"},
                                                   {left, p(x0, y1) + " m " + p(x0, y0) + " l\n"}};
    for (auto& [drawn, segment] : edges)
      if (drawn) path += segment;
    if (!path.empty()) path += "S\n";
  }
  emit(lineStyle + path);
  restore();
}

void Engine::addMatchbox(const std::string& name, const std::array<double, 8>& userCorners) {
  PageState& page = *doc_->page;
  // Kept in page coordinates: the rectangle is reported in the user coordinates in force when
  // it is asked for, which may differ from those of the placement.
  std::array<double, 8> corners{};
  for (int i = 0; i < 4; ++i) {
    auto p = page.state.ctm.apply(userCorners[static_cast<size_t>(2 * i)], userCorners[static_cast<size_t>(2 * i + 1)]);
    corners[static_cast<size_t>(2 * i)] = p[0];
    corners[static_cast<size_t>(2 * i + 1)] = p[1];
  }
  page.matchboxes.emplace_back(name, corners);
}

double Engine::infoMatchbox(const std::string& boxname, int num, const std::string& keyword) {
  // Outside a page there are no matchboxes; answering so (rather than refusing the scope) lets
  // an expression that queries every family be evaluated before the first page. A query
  // changes nothing, so it may come while a path is being built as well.
  requireScope({Scope::Document, Scope::Page, Scope::Template, Scope::Pattern, Scope::Path});
  const std::string key = toLower(keyword);
  static const std::vector<std::string> keys = {"count",       "exists",    "name", "width", "height",
                                                "boundingbox", "rectangle", "x1",   "y1",    "x2",
                                                "y2",          "x3",        "y3",   "x4",    "y4"};
  if (std::find(keys.begin(), keys.end(), key) == keys.end())
    fail(ErrorCode::UnknownOption, currentFunction + ": Unknown keyword '" + keyword + "'");
  static const PageState noPage;
  const PageState& page = doc_->page ? *doc_->page : noPage;
  const auto& boxes = page.matchboxes;

  // Names in the order of their first rectangle.
  std::vector<std::string> names;
  for (auto& [name, corners] : boxes)
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);

  if (key == "count") {
    if (boxname == "*") return static_cast<double>(names.size());
    if (boxname.empty()) return static_cast<double>(boxes.size());
    return static_cast<double>(std::count_if(boxes.begin(), boxes.end(), [&](auto& b) { return b.first == boxname; }));
  }

  // The rectangle asked for: the num-th of that name, the first of the num-th name ("*"), or
  // the num-th of all ("").
  const std::pair<std::string, std::array<double, 8>>* chosen = nullptr;
  if (num >= 1) {
    if (boxname == "*") {
      if (num <= static_cast<int>(names.size()))
        for (auto& b : boxes)
          if (b.first == names[static_cast<size_t>(num - 1)]) {
            chosen = &b;
            break;
          }
    } else if (boxname.empty()) {
      if (num <= static_cast<int>(boxes.size())) chosen = &boxes[static_cast<size_t>(num - 1)];
    } else {
      int seen = 0;
      for (auto& b : boxes)
        if (b.first == boxname && ++seen == num) {
          chosen = &b;
          break;
        }
    }
  }
  if (key == "exists") return chosen ? 1 : 0;
  if (!chosen) return key == "name" || key == "boundingbox" || key == "rectangle" ? -1 : 0;
  if (key == "name") return stringIndex(chosen->first);
  if (boxname == "*") return 0;  // geometry is asked by name

  auto back = page.state.ctm.inverse();
  if (!back) fail(ErrorCode::BadArgument, currentFunction + ": the current coordinate system is degenerate");
  std::array<double, 8> user{};
  for (int i = 0; i < 4; ++i) {
    auto p = back->apply(chosen->second[static_cast<size_t>(2 * i)], chosen->second[static_cast<size_t>(2 * i + 1)]);
    user[static_cast<size_t>(2 * i)] = p[0];
    user[static_cast<size_t>(2 * i + 1)] = p[1];
  }
  if (key == "width") return std::hypot(user[2] - user[0], user[3] - user[1]);
  if (key == "height") return std::hypot(user[6] - user[0], user[7] - user[1]);
  if (key == "rectangle") return rectanglePath(user);
  if (key == "boundingbox") {
    double minX = std::min({user[0], user[2], user[4], user[6]}), maxX = std::max({user[0], user[2], user[4], user[6]});
    double minY = std::min({user[1], user[3], user[5], user[7]}), maxY = std::max({user[1], user[3], user[5], user[7]});
    return rectanglePath({minX, minY, maxX, minY, maxX, maxY, minX, maxY});
  }
  static const char* cornerKeys[] = {"x1", "y1", "x2", "y2", "x3", "y3", "x4", "y4"};
  for (int i = 0; i < 8; ++i)
    if (key == cornerKeys[static_cast<size_t>(i)]) return user[static_cast<size_t>(i)];
  return 0;
}

double Engine::rectanglePath(const std::array<double, 8>& corners) {
  // The generator asks every keyword of a family each time an expression names it, so the same
  // rectangle is asked for again and again: it gets one path, made anew only when the caller
  // deleted the path or added points to it.
  auto known = rectanglePaths_.find(corners);
  if (known != rectanglePaths_.end() && paths_[static_cast<size_t>(known->second)] &&
      paths_[static_cast<size_t>(known->second)]->points.size() == 4)
    return known->second;
  int path = addPathPoint(-1, corners[0], corners[1], "move", "close");
  for (int k = 1; k < 4; ++k)
    addPathPoint(path, corners[static_cast<size_t>(2 * k)], corners[static_cast<size_t>(2 * k + 1)], "line", "");
  rectanglePaths_[corners] = path;
  return path;
}

}  // namespace kj::pdfengine
