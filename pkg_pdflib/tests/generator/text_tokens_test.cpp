// Textflow and Textframe over the recording function table: the text and option lists they
// create their flows with, the boxes they fit them into, the registry of named flows, and the
// refusal of a frame that takes no text.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "kj/core/paths.hpp"
#include "kj/pdflib/generator/controller/script_controller.hpp"
#include "kj/pdflib/generator/generator_runner.hpp"
#include "kj/testing/scoped.hpp"
#include "token_play.hpp"

namespace kj {
namespace {

namespace fs = std::filesystem;
using kj::testing::only;

// Wraps a string as a character-data token, the form in which text reaches flows, frames and the
// style sheet.
TokenPtr cdata(const std::string& text) { return std::make_shared<data::Cdata>(data::CdataAttributes{.text = text}); }

// Each test plays a one-page document through play and checks the recorded native calls, filtered
// by name prefix with only.
class TextTokens : public ::testing::Test {
 protected:
  // Plays a document with one page holding `children` (after a style sheet when given); returns
  // the native calls. `results` are scripted answers, set after the wrapper's start.
  std::vector<std::string> play(TokenChildren children, const std::string& styleSheet = "",
                                std::map<std::string, std::deque<std::string>> results = {},
                                const std::string& tag = "10_0_0") {
    TokenChildren documentChildren;
    if (!styleSheet.empty()) {
      documentChildren.push_back(
          std::make_shared<data::Stylesheet>(data::StylesheetAttributes{}, TokenChildren{cdata(styleSheet)}));
    }
    // The page is always 595 by 842 with topdown=false; the expected translations below carry the
    // boxes' llx and lly unchanged.
    documentChildren.push_back(std::make_shared<data::Page>(
        data::PageAttributes{.width = 595.0, .height = 842.0, .options = "topdown=false"}, std::move(children)));
    // Removed first, so each play starts without an output file left over from an earlier one.
    fs::remove(dir / "out.pdf");
    // Scripted answers are queued per function name, and each matching native call takes the next
    // one in order.
    auto calls = testing::playRecorded(testing::documentTree((dir / "out.pdf").string(), std::move(documentChildren)),
                                       {.answers = std::move(results), .tag = tag});
    lastController = nullptr;
    return calls;
  }
  static TokenPtr textflow(data::TextflowAttributes attributes, TokenChildren children) {
    return std::make_shared<data::Textflow>(std::move(attributes), std::move(children));
  }

  testing::GeneratorHome dir;
  ScriptController* lastController = nullptr;
  // Queues two _stop answers for PDF_fit_textflow; each fit call takes one, and the tests that use
  // this fit a single flow.
  const std::map<std::string, std::deque<std::string>> fits{{"PDF_fit_textflow", {"_stop", "_stop"}}};
};

// A text flow from llx 10, lly 20 to urx 110, ury 70: its two text children are joined by one
// blank into 'a b', the run of blanks in the options shrinks to one, and begoptlistchar=0x3c goes
// in front.
TEST_F(TextTokens, TextFlowTypeJoinsWithBlanksAndStartsItsOptionsWithTheStartCharacter) {
  auto calls = play({textflow({.llx = 10.0,
                               .lly = 20.0,
                               .urx = 110.0,
                               .ury = 70.0,
                               .flowtype = "text",
                               .textoptions = "fontname=Arial   encoding=unicode fontsize=10"},
                              {cdata("a"), cdata("b")})},
                    "", fits);
  EXPECT_EQ(only(calls, "PDF_create_textflow"),
            std::vector<std::string>{
                "PDF_create_textflow(a b, 0, begoptlistchar=0x3c fontname=Arial encoding=unicode fontsize=10)"});
  // Fitted at the origin in a box of 100 by 50, that is 110 minus 10 by 70 minus 20; the handle is
  // 0 because no answer is queued for PDF_create_textflow.
  EXPECT_EQ(only(calls, "PDF_fit_textflow"), std::vector<std::string>{"PDF_fit_textflow(0, 0.0, 0.0, 100.0, 50.0, )"});
  EXPECT_EQ(only(calls, "PDF_translate"), std::vector<std::string>{"PDF_translate(10.0, 20.0)"});
}

// Without a given begoptlistchar, one is generated and stands first in the option list; an empty
// textoptions leaves a trailing blank after it, as in 'begoptlistchar=0x3c '.
TEST_F(TextTokens, TextOptionsAndMacroPrefix) {
  struct Case {
    const char* what;
    std::string textoptions, text, styleSheet, created;
  };
  const Case cases[] = {
      {"begoptlistchar given: no generated item", "begoptlistchar=0x3b fontsize=9", "x", "",
       "PDF_create_textflow(x, 0, begoptlistchar=0x3b fontsize=9)"},
      {"style sheet as macros ahead of the converted text", "", "<p>x</p>", "p {fontsize=9 leading=11}",
       "PDF_create_textflow(<macro {\np {fontsize=9 leading=11}\n}><&p><fontsize=9>x, 0, begoptlistchar=0x3c )"},
      {"text that defines macros gets no second prefix", "", "<?pdflib macro {m {fontsize=8}}?>y",
       "p {fontsize=9 leading=11}", "PDF_create_textflow(<macro {m {fontsize=8}}>y, 0, begoptlistchar=0x3c )"},
      {"a start character in the text: the converter's choice is announced", "", "a &lt; b", "",
       "PDF_create_textflow(a\xC2\xA0<\xC2\xA0"
       "b, 0, begoptlistchar=0x3b )"},
  };
  for (const Case& c : cases) {
    data::TextflowAttributes attributes{.llx = 0.0, .lly = 0.0, .urx = 100.0, .ury = 100.0, .flowtype = "xhtml"};
    if (!c.textoptions.empty()) attributes.textoptions = c.textoptions;
    auto calls = play({textflow(attributes, {cdata(c.text)})}, c.styleSheet, fits);
    // The generated character follows the converter: text holding '<' gives 0x3b rather than 0x3c.
    EXPECT_EQ(only(calls, "PDF_create_textflow"), std::vector<std::string>{c.created}) << c.what;
  }
}

// The inset on each side is indent plus border thickness: left and right by 5 + 2 = 7, so from 7
// to 100 minus 7 = 93; bottom and top by 1 + 2 = 3, so from 3 to 40 minus 3 = 37.
TEST_F(TextTokens, TextframeInsetsByIndentAndBorderOnBothSides) {
  auto frame = std::make_shared<data::Textframe>(
      data::TextframeAttributes{.x = 50.0, .y = 60.0, .width = 100.0, .height = 40.0, .indentLeft = 5, .indentTop = 1},
      TokenChildren{
          std::make_shared<data::Border>(data::BorderAttributes{.borderThickness = 2.0, .borderColor = "#000000"}),
          cdata("x")});
  auto calls = play({frame}, "", fits);
  EXPECT_EQ(only(calls, "PDF_fit_textflow"), std::vector<std::string>{"PDF_fit_textflow(0, 7.0, 3.0, 93.0, 37.0, )"});
}

// Two flows share the name body and get handles 4 and 7 from the queued answers; the third flow's
// llx is the expression textflow_body_handle.
TEST_F(TextTokens, NamedFlowsAreRegisteredTheLastOneWins) {
  auto flow = [&](const char* text) {
    return textflow({.name = "body", .llx = 0.0, .lly = 0.0, .urx = 100.0, .ury = 100.0, .flowtype = "text"},
                    {cdata(text)});
  };
  // The second flow's handle is the one the expression sees: textflow_body_handle.
  auto reader = std::make_shared<data::Textflow>(
      data::TextflowAttributes{
          .llx = "textflow_body_handle", .lly = 0.0, .urx = 100.0, .ury = 100.0, .flowtype = "text"},
      TokenChildren{cdata("z")});
  // Creation answers 4, 7 and 9 are taken in order, and each of the three fits stops.
  auto calls = play({flow("a"), flow("b"), reader}, "",
                    {{"PDF_create_textflow", {"4", "7", "9"}}, {"PDF_fit_textflow", {"_stop", "_stop", "_stop"}}});
  // The reader's translation is its llx, which resolves to 7, the handle of the second body flow
  // rather than the first.
  EXPECT_EQ(only(calls, "PDF_translate").back(), "PDF_translate(7.0, 0.0)");
}

// Each fit is answered _boxempty for a box 1 point high: Textflow is refused under 10_0_0 and
// accepted under 8_0_2, while Textframe is refused even under 8_0_2.
TEST_F(TextTokens, AFrameThatTakesNoTextIsAnError) {
  struct Case {
    const char* what;
    TokenPtr token;
    std::string tag;
    bool refused;
  };
  auto flow = textflow({.llx = 0.0, .lly = 0.0, .urx = 100.0, .ury = 1.0, .flowtype = "text"}, {cdata("x")});
  auto frame = std::make_shared<data::Textframe>(
      data::TextframeAttributes{.x = 0.0, .y = 0.0, .width = 100.0, .height = 1.0}, TokenChildren{cdata("x")});
  const Case cases[] = {
      {"Textflow from version 9", flow, "10_0_0", true},
      {"Textflow below version 9", flow, "8_0_2", false},
      {"Textframe at any version", frame, "8_0_2", true},
  };
  for (const Case& c : cases) {
    bool refused = false;
    try {
      play({c.token}, "", {{"PDF_fit_textflow", {"_boxempty"}}}, c.tag);
    } catch (const std::exception& e) {
      refused = true;
      // Both token kinds report the same message.
      EXPECT_STREQ(e.what(), "Textframe without dimensions (or frame too small?)") << c.what;
    }
    // Comparing the flag as well catches a refusal that was expected but never came.
    EXPECT_EQ(refused, c.refused) << c.what;
  }
}

}  // namespace
}  // namespace kj
