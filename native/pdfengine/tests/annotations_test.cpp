// Annotations of every drawn type through the C interface: the entries a reader finds (read back
// with qpdf), the appearance poppler and MuPDF draw from them (compared with each other and at a
// point of each), links with their actions and destinations, the embedded file of an attachment,
// and the errors for misuse.
#include "pdfengine.h"
#include "engine_fixture.hpp"
#include "test_support.hpp"

#include <qpdf/QPDF.hh>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

using namespace kjtest;

namespace {

// Gives each test its own fixture and a way to run one failing call in isolation; failure() throws
// away the current handle, so call it only where the test needs nothing from that handle
// afterwards.
class Annotations : public kjtest::EngineFixture {
 protected:
  Annotations() : EngineFixture("annotations") {}
  // The message of the error `body` raises (or returns) on an open page of a new document.
  std::string failure(const std::function<void()>& body) {
    // A new handle per case, so a case does not inherit the error state or scope that the previous
    // case left behind.
    PDF_delete(p);
    p = PDF_new();
    EXPECT_EQ(PDF_begin_document(p, "", 0, ""), 1);
    // A 200 x 200 page keeps the engine in page scope, where annotations and actions may be
    // created.
    PDF_begin_page_ext(p, 200, 200, "");
    body();
    // An empty string means no error was recorded; the caller's find() then returns npos and the
    // case fails.
    return *PDF_get_errmsg(p) != '\0' ? error() : "";
  }
};

// Each annotation in a cell of its own on a 400 x 300 page: 4 columns of 100, 3 rows of 100.
struct Cell {
  // The subtype name without its slash; the readback prefixes "/" before comparing it with
  // /Subtype.
  const char* type;
  std::function<std::string(double x, double y)> options;  // for the cell with its lower left corner at x, y
  char seen;                                               // the colour letter at (dx, dy) inside the cell
  double dx, dy;                                           // where to look, from the cell's lower left corner
  const char* keys;                                        // entries the annotation must have, separated by blanks
};

// "{x1 y1 x2 y2 ...}" of cell coordinates moved to the cell at x, y.
std::string points(double x, double y, const std::vector<double>& values) {
  // Even positions are shifted by x and odd ones by y; for example points(100, 200, {10, 50, 90,
  // 50}) gives "{110.000000 250.000000 190.000000 250.000000}", since std::to_string prints six
  // decimals.
  std::string text = "{";
  for (size_t i = 0; i < values.size(); ++i) text += (i ? " " : "") + std::to_string(values[i] + (i % 2 ? y : x));
  return text + "}";
}

TEST_F(Annotations, EveryTypeIsWrittenWithItsEntriesAndDrawnAlikeByPopplerAndMupdf) {
  // The attachment holds "attached text\n", 14 bytes, which is the stream size checked once the
  // document is read back.
  const std::string attached = path("notes.txt");
  std::ofstream(attached) << "attached text\n";
  const std::string file = path("annotations.pdf");
  ASSERT_EQ(PDF_begin_document(p, file.c_str(), 0, ""), 1) << error();
  // Only Stamp and FreeText use this font, through the " font=N" suffix in f.
  const int font = PDF_load_font(p, "DejaVu Sans", 0, "unicode", "embedding=true");
  ASSERT_GE(font, 0) << error();
  const int uri = PDF_create_action(p, "URI", "url={https://example.org/kj}");
  // Chained after uri on the third link of page 2; its target is page 2 itself, so the /Next check
  // compares against pages[1].
  const int jump = PDF_create_action(p, "GoTo", "destination={page=2 type=fitwindow}");
  ASSERT_GE(uri, 0) << error();
  ASSERT_GE(jump, 0) << error();
  const std::string f = " font=" + std::to_string(font);
  auto fixed = [](std::string text) { return [text](double, double) { return text; }; };
  // Twelve cells fill the 4 x 3 grid in order, so index 10 is the Stamp whose /Name is checked
  // later.
  const std::vector<Cell> cells = {
      {"Square", fixed("annotcolor={rgb 0 0 1} interiorcolor={rgb 1 0 0} linewidth=4"), 'r', 50, 50, "/C /IC /BS"},
      {"Circle", fixed("annotcolor={rgb 0 0 1} interiorcolor={rgb 0 1 0} linewidth=3"), 'g', 50, 50, "/C /IC"},
      {"Line",
       [](double x, double y) {
         // A horizontal stroke 6 wide across the middle of the cell, so the probe at (50, 50) lies
         // on the red line.
         return "annotcolor={rgb 1 0 0} linewidth=6 endingstyles={closedarrow square} line=" +
                points(x, y, {10, 50, 90, 50});
       },
       'r', 50, 50, "/L /LE /C"},
      {"Polygon",
       [](double x, double y) {
         return "annotcolor={rgb 0 0 1} interiorcolor={rgb 1 1 0} polylinelist={" +
                points(x, y, {10, 10, 90, 10, 50, 90}) + "}";
       },
       'y', 50, 40, "/Vertices /IC"},
      {"PolyLine",
       [](double x, double y) {
         // An inverted V; at y = 50 its left leg passes x = 30, where the probe looks for blue.
         return "annotcolor={rgb 0 0 1} linewidth=8 endingstyles={none openarrow} polylinelist={" +
                points(x, y, {10, 10, 50, 90, 90, 10}) + "}";
       },
       'b', 30, 50, "/Vertices /LE"},
      {"Ink",
       [](double x, double y) {
         // Two strokes form a cross, and the probe at (50, 30) lies on the vertical one.
         return "annotcolor={rgb 1 0 1} linewidth=8 polylinelist={" + points(x, y, {10, 50, 90, 50}) + " " +
                points(x, y, {50, 10, 50, 90}) + "}";
       },
       'm', 50, 30, "/InkList"},
      {"Highlight",
       [](double x, double y) {
         return "polylinelist={" + points(x, y, {10, 30, 90, 30, 90, 70, 10, 70}) + "}";
       },
       'y', 50, 50, "/QuadPoints /C"},
      {"Underline",
       [](double x, double y) {
         return "annotcolor={rgb 1 0 0} polylinelist={" + points(x, y, {10, 30, 90, 30, 90, 70, 10, 70}) + "}";
       },
       'r', 50, 32, "/QuadPoints"},
      {"StrikeOut", fixed("annotcolor={rgb 0 0 1}"), 'b', 50, 50, "/QuadPoints"},
      {"Squiggly", fixed("annotcolor={rgb 0 1 0}"), 'g', 50, 8, "/QuadPoints"},
      {"Stamp", fixed("iconname=approved annotcolor={rgb 0 0 1}" + f), 'b', 1, 50, "/Name"},
      {"FreeText", fixed("contents={Free text} annotcolor={rgb 1 1 0} fillcolor={rgb 0 0 1} fontsize=10" + f), 'y', 50,
       20, "/DA /Contents"},
  };
  PDF_begin_page_ext(p, 400, 300, "");
  for (size_t i = 0; i < cells.size(); ++i) {
    // Cells run left to right and then downward from the top row; for example i = 5 gives x = 100,
    // y = 100, and i = 0 gives x = 0, y = 200.
    const double x = 100.0 * static_cast<double>(i % 4), y = 200 - 100.0 * static_cast<double>(i / 4);
    const std::string options = cells[i].options(x, y);
    PDF_create_annotation(p, x, y, x + 100, y + 100, cells[i].type, options.c_str());
    // PDF_create_annotation returns nothing to check, so the error number is read after each call
    // and the failing type is named.
    ASSERT_EQ(PDF_get_errnum(p), 0) << cells[i].type << ": " << error();
  }
  PDF_end_page_ext(p, "");
  // A second page with the links, the attachment and a caret.
  PDF_begin_page_ext(p, 400, 300, "");
  PDF_create_annotation(p, 0, 200, 100, 300, "Link", ("action={activate=" + std::to_string(uri) + "}").c_str());
  PDF_create_annotation(p, 100, 200, 200, 300, "Link",
                        "destination={page=1 type=fixed left=10 top=290 zoom=2} annotcolor={rgb 1 0 0} linewidth=3");
  // activate takes a list of handles; the second becomes the /Next action of the first.
  PDF_create_annotation(p, 200, 200, 300, 300, "Link",
                        ("action={activate={" + std::to_string(uri) + " " + std::to_string(jump) + "}}").c_str());
  // The attachment and the caret sit in the second row, below the three links.
  PDF_create_annotation(p, 0, 100, 100, 200, "FileAttachment",
                        ("attachment={filename={" + attached +
                         "} description={the notes} mimetype=text/plain} "
                         "annotcolor={rgb 1 0 0} iconname=paperclip")
                            .c_str());
  PDF_create_annotation(p, 100, 100, 200, 200, "Caret", "annotcolor={rgb 0 0 1}");
  ok("second page");
  PDF_end_page_ext(p, "");
  PDF_end_document(p, "");
  ok("document");
  // A structural check by an independent reader before any entry is inspected.
  auto check = run("qpdf --check " + quote(file));
  ASSERT_EQ(check.status, 0) << check.output;

  QPDF pdf;
  pdf.processFile(file.c_str());
  auto pages = pdf.getAllPages();
  ASSERT_EQ(pages.size(), 2u);
  auto annots = pages[0].getKey("/Annots").getArrayAsVector();
  // The checks below assume that /Annots keeps the order in which the annotations were created.
  ASSERT_EQ(annots.size(), cells.size());
  for (size_t i = 0; i < cells.size(); ++i) {
    SCOPED_TRACE(cells[i].type);
    EXPECT_EQ(annots[i].getKey("/Subtype").getName(), std::string("/") + cells[i].type);
    // Every type must carry its own normal appearance stream, which both renderers draw from.
    EXPECT_TRUE(annots[i].getKey("/AP").getKey("/N").isStream()) << "an appearance of its own";
    std::string keys = cells[i].keys;
    // Splits keys at single blanks; after the last key, at passes the end of the string and the
    // loop stops.
    for (size_t at = 0; at < keys.size();) {
      size_t end = keys.find(' ', at);
      if (end == std::string::npos) end = keys.size();
      EXPECT_TRUE(annots[i].hasKey(keys.substr(at, end - at))) << keys.substr(at, end - at);
      at = end + 1;
    }
  }
  EXPECT_EQ(annots[10].getKey("/Name").getName(), "/Approved");
  auto links = pages[1].getKey("/Annots").getArrayAsVector();
  // Three links, the attachment and the caret, so links[3] is the FileAttachment.
  ASSERT_EQ(links.size(), 5u);
  EXPECT_EQ(links[0].getKey("/A").getKey("/URI").getStringValue(), "https://example.org/kj");
  QPDFObjectHandle dest = links[1].getKey("/Dest");
  ASSERT_TRUE(dest.isArray());
  EXPECT_EQ(dest.getArrayItem(0).getObjGen(), pages[0].getObjGen());
  // The text after the first '/' skips the page reference; type=fixed with left, top and zoom
  // becomes /XYZ 10 290 2.
  EXPECT_EQ(dest.unparse().substr(dest.unparse().find('/')), "/XYZ 10 290 2 ]");
  QPDFObjectHandle next = links[2].getKey("/A").getKey("/Next");
  EXPECT_EQ(next.getKey("/S").getName(), "/GoTo");
  EXPECT_EQ(next.getKey("/D").getArrayItem(0).getObjGen(), pages[1].getObjGen());
  QPDFObjectHandle embedded = links[3].getKey("/FS").getKey("/EF").getKey("/F");
  EXPECT_EQ(embedded.getStreamData(qpdf_dl_all)->getSize(), 14u);
  // The MIME type is written as a name, so its slash follows the name's own.
  EXPECT_EQ(embedded.getDict().getKey("/Subtype").getName(), "/text/plain");
  EXPECT_EQ(links[3].getKey("/FS").getKey("/UF").getUTF8Value(), "notes.txt");

  // The qpdf checks above still count when mutool is absent; only the rendering comparison is
  // skipped.
  if (run("command -v mutool").status != 0) GTEST_SKIP() << "mutool missing (mupdf-tools)";
  for (int pageNumber : {1, 2}) {
    SCOPED_TRACE("page " + std::to_string(pageNumber));
    const std::string mupdfOut = path("mupdf.ppm");
    // At 72 dpi one pixel is one point, so the image is 400 pixels wide like the page.
    auto drawn =
        run("mutool draw -q -r 72 -o " + quote(mupdfOut) + " " + quote(file) + " " + std::to_string(pageNumber));
    ASSERT_EQ(drawn.status, 0) << drawn.output;
    const Image poppler = render(file, pageNumber), mupdf = readPpm(mupdfOut);
    ASSERT_EQ(poppler.width, 400);
    ASSERT_EQ(mupdf.width, 400);
    if (pageNumber == 1)
      for (size_t i = 0; i < cells.size(); ++i) {
        const double x = 100.0 * static_cast<double>(i % 4) + cells[i].dx,
                     y = 200 - 100.0 * static_cast<double>(i / 4) + cells[i].dy;
        EXPECT_EQ(poppler.letter(x, y), cells[i].seen) << cells[i].type << " in poppler";
        EXPECT_EQ(mupdf.letter(x, y), cells[i].seen) << cells[i].type << " in mupdf";
      }
    else {
      // 1.5 points above the bottom edge of the second link's rectangle, inside its 3-point red
      // border.
      EXPECT_EQ(poppler.letter(150, 201.5), 'r') << "the border of the coloured link";
      EXPECT_EQ(poppler.letter(50, 250), 'w') << "links without a colour draw nothing";
      EXPECT_EQ(poppler.letter(150, 130), 'b') << "the caret";
    }
    // The readers differ only along the edges of strokes and glyphs, which each smooths in its
    // own way.
    int differing = 0, points = 0;
    // Samples the centre of every pixel, 120000 points in all; a point either reader reports as
    // '?' is not counted as a difference.
    for (double py = 0.5; py < 300; py += 1)
      for (double px = 0.5; px < 400; px += 1, ++points) {
        const char a = poppler.letter(px, py), b = mupdf.letter(px, py);
        differing += a != b && a != '?' && b != '?';
      }
    // At most 2 percent may differ, so fewer than 2400 points on this page.
    EXPECT_LT(differing, points / 50) << differing << " of " << points << " points differ between the readers";
  }
}

TEST_F(Annotations, AnnotationMisuseIsNamed) {
  struct Case {
    const char* what;
    std::function<void()> body;
    const char* message;
  };
  const Case cases[] = {
      {"unknown type", [&] { PDF_create_annotation(p, 0, 0, 1, 1, "Sticker", ""); },
       "unknown annotation type 'Sticker'"},
      {"media type", [&] { PDF_create_annotation(p, 0, 0, 1, 1, "Movie", ""); },
       "annotations of type Movie are not available"},
      {"Launch", [&] { PDF_create_action(p, "Launch", ""); }, "Launch actions are not available"},
      {"other action", [&] { PDF_create_action(p, "JavaScript", ""); }, "actions of type JavaScript are not available"},
      {"URI without url", [&] { PDF_create_action(p, "URI", ""); }, "a URI action needs option 'url'"},
      {"option of another type", [&] { PDF_create_annotation(p, 0, 0, 10, 10, "Square", "line={0 0 1 1}"); },
       "option 'line' is not for Square annotations"},
      {"line missing", [&] { PDF_create_annotation(p, 0, 0, 10, 10, "Line", ""); },
       "Line annotations need option 'line'"},
      {"odd polyline", [&] { PDF_create_annotation(p, 0, 0, 10, 10, "Ink", "polylinelist={{1 2 3}}"); },
       "needs lists of 2 or more points"},
      {"quad of three points",
       [&] { PDF_create_annotation(p, 0, 0, 10, 10, "Highlight", "polylinelist={{1 1 2 2 3 3}}"); },
       "needs lists of 4 points"},
      {"stamp without font", [&] { PDF_create_annotation(p, 0, 0, 100, 50, "Stamp", ""); },
       "Stamp annotations need option 'font'"},
      {"unknown stamp", [&] { PDF_create_annotation(p, 0, 0, 100, 50, "Stamp", "iconname=urgent font=0"); },
       "unknown iconname 'urgent' for Stamp"},
      {"attachment missing",
       [&] { PDF_create_annotation(p, 0, 0, 10, 10, "FileAttachment", "attachment={filename=/no/such/file.txt}"); },
       "Couldn't open attachment file '/no/such/file.txt'"},
      {"unknown action handle", [&] { PDF_create_annotation(p, 0, 0, 10, 10, "Link", "action={activate=5}"); },
       "no action with handle 5"},
      {"bevelled border", [&] { PDF_create_annotation(p, 0, 0, 10, 10, "Square", "borderstyle=beveled"); },
       "borderstyle beveled is not available"},
      {"link to a page that never comes",
       [&] {
         // The missing page can only be detected once the document ends with one page, so the case
         // closes both the page and the document.
         PDF_create_annotation(p, 0, 0, 10, 10, "Link", "destination={page=3}");
         PDF_end_page_ext(p, "");
         PDF_end_document(p, "");
       },
       "A link goes to page 3, but the document has only 1 page"},
  };
  // Each expected message only has to appear somewhere in the error text.
  for (const Case& c : cases)
    EXPECT_NE(failure(c.body).find(c.message), std::string::npos) << c.what << ": " << error();
}

}  // namespace
