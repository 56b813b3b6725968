// A gallery of every shape, stroke, fill, clip, border and transform, played through the real
// engine on a top-down and a bottom-up page: the file passes qpdf --check, its renderings match
// the reference renderings within a tolerance, and the path coordinates in its content streams
// are the token values.
//
// To write new reference renderings (after looking at them): KJ_UPDATE_REFERENCES=1.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kj/core/paths.hpp"
#include "kj/core/process.hpp"
#include "kj/pdflib/generator/generator_runner.hpp"
#include "kj/pdflib/pdflib.hpp"
#include "kj/pdflib_tokens/token_tree_json.hpp"
#include "kj/testing/scoped.hpp"
#include "generator_home.hpp"
#include "real_engine.hpp"

namespace kj {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

const fs::path kReferences = fs::path(KJ_SOURCE_DIR) / "pkg_pdflib" / "tests" / "data";

Json fill(const char* color, double alpha = 1) { return {{"type", "Fill"}, {"color", color}, {"alpha", alpha}}; }
Json stroke(const char* color, double weight) { return {{"type", "Stroke"}, {"color", color}, {"weight", weight}}; }

// The cells of one page, each drawn inside a Save moved to its place.
Json galleryPage(bool topdown) {
  const Json cells = Json::array({
      Json::array({{{"type", "Line"},
                    {"llx", 10},
                    {"lly", 10},
                    {"urx", 120},
                    {"ury", 120},
                    {"children", {{{"type", "Stroke"}, {"color", "#FF0000"}, {"weight", 4}, {"linecap", "round"}}}}}}),
      Json::array({{{"type", "Rectangle"},
                    {"llx", 10},
                    {"lly", 20},
                    {"urx", 120},
                    {"ury", 100},
                    {"children", {fill("#00AA00"), stroke("#000000", 3)}}}}),
      Json::array({{{"type", "Rectangle"},
                    {"llx", 10},
                    {"lly", 10},
                    {"urx", 120},
                    {"ury", 120},
                    {"radius", 20},
                    {"children", {fill("#0000FF")}}}}),
      Json::array({{{"type", "Circle"},
                    {"x", 65},
                    {"y", 65},
                    {"radius", 50},
                    {"children", {fill("#FF0000"), stroke("cmyk(0,0,0,1)", 2)}}}}),
      Json::array({{{"type", "Ellipse"},
                    {"x", 65},
                    {"y", 65},
                    {"radiusx", 55},
                    {"radiusy", 30},
                    {"children", {fill("rgb(255,160,0)")}}}}),
      Json::array({{{"type", "Arc"},
                    {"x", 65},
                    {"y", 65},
                    {"radius", 55},
                    {"startAngle", 0},
                    {"endAngle", 120},
                    {"closed", true},
                    {"children", {fill("#AA00AA")}}}}),
      Json::array({{{"type", "Arc"},
                    {"x", 65},
                    {"y", 65},
                    {"radius", 50},
                    {"startAngle", -45},
                    {"endAngle", 180},
                    {"children", {stroke("#008888", 5)}}}}),
      Json::array({{{"type", "Polygon"}, {"points", "10,10 120,10 65,120"}, {"children", {fill("#888800")}}}}),
      Json::array({{{"type", "Polyline"},
                    {"points", "10,120 40,10 70,120 100,10 120,60"},
                    {"children",
                     {{{"type", "Stroke"}, {"color", "#000000"}, {"weight", 3}, {"linejoin", "round"}},
                      fill("#0000FF", 0.3)}}}}),
      // A Save holds no Triangle; a stroke-fill context does, and paints it.
      Json::array(
          {{{"type", "Strokefillcontext"},
            {"children",
             {fill("rgba(255,0,0,0.5)"),
              {{"type", "Triangle"}, {"x", 10}, {"y", 120}, {"x2", 120}, {"y2", 120}, {"x3", 65}, {"y3", 10}}}}}}),
      Json::array(
          {{{"type", "Shape"}, {"points", {10, 10, 120, 40, 90, 120, 20, 90}}, {"children", {fill("#00CCCC")}}}}),
      Json::array({{{"type", "Strokefillcontext"},
                    {"children",
                     {{{"type", "Path"},
                       {"path", "M10 10 L120 10 L120 110 Z"},
                       {"options", "fill stroke fillcolor={rgb 0 0.5 0} linewidth=3"}}}}}}),
      Json::array({{{"type", "Strokefillcontext"},
                    {"children",
                     {fill("#FF8800"),
                      stroke("#000000", 2),
                      {{"type", "Circle"}, {"x", 45}, {"y", 65}, {"radius", 35}},
                      {{"type", "Circle"}, {"x", 85}, {"y", 65}, {"radius", 35}}}}}}),
      Json::array({{{"type", "Rectangle"},
                    {"llx", 20},
                    {"lly", 20},
                    {"urx", 110},
                    {"ury", 110},
                    {"radius", 30},
                    {"clip", true}},
                   {{"type", "Rectangle"},
                    {"llx", 0},
                    {"lly", 0},
                    {"urx", 130},
                    {"ury", 130},
                    {"children", {fill("#00AAFF")}}}}),
      Json::array({{{"type", "Circle"}, {"x", 65}, {"y", 65}, {"radius", 45}, {"clip", true}},
                   {{"type", "Polygon"}, {"points", "0,0 130,0 130,130"}, {"children", {fill("#FF0000")}}}}),
      // The clipping ellipse's path point lies at (x - radiusx, y) and is drawn at (x, y): with
      // x = radiusx and y = 0 that is the ellipse around (x, y).
      Json::array({{{"type", "Translate"}, {"tx", 0}, {"ty", 65}},
                   {{"type", "Ellipse"}, {"x", 55.0}, {"y", 0.0}, {"radiusx", 55}, {"radiusy", 30}, {"clip", true}},
                   {{"type", "Rectangle"},
                    {"llx", 0},
                    {"lly", -65},
                    {"urx", 130},
                    {"ury", 65},
                    {"children", {fill("#00AA00")}}}}),
      // On a top-down page a placed box grows upwards from its reference point.
      Json::array({{{"type", "Pdf"},
                    {"filename", "card.pdf"},
                    {"x", 10},
                    {"y", topdown ? 120 : 10},
                    {"width", 110},
                    {"height", 110},
                    {"children",
                     {{{"type", "Border"},
                       {"borderThicknessTop", 6},
                       {"borderColorTop", "#FF0000"},
                       {"borderThicknessBottom", 4},
                       {"borderColorBottom", "#0000FF"},
                       {"borderThicknessLeft", 2},
                       {"borderColorLeft", "#00AA00"},
                       {"borderThicknessRight", 8},
                       {"borderColorRight", "cmyk(0,0,0,1)"},
                       {"fillColor", "#FFFF00"},
                       {"fillAlpha", 0.5}}}}}}),
      Json::array({{{"type", "Translate"}, {"tx", 65}, {"ty", 65}},
                   {{"type", "Rotate"}, {"angle", 30}},
                   {{"type", "Rectangle"},
                    {"llx", -40},
                    {"lly", -20},
                    {"urx", 40},
                    {"ury", 20},
                    {"children", {fill("#0088FF"), stroke("#000000", 1)}}}}),
      Json::array({{{"type", "Translate"}, {"tx", 20}, {"ty", 65}},
                   {{"type", "Scale"}, {"sx", 2}, {"sy", 1}},
                   {{"type", "Circle"}, {"x", 22}, {"y", 0}, {"radius", 20}, {"children", {fill("#880000")}}}}),
      Json::array({{{"type", "Translate"}, {"tx", 30}, {"ty", 20}},
                   {{"type", "Skew"}, {"sx", 20}, {"sy", 0}},
                   {{"type", "Rectangle"},
                    {"llx", 0},
                    {"lly", 0},
                    {"urx", 70},
                    {"ury", 90},
                    {"children", {fill("#CCCCFF"), stroke("#000088", 3)}}}}),
      // A spot colour whose alternate is the fill colour set just before it, at half its tint.
      Json::array({{{"type", "Rectangle"},
                    {"llx", 10},
                    {"lly", 10},
                    {"urx", 120},
                    {"ury", 120},
                    {"children", {fill("#00AAFF"), {{"type", "Fill"}, {"color", "KJ Spot"}, {"tint", 0.5}}}}}}),
  });
  Json children = Json::array();
  for (std::size_t i = 0; i < cells.size(); ++i) {
    Json cell = {
        {"type", "Save"},
        {"children", Json::array({{{"type", "Translate"}, {"tx", 15 + (i % 4) * 140}, {"ty", 15 + (i / 4) * 135}}})}};
    for (const Json& token : cells[i]) cell["children"].push_back(token);
    children.push_back(cell);
  }
  return {{"type", "Page"}, {"options", topdown ? "topdown=true" : "topdown=false"}, {"children", children}};
}

// The content stream of each page, as qpdf writes it uncompressed.
std::vector<std::string> pageContents(const fs::path& pdf, const fs::path& work) {
  const fs::path qdf = work / "gallery.qdf";
  auto result = runProcess("qpdf", {"--qdf", "--object-streams=disable", pdf.string(), qdf.string()});
  EXPECT_EQ(result.exitCode, 0) << result.stderrText;
  std::ifstream in(qdf, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> contents;
  for (std::size_t at = text.find("%% Contents for page"); at != std::string::npos;
       at = text.find("%% Contents for page", at + 1)) {
    std::size_t begin = text.find("stream\n", at) + 7;
    contents.push_back(text.substr(begin, text.find("endstream", begin) - begin));
  }
  return contents;
}

TEST(ShapeGallery, EveryShapeStrokeFillClipBorderAndTransformOnBothPageOrientations) {
  testing::GeneratorHome work;
  std::unique_ptr<PdflibWrapper> engine = testing::realEngineWrapper(work.path());
  PdflibWrapper& wrapper = *engine;

  // The card the bordered Pdf places: light grey with a darker square.
  ASSERT_TRUE(testing::writeFilledCard(wrapper, work / "card.pdf", 100, 50, "gray", 0.85));

  Json document = {
      {"type", "Document"}, {"filename", "./gallery.pdf"}, {"children", {galleryPage(true), galleryPage(false)}}};
  Json root = {{"type", "Pdflib"}, {"basepath", work.path().string()}, {"children", {document}}};
  const fs::path pdf = testing::playToCheckedFile(wrapper, root);
  ASSERT_FALSE(pdf.empty());

  // The path coordinates are the token values, in each cell's coordinates.
  std::vector<std::string> contents = pageContents(pdf, work.path());
  ASSERT_EQ(contents.size(), 2u);
  for (std::size_t page = 0; page < 2; ++page) {
    SCOPED_TRACE(page == 0 ? "top-down" : "bottom-up");
    const bool topdown = page == 0;
    const std::string& content = contents[page];
    for (const char* expected : {
             "1 0 0 1 15 15 cm\n",                                       // the first cell's place
             "10 10 m\n120 120 l\nS\n",                                  // Line
             "10 20 m\n10 100 l\n120 100 l\n120 20 l\nh\nB\n",           // Rectangle
             "115 65 m\n",                                               // Circle, from (x + radius, y)
             "10 10 m\n120 10 l\n65 120 l\nh\nf\n",                      // Polygon
             "10 120 m\n40 10 l\n70 120 l\n100 10 l\n120 60 l\nh\nB\n",  // Polyline, closed
             "10 120 m\n120 120 l\n65 10 l\nh\nf\n",                     // Triangle
             "10 10 m\n120 40 l\n90 120 l\n20 90 l\nh\nf\n",             // Shape
             "10 20 m\n120 20 l\n120 120 l\nh\n",                        // Path, drawn at (0, 10)
             "1 0 0 1 0 -110 cm\n",  // Border, moved up by the box height (top-down)
             "0 3 m\n110 3 l\nS\n",  // its top side, 6 thick
             "2 0 0 1 0 0 cm\n",     // Scale
         }) {
      if (!topdown && std::string(expected) == "1 0 0 1 0 -110 cm\n") continue;
      EXPECT_NE(content.find(expected), std::string::npos) << expected;
    }
    // Rotation and the rounded corners run counter-clockwise as seen on the page.
    EXPECT_NE(content.find(topdown ? "0.866025 -0.5 0.5 0.866025 0 0 cm\n" : "0.866025 0.5 -0.5 0.866025 0 0 cm\n"),
              std::string::npos);
    EXPECT_NE(content.find(topdown ? "100 120 m\n" : "120 100 m\n"), std::string::npos)
        << "the first corner arc's start";
    EXPECT_NE(content.find("/CS0 cs 0.5 scn\n"), std::string::npos) << "the spot colour at half tint";
  }

  // The renderings against the reference renderings.
  testing::expectRenderingMatches(pdf, 1, kReferences / "shape_gallery_topdown.png", work.path());
  testing::expectRenderingMatches(pdf, 2, kReferences / "shape_gallery_bottomup.png", work.path());
  Paths::resetForTesting();
}

}  // namespace
}  // namespace kj
