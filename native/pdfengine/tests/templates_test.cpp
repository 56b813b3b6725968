// Templates, soft masks drawn by templates, and info_path through the C interface: where poppler
// shows a placed template, that a template placed 10,000 times is stored once, what info_image and
// info_path answer, and the errors for misuse.
#include "pdfengine.h"
#include "engine_fixture.hpp"
#include "test_support.hpp"

#include <qpdf/QPDF.hh>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace kjtest;

namespace {

// Tests templates, soft masks drawn by templates and info_path through the Templates fixture,
// built on EngineFixture, which supplies the engine object p and the helpers path, ok, error and
// render. square fills a rectangle in a colour given as option text, card wraps two such fills
// into a 40 x 20 template and returns its handle, and failure starts a fresh engine and document
// so each misuse case begins clean and reports the error it leaves. Most tests write a file and
// check it by rendering it or reading it with qpdf; the info tests query the engine directly.
class Templates : public kjtest::EngineFixture {
 protected:
  Templates() : EngineFixture("templates") {}

  void square(double x, double y, double w, double h, const char* color) {
    // The colour goes through the fillcolor option, so a name, {gray 0.5} or any other option
    // colour works.
    PDF_set_graphics_option(p, (std::string("fillcolor=") + color).c_str());
    PDF_moveto(p, x, y);
    PDF_lineto(p, x + w, y);
    PDF_lineto(p, x + w, y + h);
    PDF_lineto(p, x, y + h);
    PDF_closepath(p);
    PDF_fill(p);
  }
  // A 40 x 20 template: red, with a blue square of 10 in its lower left corner.
  int card(const char* options = "") {
    // Ended with 0 0, the template keeps the 40 x 20 given when it was begun.
    int t = PDF_begin_template_ext(p, 40, 20, options);
    square(0, 0, 40, 20, "red");
    square(0, 0, 10, 10, "blue");
    PDF_end_template_ext(p, 0, 0);
    return t;
  }
  std::string failure(const std::function<void()>& body) {
    // Replacing the engine object drops whatever earlier cases left; the document is begun with an
    // empty file name.
    PDF_delete(p);
    p = PDF_new();
    EXPECT_EQ(PDF_begin_document(p, "", 0, ""), 1);
    body();
    // Returns error() only when a message is set and "" otherwise, so a call that quietly succeeds
    // makes the caller's find() fail.
    return *PDF_get_errmsg(p) != '\0' ? error() : "";
  }
};

TEST_F(Templates, APlacedTemplateFollowsTheFitOptions) {
  struct Case {
    const char* options;
    std::vector<std::tuple<double, double, char>> seen;  // x, y and the colour there
  };
  // With the template at (10, 10): unfitted it covers 10..50 by 10..30, blue in 10..20 by 10..20;
  // meet into 80 x 80 scales by min(80/40, 80/20) = 2 to 80 x 40, centred from y 30 to 70, so blue
  // covers 10..30 by 30..50; entire scales 2 across and 4 up, so blue covers 10..30 by 10..50.
  const std::vector<Case> cases = {
      {"", {{15, 15, 'b'}, {40, 25, 'r'}, {55, 25, 'w'}}},
      {"boxsize={80 80} fitmethod=meet position=center", {{12, 32, 'b'}, {80, 60, 'r'}, {50, 80, 'w'}}},
      {"boxsize={80 80} fitmethod=entire", {{15, 20, 'b'}, {80, 80, 'r'}}},
      {"scale=2 orientate=west", {{45, 15, 'b'}, {15, 80, 'r'}, {55, 15, 'w'}}},
      {"rotate=180", {{5, 5, 'b'}, {-25, -5, 'x'}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    // Each case writes fit.pdf again with a fresh engine, so handles and state start over.
    PDF_delete(p);
    p = PDF_new();
    const std::string file = path("fit.pdf");
    ASSERT_EQ(PDF_begin_document(p, file.c_str(), 0, ""), 1);
    const int t = card();
    PDF_begin_page_ext(p, 100, 100, "");
    PDF_fit_image(p, t, 10, 10, c.options);
    ok("fit");
    PDF_end_page_ext(p, "");
    PDF_end_document(p, "");
    ok("document");
    const Image image = render(file);
    for (auto [x, y, letter] : c.seen) EXPECT_EQ(image.letter(x, y), letter) << x << " " << y;
  }
  // rotate=180 turns the template about the reference point, out of the page.
}

TEST_F(Templates, ATemplatePlacedTenThousandTimesIsStoredOnce) {
  const std::string file = path("many.pdf");
  ASSERT_EQ(PDF_begin_document(p, file.c_str(), 0, ""), 1);
  const int t = card();
  PDF_begin_page_ext(p, 1000, 1000, "");
  // 100 copies per row at 10 point steps, in 100 rows; at scale 0.25 each copy is 10 x 5 with a
  // blue square of 2.5. The last, i = 9999, sits at (990, 990), so (991, 991) is blue and (998,
  // 993) red.
  for (int i = 0; i < 10000; ++i) PDF_fit_image(p, t, (i % 100) * 10, (i / 100) * 10, "scale=0.25");
  ok("placing");
  PDF_end_page_ext(p, "");
  PDF_end_document(p, "");
  ok("document");
  QPDF pdf;
  pdf.processFile(file.c_str());
  int forms = 0;
  // Counts Form XObject streams among all objects; one means the template's content is kept once
  // however often it is placed.
  for (auto& object : pdf.getAllObjects())
    if (object.isStream() && object.getDict().getKey("/Subtype").isName() &&
        object.getDict().getKey("/Subtype").getName() == "/Form")
      ++forms;
  EXPECT_EQ(forms, 1);
  QPDFObjectHandle page = pdf.getAllPages().at(0);
  EXPECT_EQ(page.getKey("/Resources").getKey("/XObject").getKeys().size(), 1u);
  // The page's content stream is decoded fully with qpdf_dl_all, so each " Do" found below is one
  // placement of the single XObject entry.
  const std::string content =
      page.getKey("/Contents").getStreamData(qpdf_dl_all)->getSize() > 0
          ? std::string(reinterpret_cast<const char*>(page.getKey("/Contents").getStreamData(qpdf_dl_all)->getBuffer()),
                        page.getKey("/Contents").getStreamData(qpdf_dl_all)->getSize())
          : "";
  size_t uses = 0;
  for (size_t at = content.find(" Do"); at != std::string::npos; at = content.find(" Do", at + 1)) ++uses;
  EXPECT_EQ(uses, 10000u);
  const Image image = render(file);
  EXPECT_EQ(image.letter(991, 991), 'b') << "the last copy";
  EXPECT_EQ(image.letter(998, 993), 'r');
}

TEST_F(Templates, InfoImageAnswersForTemplatesAndTemplatesMayBeginOnAPage) {
  ASSERT_EQ(PDF_begin_document(p, "", 0, ""), 1);
  PDF_begin_page_ext(p, 100, 100, "");
  square(0, 0, 100, 100, "{gray 0.5}");
  // Begun on the page, drawn, ended: the page goes on with its own state.
  const int t = PDF_begin_template_ext(p, 0, 0, "");
  ASSERT_GE(t, 0) << error();
  // The scope option returns a string index, read back with PDF_get_string.
  EXPECT_STREQ(PDF_get_string(p, static_cast<int>(PDF_get_option(p, "scope", "")), ""), "template");
  square(0, 0, 30, 10, "red");
  PDF_end_template_ext(p, 30, 10);
  ok("template");
  EXPECT_STREQ(PDF_get_string(p, static_cast<int>(PDF_get_option(p, "scope", "")), ""), "page");
  EXPECT_EQ(PDF_info_image(p, t, "imagewidth", ""), 30);
  EXPECT_EQ(PDF_info_image(p, t, "imageheight", ""), 10);
  EXPECT_STREQ(PDF_get_string(p, static_cast<int>(PDF_info_image(p, t, "imagetype", "")), ""), "template");
  // A template has no file name, so the answer is -1.
  EXPECT_EQ(PDF_info_image(p, t, "filename", ""), -1);
  // meet into 60 x 60 scales by min(60/30, 60/10) = 2, giving 60 x 20.
  EXPECT_EQ(PDF_info_image(p, t, "width", "boxsize={60 60} fitmethod=meet"), 60);
  EXPECT_EQ(PDF_info_image(p, t, "height", "boxsize={60 60} fitmethod=meet"), 20);
  ok("queries");
}

TEST_F(Templates, ASoftMaskDrawnByATemplateHidesWhereItIsDark) {
  const std::string file = path("mask.pdf");
  ASSERT_EQ(PDF_begin_document(p, file.c_str(), 0, ""), 1);
  // White (shown) on the left, black (hidden) on the right.
  const int mask = PDF_begin_template_ext(p, 100, 100, "");
  square(0, 0, 50, 100, "white");
  square(50, 0, 50, 100, "black");
  PDF_end_template_ext(p, 0, 0);
  // As a luminosity mask, the lightness of the template's fills decides how much of what is
  // painted under this state shows.
  const int gstate = PDF_create_gstate(p, ("softmask={template=" + std::to_string(mask) + " type=luminosity}").c_str());
  ASSERT_GE(gstate, 0) << error();
  PDF_begin_page_ext(p, 100, 100, "");
  // save and restore limit the mask to the blue square.
  PDF_save(p);
  PDF_set_gstate(p, gstate);
  square(0, 0, 100, 100, "blue");
  PDF_restore(p);
  PDF_end_page_ext(p, "");
  PDF_end_document(p, "");
  ok("document");
  for (const char* reader : {"poppler", "mupdf"}) {
    SCOPED_TRACE(reader);
    Image image;
    if (std::string(reader) == "poppler") {
      image = render(file);
    } else {
      // mupdf is checked only where mutool is installed; otherwise that reader is skipped.
      if (run("command -v mutool").status != 0) continue;
      run("mutool draw -q -r 72 -o " + quote(path("m.ppm")) + " " + quote(file));
      image = readPpm(path("m.ppm"));
    }
    // The left half shows the blue, the right half is hidden and leaves the white page.
    EXPECT_EQ(image.letter(25, 50), 'b');
    EXPECT_EQ(image.letter(75, 50), 'w');
  }
}

TEST_F(Templates, InfoPathAnswersSizesPointsLengthAndFit) {
  ASSERT_EQ(PDF_begin_document(p, "", 0, ""), 1);
  // A rectangle 40 x 20 centred on (50, 50), then a line from a named point.
  int path = PDF_add_path_point(p, -1, 50, 50, "rect", "width=40 height=20");
  PDF_add_path_point(p, path, 30, 40, "move", "name=start");
  PDF_add_path_point(p, path, 70, 40, "line", "name=end");
  ok("path");
  struct Case {
    const char* keyword;
    const char* options;
    double expected;
  };
  // Worked values: refpoint {10 5} moves the lower left (30, 40) to (40, 45); meet into 100 x 100
  // scales by min(100/40, 100/20) = 2.5, giving 100 x 50; bboxexpand=5 adds 5 above and below, 20
  // + 10 = 30.
  const Case cases[] = {
      {"numpoints", "", 3},
      {"bboxwidth", "", 40},
      {"bboxheight", "", 20},
      {"pathlength", "", 160},  // the rectangle's 120 and the line's 40
      {"px", "name=end", 70},
      {"py", "name=start", 40},
      {"type", "name=start", 0},
      {"type", "name=end", 1},
      {"x1", "refpoint={10 5}", 40},
      {"y1", "refpoint={10 5}", 45},
      {"width", "scale=2", 80},
      {"width", "boxsize={100 100} fitmethod=meet", 100},
      {"height", "boxsize={100 100} fitmethod=meet", 50},
      {"fitscalex", "boxsize={100 100} fitmethod=meet", 2.5},
      {"objectheight", "bboxexpand=5", 30},
  };
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(PDF_info_path(p, path, c.keyword, c.options), c.expected) << c.keyword << " " << c.options;
    ok(c.keyword);
  }
  // The bounding box is a path of its own, placed where the fit puts the path.
  const int box = static_cast<int>(PDF_info_path(p, path, "boundingbox", "refpoint={100 0}"));
  ASSERT_GE(box, 0);
  EXPECT_DOUBLE_EQ(PDF_info_path(p, box, "bboxwidth", ""), 40);
  EXPECT_DOUBLE_EQ(PDF_info_path(p, box, "x1", ""), 130);
  // error() holds the message of the last failed query.
  PDF_info_path(p, path, "px", "name=middle");
  EXPECT_NE(error().find("has no point named 'middle'"), std::string::npos) << error();
  PDF_info_path(p, path, "curvature", "");
  EXPECT_NE(error().find("Unknown keyword 'curvature'"), std::string::npos) << error();
}

TEST_F(Templates, TemplateMisuseIsNamed) {
  struct Case {
    const char* what;
    std::function<void()> body;
    const char* message;
  };
  // Each body runs through failure on a fresh engine and document, so handles start at 0 and no
  // case depends on another.
  const Case cases[] = {
      {"placed inside itself",
       [&] {
         int t = PDF_begin_template_ext(p, 10, 10, "");
         PDF_fit_image(p, t, 0, 0, "");
       },
       "template 0 is still being drawn"},
      {"no size",
       [&] {
         PDF_begin_template_ext(p, 0, 0, "");
         PDF_end_template_ext(p, 0, 0);
       },
       "the template has no size"},
      {"negative size", [&] { PDF_begin_template_ext(p, -5, 10, ""); }, "the template width must be 0 or positive"},
      {"dpi",
       [&] {
         int t = card();
         PDF_begin_page_ext(p, 10, 10, "");
         PDF_fit_image(p, t, 0, 0, "dpi=300");
       },
       "options 'dpi' and 'ignoreorientation' are for raster images"},
      {"annotation in a template",
       [&] {
         PDF_begin_template_ext(p, 10, 10, "");
         PDF_create_annotation(p, 0, 0, 1, 1, "Square", "");
       },
       "must not be called in 'template' scope"},
      {"adjustpage in a template",
       [&] {
         int t = card();
         // card() finishes one template, then a second is begun so the fit runs in template scope.
         PDF_begin_template_ext(p, 10, 10, "");
         PDF_fit_image(p, t, 0, 0, "adjustpage");
       },
       "option 'adjustpage' is only allowed in 'page' scope"},
      {"mask of no template", [&] { PDF_create_gstate(p, "softmask={template=3 type=alpha}"); },
       "no template with handle 3"},
      {"backdrop of an alpha mask",
       [&] {
         int t = card();
         // The soft mask is given without type=luminosity, so backdropcolor is refused.
         PDF_create_gstate(p, ("softmask={template=" + std::to_string(t) + " backdropcolor=red}").c_str());
       },
       "option 'backdropcolor' is for soft masks of type luminosity"},
  };
  for (const Case& c : cases)
    EXPECT_NE(failure(c.body).find(c.message), std::string::npos) << c.what << ": " << error();
}

}  // namespace
