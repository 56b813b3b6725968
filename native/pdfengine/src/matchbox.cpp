// Matchboxes: named rectangles of objects placed on the current page, recorded by the functions
// that place them and read back with info_matchbox.
#include "engine.hpp"

#include <cmath>

namespace kj::pdfengine {

void Engine::addMatchbox(const std::string &name, const std::array<double, 8> &corners) {
    PageState &page = *doc_->page;
    std::array<double, 8> onPage{};
    for (int k = 0; k < 4; ++k) {
        auto p = page.state.ctm.apply(corners[2 * k], corners[2 * k + 1]);
        onPage[2 * k] = p[0];
        onPage[2 * k + 1] = p[1];
    }
    page.matchboxes.emplace_back(name, onPage);
}

double Engine::infoMatchbox(const std::string &boxname, int num, const std::string &keyword) {
    // Outside a page there are no matchboxes; answering so (rather than refusing the scope) lets
    // an expression that queries every family be evaluated before the first page.
    requireScope({Scope::Document, Scope::Page});
    const std::string key = toLower(keyword);
    static const std::vector<std::string> keywords = {"count", "exists", "name", "width", "height", "boundingbox", "rectangle",
                                                      "x1", "y1", "x2", "y2", "x3", "y3", "x4", "y4"};
    if (std::find(keywords.begin(), keywords.end(), key) == keywords.end())
        fail(errnum::unknownOption, currentFunction + ": Unknown keyword '" + keyword + "'");
    static const PageState noPage;
    const PageState &page = doc_->page ? *doc_->page : noPage;
    std::vector<std::string> names; // distinct names in the order they first appeared
    for (auto &[name, corners] : page.matchboxes)
        if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
    if (key == "count") {
        if (boxname == "*") return static_cast<double>(names.size());
        if (boxname.empty()) return static_cast<double>(page.matchboxes.size());
        return static_cast<double>(std::count_if(page.matchboxes.begin(), page.matchboxes.end(), [&](auto &m) { return m.first == boxname; }));
    }
    // The rectangle asked for: the num-th of a name, the first of the num-th name, or the num-th of all.
    const std::pair<std::string, std::array<double, 8>> *box = nullptr;
    if (boxname == "*") {
        if (num >= 1 && num <= static_cast<int>(names.size()))
            for (auto &m : page.matchboxes)
                if (m.first == names[num - 1]) {
                    box = &m;
                    break;
                }
    } else if (boxname.empty()) {
        if (num >= 1 && num <= static_cast<int>(page.matchboxes.size())) box = &page.matchboxes[num - 1];
    } else {
        int seen = 0;
        for (auto &m : page.matchboxes)
            if (m.first == boxname && ++seen == num) {
                box = &m;
                break;
            }
    }
    if (key == "exists") return box ? 1 : 0;
    if (!box) return key == "boundingbox" || key == "name" || key == "rectangle" ? -1 : 0;
    if (key == "name") return stringIndex(box->first);
    if (boxname == "*") return 0; // geometry is asked by name
    // Corners in the current user coordinates.
    auto inverse = page.state.ctm.inverse();
    if (!inverse) fail(errnum::argument, currentFunction + ": the current coordinate system is degenerate");
    std::array<double, 8> c{};
    for (int k = 0; k < 4; ++k) {
        auto p = inverse->apply(box->second[2 * k], box->second[2 * k + 1]);
        c[2 * k] = p[0];
        c[2 * k + 1] = p[1];
    }
    if (key == "width") return std::hypot(c[2] - c[0], c[3] - c[1]);
    if (key == "height") return std::hypot(c[6] - c[0], c[7] - c[1]);
    if (key == "rectangle") return rectanglePath(c);
    if (key == "boundingbox") {
        double minX = std::min({c[0], c[2], c[4], c[6]}), maxX = std::max({c[0], c[2], c[4], c[6]});
        double minY = std::min({c[1], c[3], c[5], c[7]}), maxY = std::max({c[1], c[3], c[5], c[7]});
        return rectanglePath({minX, minY, maxX, minY, maxX, maxY, minX, maxY});
    }
    static const std::vector<std::string> corners = {"x1", "y1", "x2", "y2", "x3", "y3", "x4", "y4"};
    return c[std::find(corners.begin(), corners.end(), key) - corners.begin()];
}

} // namespace kj::pdfengine

namespace kj::pdfengine {

double Engine::rectanglePath(const std::array<double, 8> &corners) {
    int path = addPathPoint(-1, corners[0], corners[1], "move", "close");
    for (int k = 1; k < 4; ++k) addPathPoint(path, corners[2 * k], corners[2 * k + 1], "line", "");
    return path;
}

} // namespace kj::pdfengine
