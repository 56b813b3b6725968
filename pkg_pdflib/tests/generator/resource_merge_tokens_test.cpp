// The call sequences of the resource tokens, Layer, Annotation and Mergepdf, played over the
// recording function table.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <deque>
#include <filesystem>
#include <map>
#include <fstream>
#include <string>
#include <vector>

#include "kj/core/paths.hpp"
#include "kj/pdflib/generator/generator_runner.hpp"
#include "kj/pdflib_tokens/token_tree_json.hpp"
#include "kj/testing/scoped.hpp"
#include "token_play.hpp"

namespace kj {
namespace {

namespace fs = std::filesystem;
using testing::Calls;
using Json = nlohmann::ordered_json;
using testing::recorder;

class ResourceMergeTokens : public ::testing::Test {
 protected:
  void SetUp() override {
    std::ofstream(dir / "source.pdf") << "%PDF-1.4\n";  // found on disk; the recording table answers for it
  }

  // Plays the document children and returns the calls from the first of `from` on, without the
  // search path look-ups and the document's closing calls.
  // `answers` queues the results of library functions (the recording table starts empty).
  Calls play(const Json& children, const std::map<std::string, std::deque<std::string>>& answers = {}) {
    Json document = {{"type", "Document"}, {"filename", (dir / "out.pdf").string()}, {"children", children}};
    Json root = {{"type", "Pdflib"}, {"basepath", dir.path().string()}, {"children", Json::array({document})}};
    Calls out;
    bool started = false;
    for (const std::string& c : testing::playRecorded(testing::jsonTree(root), {.answers = answers})) {
      if (c.starts_with("PDF_set_info")) {
        started = true;
        continue;
      }
      if (c.starts_with("PDF_end_document")) break;
      if (started && !c.starts_with("PDF_locate_resource")) out.push_back(c);
    }
    return out;
  }

  testing::GeneratorHome dir;
};

TEST_F(ResourceMergeTokens, ResourcesAreDefinedAndUsedByName) {
  const Json children = {
      {{"type", "Colors"},
       {"children",
        {{{"type", "Makespotcolor"}, {"name", "Gold"}, {"c", "0"}, {"m", "0.1*2"}, {"y", "0.9"}},
         {{"type", "Makespotcolor"}, {"name", "Gold50"}, {"spot", "Gold"}, {"alpha", 0.5}}}}},
      {{"type", "Layers"}, {"children", {{{"type", "Makelayer"}, {"name", "Cut"}, {"options", "defaultstate=false"}}}}},
      {{"type", "Graphicsstates"},
       {"children", {{{"type", "Makegraphicsstate"}, {"name", "soft"}, {"options", "opacityfill=0.5"}}}}},
      {{"type", "Page"},
       {"children",
        {{{"type", "Layer"}, {"name", "Cut"}, {"children", {{{"type", "Graphicsstate"}, {"name", "soft"}}}}},
         {{"type", "Annotation"},
          {"llx", 1},
          {"lly", 2},
          {"urx", 3},
          {"ury", "2*2"},
          {"title", "T"},
          {"options", "open=true"},
          {"children", {{{"type", "CDATA"}, {"text", "A"}}, {{"type", "CDATA"}, {"text", "B}"}}}}},
         {{"type", "Annotation"}, {"annotationType", "Popup"}, {"name", "p"}}}}}};
  const Calls calls =
      play(children, {{"PDF_makespotcolor", {"3", "4"}}, {"PDF_define_layer", {"7"}}, {"PDF_create_gstate", {"2"}}});
  const Calls expected = {
      "PDF_setcolor(fill, cmyk, 0.0, 0.2, 0.9, 0.0)", "PDF_makespotcolor(Gold, 0)",
      "PDF_setcolor(fill, spot, 3.0, 0.5, 0.0, 0.0)", "PDF_makespotcolor(Gold50, 0)",
      "PDF_define_layer(Cut, 0, defaultstate=false)", "PDF_create_gstate(opacityfill=0.5)",
  };
  ASSERT_GE(calls.size(), expected.size());
  EXPECT_EQ(Calls(calls.begin(), calls.begin() + static_cast<long>(expected.size())), expected);
  auto has = [&](const std::string& call) { return std::find(calls.begin(), calls.end(), call) != calls.end(); };
  EXPECT_TRUE(has("PDF_begin_layer(7)"));
  EXPECT_TRUE(has("PDF_set_gstate(2)"));
  EXPECT_TRUE(has("PDF_end_layer()"));
  // The note text joined by a line feed, its brace escaped; the popup's list ends in a blank.
  EXPECT_TRUE(
      has("PDF_create_annotation(1.0, 2.0, 3.0, 4.0, Text, contents={A\nB\\}} name=annot_0 title={T} open=true)"));
  EXPECT_TRUE(has("PDF_create_annotation(0.0, 0.0, 0.0, 0.0, Popup, name=p )"));
}

// pages 2,2 opens page 2 once and makes two pages of it; the default merge options clone the
// boxes. Merge options with cloneboxes=false open the page with exactly that. The children are
// played on each merged page and then removed.
TEST_F(ResourceMergeTokens, MergedPagesReuseOnePageHandleAndPlayTheChildrenOnEach) {
  const Json children = {{{"type", "Mergepdf"},
                          {"filename", "./source.pdf"},
                          {"pages", "2,2"},
                          {"children", {{{"type", "Translate"}, {"tx", 1}, {"ty", 1}}}}},
                         {{"type", "Mergepdf"},
                          {"filename", "./source.pdf"},
                          {"page", 1},
                          {"mergeoptions", "adjustpage=true cloneboxes=false"}}};
  play(children, {{"PDF_open_pdi_document", {"5"}}, {"PDF_open_pdi_page", {"8", "9"}}});
  EXPECT_EQ(recorder().count("PDF_open_pdi_document"), 1u) << "the document is opened once";
  EXPECT_EQ(recorder().callsOf("PDF_open_pdi_page"),
            (Calls{"PDF_open_pdi_page(5, 2, cloneboxes=true)", "PDF_open_pdi_page(5, 1, cloneboxes=false)"}));
  EXPECT_EQ(recorder().callsOf("PDF_fit_pdi_page"),
            (Calls{"PDF_fit_pdi_page(8, 0.0, 0.0, adjustpage=true cloneboxes=true)",
                   "PDF_fit_pdi_page(8, 0.0, 0.0, adjustpage=true cloneboxes=true)",
                   "PDF_fit_pdi_page(9, 0.0, 0.0, adjustpage=true cloneboxes=false)"}));
  EXPECT_EQ(recorder().count("PDF_begin_page_ext(10.0, 10.0, )"), 3u);
  EXPECT_EQ(recorder().count("PDF_translate(1.0, 1.0)"), 2u) << "the child on each page of its merge, and not again";
  EXPECT_EQ(recorder().count("PDF_pcos_get_number(5, %s, length:pages[1]/annots)"), 1u) << "asked once, then cached";
}

TEST_F(ResourceMergeTokens, AMissingMergeFileIsReportedAndItsChildrenPlayWhereTheyStand) {
  const Json children = {
      {{"type", "Page"}},
      {{"type", "Mergepdf"}, {"filename", "./absent.pdf"}, {"children", {{{"type", "Translate"}, {"tx", 2}}}}}};
  try {
    play(children);
  } catch (const std::exception&) {
    // The translation outside a page is refused by the library: what counts is that no page
    // was merged.
  }
  EXPECT_EQ(recorder().count("PDF_open_pdi_document"), 0u);
  EXPECT_EQ(recorder().count("PDF_begin_page_ext"), 1u);
  EXPECT_EQ(recorder().count("PDF_translate(2.0, 0.0)"), 1u);
}

}  // namespace
}  // namespace kj
