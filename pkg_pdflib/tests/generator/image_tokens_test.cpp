// Image and Svg tokens: their call sequences over the recording function table, and whole
// documents with images, drawings, borders and expressions played through the real engine.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "image_writers.hpp"
#include "kj/core/log.hpp"
#include "kj/core/paths.hpp"
#include "kj/pdflib/generator/generator_runner.hpp"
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

TokenPtr image(data::ImageAttributes attributes, TokenChildren children = {}) {
  return std::make_shared<data::Image>(std::move(attributes), std::move(children));
}
TokenPtr svg(data::SvgAttributes attributes, TokenChildren children = {}) {
  return std::make_shared<data::Svg>(std::move(attributes), std::move(children));
}
// A border needs a colour to draw with; black unless the case gives one.
TokenPtr border(data::BorderAttributes attributes) {
  if (attributes.borderColor.empty()) attributes.borderColor = "#000000";
  return std::make_shared<data::Border>(std::move(attributes));
}
TokenPtr page(bool topdown, TokenChildren children, double width = 400, double height = 300) {
  return std::make_shared<data::Page>(
      data::PageAttributes{.width = width, .height = height, .options = topdown ? "topdown=true" : "topdown=false"},
      std::move(children));
}

class ImageTokens : public ::testing::Test {
 protected:
  // Plays one document of `pages` over the recording table and returns the native calls.
  Calls play(TokenChildren pages) { return testing::playRecorded(tree(std::move(pages)), {.listener = &messages}); }
  std::shared_ptr<data::Pdflib> tree(TokenChildren pages) {
    return testing::documentTree((dir / "out.pdf").string(), std::move(pages));
  }
  std::string file(const std::string& name) {
    std::ofstream(dir / name) << "image";
    return (dir / name).string();
  }
  // The calls from the first save to the last restore, without the search path lookups of the
  // file checks: the steps of the placing tokens.
  static Calls steps(const Calls& calls) {
    auto first = std::find(calls.begin(), calls.end(), "PDF_save()");
    auto last = std::find(calls.rbegin(), calls.rend(), "PDF_restore()").base();
    Calls kept;
    for (auto it = first; it < last; ++it)
      if (!it->starts_with("PDF_locate_resource")) kept.push_back(*it);
    return kept;
  }

  testing::ScopedLogLevel quiet{LogLevel::SEVERE};  // the wrapper logs every call
  testing::GeneratorHome dir;
  testing::MessageLog messages;
};

TEST_F(ImageTokens, ImageMovesTurnsScalesAndFitsIntoItsBox) {
  const std::string a = file("a.png");
  auto calls = play({page(false, {image({.filename = a, .x = 10.0, .y = 20.0, .width = 100.0, .height = 50.0})})});
  EXPECT_EQ(steps(calls), (Calls{"PDF_save()", "PDF_load_image(auto, " + a + ", 0, )", "PDF_translate(10.0, 20.0)",
                                 "PDF_rotate(0.0)", "PDF_scale(1.0, 1.0)",
                                 "PDF_fit_image(0, 0.0, 0.0, fitmethod=auto boxsize={100.0 50.0})", "PDF_restore()"}));
}

TEST_F(ImageTokens, NamedImagesAreLoadedOnceAndMatchedBlankNamesEveryTime) {
  const std::string a = file("a.png"), b = file("b.png");
  auto calls = play(
      {page(true, {image({.name = "logo", .filename = a, .width = 100.0, .height = 50.0}),
                   image({.name = "logo", .filename = b, .alpha = 0.5, .options = "fitmethod=meet   position=center"}),
                   image({.name = "  ", .filename = b}), image({.name = "  ", .filename = b})})});
  EXPECT_EQ(only(calls, "PDF_load_image"),
            (Calls{"PDF_load_image(auto, " + a + ", 0, )", "PDF_load_image(auto, " + b + ", 0, )",
                   "PDF_load_image(auto, " + b + ", 0, )"}));
  EXPECT_EQ(
      only(calls, "PDF_fit_image"),
      (Calls{"PDF_fit_image(0, 0.0, 0.0, fitmethod=auto matchbox={name={logo}} boxsize={100.0 50.0})",
             "PDF_fit_image(0, 0.0, 0.0, fitmethod=meet position=center matchbox={name={logo}} boxsize={0.0 0.0})",
             "PDF_fit_image(0, 0.0, 0.0, fitmethod=auto matchbox={name={  }} boxsize={0.0 0.0})",
             "PDF_fit_image(0, 0.0, 0.0, fitmethod=auto matchbox={name={  }} boxsize={0.0 0.0})"}));
  // Opacity only where alpha is not 1, before the move.
  EXPECT_EQ(only(calls, "PDF_create_gstate"), Calls{"PDF_create_gstate(opacityfill=0.5)"});
  auto gstate = std::find(calls.begin(), calls.end(), "PDF_create_gstate(opacityfill=0.5)");
  EXPECT_EQ(*std::find_if(gstate, calls.end(), [](auto& c) { return c.starts_with("PDF_translate"); }),
            "PDF_translate(0.0, 0.0)");
}

TEST_F(ImageTokens, ABorderNarrowsTheBoxAndMovesTheOriginBack) {
  const std::string a = file("a.png");
  struct Case {
    bool topdown;
    data::BorderAttributes border;
    Calls moves;
    std::string fit;
  } cases[] = {
      // On a top-down page the border itself then moves down by the height to draw its frame.
      {true,
       {.borderThickness = 2.0},
       {"PDF_translate(12.0, 18.0)", "PDF_translate(-2.0, 2.0)", "PDF_translate(0.0, -50.0)"},
       "boxsize={96.0 46.0}"},
      {false,
       {.borderThickness = 2.0},
       {"PDF_translate(12.0, 22.0)", "PDF_translate(-2.0, -2.0)"},
       "boxsize={96.0 46.0}"},
      {false,
       {.borderThickness = 2.0, .borderThicknessTop = 1.5, .borderThicknessLeft = 5.0},
       {"PDF_translate(15.0, 22.0)", "PDF_translate(-5.0, -2.0)"},
       "boxsize={93.0 46.5}"},
      // Sides without a value and without borderThickness count 0.
      {true,
       {.borderThicknessRight = "10 * point"},
       {"PDF_translate(10.0, 20.0)", "PDF_translate(-0.0, 0.0)", "PDF_translate(0.0, -50.0)"},
       "boxsize={96.472222 50.0}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fit);
    auto calls = play(
        {page(c.topdown,
              {image({.filename = a, .x = 10.0, .y = 20.0, .width = 100.0, .height = 50.0, .options = "fitmethod=meet"},
                     {border(c.border)})})});
    EXPECT_EQ(only(calls, "PDF_translate"), c.moves);
    EXPECT_EQ(only(calls, "PDF_fit_image"), Calls{"PDF_fit_image(0, 0.0, 0.0, fitmethod=meet " + c.fit + ")"});
    // The move back comes after the fit, inside the turned and scaled system.
    auto fit = std::find_if(calls.begin(), calls.end(), [](auto& x) { return x.starts_with("PDF_fit_image"); });
    EXPECT_EQ(*std::find_if(fit, calls.end(), [](auto& x) { return x.starts_with("PDF_translate"); }), c.moves[1]);
  }
}

TEST_F(ImageTokens, SvgFitsWithItsOwnOptionsAndNoScaling) {
  const std::string drawing = file("d.svg");
  auto calls = play({page(
      true,
      {svg({.name = " ", .filename = drawing, .x = 5.0, .y = 6.0, .width = 70.0, .height = 40.0}),
       svg({.name = " ", .filename = file("other.svg"), .rotate = 90.0, .alpha = 0.25, .options = " fitmethod=meet "},
           {border({.borderThickness = 5.0})})})});
  EXPECT_EQ(only(calls, "PDF_load_graphics"), Calls{"PDF_load_graphics(auto, " + drawing + ", 0, )"});
  EXPECT_EQ(only(calls, "PDF_fit_graphics"),
            (Calls{"PDF_fit_graphics(0, 0.0, 0.0,  boxsize={70.0 40.0})",
                   "PDF_fit_graphics(0, 0.0, 0.0, fitmethod=meet boxsize={-10.0 -10.0})"}));
  EXPECT_EQ(only(calls, "PDF_scale"), Calls{});
  EXPECT_EQ(only(calls, "PDF_rotate"), (Calls{"PDF_rotate(0.0)", "PDF_rotate(90.0)"}));
  EXPECT_EQ(only(calls, "PDF_create_gstate"), Calls{"PDF_create_gstate(opacityfill=0.25)"});
  EXPECT_EQ(only(calls, "PDF_translate"),
            (Calls{"PDF_translate(5.0, 6.0)", "PDF_translate(5.0, -5.0)", "PDF_translate(-5.0, 5.0)",
                   "PDF_translate(0.0, -0.0)"}));  // the border's own move down by the drawing's height, 0 here
}

TEST_F(ImageTokens, AMissingFileIsReportedAndOnlyTheGraphicsStateIsBalanced) {
  const std::string gone = (dir / "gone.png").string(), away = (dir / "away.svg").string();
  auto calls = play({page(true, {image({.name = "x", .filename = gone, .rotate = 45.0}), svg({.filename = away})})});
  EXPECT_EQ(steps(calls), (Calls{"PDF_save()", "PDF_restore()", "PDF_save()", "PDF_restore()"}));
  EXPECT_EQ(messages.texts, (std::vector<std::string>{"File does not exist: " + gone, "File does not exist: " + away}));
}

// ---- through the real engine -------------------------------------------------------------------

class ImageDocuments : public ImageTokens {
 protected:
  void SetUp() override {
    ImageTokens::SetUp();
    wrapper = testing::realEngineWrapper(dir.path());
  }
  void TearDown() override {
    wrapper.reset();
    ImageTokens::TearDown();
  }
  std::unique_ptr<PdflibWrapper> wrapper;
};

TEST_F(ImageDocuments, ImagesDrawingsBordersAndExpressionsLandWhereTheTreeSays) {
  const std::string png = (dir / "a.png").string(), jpeg = (dir / "b.jpg").string(), gif = (dir / "c.gif").string(),
                    tiff = (dir / "d.tif").string(), drawing = (dir / "e.svg").string();
  kjtest::writePng(png, {PNG_COLOR_TYPE_RGB_ALPHA, 8, false, true});
  kjtest::writeJpeg(jpeg, {JCS_RGB, true, 6});
  kjtest::writeGif(gif, true, false);
  kjtest::writeTiff(tiff, {PHOTOMETRIC_SEPARATED, 8, COMPRESSION_LZW});
  std::ofstream(drawing)
      << R"(<svg xmlns="http://www.w3.org/2000/svg" width="50" height="50"><rect width="50" height="50" fill="#00ff00"/></svg>)";

  const std::string out = (dir / "gallery.pdf").string();
  auto tree = std::make_shared<data::Pdflib>(
      data::PdflibAttributes{},
      TokenChildren{std::make_shared<data::Document>(
          data::DocumentAttributes{.filename = out},
          TokenChildren{
              // Bottom-up: the picture stretched into 160 x 120 at (20, 20); the second one to its
              // right, sized and moved by the first one's matchbox and pixel size.
              page(false, {image({.name = "logo",
                                  .filename = png,
                                  .x = 20.0,
                                  .y = 20.0,
                                  .width = 160.0,
                                  .height = 120.0,
                                  .options = "fitmethod=entire"}),
                           image({.name = "second",
                                  .filename = jpeg,
                                  .x = "matchbox_logo_x3 + 20",
                                  .y = 20.0,
                                  .width = "image_logo_imagewidth * 4",
                                  .height = "matchbox_logo_height",
                                  .options = "fitmethod=entire"})}),
              // Top-down: a 10 point border around a box whose reference point is (20, 200).
              page(true, {image({.filename = gif,
                                 .x = 20.0,
                                 .y = 200.0,
                                 .width = 180.0,
                                 .height = 140.0,
                                 .options = "fitmethod=entire"},
                                {border({.borderThickness = 10.0})})}),
              // Bottom-up with a border, turned, halved, half transparent; a drawing as it comes.
              page(false, {image({.filename = tiff,
                                  .x = 200.0,
                                  .y = 20.0,
                                  .width = 160.0,
                                  .height = 120.0,
                                  .rotate = 90.0,
                                  .alpha = 0.5,
                                  .scale = 0.5,
                                  .options = "fitmethod=entire"}),
                           image({.filename = png,
                                  .x = 240.0,
                                  .y = 180.0,
                                  .width = 140.0,
                                  .height = 100.0,
                                  .options = "fitmethod=entire"},
                                 {border({.borderThickness = 10.0})}),
                           svg({.filename = drawing, .x = 20.0, .y = 150.0, .width = 100.0, .height = 100.0}),
                           image({.filename = (dir / "missing.png").string()})}),
          })});
  GeneratorRunner().run(*wrapper, tree, {.controllerListener = &messages});
  EXPECT_EQ(messages.texts, std::vector<std::string>{"File does not exist: " + (dir / "missing.png").string()});
  auto check = kjtest::run("qpdf --check " + kjtest::quote(out));
  EXPECT_EQ(check.status, 0) << check.output;

  kjtest::Image first = kjtest::render(out, 1);
  EXPECT_EQ(
      std::string() + first.letter(60, 110) + first.letter(140, 110) + first.letter(60, 50) + first.letter(140, 50),
      "rgbw");
  // x = 180 + 20, width = 40 pixels * 4, height = the first one's 120: (200, 20) to (360, 140).
  EXPECT_EQ(
      std::string() + first.letter(240, 110) + first.letter(320, 110) + first.letter(240, 50) + first.letter(320, 50),
      "rgby");
  EXPECT_EQ(first.letter(365, 80), 'w');

  // Top-down: the box (30, 70) to (190, 190) from the top; the origin is back at (20, 200).
  kjtest::Image second = kjtest::render(out, 2);
  auto fromTop = [&](double x, double y) { return second.letter(x, 300 - y); };
  EXPECT_EQ(std::string() + fromTop(70, 100) + fromTop(150, 100) + fromTop(70, 160) + fromTop(150, 160), "rgby");
  EXPECT_EQ(fromTop(110, 55), 'w');
  EXPECT_EQ(fromTop(110, 205), 'w');

  kjtest::Image third = kjtest::render(out, 3);
  // Turned by 90 degrees and halved about (200, 20): x from 140 to 200, y from 20 to 100; the
  // picture's top-left quarter is now at the lower left, in half-transparent red.
  const unsigned char* pink = third.pixel(155, 40);
  ASSERT_NE(pink, nullptr);
  EXPECT_GT(pink[0], 220);
  EXPECT_NEAR(pink[1], 128, 30);
  EXPECT_NEAR(pink[2], 128, 30);
  EXPECT_EQ(third.letter(205, 60), 'w');
  // Bordered, bottom-up: the picture in (250, 190) to (370, 270).
  EXPECT_EQ(
      std::string() + third.letter(280, 250) + third.letter(340, 250) + third.letter(280, 210) + third.letter(340, 210),
      "rgbw");
  EXPECT_EQ(third.letter(235, 230), 'w');
  // The drawing keeps its 50 x 50 points from (20, 150).
  EXPECT_EQ(third.letter(45, 175), 'g');
  EXPECT_EQ(third.letter(75, 175), 'w');
}

}  // namespace
}  // namespace kj
