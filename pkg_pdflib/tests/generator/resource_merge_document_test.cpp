// A document with named resources, merged pages and annotations, played through the real engine:
// two layers (one hidden), a spot colour and a 50 % tint of it, a graphics state, a merge of a
// three-page corpus PDF with pages 2,2, a merge of all pages of a PDF with notes turned to
// landscape, and a Text note with its Popup. The file passes qpdf --check; poppler shows the
// layers (rendered as they open and with every layer on) and the notes (rendered with and without
// annotations); the merged pages keep their size and their text notes.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "kj/core/paths.hpp"
#include "kj/core/settings.hpp"
#include "kj/core/process.hpp"
#include "kj/pdflib/generator/generator_runner.hpp"
#include "kj/pdflib/pdflib.hpp"
#include "kj/pdflib_tokens/token_tree_json.hpp"
#include "kj/testing/scoped.hpp"
#include "generator_home.hpp"
#include "test_support.hpp"
#include "real_engine.hpp"

namespace kj {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

Json rect(double llx, double lly, double urx, double ury, const char* color) {
  return {{"type", "Rectangle"}, {"llx", llx}, {"lly", lly},
          {"urx", urx},          {"ury", ury}, {"children", {{{"type", "Fill"}, {"color", color}}}}};
}

class ResourceMergeDocument : public ::testing::Test {
 protected:
  void SetUp() override { freshWrapper(); }
  // A library object after a failed run cannot be used again (as with the library itself).
  void freshWrapper() {
    wrapper.reset();
    wrapper = testing::realEngineWrapper(work.path());
  }

  // Three pages (portrait, landscape, portrait); the first carries a text note and a popup, which
  // a merge skips (it copies text notes only).
  void writeNotes() {
    PdflibWrapper& pdf = *wrapper;
    ASSERT_GE(pdf.begin_document((work / "notes.pdf").string(), ""), 0);
    const double sizes[3][2] = {{200, 300}, {300, 200}, {200, 300}};
    for (int i = 0; i < 3; ++i) {
      pdf.begin_page_ext("", sizes[i][0], sizes[i][1]);
      pdf.setcolor("fill", "rgb", 0, 0.6, 0, 0);
      pdf.moveto(0, 0);
      pdf.lineto(50, 0);
      pdf.lineto(50, 50);
      pdf.fill();
      if (i == 0) {
        pdf.create_annotation("Text",
                              "contents={Check {bleed}} name=n1 title={Proof} annotcolor={rgb 1 0.5 0} popup=pp", 20,
                              200, 40, 220);
        pdf.create_annotation("Popup", "name=pp", 50, 200, 150, 260);
      }
      pdf.end_page_ext("");
    }
    pdf.end_document();
  }

  fs::path play(const Json& documentChildren) {
    Json document = {{"type", "Document"}, {"filename", "./out.pdf"}, {"children", documentChildren}};
    Json root = {{"type", "Pdflib"}, {"basepath", work.path().string()}, {"children", {document}}};
    std::vector<fs::path> produced =
        GeneratorRunner().run(*wrapper, data::pdflibTreeFromJson(*tokenValueFromJson(root).asMap()));
    EXPECT_EQ(produced.size(), 1u);
    return produced.empty() ? fs::path() : produced[0];
  }

  std::string playError(const Json& documentChildren) {
    try {
      play(documentChildren);
    } catch (const std::exception& e) {
      return e.what();
    }
    return "";
  }

  testing::GeneratorHome work;
  std::unique_ptr<PdflibWrapper> wrapper;
};

TEST_F(ResourceMergeDocument, LayersSpotColoursGraphicsStateMergesAndAnnotations) {
  writeNotes();
  // A red card that the graphics state makes half transparent.
  ASSERT_TRUE(testing::writeFilledCard(*wrapper, work / "card.pdf", 100, 100, "rgb", 1));
  fs::copy_file(fs::path(KJ_CORPUS_DIR) / "pdf" / "qpdf__form-filled-by-acrobat.pdf", work / "form.pdf");

  const Json page = {
      {"type", "Page"},
      {"width", 300},
      {"height", 300},
      {"options", "topdown=false"},
      {"children",
       {{{"type", "Layer"}, {"name", "Artwork"}, {"children", {rect(10, 10, 90, 90, "Gold")}}},
        {{"type", "Layer"}, {"name", "Notes"}, {"children", {rect(110, 10, 190, 90, "Gold50")}}},
        {{"type", "Graphicsstate"},
         {"name", "half"},
         {"children",
          {{{"type", "Pdf"}, {"filename", "./card.pdf"}, {"x", 210}, {"y", 10}, {"width", 80}, {"height", 80}}}}},
        {{"type", "Annotation"},
         {"llx", 20},
         {"lly", 200},
         {"urx", 40},
         {"ury", 220},
         {"name", "a1"},
         {"title", "KJ"},
         {"options", "popup=p1 annotcolor={rgb 1 1 0}"},
         {"children", {{{"type", "CDATA"}, {"text", "A"}}, {{"type", "CDATA"}, {"text", "B"}}}}},
        {{"type", "Annotation"},
         {"annotationType", "Popup"},
         {"llx", 50},
         {"lly", 200},
         {"urx", 150},
         {"ury", 260},
         {"name", "p1"},
         {"options", "parentname=a1"}}}}};
  const Json children = {
      {{"type", "Colors"},
       {"children",
        {{{"type", "Makespotcolor"}, {"name", "Gold"}, {"c", "0"}, {"m", "0.2"}, {"y", "0.9"}, {"k", "0.1"}},
         {{"type", "Makespotcolor"}, {"name", "Gold50"}, {"spot", "Gold"}, {"alpha", 0.5}}}}},
      {{"type", "Layers"},
       {"children",
        {{{"type", "Makelayer"}, {"name", "Artwork"}},
         {{"type", "Makelayer"}, {"name", "Notes"}, {"options", "defaultstate=false"}}}}},
      {{"type", "Graphicsstates"},
       {"children", {{{"type", "Makegraphicsstate"}, {"name", "half"}, {"options", "opacityfill=0.5"}}}}},
      page,
      {{"type", "Mergepdf"}, {"filename", "./form.pdf"}, {"pages", "2,2"}},
      {{"type", "Mergepdf"},
       {"filename", "./notes.pdf"},
       {"allpages", true},
       {"orientation", "landscape"},
       {"children", {rect(60, 60, 80, 80, "#0000FF")}}}};
  const fs::path out = play(children);
  ASSERT_FALSE(out.empty());
  auto check = runProcess("qpdf", {"--check", out.string()});
  EXPECT_EQ(check.exitCode, 0) << check.stdoutText << check.stderrText;
  // To look at the document: KJ_KEEP_OUTPUT=<folder>.
  if (const char* keep = std::getenv("KJ_KEEP_OUTPUT"))
    fs::copy_file(out, fs::path(keep) / "resource_merge_document.pdf", fs::copy_options::overwrite_existing);

  // Pages: the drawn one, page 2 of the form twice, the three notes pages (portrait ones turned).
  auto info = runProcess("pdfinfo", {"-f", "1", "-l", "6", out.string()});
  const std::string text = kjtest::squeeze(info.stdoutText);
  EXPECT_NE(text.find("Pages: 6"), std::string::npos) << text;
  for (const char* expected : {"Page 1 size: 300 x 300 pts", "Page 2 size: 611.972 x 791.972 pts",
                               "Page 3 size: 611.972 x 791.972 pts", "Page 4 size: 200 x 300 pts", "Page 4 rot: 270",
                               "Page 5 size: 300 x 200 pts", "Page 5 rot: 0", "Page 6 rot: 270"}) {
    EXPECT_NE(text.find(expected), std::string::npos) << expected << " in\n" << text;
  }

  // The layers as the document opens (Notes hidden), then with every layer on.
  const std::string file = out.string();
  kjtest::Image opened = kjtest::render(file);
  const unsigned char* gold = opened.pixel(50, 50);
  ASSERT_NE(gold, nullptr);
  EXPECT_GT(gold[0], 180);
  EXPECT_LT(gold[2], 100) << "the Artwork layer in gold";
  EXPECT_EQ(opened.at(150, 50), 'w') << "the Notes layer is hidden";
  const unsigned char* pink = opened.pixel(250, 50);
  EXPECT_GT(pink[1], 100) << "the card at half opacity";
  EXPECT_LT(pink[1], 160);
  const fs::path qdf = work / "all-on.pdf";
  ASSERT_EQ(runProcess("qpdf", {"--qdf", "--object-streams=disable", file, qdf.string()}).exitCode, 0);
  {
    std::string bytes = kjtest::readFile(qdf.string());
    const std::size_t off = bytes.find("/OFF");
    ASSERT_NE(off, std::string::npos);
    bytes.replace(off, 4, "/Xyz");  // same length: the cross-reference offsets stay right
    std::ofstream(qdf, std::ios::binary) << bytes;
  }
  kjtest::Image allOn = kjtest::render(qdf.string());
  const unsigned char* tint = allOn.pixel(150, 50);
  ASSERT_NE(tint, nullptr);
  EXPECT_GT(tint[0], 200) << "the 50 % tint is lighter than gold";
  EXPECT_GT(tint[2], gold[2] + 40);

  // The notes: poppler draws the Text note's icon and hides it on request.
  EXPECT_NE(opened.at(30, 210), 'w');
  EXPECT_EQ(kjtest::render(file, 1, "-hide-annotations").at(30, 210), 'w');

  // Annotations read back through pCOS, as a merge reads them.
  PdflibWrapper& pdf = *wrapper;
  const int doc = pdf.open_pdi_document(file, "");
  ASSERT_GE(doc, 0);
  EXPECT_EQ(pdf.pcos_get_number(doc, "length:pages[0]/annots"), 2);
  EXPECT_EQ(pdf.pcos_get_string(doc, "pages[0]/annots[0]/Contents"), "A\nB");
  EXPECT_EQ(pdf.pcos_get_string(doc, "pages[0]/annots[0]/T"), "KJ");
  EXPECT_EQ(pdf.pcos_get_string(doc, "pages[0]/annots[0]/Popup/NM"), "p1");
  EXPECT_EQ(pdf.pcos_get_string(doc, "pages[0]/annots[1]/Parent/NM"), "a1");
  EXPECT_EQ(pdf.pcos_get_number(doc, "length:pages[1]/annots"), 0) << "the form's widgets are not text notes";
  // The notes page keeps its note (not its popup), with the overlay drawn on it.
  EXPECT_EQ(pdf.pcos_get_number(doc, "length:pages[3]/annots"), 1);
  EXPECT_EQ(pdf.pcos_get_string(doc, "pages[3]/annots[0]/Subtype"), "Text");
  EXPECT_EQ(pdf.pcos_get_string(doc, "pages[3]/annots[0]/Contents"), "Check {bleed}");
  EXPECT_EQ(pdf.pcos_get_string(doc, "pages[3]/annots[0]/NM"), "n1");
  EXPECT_EQ(pdf.pcos_get_string(doc, "pages[3]/annots[0]/T"), "Proof");
  EXPECT_EQ(pdf.pcos_get_number(doc, "pages[3]/annots[0]/C[1]"), 0.5);
  EXPECT_EQ(pdf.pcos_get_number(doc, "pages[3]/annots[0]/Rect[1]"), 200);
  EXPECT_EQ(pdf.pcos_get_number(doc, "length:pages[4]/annots"), 0);
  pdf.close_pdi_document(doc);
  kjtest::Image merged = kjtest::render(file, 5);
  EXPECT_EQ(merged.at(70, 70), 'b') << "the overlay child on a merged page";
}

// The failures a user meets first, each naming what is wrong.
TEST_F(ResourceMergeDocument, UndefinedNamesAndUnplayableAnnotationsAreNamed) {
  writeNotes();
  auto onPage = [](const Json& token) {
    return Json{{{"type", "Page"}, {"width", 100}, {"height", 100}, {"children", {token}}}};
  };
  EXPECT_EQ(playError(onPage({{"type", "Layer"}, {"name", "Cut"}})), "Layer 'Cut' not defined");
  freshWrapper();
  EXPECT_EQ(playError(onPage({{"type", "Annotation"}, {"annotationType", "Link"}})),
            "Unhandled annotation type AnnotationType.Link");
  // Without page, pages and allpages the page list is 0, which the library refuses.
  freshWrapper();
  EXPECT_NE(playError({{{"type", "Mergepdf"}, {"filename", "./notes.pdf"}}}).find("Page 0 of"), std::string::npos);
  freshWrapper();
  EXPECT_NE(
      playError({{{"type", "Mergepdf"}, {"filename", "./notes.pdf"}, {"pages", "1,x"}}}).find("page list item 'x'"),
      std::string::npos);
  // A page list longer than the setting allows is refused before any page is added.
  freshWrapper();
  const Settings before = Settings::current();
  Settings limited = before;
  limited.maxMergedPages = 2;
  Settings::setCurrent(limited);
  EXPECT_NE(playError({{{"type", "Mergepdf"}, {"filename", "./notes.pdf"}, {"pages", "1,1,1"}}})
                .find("names 3 pages, more than the limit of 2 (setting maxMergedPages)"),
            std::string::npos);
  Settings::setCurrent(before);
  freshWrapper();
  EXPECT_NE(
      playError({{{"type", "Colors"}, {"children", {{{"type", "Makespotcolor"}, {"name", "G"}, {"spot", "Nope"}}}}}})
          .find("no spot colour with handle -1"),
      std::string::npos);
}

// Every PDF of the robustness corpus merged in full: each merges or fails with an error naming the
// file, as its manifest line expects, and no failed run leaves an output file.
TEST_F(ResourceMergeDocument, EveryCorpusPdfMergesOrIsRefusedWithItsName) {
  std::ifstream manifest(fs::path(KJ_CORPUS_DIR) / "MANIFEST.tsv");
  std::string line;
  std::getline(manifest, line);  // the header
  int merged = 0, refused = 0;
  while (std::getline(manifest, line)) {
    std::vector<std::string> fields;
    for (std::size_t start = 0;;) {
      const std::size_t tab = line.find('\t', start);
      fields.push_back(line.substr(start, tab - start));
      if (tab == std::string::npos) break;
      start = tab + 1;
    }
    if (fields.size() < 6 || !fields[0].starts_with("pdf/")) continue;
    const std::string& expect = fields[5];
    SCOPED_TRACE(fields[0] + " (" + expect + ")");
    const fs::path source = work / "source.pdf";
    fs::copy_file(fs::path(KJ_CORPUS_DIR) / fields[0], source, fs::copy_options::overwrite_existing);
    fs::remove(work / "out.pdf");
    freshWrapper();
    const std::string error = playError({{{"type", "Mergepdf"}, {"filename", "./source.pdf"}, {"allpages", true}}});
    if (error.empty()) {
      ++merged;
      EXPECT_FALSE(expect.starts_with("error")) << "merged a file that must be refused";
      // A damaged source may keep a damaged stream (a bad JPEG), which qpdf warns about (3).
      const int check = runProcess("qpdf", {"--check", (work / "out.pdf").string()}).exitCode;
      EXPECT_TRUE(check == 0 || (check == 3 && expect != "place")) << "qpdf --check exit " << check;
    } else {
      ++refused;
      EXPECT_NE(expect, "place") << error;
      EXPECT_NE(error.find("source.pdf"), std::string::npos) << "the error names the file: " << error;
      EXPECT_FALSE(fs::exists(work / "out.pdf"));
    }
  }
  EXPECT_GT(merged, 0);
  std::cout << "corpus merge: " << merged << " merged, " << refused << " refused\n";
}

}  // namespace
}  // namespace kj
