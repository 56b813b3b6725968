// The call sequences of the shape, stroke, fill, border, graphics state and transform tokens,
// played over the recording function table.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <deque>
#include <map>
#include <iterator>
#include <filesystem>
#include <string>
#include <vector>

#include "kj/core/log.hpp"
#include "kj/core/paths.hpp"
#include "kj/pdflib/generator/controller/script_controller.hpp"
#include "kj/pdflib/generator/generator_runner.hpp"
#include "kj/pdflib_tokens/token_tree_json.hpp"
#include "kj/testing/captured_log.hpp"
#include "kj/testing/scoped.hpp"
#include "token_play.hpp"

namespace kj {
namespace {

namespace fs = std::filesystem;
using testing::Calls;
using Json = nlohmann::ordered_json;
using testing::recorder;

// Fixture that wraps the given tokens in a Pdflib, Document and Page tree, plays the tree against
// the recording function table and keeps the recorded calls of the page's body; `results` holds
// scripted answers for a play and `dir` holds the output file.
class ShapeTokens : public ::testing::Test {
 protected:
  // Plays `children` (a JSON array of tokens) on a page with `pageOptions` and returns the calls
  // between the beginning and the end of the page.
  Calls play(const std::string& children, const std::string& pageOptions = "topdown=true",
             const std::string& tag = "10_0_0") {
    // The children text is parsed as JSON here, so malformed token text throws from this line
    // before anything plays.
    Json page = {{"type", "Page"}, {"options", pageOptions}, {"children", Json::parse(children)}};
    // The document writes "out.pdf" into the fixture's home directory, so each play within one
    // test targets the same file name.
    Json document = {{"type", "Document"}, {"filename", (dir / "out.pdf").string()}, {"children", Json::array({page})}};
    Json root = {{"type", "Pdflib"}, {"children", Json::array({document})}};
    // The tag selects which library version the recording table imitates; later tests pass "8_0_2"
    // to get the version-8 line-setting functions.
    const Calls all = testing::playRecorded(testing::jsonTree(root), {.answers = results, .tag = tag});
    // The first call that begins the page marks the start of the kept range.
    auto begin =
        std::find_if(all.begin(), all.end(), [](const std::string& c) { return c.starts_with("PDF_begin_page_ext"); });
    // The search for the page's end starts at its beginning, so it finds the end that belongs to
    // that page.
    auto end = std::find_if(begin, all.end(), [](const std::string& c) { return c.starts_with("PDF_end_page_ext"); });
    // This check does not stop the method; copying still runs up to whatever `end` points at.
    EXPECT_NE(end, all.end());
    // Resource look-ups of the search path are left out.
    Calls drawing;
    // The range starts at begin + 1 and stops before `end`, so neither the begin-page call nor the
    // end-page call appears in the result.
    std::copy_if(begin + 1, end, std::back_inserter(drawing),
                 [](const std::string& c) { return !c.starts_with("PDF_locate_resource"); });
    return drawing;
  }
  // Returns the message of whatever `play` throws, or an empty string when the play finishes
  // without throwing; it always uses the default tag.
  std::string playError(const std::string& children, const std::string& pageOptions = "topdown=true") {
    try {
      play(children, pageOptions);
    } catch (const std::exception& e) {
      return e.what();
    }
    return "";
  }

  // The fixture's output directory; `play` joins "out.pdf" onto it with operator/.
  testing::GeneratorHome dir;
  // Maps a call name to the queue of answers it gives; the textflow test sets
  // "PDF_create_textflow" to answer "7" and then "8".
  std::map<std::string, std::deque<std::string>> results;  // scripted answers of the next play
};

// Each shape outside a stroke-fill context opens with this save followed by the linecap=0 and
// linejoin=0 settings, and closes with `kRestore`.
const char* const kSave = "PDF_save()";
const char* const kCap = "PDF_set_graphics_option(linecap=0)";
const char* const kJoin = "PDF_set_graphics_option(linejoin=0)";
const char* const kRestore = "PDF_restore()";

TEST_F(ShapeTokens, EachShapeDrawsItsPathBetweenSaveAndRestore) {
  struct Case {
    const char* what;
    const char* tokens;
    const char* pageOptions;
    // Only the calls that build the path, without the opening save and line settings or the
    // closing restore.
    Calls path;  // between the save with its line settings and the restore
  };
  // Worked case: the top-down rounded rectangle puts its first arc centre at (100-10, 150-10) =
  // (90, 140); radius "5*2" evaluates to 10, and the bottom-up case sweeps the same four corners
  // in the opposite order. "0,0,100" pads the missing y with 0, giving the point (100, 0).
  const Case cases[] = {
      {"rectangle",
       R"([{"type":"Rectangle","llx":100,"lly":100,"urx":50,"ury":150}])",
       "topdown=true",
       {"PDF_moveto(100.0, 100.0)", "PDF_lineto(100.0, 150.0)", "PDF_lineto(50.0, 150.0)", "PDF_lineto(50.0, 100.0)",
        "PDF_closepath()"}},
      {"rounded rectangle, top-down",
       R"([{"type":"Rectangle","llx":100,"lly":100,"urx":50,"ury":150,"radius":10}])",
       "topdown=true",
       {"PDF_arc(90.0, 140.0, 10.0, 270.0, 360.0)", "PDF_arc(90.0, 110.0, 10.0, 0.0, 90.0)",
        "PDF_arc(60.0, 110.0, 10.0, 90.0, 180.0)", "PDF_arc(60.0, 140.0, 10.0, 180.0, 270.0)", "PDF_closepath()"}},
      {"rounded rectangle, bottom-up",
       R"([{"type":"Rectangle","llx":100,"lly":100,"urx":50,"ury":150,"radius":"5*2"}])",
       "",
       {"PDF_arc(90.0, 140.0, 10.0, 0.0, 90.0)", "PDF_arc(60.0, 140.0, 10.0, 90.0, 180.0)",
        "PDF_arc(60.0, 110.0, 10.0, 180.0, 270.0)", "PDF_arc(90.0, 110.0, 10.0, 270.0, 360.0)", "PDF_closepath()"}},
      {"line",
       R"([{"type":"Line","llx":1,"lly":2,"urx":3,"ury":"1+3"}])",
       "topdown=true",
       {"PDF_moveto(1.0, 2.0)", "PDF_lineto(3.0, 4.0)"}},
      {"triangle",
       R"([{"type":"Triangle","x":0,"y":0,"x2":10,"y2":0,"x3":5,"y3":8}])",
       "topdown=true",
       {"PDF_moveto(0.0, 0.0)", "PDF_lineto(10.0, 0.0)", "PDF_lineto(5.0, 8.0)", "PDF_closepath()"}},
      {"circle without radius",
       R"([{"type":"Circle","x":20,"y":30}])",
       "topdown=true",
       {"PDF_circle(20.0, 30.0, 28.34645669291339)", "PDF_closepath()"}},
      {"ellipse without radii",
       R"([{"type":"Ellipse","x":20,"y":30}])",
       "topdown=true",
       {"PDF_ellipse(20.0, 30.0, 14.173228346456694, 28.34645669291339)", "PDF_closepath()"}},
      {"arc counter-clockwise",
       R"([{"type":"Arc","x":1,"y":2,"radius":3,"startAngle":0,"endAngle":90}])",
       "topdown=true",
       {"PDF_arc(1.0, 2.0, 3.0, 0.0, 90.0)"}},
      {"arc with a negative angle, closed",
       R"([{"type":"Arc","x":1,"y":2,"radius":3,"startAngle":-90,"endAngle":90,"closed":true}])",
       "topdown=true",
       {"PDF_arcn(1.0, 2.0, 3.0, -90.0, 90.0)", "PDF_lineto(1.0, 2.0)", "PDF_closepath()"}},
      {"polygon",
       R"([{"type":"Polygon","points":"0,0 100,0 100,100"}])",
       "topdown=true",
       {"PDF_moveto(0.0, 0.0)", "PDF_lineto(100.0, 0.0)", "PDF_lineto(100.0, 100.0)", "PDF_closepath()"}},
      {"polygon padded",
       R"([{"type":"Polygon","points":"0,0,100"}])",
       "topdown=true",
       {"PDF_moveto(0.0, 0.0)", "PDF_lineto(100.0, 0.0)", "PDF_closepath()"}},
      {"polyline with a blank after a comma",
       R"([{"type":"Polyline","points":"10, 20"}])",
       "topdown=true",
       {"PDF_moveto(10.0, 0.0)", "PDF_lineto(20.0, 0.0)", "PDF_closepath()"}},
      {"empty polygon", R"([{"type":"Polygon"}])", "topdown=true", {"PDF_moveto(0.0, 0.0)", "PDF_closepath()"}},
      {"shape",
       R"([{"type":"Shape","points":[0,0,10,"2*5",20]}])",
       "topdown=true",
       {"PDF_moveto(0.0, 0.0)", "PDF_lineto(10.0, 10.0)", "PDF_lineto(20.0, 0.0)", "PDF_closepath()"}},
      {"shape of one point", R"([{"type":"Shape","points":[0,0]}])", "topdown=true", {}},
      // A Path stands in a stroke-fill context, which saves and restores for it.
      {"path",
       R"([{"type":"Strokefillcontext","children":[{"type":"Path","path":"M0 0 L10 10","options":"stroke"}]}])",
       "topdown=true",
       {"PDF_add_path_point(-1, 0.0, 0.0, addpath, svgpath={M0 0 L10 10} close)", "PDF_draw_path(0, 0.0, 10.0, stroke)",
        "PDF_delete_path(0)"}},
  };
  // Each case builds its expected list as save, linecap, linejoin, the case's path, then restore.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Calls expected = {kSave, kCap, kJoin};
    expected.insert(expected.end(), c.path.begin(), c.path.end());
    expected.push_back(kRestore);  // no painting call without Fill or Stroke children
    // The bottom-up rounded rectangle passes "" as page options, which leaves out topdown=true.
    EXPECT_EQ(play(c.tokens, c.pageOptions), expected);
  }
}

// The painting call follows the children: a Stroke child gives PDF_stroke, a Fill child gives
// PDF_fill, and both together give PDF_fill_stroke.
TEST_F(ShapeTokens, StrokeAndFillChildrenSetTheStateAndThePaintingCall) {
  Calls line = play(
      R"([{"type":"Line","llx":0,"lly":0,"urx":10,"ury":0,"children":[{"type":"Stroke","color":"#FF0000","weight":2}]}])");
  // The Stroke child sets width, opacity state, colour, cap, join and miter limit before the path
  // is built; #FF0000 becomes rgb 1.0, 0.0, 0.0.
  EXPECT_EQ(line, (Calls{kSave, kCap, kJoin, "PDF_setlinewidth(2.0)", "PDF_create_gstate(opacitystroke=1.0)",
                         "PDF_set_gstate(0)", "PDF_setcolor(stroke, rgb, 1.0, 0.0, 0.0, 0.0)", kCap, kJoin,
                         "PDF_set_graphics_option(miterlimit=4.0)", "PDF_moveto(0.0, 0.0)", "PDF_lineto(10.0, 0.0)",
                         "PDF_stroke()", kRestore}));

  Calls filled = play(R"([{"type":"Rectangle","llx":0,"lly":0,"urx":1,"ury":1,
                           "children":[{"type":"Fill","color":"#00FF00","alpha":0.5}]}])");
  // Skipping the first three calls (save, linecap, linejoin) shows that the fill's opacity state
  // and colour come right after them; alpha 0.5 becomes opacityfill=0.5.
  EXPECT_EQ(Calls(filled.begin() + 3, filled.begin() + 6),
            (Calls{"PDF_create_gstate(opacityfill=0.5)", "PDF_set_gstate(0)",
                   "PDF_setcolor(fill, rgb, 0.0, 1.0, 0.0, 0.0)"}));
  // The fill is the last call before the restore.
  EXPECT_EQ(Calls(filled.end() - 2, filled.end()), (Calls{"PDF_fill()", kRestore}));

  Calls both = play(R"j([{"type":"Circle","x":1,"y":1,"radius":1,"children":[
      {"type":"Stroke","color":"cmyk(0,0,0,1)","linecap":"round","linejoin":"bevel","miterLimit":7},{"type":"Fill","color":"#000000"}]}])j");
  EXPECT_EQ(Calls(both.end() - 2, both.end()), (Calls{"PDF_fill_stroke()", kRestore}));
  // "round" linecap maps to 1, "bevel" linejoin to 2, and miterLimit 7 to miterlimit=7.0.
  EXPECT_NE(std::find(both.begin(), both.end(), "PDF_set_graphics_option(linecap=1)"), both.end());
  EXPECT_NE(std::find(both.begin(), both.end(), "PDF_set_graphics_option(linejoin=2)"), both.end());
  EXPECT_NE(std::find(both.begin(), both.end(), "PDF_set_graphics_option(miterlimit=7.0)"), both.end());

  // The version-8 library has functions of its own for the line settings.
  Calls eight = play(R"([{"type":"Line","children":[{"type":"Stroke","color":"#000000","linejoin":"round"}]}])",
                     "topdown=true", "8_0_2");
  // With tag 8_0_2 the opening settings use PDF_setlinecap and PDF_setlinejoin instead of
  // PDF_set_graphics_option.
  EXPECT_EQ(Calls(eight.begin(), eight.begin() + 3), (Calls{kSave, "PDF_setlinecap(0)", "PDF_setlinejoin(0)"}));
  // "round" as a linejoin maps to 1 here as well.
  EXPECT_NE(std::find(eight.begin(), eight.end(), "PDF_setlinejoin(1)"), eight.end());
  EXPECT_NE(std::find(eight.begin(), eight.end(), "PDF_setmiterlimit(4.0)"), eight.end());
}

// A clipping shape neither saves nor restores, so its clip stays in force for the calls that
// follow it.
TEST_F(ShapeTokens, ClippingShapesKeepTheirClipInTheEnclosingState) {
  // The rectangle's path is followed only by PDF_clip, with no save, no line settings and no
  // restore around it.
  EXPECT_EQ(play(R"([{"type":"Rectangle","llx":0,"lly":0,"urx":1,"ury":1,"clip":true}])"),
            (Calls{"PDF_moveto(0.0, 0.0)", "PDF_lineto(0.0, 1.0)", "PDF_lineto(1.0, 1.0)", "PDF_lineto(1.0, 0.0)",
                   "PDF_closepath()", "PDF_clip()"}));
  // A Save token supplies the save and restore, which bound the clip's reach.
  EXPECT_EQ(play(R"([{"type":"Save","children":[{"type":"Circle","x":5,"y":5,"radius":2,"clip":true}]}])"),
            (Calls{kSave, "PDF_circle(5.0, 5.0, 2.0)", "PDF_closepath()", "PDF_clip()", kRestore}));
  // The clipping ellipse is a path object drawn at its stored centre; it still paints by its flags.
  EXPECT_EQ(
      play(
          R"([{"type":"Ellipse","x":50.0,"y":40.0,"radiusx":10,"radiusy":5,"clip":true,"children":[{"type":"Fill","color":"#000000"}]}])"),
      (Calls{"PDF_create_gstate(opacityfill=1.0)", "PDF_set_gstate(0)", "PDF_setcolor(fill, rgb, 0.0, 0.0, 0.0, 0.0)",
             "PDF_add_path_point(-1, 40.0, 40.0, ellipse, radius={10.0 5.0})",
             "PDF_draw_path(0, 50.0, 40.0, clip close)", "PDF_fill()"}));
  // x is 50 here, an integer, while y is 40.0, so only "x" is reported.
  EXPECT_EQ(playError(R"([{"type":"Ellipse","x":50,"y":40.0,"clip":true}])"),
            "Ellipse \"x\" must be a floating-point number when the ellipse clips, not an integer");
}

// Inside a Strokefillcontext the context does the saving, the line settings and the painting, and
// its shapes only add their subpaths to one path.
TEST_F(ShapeTokens, StrokeFillContextsMakeOneCompoundPath) {
  // Neither shape saves or restores; the context paints both with one call.
  EXPECT_EQ(play(R"([{"type":"Strokefillcontext","children":[{"type":"Stroke","color":"Zwart"},
      {"type":"Line","llx":0,"lly":0,"urx":1,"ury":1},{"type":"Line","llx":2,"lly":2,"urx":3,"ury":3}]}])"),
            (Calls{kSave, kCap, kJoin, "PDF_setlinewidth(1.0)", "PDF_create_gstate(opacitystroke=1.0)",
                   "PDF_set_gstate(0)", "PDF_makespotcolor(Zwart, 0)", "PDF_setcolor(stroke, spot, 0.0, 1.0, 0.0, 0.0)",
                   kCap, kJoin, "PDF_set_graphics_option(miterlimit=4.0)", "PDF_moveto(0.0, 0.0)",
                   "PDF_lineto(1.0, 1.0)", "PDF_moveto(2.0, 2.0)", "PDF_lineto(3.0, 3.0)", "PDF_stroke()", kRestore}));
  Calls circles = play(R"([{"type":"Strokefillcontext","children":[{"type":"Fill","color":"#FF0000"},
      {"type":"Circle","x":0,"y":0,"radius":1},{"type":"Circle","x":5,"y":0,"radius":1}]}])");
  // Two circles inside one context still give a single save, fill and restore.
  EXPECT_EQ(std::count(circles.begin(), circles.end(), kSave), 1);
  EXPECT_EQ(std::count(circles.begin(), circles.end(), "PDF_fill()"), 1);
  EXPECT_EQ(std::count(circles.begin(), circles.end(), kRestore), 1);
  // end()[-2] is the call just before the final restore.
  EXPECT_EQ(circles.end()[-2], "PDF_fill()");
  // A shape inside paints by its own flags, still without saving.
  Calls inner = play(R"([{"type":"Strokefillcontext","children":[{"type":"Fill","color":"#FF0000"},
      {"type":"Rectangle","llx":0,"lly":0,"urx":1,"ury":1,"children":[{"type":"Stroke","color":"#000000"}]}]}])");
  EXPECT_EQ(std::count(inner.begin(), inner.end(), kSave), 1);
  // The inner rectangle's own stroke comes first, then the context's fill, then the context's
  // restore.
  EXPECT_EQ(Calls(inner.end() - 3, inner.end()), (Calls{"PDF_stroke()", "PDF_fill()", kRestore}));

  // Nothing to paint: a message at SEVERE, then the restore.
  testing::CapturedLog logged("Strokefillcontext");
  // An empty context still opens with save and line settings and closes with a restore, with no
  // painting call between them.
  EXPECT_EQ(play(R"([{"type":"Strokefillcontext"}])"), (Calls{kSave, kCap, kJoin, kRestore}));
  EXPECT_NE(logged.text().find("strokefill has nothing to do"), std::string::npos);
}

// A Border draws inside the box of its parent Pdf: 100 wide and 50 high here.
TEST_F(ShapeTokens, BordersDrawInsideTheBoxOfTheirParent) {
  // The Pdf's file is missing: it reports that and its Border still draws.
  const std::string pdf =
      R"({"type":"Pdf","filename":"missing.pdf","x":10,"y":20,"width":100,"height":50,"children":[)";
  // Border thickness 2 with one colour for all sides.
  Calls border =
      play("[" + pdf + R"({"type":"Border","borderThickness":2,"borderColor":"#000000","fillColor":"#FF0000"}]}])");
  // Each side sets its stroke colour, then its width, before its own line and stroke.
  const Calls side = {"PDF_setcolor(stroke, rgb, 0.0, 0.0, 0.0, 0.0)", "PDF_setlinewidth(2.0)"};
  // On a top-down page the border translates by (0, -height) = (0, -50); the two saves close with
  // the two restores pushed at the end.
  Calls expected = {kSave, kSave, kJoin, kCap, "PDF_translate(0.0, -50.0)"};
  // Each side is written as "moveto|lineto" and split at the '|' below. The lines sit half the
  // thickness inside the box: top at y = 1, bottom at 50 - 1 = 49, left at x = 1 and right at 100
  // - 1 = 99, with the vertical sides running from 2 to 48.
  for (const char* line :
       {"PDF_moveto(0.0, 1.0)|PDF_lineto(100.0, 1.0)", "PDF_moveto(0.0, 49.0)|PDF_lineto(100.0, 49.0)",
        "PDF_moveto(1.0, 2.0)|PDF_lineto(1.0, 48.0)", "PDF_moveto(99.0, 2.0)|PDF_lineto(99.0, 48.0)"}) {
    std::string text(line);
    expected.insert(expected.end(), side.begin(), side.end());
    expected.push_back(text.substr(0, text.find('|')));
    expected.push_back(text.substr(text.find('|') + 1));
    expected.push_back("PDF_stroke()");
  }
  expected.push_back(kRestore);
  expected.push_back(kRestore);
  EXPECT_EQ(border, expected) << "no background without a fill alpha, no opacity state without alphas";

  // Sides of their own; a background inside the frame; bottom-up pages do not translate.
  Calls sides = play(
      "[" + pdf + R"j({"type":"Border","borderThicknessTop":4,"borderThicknessLeft":"1+1","borderColorTop":"#0000FF",
      "borderColorLeft":"cmyk(0,0,0,1)","borderAlphaLeft":0.5,"fillColor":"#FF0000","fillAlpha":0.25}]}])j",
      "");
  EXPECT_EQ(std::count(sides.begin(), sides.end(), "PDF_translate(0.0, -50.0)"), 0);
  // The background fills inside the frame: the left thickness "1+1" = 2 and the top thickness 4
  // move its corner to (2, 4), and it reaches the box's far edges at (100, 50).
  const Calls background = {"PDF_create_gstate(opacityfill=0.25)",
                            "PDF_set_gstate(0)",
                            "PDF_setcolor(fill, rgb, 1.0, 0.0, 0.0, 0.0)",
                            "PDF_moveto(2.0, 4.0)",
                            "PDF_lineto(100.0, 4.0)",
                            "PDF_lineto(100.0, 50.0)",
                            "PDF_lineto(2.0, 50.0)",
                            "PDF_lineto(2.0, 4.0)",
                            "PDF_fill()"};
  // Offset 4 skips the two saves and the join and cap settings, and the nine background calls end
  // at offset 13.
  EXPECT_EQ(Calls(sides.begin() + 4, sides.begin() + 13), background);
  // The top side uses width 4 at y = 4 / 2 = 2. The left side sets its own opacity state (0.5) and
  // cmyk colour, and runs at x = 1 from y = 4 to y = 50.
  EXPECT_EQ(Calls(sides.begin() + 13, sides.end()),
            (Calls{"PDF_setcolor(stroke, rgb, 0.0, 0.0, 1.0, 0.0)", "PDF_setlinewidth(4.0)", "PDF_moveto(0.0, 2.0)",
                   "PDF_lineto(100.0, 2.0)", "PDF_stroke()", "PDF_create_gstate(opacitystroke=0.5)",
                   "PDF_set_gstate(0)", "PDF_setcolor(stroke, cmyk, 0.0, 0.0, 0.0, 1.0)", "PDF_setlinewidth(2.0)",
                   "PDF_moveto(1.0, 4.0)", "PDF_lineto(1.0, 50.0)", "PDF_stroke()", kRestore, kRestore}));
}

TEST_F(ShapeTokens, TransformsSaveAndGraphicsStates) {
  // Worked values: ty "2*3" gives 6. Translate without ty gives 0, Scale without sy gives 1,
  // Rotate by 0 makes no call, and Skew sx 10, sy 0 becomes PDF_skew(0.0, 10.0) with the two
  // values swapped.
  EXPECT_EQ(play(R"([{"type":"Save","children":[{"type":"Translate","tx":5,"ty":"2*3"}]},{"type":"Translate","tx":1},
                     {"type":"Rotate","angle":0},{"type":"Rotate","angle":45},{"type":"Scale","sx":2},
                     {"type":"Skew","sx":10,"sy":0}])"),
            (Calls{kSave, "PDF_translate(5.0, 6.0)", kRestore, "PDF_translate(1.0, 0.0)", "PDF_rotate(45.0)",
                   "PDF_scale(2.0, 1.0)", "PDF_skew(0.0, 10.0)"}));
  // A Stroke without a colour fails the play with this message instead of drawing.
  EXPECT_EQ(playError(R"([{"type":"Line","children":[{"type":"Stroke"}]}])"),
            "No stroke colour given: the colour text is empty (write one such as #000000, rgb(0,0,0), cmyk(0,0,0,1) or "
            "the name of a spot colour)");
  // Naming a graphics state that no Makegraphicsstate token made fails the play.
  EXPECT_EQ(playError(R"([{"type":"Graphicsstate","name":"soft"}])"),
            "Graphicsstate: no graphics state named \"soft\" has been made (Makegraphicsstate)");
}

// A Stroke played directly, with no shape or context around it, reports that on stderr.
TEST_F(ShapeTokens, AStrokeOutsideAShapeSaysSoAndPaintsNothing) {
  auto wrapper = kj::testing::recordingWrapper();
  ScriptController controller(*wrapper, std::make_shared<data::Pdflib>(data::PdflibAttributes{}));
  // The active factory is set only while fromJson builds the token, then cleared again.
  TokenFactory::setActiveFactory(&controller.tokenFactory());
  TokenPtr stroke =
      controller.tokenFactory().fromJson(*tokenValueFromJson(Json{{"type", "Stroke"}, {"color", "#FF0000"}}).asMap());
  TokenFactory::setActiveFactory(nullptr);
  ::testing::internal::CaptureStderr();
  // Plays the token on its own, outside any page tree.
  asPlayer(*stroke).doPlay();
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("no stroke context\n"), std::string::npos);
  // Exactly one recorded stroke colour call for red is expected.
  EXPECT_EQ(recorder().count("PDF_setcolor(stroke, rgb, 1.0"), 1u) << "the settings stay set";
}

}  // namespace
}  // namespace kj

namespace kj {
namespace {

// Each attribute is evaluated on its own: one naming the page family (page_width / 2 = 297.5) and
// a later one naming the textflow family (textflow_T_handle + 3 = 10) both find their values.
TEST_F(ShapeTokens, EveryAttributeFindsTheQueryFamiliesItNames) {
  // Each case pairs one token with a call prefix that holds both evaluated values.
  struct Case {
    const char* what;
    const char* token;
    const char* call;  // a call that shows both values
  };
// These literal pieces are spliced into the raw strings by adjacent-literal concatenation and
// undefined after the table.
#define KJ_P "\"page_width / 2\""
#define KJ_T "\"textflow_T_handle + 3\""
  const Case cases[] = {
      {"Line", R"({"type":"Line","llx":)" KJ_P R"(,"lly":0,"urx":)" KJ_T R"(,"ury":0})", "PDF_lineto(10.0, 0.0)"},
      {"Triangle", R"({"type":"Triangle","x":)" KJ_P R"(,"y":0,"x2":1,"y2":)" KJ_T R"(,"x3":0,"y3":0})",
       "PDF_lineto(1.0, 10.0)"},
      {"Rectangle", R"({"type":"Rectangle","llx":)" KJ_P R"(,"lly":0,"urx":)" KJ_T R"(,"ury":1})",
       "PDF_lineto(10.0, 1.0)"},
      {"Circle", R"({"type":"Circle","x":)" KJ_P R"(,"y":0,"radius":)" KJ_T "}", "PDF_circle(297.5, 0.0, 10.0)"},
      {"Ellipse", R"({"type":"Ellipse","x":)" KJ_P R"(,"y":0,"radiusx":)" KJ_T R"(,"radiusy":)" KJ_T "}",
       "PDF_ellipse(297.5, 0.0, 10.0, 10.0)"},
      {"Arc", R"({"type":"Arc","x":)" KJ_P R"(,"y":0,"radius":)" KJ_T R"(,"startAngle":0,"endAngle":90})",
       "PDF_arc(297.5, 0.0, 10.0, 0.0, 90.0)"},
      // Points texts split at blanks, so their expressions have none.
      {"Polygon", R"({"type":"Polygon","points":"page_width/2,0,textflow_T_handle+3,1"})", "PDF_lineto(10.0, 1.0)"},
      {"Shape", R"({"type":"Shape","points":[)" KJ_P ",0," KJ_T ",1]}", "PDF_lineto(10.0, 1.0)"},
      {"Translate", R"({"type":"Translate","tx":)" KJ_P R"(,"ty":)" KJ_T "}", "PDF_translate(297.5, 10.0)"},
      {"Scale", R"({"type":"Scale","sx":)" KJ_P R"(,"sy":)" KJ_T "}", "PDF_scale(297.5, 10.0)"},
      {"Skew", R"({"type":"Skew","sx":)" KJ_P R"(,"sy":)" KJ_T "}", "PDF_skew(10.0, 297.5)"},
      {"Textframe",
       R"({"type":"Textframe","x":)" KJ_P R"(,"y":)" KJ_T
       R"(,"width":100,"height":100,"children":[{"type":"CDATA","text":"x"}]})",
       "PDF_translate(297.5, 10.0)"},
      {"Annotation", R"({"type":"Annotation","llx":)" KJ_P R"(,"lly":0,"urx":)" KJ_T R"(,"ury":1})",
       "PDF_create_annotation(297.5, 0.0, 10.0, 1.0"},
  };
#undef KJ_P
#undef KJ_T
  // A textflow named T, which gives the textflow_T_handle value used in the attributes.
  const std::string flow =
      R"({"type":"Textflow","name":"T","llx":0,"lly":0,"urx":100,"ury":100,"flowtype":"text","children":[{"type":"CDATA","text":"x"}]})";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The answers are set anew before each play; the first textflow handle "7" makes
    // textflow_T_handle + 3 = 10.
    results = {{"PDF_create_textflow", {"7", "8"}}, {"PDF_fit_textflow", {"_stop", "_stop"}}};
    Calls calls;
    // A throwing case is recorded as a failure and the loop moves on, so the remaining tokens are
    // still checked.
    try {
      calls = play("[" + flow + "," + c.token + "]");
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what();
      continue;
    }
    // Prefix matching lets the Annotation case leave its remaining arguments unchecked.
    EXPECT_TRUE(std::any_of(calls.begin(), calls.end(), [&](const std::string& call) {
      return call.starts_with(c.call);
    })) << ::testing::PrintToString(calls);
  }
}

}  // namespace
}  // namespace kj
