// Matchboxes: named rectangles of placed objects on the current page (images, graphics, imported
// pages and textflows alike), and PDF_info_matchbox. Every function that places an object with a
// matchbox records it through addMatchbox.
#include "engine.hpp"

#include <algorithm>
#include <cmath>

namespace kj::pdfengine {

void Engine::addMatchbox(const std::string& name, const std::array<double, 8>& userCorners) {
  PageState& page = *doc_->page;
  // Kept in page coordinates: the rectangle is reported in the user coordinates in force when
  // it is asked for, which may differ from those of the placement.
  std::array<double, 8> corners{};
  for (int i = 0; i < 4; ++i) {
    auto p = page.state.ctm.apply(userCorners[2 * i], userCorners[2 * i + 1]);
    corners[2 * i] = p[0];
    corners[2 * i + 1] = p[1];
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
          if (b.first == names[num - 1]) {
            chosen = &b;
            break;
          }
    } else if (boxname.empty()) {
      if (num <= static_cast<int>(boxes.size())) chosen = &boxes[num - 1];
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
    auto p = back->apply(chosen->second[2 * i], chosen->second[2 * i + 1]);
    user[2 * i] = p[0];
    user[2 * i + 1] = p[1];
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
    if (key == cornerKeys[i]) return user[i];
  return 0;
}

double Engine::rectanglePath(const std::array<double, 8>& corners) {
  // The generator asks every keyword of a family each time an expression names it, so the same
  // rectangle is asked for again and again: it gets one path, made anew only when the caller
  // deleted the path or added points to it.
  auto known = rectanglePaths_.find(corners);
  if (known != rectanglePaths_.end() && paths_[known->second] && paths_[known->second]->points.size() == 4)
    return known->second;
  int path = addPathPoint(-1, corners[0], corners[1], "move", "close");
  for (int k = 1; k < 4; ++k) addPathPoint(path, corners[2 * k], corners[2 * k + 1], "line", "");
  rectanglePaths_[corners] = path;
  return path;
}

}  // namespace kj::pdfengine
