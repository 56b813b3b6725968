// A text document played through the real engine: a heading, paragraphs with bold and italic
// runs from a style sheet, justified text with soft hyphens, a price list with tabs and a dot
// leader, and Greek and Cyrillic text. Its text extracts back with pdftotext where the flows'
// info_textflow answers put it, its fonts are embedded subsets with a ToUnicode map, and its
// rendering matches the reference rendering within a tolerance.
//
// To write a new reference rendering (after looking at it): KJ_UPDATE_REFERENCES=1.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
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

const fs::path kData = fs::path(KJ_SOURCE_DIR) / "pkg_pdflib" / "tests" / "data";

// A word as pdftotext -bbox-layout reports it, in top-down page coordinates.
struct Word {
  double xMin, yMin, xMax, yMax;
  std::string text;
};
using Line = std::vector<Word>;

std::string unescape(std::string text) {
  for (auto [from, to] : {std::pair{"&amp;", "&"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}}) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + 1))
      text.replace(at, std::string(from).size(), to);
  }
  return text;
}

std::vector<Line> linesOf(const fs::path& pdf) {
  auto result = runProcess("pdftotext", {"-bbox-layout", pdf.string(), "-"});
  EXPECT_EQ(result.exitCode, 0) << result.stderrText;
  std::vector<Line> lines;
  static const std::regex word(
      R"re(<word xMin="([-\d.]+)" yMin="([-\d.]+)" xMax="([-\d.]+)" yMax="([-\d.]+)">([^<]*)</word>)re");
  std::istringstream in(result.stdoutText);
  for (std::string row; std::getline(in, row);) {
    if (row.find("<line") != std::string::npos) lines.emplace_back();
    std::smatch m;
    if (std::regex_search(row, m, word) && !lines.empty())
      lines.back().push_back({std::stod(m[1]), std::stod(m[2]), std::stod(m[3]), std::stod(m[4]), unescape(m[5])});
  }
  return lines;
}

std::string joined(const Line& line) {
  std::string text;
  for (const Word& w : line) text += (text.empty() ? "" : " ") + w.text;
  return text;
}

TEST(TextDocument, ParagraphsStylesTabsLeadersAndScriptsRenderExtractAndEmbedAsSubsets) {
  testing::GeneratorHome work;
  std::unique_ptr<PdflibWrapper> engine = testing::realEngineWrapper(work.path());
  PdflibWrapper& wrapper = *engine;

  // The fonts come from the installed faces: "Arial.ttf" has no file here and resolves to a
  // metric-compatible face, the DejaVu files are found by their names.
  Json root = Json::parse(std::ifstream(kData / "text_document.json"));
  root["basepath"] = work.path().string();
  root["children"][0]["filename"] = "./text_document.pdf";
  Json& page = root["children"][0]["children"][2]["children"];
  // The body's box as info_textflow answers it, drawn in blue around the text.
  page.push_back({{"type", "Rectangle"},
                  {"llx", "60 + textflow_body_x1"},
                  {"lly", "165 + textflow_body_y1"},
                  {"urx", "60 + textflow_body_x3"},
                  {"ury", "165 + textflow_body_y3"},
                  {"children", {{{"type", "Stroke"}, {"color", "#0000FF"}, {"weight", 0.5}}}}});
  const fs::path pdf = testing::playToCheckedFile(wrapper, root);
  ASSERT_FALSE(pdf.empty());

  // Every font is an embedded subset with a ToUnicode map; "Arial" is a metric-compatible face.
  auto fonts = runProcess("pdffonts", {pdf.string()});
  ASSERT_EQ(fonts.exitCode, 0) << fonts.stderrText;
  std::istringstream rows(fonts.stdoutText);
  std::vector<std::string> faces;
  static const std::regex fontRow(R"re(^([A-Z]{6})\+(\S+)\s+.*\s(yes|no)\s+(yes|no)\s+(yes|no)\s+\d+\s+\d+\s*$)re");
  for (std::string row; std::getline(rows, row);) {
    if (row.starts_with("name") || row.starts_with("----")) continue;
    std::smatch m;
    ASSERT_TRUE(std::regex_match(row, m, fontRow)) << "not an embedded subset: " << row;
    EXPECT_EQ(m[3], "yes") << row;  // embedded
    EXPECT_EQ(m[4], "yes") << row;  // subset
    EXPECT_EQ(m[5], "yes") << row;  // ToUnicode
    faces.push_back(m[2]);
  }
  EXPECT_THAT(faces, ::testing::IsSupersetOf({"LiberationSans", "LiberationSans-Bold", "DejaVuSerif",
                                              "DejaVuSerif-Bold", "DejaVuSerif-Italic"}));

  const std::vector<Line> lines = linesOf(pdf);
  auto lineWith = [&](const std::string& text) -> const Line* {
    for (const Line& line : lines)
      if (joined(line).find(text) != std::string::npos) return &line;
    return nullptr;
  };
  std::string allText;
  for (const Line& line : lines) allText += joined(line) + " ";
  for (const char* text :
       {"Weekly specials", "Our fresh selection this week: crisp apples,", "the first strawberries of the year.",
        "Ελληνικά: καλημέρα, φρέσκα φρούτα", "Русский: доброе утро, свежие фрукты"}) {
    EXPECT_NE(allText.find(text), std::string::npos) << text << " in " << allText;
  }

  // The body: justified lines reach both edges, the last one does not; the bold and italic words
  // and the soft-hyphenated word come back as text.
  std::vector<const Line*> body;
  for (const Line& line : lines) {
    if (body.empty() && joined(line).starts_with("Every week"))
      body.push_back(&line);
    else if (!body.empty() && !joined(*body.back()).ends_with("stretched."))
      body.push_back(&line);
  }
  ASSERT_GE(body.size(), 4u);
  std::string bodyText;
  for (const Line* line : body) bodyText += joined(*line) + " ";
  for (const char* word : {"bold", "italic", "justified", "stretched."})
    EXPECT_NE(bodyText.find(word), std::string::npos) << word;
  EXPECT_TRUE(bodyText.find("shelfcardmanagement") != std::string::npos ||
              bodyText.find("shelf-") != std::string::npos || bodyText.find("card-") != std::string::npos ||
              bodyText.find("manage-") != std::string::npos)
      << bodyText;
  for (size_t i = 0; i + 1 < body.size(); ++i) {
    EXPECT_NEAR(body[i]->front().xMin, 60, 1.0) << joined(*body[i]);
    EXPECT_NEAR(body[i]->back().xMax, 535, 1.0) << joined(*body[i]);
  }
  EXPECT_LT(body.back()->back().xMax, 500) << "the last line is not stretched";

  // The prices: the tab stop at 270 aligns each price's right edge at 60 + 270, a dot leader
  // fills the gap, and the list starts 18 points below the body's last line as info_textflow put it.
  for (const char* item : {"Apples, 1 kg", "Pears, 1 kg", "Strawberries, 500 g"}) {
    const Line* line = lineWith(item);
    ASSERT_NE(line, nullptr) << item;
    EXPECT_NEAR(line->back().xMax, 330, 1.0) << joined(*line);
    EXPECT_NE(joined(*line).find("...."), std::string::npos) << joined(*line);
    EXPECT_GT(line->front().yMin, body.back()->back().yMax + 12) << joined(*line);
    if (line == lineWith("Apples")) {
      EXPECT_LT(line->front().yMin, body.back()->back().yMax + 30) << joined(*line);
    }
  }

  // The rendering against the reference rendering.
  testing::expectRenderingMatches(pdf, 1, kData / "text_document.png", work.path());
  Paths::resetForTesting();
}

}  // namespace
}  // namespace kj
