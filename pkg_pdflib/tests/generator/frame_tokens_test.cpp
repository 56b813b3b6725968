// The option lists and call sequences of the frame, font, style sheet and Pdf tokens, played
// over the recording function table.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "kj/core/paths.hpp"
#include "kj/core/settings.hpp"
#include "kj/pdflib/generator/controller/script_controller.hpp"
#include "kj/pdflib/generator/generator_runner.hpp"
#include "kj/testing/scoped.hpp"
#include "token_play.hpp"

namespace kj {
namespace {

namespace fs = std::filesystem;
using kj::testing::only;
using kj::testing::recorder;

// Wraps attributes and children into a Page token for the trees built below.
std::shared_ptr<data::Page> page(data::PageAttributes attributes, TokenChildren children = {}) {
  return std::make_shared<data::Page>(std::move(attributes), std::move(children));
}
// An A4 page in points, top-down. Cases copy it and change single fields.
data::PageAttributes plainPage() { return {.width = 595.0, .height = 842.0, .options = "topdown=true"}; }

// Each test gets its own temporary home folder and a log of the messages the controller reports.
class FrameTokens : public ::testing::Test {
 protected:
  // Plays one document holding `children` to out.pdf and returns the native calls.
  std::vector<std::string> play(TokenChildren children, data::DocumentAttributes document = {},
                                data::PdflibAttributes root = {}, const std::string& tag = "10_0_0") {
    // Builds a one-document tree that writes out.pdf in the home folder and plays it over the
    // recording table. The tag picks the library version the generator targets, and messages
    // collects its reports.
    return testing::playRecorded(
        testing::documentTree((dir / "out.pdf").string(), std::move(children), std::move(root), std::move(document)),
        {.tag = tag, .listener = &messages});
  }
  // Writes a stub PDF header so the existence checks find a file; returns the full path.
  std::string file(const std::string& name) {
    std::ofstream(dir / name) << "%PDF-1.4";
    return (dir / name).string();
  }

  testing::GeneratorHome dir;
  testing::MessageLog messages;
};

// Without a mediabox attribute, one is made from width and height ("0.0 0.0 595.0 842.0"). A
// mediabox of "0 0 200 100" sets the page size to 200 x 100 and is passed on as written. The other
// boxes follow in the order crop, trim, bleed, whatever order the fields were set in. When the
// options already hold a mediabox, neither the attribute boxes nor the given trimbox "2 2 8 18"
// are added.
TEST_F(FrameTokens, PageOptionListsCarryTheMediaBoxAndTheOtherBoxes) {
  struct Case {
    const char* what;
    data::PageAttributes attributes;
    const char* call;
  };
  auto boxed = plainPage();
  boxed.trimbox = "10 10 90 90";
  boxed.bleedbox = "5 5 95 95";
  boxed.cropbox = "0 0 100 100";
  auto fromMediaBox = plainPage();
  fromMediaBox.mediabox = "0 0 200 100";
  auto givenMediaBox = plainPage();
  givenMediaBox.options = "mediabox={0 0 10 20} trimbox={1 1 9 19}";
  givenMediaBox.trimbox = "2 2 8 18";
  const Case cases[] = {
      {"defaults", plainPage(), "PDF_begin_page_ext(595.0, 842.0, topdown=true mediabox={0.0 0.0 595.0 842.0})"},
      {"media box attribute", fromMediaBox, "PDF_begin_page_ext(200.0, 100.0, topdown=true mediabox={0 0 200 100})"},
      {"boxes in order", boxed,
       "PDF_begin_page_ext(595.0, 842.0, topdown=true mediabox={0.0 0.0 595.0 842.0} cropbox={0 0 100 100} "
       "trimbox={10 10 90 90} bleedbox={5 5 95 95})"},
      {"options already hold the boxes", givenMediaBox,
       "PDF_begin_page_ext(595.0, 842.0, mediabox={0 0 10 20} trimbox={1 1 9 19})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The document from the last case is removed first, because an existing out.pdf stops the run
    // (see AnExistingDocumentStopsTheRunBeforeAnyCall).
    fs::remove(dir / "out.pdf");
    auto calls = play({page(c.attributes)});
    // only keeps the recorded calls that start with the given prefix.
    EXPECT_EQ(only(calls, "PDF_begin_page_ext"), std::vector<std::string>{c.call});
    EXPECT_EQ(only(calls, "PDF_end_page_ext"), std::vector<std::string>{"PDF_end_page_ext()"});
  }
}

// The document options get tempdirname appended, plus the defaults optimize=true and
// objectstreams={other}. Creator and keywords come from the current Settings because the document
// gives none. Info entries are set in the order Subject, Title, Creator, Author, Keywords,
// Imposition.
TEST_F(FrameTokens, DocumentOptionsGetTheTempFolderAndTheMissingDefaults) {
  Settings settings = Settings::current();
  settings.pdfCreator = "Creator X";
  settings.pdfKeywords = "Keys";
  Settings::setCurrent(settings);
  auto calls = play({page(plainPage())}, {.filename = (dir / "sub" / "out.pdf").string(),
                                          .tempdirname = dir.path().string(),
                                          .options = "linearize=false",
                                          .author = "A",
                                          .title = "T",
                                          .subject = "S",
                                          .imposition = "I"});
  // The process-wide settings are put back to their defaults so later tests do not see Creator X
  // or Keys.
  Settings::setCurrent(Settings::defaults());
  EXPECT_EQ(only(calls, "PDF_begin_document"),
            std::vector<std::string>{"PDF_begin_document(" + (dir / "sub" / "out.pdf").string() +
                                     ", 0, linearize=false tempdirname=" + dir.path().string() +
                                     " optimize=true objectstreams={other})"});
  EXPECT_EQ(only(calls, "PDF_set_info"),
            (std::vector<std::string>{"PDF_set_info(Subject, S)", "PDF_set_info(Title, T)",
                                      "PDF_set_info(Creator, Creator X)", "PDF_set_info(Author, A)",
                                      "PDF_set_info(Keywords, Keys)", "PDF_set_info(Imposition, I)"}));
  // The missing parent folder of the document file is created.
  EXPECT_TRUE(fs::is_directory(dir / "sub"));
}

// An existing target file makes play throw. The message names the weakly canonical path, and the
// recorder shows no PDF_begin_document call.
TEST_F(FrameTokens, AnExistingDocumentStopsTheRunBeforeAnyCall) {
  file("out.pdf");
  try {
    play({page(plainPage())});
    FAIL();
  } catch (const std::exception& error) {
    EXPECT_EQ(std::string(error.what()),
              "File " + fs::weakly_canonical(dir / "out.pdf").string() + " should not exist.");
  }
  EXPECT_TRUE(only(recorder().calls, "PDF_begin_document").empty());
}

TEST_F(FrameTokens, TheIntermediateFileIsMovedToTheDocumentNameAtTheEnd) {
  // The recording table writes nothing, so the intermediate file is made here.
  std::ofstream(dir / "work.pdf") << "written";
  // The library writes to the intermediate file, and at the end that file is renamed to the
  // document's filename.
  play({page(plainPage())}, {.filename = (dir / "final.pdf").string(), .intermediate = (dir / "work.pdf").string()});
  EXPECT_EQ(
      only(recorder().calls, "PDF_begin_document").front().find("PDF_begin_document(" + (dir / "work.pdf").string()),
      0u);
  EXPECT_FALSE(fs::exists(dir / "work.pdf"));
  std::ifstream in(dir / "final.pdf");
  std::string text;
  in >> text;
  EXPECT_EQ(text, "written");
}

// Three Pdf tokens on one page. The first names card.png, yet it draws no report and is placed
// from document handle 0 like the second, and card.pdf is opened and closed only once. Width and
// height become a leading boxsize unless the options already hold one: the second token keeps
// boxsize={1 2}. pdiusebox goes to PDF_open_pdi_page, and the page number defaults to 1.
TEST_F(FrameTokens, PdfPlacementFitsIntoItsBoxAndOpensEachDocumentOnce) {
  const std::string card = file("card.pdf");
  auto pdf = [&](data::PdfAttributes attributes) { return std::make_shared<data::Pdf>(std::move(attributes)); };
  auto calls = play({page(plainPage(), {pdf({.filename = (dir / "card.png").string(),
                                             .x = 10.0,
                                             .y = 20.0,
                                             .width = 100.0,
                                             .height = 50.0,
                                             .options = "fitmethod=meet",
                                             .alpha = 0.5}),
                                        pdf({.filename = card,
                                             .width = 100.0,
                                             .height = 50.0,
                                             .options = "boxsize={1 2} fitmethod=clip",
                                             .pdiusebox = "crop"}),
                                        pdf({.filename = (dir / "missing.pdf").string()})})});
  EXPECT_EQ(only(calls, "PDF_open_pdi_document"),
            std::vector<std::string>{"PDF_open_pdi_document(" + card + ", 0, inmemory=false)"});
  EXPECT_EQ(only(calls, "PDF_fit_pdi_page"),
            (std::vector<std::string>{"PDF_fit_pdi_page(0, 0.0, 0.0, boxsize={100.0 50.0} fitmethod=meet)",
                                      "PDF_fit_pdi_page(0, 0.0, 0.0, boxsize={1 2} fitmethod=clip)"}));
  EXPECT_EQ(only(calls, "PDF_open_pdi_page"),
            (std::vector<std::string>{"PDF_open_pdi_page(0, 1, )", "PDF_open_pdi_page(0, 1, pdiusebox=crop)"}));
  // Opacity before the move; every token balances its save.
  auto gstate = std::find(calls.begin(), calls.end(), "PDF_create_gstate(opacityfill=0.5)");
  auto translate = std::find(calls.begin(), calls.end(), "PDF_translate(10.0, 20.0)");
  EXPECT_LT(gstate, translate);
  // Three saves and three restores: the token with the missing file also saves and restores,
  // though it places nothing.
  EXPECT_EQ(only(calls, "PDF_save").size(), 3u);
  EXPECT_EQ(only(calls, "PDF_restore").size(), 3u);
  EXPECT_EQ(only(calls, "PDF_close_pdi_page").size(), 2u);
  EXPECT_EQ(only(calls, "PDF_close_pdi_document"), std::vector<std::string>{"PDF_close_pdi_document(0)"});
  // Only missing.pdf is reported, as a message rather than an exception.
  EXPECT_EQ(messages.texts, std::vector<std::string>{"File does not exist: " + (dir / "missing.pdf").string()});
}

// For version 10 the existing font file is declared through PDF_set_option and loaded with unicode
// encoding and embedding. The missing G is only reported and never loaded. For tag 8_0_2 the same
// declaration uses PDF_set_parameter with the name-file pair as a separate value.
TEST_F(FrameTokens, FontOutlinePerVersionAndMissingFontsAreOnlyReported) {
  const std::string font = file("F.ttf");
  auto loadfont = [](const std::string& name, const std::string& filename) {
    return std::make_shared<data::Loadfont>(data::LoadfontAttributes{.name = name, .filename = filename});
  };
  TokenChildren fonts{std::make_shared<data::Fonts>(
      data::FontsAttributes{}, TokenChildren{loadfont("F", font), loadfont("G", (dir / "none.ttf").string())})};
  auto calls = play(fonts);
  EXPECT_EQ(only(calls, "PDF_set_option(fontoutline"),
            std::vector<std::string>{"PDF_set_option(fontoutline={{F}={" + font + "}})"});
  EXPECT_EQ(only(calls, "PDF_load_font"), std::vector<std::string>{"PDF_load_font(F, 0, unicode, embedding=true)"});
  EXPECT_EQ(messages.texts, std::vector<std::string>{"File does not exist: " + (dir / "none.ttf").string()});
  // Removed so the second play is not stopped by the first run's out.pdf.
  fs::remove(dir / "out.pdf");
  calls = play({fonts}, {}, {}, "8_0_2");
  EXPECT_EQ(only(calls, "PDF_set_parameter(fontoutline"),
            std::vector<std::string>{"PDF_set_parameter(fontoutline, {F}={" + font + "})"});
}

// The CDATA texts of a Stylesheet are joined with single blanks. Tabs, line breaks and runs of
// blanks collapse to one blank, and the ends are trimmed. A sheet whose text is empty leaves the
// earlier style sheet in place.
TEST_F(FrameTokens, StyleSheetTextIsOneLineOfSingleBlanks) {
  ScriptController controller(kj::testing::sharedRecordingWrapper(),
                              std::make_shared<data::Pdflib>(data::PdflibAttributes{}));
  auto sheet = [&](const std::vector<std::string>& texts) {
    TokenMap map;
    map.set("type", "Stylesheet");
    TokenList children;
    for (auto& text : texts) {
      TokenMap cdata;
      cdata.set("type", "CDATA");
      cdata.set("text", text);
      children.push_back(std::move(cdata));
    }
    map.set("children", std::move(children));
    // fromJson builds child tokens through the active factory, so the controller's factory is set
    // only around that call and reset to null afterwards.
    TokenFactory::setActiveFactory(&controller.tokenFactory());
    auto token = tokens::Stylesheet::fromJson(controller, map);
    TokenFactory::setActiveFactory(nullptr);
    return token;
  };
  sheet({"h1 {fontsize=20}", "p {fontsize=10}"})->onBegin();
  EXPECT_EQ(controller.dictData().styleSheet, "h1 {fontsize=20} p {fontsize=10}");
  sheet({""})->onBegin();
  EXPECT_EQ(controller.dictData().styleSheet, "h1 {fontsize=20} p {fontsize=10}");
  sheet({"\th1 {fontsize=20}\r\n\n  p {x=1}  "})->onBegin();
  EXPECT_EQ(controller.dictData().styleSheet, "h1 {fontsize=20} p {x=1}");
}

// On a 30 x 20 page, vertical lines run at x = 0, 10, 20; 30 itself gets no line. Gridsize 300 and
// 0 both give a spacing of 10, while 12.5 is used as given. On a bottom-up page the horizontal
// lines start at the top (y = 20, then 10); on a top-down page they start at y = 0. All lines
// share one half-opaque stroke state and a single PDF_stroke.
TEST_F(FrameTokens, GridLinesFollowTheGridSize) {
  struct Case {
    double gridsize;
    const char* options;
    std::vector<std::string> moves;
  };
  const Case cases[] = {
      {300,
       "topdown=false",
       {"PDF_moveto(0.0, 0.0)", "PDF_moveto(10.0, 0.0)", "PDF_moveto(20.0, 0.0)", "PDF_moveto(0.0, 20.0)",
        "PDF_moveto(0.0, 10.0)"}},
      {0,
       "topdown=true",
       {"PDF_moveto(0.0, 0.0)", "PDF_moveto(10.0, 0.0)", "PDF_moveto(20.0, 0.0)", "PDF_moveto(0.0, 0.0)",
        "PDF_moveto(0.0, 10.0)"}},
      {12.5,
       "topdown=true",
       {"PDF_moveto(0.0, 0.0)", "PDF_moveto(12.5, 0.0)", "PDF_moveto(25.0, 0.0)", "PDF_moveto(0.0, 0.0)",
        "PDF_moveto(0.0, 12.5)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.gridsize);
    fs::remove(dir / "out.pdf");
    // showgrid and gridsize are attributes of the root Pdflib token, not of the page.
    auto calls = play({page({.width = 30.0, .height = 20.0, .options = c.options})}, {},
                      {.showgrid = true, .gridsize = c.gridsize});
    EXPECT_EQ(only(calls, "PDF_moveto"), c.moves);
    EXPECT_EQ(only(calls, "PDF_create_gstate"), std::vector<std::string>{"PDF_create_gstate(opacitystroke=0.5)"});
    EXPECT_EQ(only(calls, "PDF_stroke").size(), 1u);
  }
}

}  // namespace
}  // namespace kj

namespace kj {
namespace {

// Each case must throw before anything is written. The width and height must both be above 0, and
// a page number of INT64_MAX is refused with the file named. A filename of only blanks counts as
// no file name.
TEST_F(FrameTokens, FramesThatCannotBeMadeAreRefusedNamingWhatIsWrong) {
  struct Case {
    const char* what;
    TokenChildren children;
    data::DocumentAttributes document;
    std::string message;
  };
  const std::string card = file("card.pdf");
  // Places page `number` of the stub card.pdf in a 10 x 10 box on an A4 page.
  const auto placement = [&](std::int64_t number) {
    return page(plainPage(), {std::make_shared<data::Pdf>(data::PdfAttributes{
                                 .filename = card, .page = number, .width = 10.0, .height = 10.0})});
  };
  const Case cases[] = {
      {"negative width",
       {page({.width = -5.0, .height = 842.0, .options = "topdown=true"})},
       {},
       "Page size -5.0 x 842.0 is not a positive width and height"},
      {"no height",
       {page({.width = 595.0, .height = 0.0, .options = "topdown=true"})},
       {},
       "Page size 595.0 x 0.0 is not a positive width and height"},
      {"page past int",
       {placement(INT64_MAX)},
       {},
       "Page number 9223372036854775807 (attribute \"page\") of " + card + " is out of range"},
      {"no file name", {page(plainPage())}, {.filename = "  "}, "Document has no file name (attribute \"filename\")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      play(c.children, c.document);
      // Reached only when the document played without an exception.
      ADD_FAILURE() << "played";
    } catch (const std::exception& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
}

}  // namespace
}  // namespace kj
