// Templates and blocks: a document that defines blocks and one that fills them, played through
// the real engine and rendered with poppler; the block properties read back with PdiBlock; the
// call sequences and refusals of the block tokens over the recording function table.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "image_writers.hpp"
#include "kj/core/numbers.hpp"
#include "kj/core/log.hpp"
#include "kj/core/paths.hpp"
#include "kj/pdflib/generator/generator_runner.hpp"
#include "kj/pdflib/pdi/pdi.hpp"
#include "kj/testing/captured_log.hpp"
#include "kj/testing/scoped.hpp"
#include "token_play.hpp"
#include "test_support.hpp"
#include "real_engine.hpp"

namespace kj {
namespace {

namespace fs = std::filesystem;
using kj::testing::Calls;
using kj::testing::only;
using kj::testing::recorder;
using ::testing::HasSubstr;

template <class Token, class Attributes>
TokenPtr make(Attributes attributes, TokenChildren children = {}) {
  return std::make_shared<Token>(std::move(attributes), std::move(children));
}
TokenPtr cdata(const std::string& text) { return std::make_shared<data::Cdata>(data::CdataAttributes{.text = text}); }
// Every page is 300 x 300 points. A non-empty templateName places that loaded template as the page
// background.
TokenPtr page(const std::string& options, TokenChildren children, const std::string& templateName = "") {
  return make<data::Page>(
      data::PageAttributes{.width = 300.0, .height = 300.0, .template_ = templateName, .options = options},
      std::move(children));
}
std::shared_ptr<data::Pdflib> document(const std::string& file, TokenChildren children) {
  return testing::documentTree(file, std::move(children));
}

// The four kinds of block on a 300 x 300 page: a PDF block lower left, an info block lower right,
// an image block upper right, a text block across the top.
TokenChildren blockDefinitions() {
  return {
      make<data::Pdfblock>(
          data::PdfblockAttributes{.name = "card_1", .llx = 20.0, .lly = 20.0, .urx = 140.0, .ury = 100.0}),
      make<data::Infoblock>(
          data::InfoblockAttributes{.name = "info", .llx = 160.0, .lly = 20.0, .urx = 280.0, .ury = 100.0}),
      make<data::Imageblock>(
          data::ImageblockAttributes{.name = "photo", .llx = 160.0, .lly = 120.0, .urx = 280.0, .ury = 240.0}),
      make<data::Textblock>(
          data::TextblockAttributes{.name = "title", .llx = 20.0, .lly = 250.0, .urx = 280.0, .ury = 290.0}),
  };
}

// A home of its own (the documents resolve their folders there) and a quiet log.
class BlockFixture : public ::testing::Test {
 protected:
  // Kept at SEVERE for the whole test and restored when the fixture ends.
  testing::ScopedLogLevel quiet{LogLevel::SEVERE};  // the wrapper logs every call
  testing::GeneratorHome dir;
  // Collects the notices that the runs report through controllerListener, in order.
  testing::MessageLog messages;
};

class BlockDocuments : public BlockFixture {
 protected:
  void SetUp() override { newWrapper(); }
  // A failed play leaves the library inside its page: the next play needs a wrapper of its own.
  void newWrapper() {
    // The old wrapper is released before the new one is made, so two engine instances never
    // overlap.
    wrapper.reset();
    wrapper = testing::realEngineWrapper(dir.path());
  }
  std::string path(const std::string& name) const { return (dir.path() / name).string(); }
  // Text that pdftotext finds in the rectangle llx, lly, urx, ury of a 300 point high page.
  std::string textIn(const std::string& pdf, double llx, double lly, double urx, double ury) {
    // pdftotext measures y from the top of the page, so y is 300 - ury. For the box 20, 80, 80,
    // 100 the call is -x 20 -y 200 -W 60 -H 20. Coordinates are truncated to whole points.
    auto result =
        kjtest::run("pdftotext -x " + std::to_string(static_cast<int>(llx)) + " -y " +
                    std::to_string(static_cast<int>(300 - ury)) + " -W " + std::to_string(static_cast<int>(urx - llx)) +
                    " -H " + std::to_string(static_cast<int>(ury - lly)) + " " + kjtest::quote(pdf) + " -");
    return result.output;
  }
  void TearDown() override { wrapper.reset(); }

  std::unique_ptr<PdflibWrapper> wrapper;
};

TEST_F(BlockDocuments, ATemplateDefinedWithBlocksIsFilledByASecondDocument) {
  const std::string templateFile = path("template.pdf"), filled = path("filled.pdf");
  const std::string card = path("card.pdf"), picture = path("picture.png");
  kjtest::writeCard(card, 100, 50);  // red, blue lower left corner
  kjtest::writePng(picture, {});     // 40 x 30: red, green / blue, yellow quarters

  // The template shows its layout: boxes, names and the guide lines of its PDF block.
  GeneratorRunner().run(
      *wrapper,
      document(templateFile,
               {make<data::Fonts>(data::FontsAttributes{}, {make<data::Loadfont>(data::LoadfontAttributes{
                                                               .name = "Arial", .filename = "Arial.ttf"})}),
                page("topdown=false",
                     {make<data::Blocks>(
                         data::BlocksAttributes{.showlayout = true, .showpageboxes = true, .fontname = "Arial"},
                         blockDefinitions())})}),
      {.controllerListener = &messages});
  // qpdf exits with 0 only for a structurally sound file.
  ASSERT_EQ(kjtest::run("qpdf --check " + kjtest::quote(templateFile)).status, 0);
  // Each name at (llx + 3, ury - 3 - fontsize), inside its box.
  EXPECT_THAT(textIn(templateFile, 20, 80, 80, 100), HasSubstr("card_1"));
  EXPECT_THAT(textIn(templateFile, 160, 225, 220, 240), HasSubstr("photo"));
  EXPECT_THAT(textIn(templateFile, 20, 270, 80, 290), HasSubstr("title"));

  GeneratorRunner().run(
      *wrapper,
      document(filled,
               {make<data::Templates>(
                    data::TemplatesAttributes{},
                    {make<data::Loadtemplate>(data::LoadtemplateAttributes{.name = "tpl", .filename = templateFile})}),
                page("topdown=false",
                     {make<data::Templateblock>(data::TemplateblockAttributes{.name = "card_1", .filename = card}),
                      make<data::Templateimage>(data::TemplateimageAttributes{
                          .name = "photo", .filename = picture, .fitoptions = "fitmethod=meet"}),
                      make<data::Templatetext>(
                          data::TemplatetextAttributes{.name = "title",
                                                       .textoptions = "fontname=Arial encoding=unicode fontsize=20"},
                          {cdata("Weekly offer")}),
                      make<data::Templatetext>(
                          data::TemplatetextAttributes{.templateName = "tpl",
                                                       .name = "info",
                                                       .textoptions = "fontname=Arial encoding=unicode fontsize=10"},
                          {cdata("Printed in week 50")})},
                     "tpl")}),
      {.controllerListener = &messages});
  // An empty notice list means that every block was found, was of the right type, and every file
  // existed.
  EXPECT_THAT(messages.texts, ::testing::IsEmpty());
  auto check = kjtest::run("qpdf --check " + kjtest::quote(filled));
  ASSERT_EQ(check.status, 0) << check.output;

  kjtest::Image shot = kjtest::render(filled);
  ASSERT_EQ(shot.width, 300);
  // The card as it is (nofit) at the block's lower left corner: 20..120 by 20..70.
  EXPECT_EQ(shot.letter(80, 60), 'r');
  EXPECT_EQ(shot.letter(23, 23), 'b');
  // (80, 80) is above the card's top edge at 70, and (130, 40) is right of its edge at 120, so
  // both show the white page.
  EXPECT_EQ(shot.letter(80, 80), 'w');
  EXPECT_EQ(shot.letter(130, 40), 'w');
  // The picture met into 120 x 120: 120 x 90 from (160, 120) to (280, 210).
  EXPECT_EQ(
      std::string() + shot.letter(190, 190) + shot.letter(250, 190) + shot.letter(190, 140) + shot.letter(250, 140),
      "rgby");
  // (220, 225) lies above the picture's top at 210, inside the block but unpainted.
  EXPECT_EQ(shot.letter(220, 225), 'w');
  // The texts in their blocks (over the template's layout labels) and nowhere else.
  EXPECT_THAT(textIn(filled, 20, 250, 280, 290), ::testing::AllOf(HasSubstr("Weekly"), HasSubstr("offer")));
  EXPECT_THAT(textIn(filled, 160, 20, 280, 100), ::testing::AllOf(HasSubstr("Printed"), HasSubstr("week 50")));
  // The band between the lower blocks and the title holds no title text, so the text stayed inside
  // its block.
  EXPECT_THAT(textIn(filled, 0, 100, 300, 250), ::testing::Not(HasSubstr("Weekly")));
}

TEST_F(BlockDocuments, FillingProblemsAreNotifiedOrEndThePlay) {
  const std::string templateFile = path("template.pdf"), card = path("card.pdf"), picture = path("picture.png");
  kjtest::writeCard(card, 100, 50);
  kjtest::writePng(picture, {});
  GeneratorRunner().run(
      *wrapper,
      document(templateFile,
               {page("topdown=false", {make<data::Blocks>(data::BlocksAttributes{}, blockDefinitions())})}),
      {.controllerListener = &messages});
  auto filling = [&](const std::string& file, TokenChildren fills) {
    return document(
        file, {make<data::Templates>(
                   data::TemplatesAttributes{},
                   {make<data::Loadtemplate>(data::LoadtemplateAttributes{.name = "tpl", .filename = templateFile})}),
               page("topdown=false", std::move(fills), "tpl")});
  };
  // Missing files, unknown blocks and blocks of another type are reported; the page is finished.
  const std::string missing = path("missing.pdf");
  GeneratorRunner().run(
      *wrapper,
      filling(path("notified.pdf"),
              {make<data::Templateblock>(data::TemplateblockAttributes{.name = "nothing", .filename = card}),
               make<data::Templateblock>(data::TemplateblockAttributes{.name = "photo", .filename = card}),
               make<data::Templateblock>(data::TemplateblockAttributes{.name = "card_1", .filename = missing})}),
      {.controllerListener = &messages});
  // The three fills give four notices, because a block of the wrong type produces two: the type
  // mismatch and the failed placement.
  ASSERT_EQ(messages.texts.size(), 4u);
  EXPECT_EQ(messages.texts[0], "Block does not exist: nothing");
  EXPECT_THAT(messages.texts[1], HasSubstr("Block 'photo' on page 1 of"));
  EXPECT_THAT(messages.texts[1], HasSubstr("is of type Image, not PDF"));
  EXPECT_EQ(messages.texts[2], "Could not place " + card + " (block type wrong?)");
  EXPECT_EQ(messages.texts[3], "File does not exist: " + missing);
  // After notices alone the page is finished and the file is written.
  EXPECT_TRUE(fs::exists(path("notified.pdf")));

  // A missing block of Templatetext and Templateimage ends the play.
  struct Case {
    const char* name;
    TokenPtr fill;
    const char* message;
  } cases[] = {
      {"text", make<data::Templatetext>(data::TemplatetextAttributes{.name = "nope"}, {cdata("x")}),
       "Block nope from tpl not found. Available blocks: (card_1, info, photo, title)"},
      {"text of an unknown template",
       make<data::Templatetext>(data::TemplatetextAttributes{.templateName = "other", .name = "x"}),
       "Block for other not found."},
      {"image", make<data::Templateimage>(data::TemplateimageAttributes{.name = "nope", .filename = picture}),
       "templateimage::block 'nope' does not exist"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = path(std::string(c.name) + ".pdf");
    // Each case needs its own wrapper, since the failed play before it leaves the library inside a
    // page.
    newWrapper();
    try {
      GeneratorRunner().run(*wrapper, filling(out, {c.fill}));
      ADD_FAILURE() << "the play went on";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
    // A play that throws leaves no output file behind.
    EXPECT_FALSE(fs::exists(out));
  }
}

TEST_F(BlockDocuments, BlockPropsOfEveryBlockReadBackAsWritten) {
  const std::string templateFile = path("template.pdf");
  GeneratorRunner().run(
      *wrapper,
      document(templateFile,
               {page("topdown=false", {make<data::Blocks>(data::BlocksAttributes{}, blockDefinitions())})}),
      {.controllerListener = &messages});
  // Outside any document: the scope opens one of its own for the reading.
  PdiScope scope(*wrapper);
  // The scope opened a document of its own, which shows as a handle of 0 or more; after doClose it
  // shows -1.
  ASSERT_TRUE(scope.doOpen());
  EXPECT_GE(scope.documentHandle(), 0);
  auto doc = scope.getDocument();
  ASSERT_TRUE(doc->doOpen(templateFile));
  ASSERT_EQ(doc->getPageCount(), 1);
  auto pdfPage = std::make_shared<PdiPage>(doc, 0);
  EXPECT_EQ(pdfPage->getHeight(), 300);

  struct Expected {
    const char* name;
    const char* subtype;
    const char* fitmethod;
    const char* fitposition;
    double llx, lly, urx, ury;
    std::int64_t order;
  };
  const Expected expected[] = {
      {"card_1", "PDF", "nofit", "left_bottom", 20, 20, 140, 100, 2},
      {"info", "Text", "auto_", "left_top", 160, 20, 280, 100, 0},
      {"photo", "Image", "auto_", "left_bottom", 160, 120, 280, 240, 0},
      {"title", "Text", "auto_", "left_top", 20, 250, 280, 290, 0},
  };
  for (int i = 0; i < 4; ++i) {
    const Expected& e = expected[i];
    SCOPED_TRACE(e.name);
    PdiBlock block(i, pdfPage);
    const BlockProps& props = block.getBlockProps();
    auto text = [&](const char* key) { return blockValueText(*props.find(key)); };
    EXPECT_EQ(text("name"), e.name);
    EXPECT_EQ(text("field"), e.name);
    EXPECT_EQ(text("subtype"), e.subtype);
    EXPECT_EQ(text("type"), "Block");
    EXPECT_EQ(text("fitmethod"), std::string(e.fitmethod) == "auto_" ? "auto" : e.fitmethod);
    EXPECT_EQ(text("fitposition"), e.fitposition);
    EXPECT_EQ(text("fitorientation"), "north");
    EXPECT_EQ(text("fillcolorspace"), "gray");
    EXPECT_EQ(text("tabalignmentcharacter"), ".");
    EXPECT_EQ(text("textrendering"), "fill");
    EXPECT_EQ(*props.find("order"), TokenValue(e.order));
    // llx and ury are kept in PDF coordinates, while x and y count from the top: y = 300 - ury, so
    // card_1 has y 200, width 120 and height 80.
    EXPECT_EQ(*props.find("llx"), TokenValue(e.llx));
    EXPECT_EQ(*props.find("ury"), TokenValue(e.ury));
    EXPECT_EQ(*props.find("x"), TokenValue(e.llx));
    EXPECT_EQ(*props.find("y"), TokenValue(300 - e.ury));
    EXPECT_EQ(*props.find("width"), TokenValue(e.urx - e.llx));
    EXPECT_EQ(*props.find("height"), TokenValue(e.ury - e.lly));
    EXPECT_EQ(text("blockcoordinates"), "[" + numberText(e.llx) + ", " + numberText(e.lly) + ", " + numberText(e.urx) +
                                            ", " + numberText(e.ury) + "]");
    EXPECT_EQ(text("position"), (BoxPosition{e.llx, 300 - e.ury}.toString()));
    EXPECT_EQ(text("placement"),
              BoxPlacement::fromObjects({e.llx, 300 - e.ury}, {e.urx - e.llx, e.ury - e.lly}).toString());
    const BlockDim& dim = block.getBlockDim();
    EXPECT_EQ(*dim.find("Name"), TokenValue(std::string(e.name)));
    EXPECT_EQ(*dim.find("Width"), TokenValue(e.urx - e.llx));
    // The text form braces the keys whose values may hold blanks.
    EXPECT_THAT(props.toString(), HasSubstr(std::string("fitmethod=") + text("fitmethod") + " "));
    EXPECT_THAT(props.toString(), HasSubstr("textflow={false} "));
    EXPECT_EQ(props.toString().front(), '<');
    EXPECT_EQ(props.toString().back(), '>');
  }
  PdiBlock card(0, pdfPage);
  // Block 0 is card_1, the PDF block, which carries these extra options.
  EXPECT_EQ(blockValueText(*card.getBlockProps().find("extraoptions")), "fitrotation=0.0 bleed=3.0");
  doc->doClose();
  scope.doClose();
  EXPECT_EQ(scope.documentHandle(), -1);
}

TEST_F(BlockDocuments, BlocksWrittenByAnotherToolReadWithTheirGeometryPositionsAndColours) {
  // Blocks stored as another tool stores them, on an A4 page.
  const std::string file = path("foreign.pdf");
  // The A4 card carries a block dictionary in the page's PieceInfo, with a reversed Rect, a
  // numeric tab character, and positions and colours in array form.
  kjtest::writeCard(
      file, 595, 842,
      "/PieceInfo << /PDFlib << /LastModified (D:20200101000000Z) /Private << /Version 10 /PluginVersion (5.0) "
      "/Blocks << "
      "/plain << /Type /Block /Name /plain /Subtype /Text /Rect [100 700 300 650] /tabalignchar 44 >> "
      "/centred << /Type /Block /Name /centred /Subtype /Image /Rect [0 0 10 10] /position [50] "
      "/fillcolor [[/Separation /HKS#2013] 0.5] >> "
      "/named << /Type /Block /Name /named /Subtype /PDF /Rect [0 0 10 10] /position [100 0] "
      "/fillcolor [/DeviceCMYK [0 0 0 1]] /fitmethod /meet >> "
      "/rgb << /Type /Block /Name /rgb /Subtype /Text /Rect [0 0 10 10] /fillcolor [/DeviceRGB [1 0 0]] >> "
      ">> >> >> >>");
  PdiScope scope(*wrapper);
  ASSERT_TRUE(scope.doOpen());
  auto doc = scope.getDocument();
  ASSERT_TRUE(doc->doOpen(file));
  auto pdfPage = std::make_shared<PdiPage>(doc, 0);

  // Blocks are numbered in the order of their names (the reader keeps dictionary keys sorted).
  PdiBlock plain(2, pdfPage);
  // The Rect's y values come reversed (700, 650) and are ordered, so y = 842 - 700 = 142 and the
  // height is 50.
  EXPECT_EQ(plain.getPosition(), (BoxPosition{100, 142}));
  EXPECT_EQ(plain.getSize(), (BoxSize{200, 50}));
  EXPECT_EQ(plain.getHorizontalFitPositionValue(), 0);
  EXPECT_EQ(plain.getVerticalFitPositionValue(), 0);
  // With no /position, the fit position is 0, 0, which is left_bottom; with no /fillcolor the
  // colour space is gray, and with no /fitmethod the method is nofit.
  EXPECT_EQ(plain.getFitPosition(), FitPosition::left_bottom);
  EXPECT_EQ(plain.getFillColorSpace(), ColorSpace::gray);
  // The character code 44 in /tabalignchar reads back as the character ",".
  EXPECT_EQ(plain.getTabAlignmentCharacter(), ",");
  EXPECT_EQ(blockValueText(*plain.getBlockProps().find("fitmethod")), "nofit");

  PdiBlock centred(0, pdfPage);
  // A single /position value serves both axes, so 50 alone means centre and middle.
  EXPECT_EQ(centred.getHorizontalFitPositionValue(), 50);
  EXPECT_EQ(centred.getVerticalFitPositionValue(), 50);
  EXPECT_EQ(centred.getFitPosition(), FitPosition::center_middle);
  EXPECT_EQ(centred.getFillColorSpace(), ColorSpace::Separation);
  // #20 is the PDF name escape for a blank, so the Separation name reads back with a space.
  EXPECT_EQ(blockValueText(*centred.getBlockProps().find("fillcolorname")), "HKS 13");
  EXPECT_EQ(*centred.getBlockProps().find("fillcolorvalue"), TokenValue(0.5));

  PdiBlock named(1, pdfPage);
  // A /position of [100 0] means right and bottom.
  EXPECT_EQ(named.getFitPosition(), FitPosition::right_bottom);
  EXPECT_EQ(named.getFillColorSpace(), ColorSpace::DeviceCMYK);
  EXPECT_EQ(blockValueText(*named.getBlockProps().find("fitmethod")), "meet");
  PdiBlock rgb(3, pdfPage);
  EXPECT_EQ(blockValueText(*rgb.getBlockProps().find("fillcolorspace")), "DeviceRGB");
  doc->doClose();
  scope.doClose();

  // Inside an open page the scope borrows it: nothing is opened, and closing leaves the page.
  const int output = wrapper->begin_document(path("open.pdf"), "");
  ASSERT_NE(output, -1);
  wrapper->begin_page_ext("", 100, 100);
  PdiScope inner(*wrapper);
  EXPECT_TRUE(inner.doOpen());
  // -2 marks a borrowed page, so doClose here leaves the output page open for end_page_ext.
  EXPECT_EQ(inner.documentHandle(), -2);
  inner.doClose();
  wrapper->end_page_ext("");
  wrapper->end_document();
  EXPECT_TRUE(fs::exists(path("open.pdf")));
}

// ---- over the recording table --------------------------------------------------------------

class BlockTokens : public BlockFixture {
 protected:
  // Plays the document over the recording function table and returns the native calls it made, as
  // text, in call order.
  Calls play(TokenChildren pages) {
    return testing::playRecorded(document((dir / "out.pdf").string(), std::move(pages)), {.listener = &messages});
  }
};

TEST_F(BlockTokens, PdfblockNamesFollowBlocknameUnderscoreNumber) {
  Calls calls =
      play({page("topdown=false",
                 {make<data::Blocks>(data::BlocksAttributes{},
                                     {make<data::Pdfblock>(data::PdfblockAttributes{
                                         .name = "photo_3", .llx = 1.0, .lly = 2.0, .urx = 3.0, .ury = 4.0})})})});
  // The number after the last underscore, plus one, becomes the order: photo_3 gives 4.
  EXPECT_THAT(calls, ::testing::Contains(HasSubstr("type=integer key=order value=4")));
  EXPECT_THAT(calls, ::testing::Contains(HasSubstr("values={1.0 2.0 3.0 4.0}")));
  EXPECT_THAT(calls, ::testing::Contains(HasSubstr("type=dict key=photo_3 direct=false value=")));
  // Each of these names lacks the form name_number, and each is refused with invalid_argument.
  for (const char* bad : {"photo", "a_b_c", "photo_x"}) {
    SCOPED_TRACE(bad);
    try {
      play(
          {page("topdown=false", {make<data::Blocks>(data::BlocksAttributes{},
                                                     {make<data::Pdfblock>(data::PdfblockAttributes{.name = bad})})})});
      ADD_FAILURE() << "accepted";
    } catch (const std::invalid_argument& e) {
      EXPECT_THAT(e.what(), HasSubstr(std::string("Block-name ") + bad + " in 'pdfblock' tag"));
    }
  }
}

TEST_F(BlockTokens, BlocksOnATopdownPageAreRefusedBeforeAnyContainer) {
  try {
    play({page("topdown=true", {make<data::Blocks>(data::BlocksAttributes{})})});
    ADD_FAILURE() << "accepted";
  } catch (const std::logic_error& e) {
    EXPECT_EQ(std::string(e.what()), "When creating poca blocks, the page must have the 'topdown=false' option set.");
  }
  // The refusal comes before PDF_poca_new, so no block container is ever created.
  EXPECT_THAT(only(recorder().calls, "PDF_poca_new"), ::testing::IsEmpty());
}

TEST_F(BlockTokens, LayoutLabelsAndPageBoxes) {
  const std::string fontFile = (dir.path() / "F.ttf").string();
  std::ofstream(fontFile) << "font";
  Calls calls =
      play({make<data::Fonts>(data::FontsAttributes{},
                              {make<data::Loadfont>(data::LoadfontAttributes{.name = "F", .filename = fontFile})}),
            page("topdown=false",
                 {make<data::Blocks>(data::BlocksAttributes{.showlayout = true, .showpageboxes = true, .fontname = "F"},
                                     {make<data::Textblock>(data::TextblockAttributes{
                                          .name = "t", .llx = 10.0, .lly = 50.0, .urx = 90.0, .ury = 100.0}),
                                      make<data::Pdfblock>(data::PdfblockAttributes{
                                          .name = "p_1", .llx = 5.0, .lly = 6.0, .urx = 7.0, .ury = 8.0})})})});
  // The label at (llx + 3, ury - 3 - fontsize).
  EXPECT_THAT(calls, ::testing::Contains("PDF_show_xy(t, 13.0, 87.0)"));
  // Guide lines for the PDF block only: four lines across the page.
  EXPECT_THAT(only(calls, "PDF_moveto"), ::testing::Contains("PDF_moveto(5.0, 0.0)"));
  EXPECT_THAT(only(calls, "PDF_moveto"), ::testing::Not(::testing::Contains("PDF_moveto(10.0, 0.0)")));
  // One PDF block gives four guide lines, each stroked on its own.
  EXPECT_EQ(only(calls, "PDF_stroke").size(), 4u);
}

TEST_F(BlockTokens, LayoutNeedsItsFont) {
  try {
    play({page("topdown=false", {make<data::Blocks>(data::BlocksAttributes{.showlayout = true, .fontname = "Nope"})})});
    ADD_FAILURE() << "accepted";
  } catch (const std::runtime_error& e) {
    // A layout with an unknown font stops the play with runtime_error.
    EXPECT_EQ(std::string(e.what()), "Font 'Nope' not defined");
  }
}

}  // namespace
}  // namespace kj
