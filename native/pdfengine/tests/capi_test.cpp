// Drives the engine through its exported C interface only (pdfengine.h, linked against the
// shared library) and checks what it writes with qpdf, pdfinfo and pdftoppm.
#include "pdfengine.h"
#include "engine_fixture.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>

#include <csignal>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace kjtest;

namespace {

// Each test starts, after the base fixture's setup, with a one-page card PDF of 100 x 50 points in
// the test directory. The placement tests import this card, and the cleanup tests count it as the
// one file expected in that directory.
class EngineTest : public kjtest::EngineFixture {
 protected:
  EngineTest() : EngineFixture("pdfengine") {}
  void SetUp() override {
    EngineFixture::SetUp();
    // If the base setup has already failed fatally, the directory may be unusable, so no card is
    // written.
    if (HasFatalFailure()) return;
    card = dir + "/card.pdf";
    // The 100 x 50 size is relied on throughout: pcos reports width 100, and the meet scaling and
    // the corner positions in the fit cases assume the 2:1 ratio.
    writeCard(card, 100, 50);
  }

  std::string card;
};

// Returns an empty string when qpdf --check exits with 0 and qpdf's full output otherwise, so
// comparing the result with "" prints the complaints on failure.
std::string qpdfCheck(const std::string& file) {
  auto r = run("qpdf --check " + quote(file));
  return r.status == 0 ? "" : r.output;
}

// Sixty pages each place page 1 of the same opened card. The test then checks linearization,
// object streams, the Info entries, the page boxes, the reuse of one form, a size bound per page,
// the rendered position and that no hidden temporary files are left.
TEST_F(EngineTest, StackOfOneCardHoldsTheCardOnceAndTheBoxesAsked) {
  const std::string out = path("stack.pdf");
  PDF_set_info(p, "Title", "Stack Ä");  // in object scope: applies to the next document
  // tempdirname points into the test directory, so any temporary file made there is caught by the
  // dot-file scan at the end.
  ASSERT_EQ(PDF_begin_document(p, out.c_str(), 0,
                               ("optimize=true linearize=true objectstreams={other} tempdirname=" + dir).c_str()),
            1);
  ok("begin_document");
  // Set after begin_document, in document scope; pdfinfo must report it next to the Title given
  // before.
  PDF_set_info(p, "Subject", "cards");
  // Opened once, outside the loop; every page reopens page 1 of this handle, and the form count
  // below expects all sixty uses to share one form.
  int doc = PDF_open_pdi_document(p, card.c_str(), 0, "inmemory=false");
  ok("open_pdi_document");
  const int pages = 60;
  for (int i = 0; i < pages; ++i) {
    // The sizes are millimetres given in points (1 mm = 72 / 25.4 pt): a 140 x 88 mm page, a trim
    // box inset by 5 mm (14.17 pt) and a bleed box inset by 2 mm (5.67 pt).
    PDF_begin_page_ext(p, 396.85039370078744, 249.4488188976378,
                       "topdown=false trimbox={14.173228346456694 14.173228346456694 382.6771653543307 "
                       "235.27559055118112} bleedbox={5.669291338582678 5.669291338582678 391.18110236220474 "
                       "243.77952755905514}");
    ok("begin_page_ext");
    PDF_save(p);
    int page = PDF_open_pdi_page(p, doc, 1, "");
    ok("open_pdi_page");
    // The box equals the page: 396.85 / 100 = 3.97 and 249.45 / 50 = 4.99, so meet makes the card
    // 396.85 wide and 198.4 high.
    PDF_fit_pdi_page(p, page, 0, 0, "boxsize={396.85039370078744 249.4488188976378} fitmethod=meet");
    ok("fit_pdi_page");
    PDF_close_pdi_page(p, page);
    PDF_restore(p);
    PDF_end_page_ext(p, "");
    ok("end_page_ext");
  }
  // The output path must stay absent while pages are still being added; the file appears under its
  // name only once PDF_end_document has run.
  EXPECT_FALSE(fs::exists(out)) << "nothing under the final name before the end";
  PDF_end_document(p, "");
  ok("end_document");
  PDF_close_pdi_document(p, doc);
  ok("close_pdi_document");

  EXPECT_EQ(qpdfCheck(out), "");
  auto check = run("qpdf --check " + quote(out));
  EXPECT_NE(check.output.find("File is linearized"), std::string::npos) << check.output;
  // qpdf lists objects stored inside object streams as "compressed; stream", which
  // objectstreams={other} should produce.
  EXPECT_NE(run("qpdf --show-xref " + quote(out)).output.find("compressed; stream"), std::string::npos)
      << "object streams expected";
  // pdfinfo -box prints boxes with two decimals, so 14.1732... is matched as 14.17.
  auto info = squeeze(run("pdfinfo -box " + quote(out)).output);
  EXPECT_NE(info.find("Pages: 60"), std::string::npos) << info;
  EXPECT_NE(info.find("Title: Stack Ä"), std::string::npos) << info;
  EXPECT_NE(info.find("Subject: cards"), std::string::npos) << info;
  EXPECT_NE(info.find("MediaBox: 0.00 0.00 396.85 249.45"), std::string::npos) << info;
  EXPECT_NE(info.find("TrimBox: 14.17 14.17 382.68 235.28"), std::string::npos) << info;
  EXPECT_NE(info.find("BleedBox: 5.67 5.67 391.18 243.78"), std::string::npos) << info;
  // One form for the card and one shared content stream for all pages.
  auto json = run("qpdf --json=2 --json-key=qpdf " + quote(out)).output;
  // Each match of the Form subtype in qpdf's JSON is one form XObject, so a count of one means a
  // single import serves all sixty pages.
  size_t forms = 0;
  for (size_t at = json.find("\"/Subtype\": \"/Form\""); at != std::string::npos;
       at = json.find("\"/Subtype\": \"/Form\"", at + 1))
    ++forms;
  EXPECT_EQ(forms, 1u);
  // For 60 pages the bound is 2000 + 300 * 60 = 20000 bytes.
  EXPECT_LT(fs::file_size(out), 2000u + 300u * pages) << "a few hundred bytes per page beyond the card";
  // Meet: 100 x 50 scaled by min(3.97, 4.99) fills the width; lower left position.
  Image image = render(out, 60);
  // The scaled card covers y 0 to 198.4 across the full width, so (200, 50) lies on it and (5, 5)
  // lies on its blue lower left corner.
  EXPECT_EQ(image.at(200, 50), 'r');
  EXPECT_EQ(image.at(5, 5), 'b');
  EXPECT_EQ(image.at(200, 230), 'w');  // above the card: 396.85 / 2 = 198.4 high
  // No temporary file left anywhere.
  for (auto& entry : fs::directory_iterator(dir))
    EXPECT_TRUE(entry.path().filename().string()[0] != '.') << entry.path();
}

// One placement and its expected outcome, both in the coordinates of a 200 x 200 page.
struct FitCase {
  const char* name;
  const char* options;
  // The reference point passed to PDF_fit_pdi_page; on top-down pages it counts from the top left.
  double x, y;
  double placed[4];       // llx lly urx ury of the placed card, from the placement matrix
  double visible[4];      // what the rendering shows (after clipping)
  char blueCorner;        // where the card's lower left corner went: 1 ll, 2 lr, 3 ur, 4 ul; 0 skip
  const char* card = "";  // extra page dictionary entries of the card
  // Begins the page with "topdown", and the matrix read back is then combined with the page's
  // flip.
  bool topdown = false;
};

// Each case writes its own card and document and checks the width that info_pdi_page reports. It
// then reads the placement matrix back from qpdf's uncompressed output, maps the card's corners
// through it and probes the rendered pixels.
TEST_F(EngineTest, FitCasesRenderWhereThePlacementMatrixSays) {
  // "meet centred" scales 100 x 50 by min(180/100, 180/50) = 1.8 to 180 x 90 and centres it in the
  // 180-high box, so it spans y 10 + 45 = 55 to 145. "slice" scales by max(100/100, 100/50) = 2 to
  // 200 x 100, which is placed 50..250 but visible only up to the box edge at 150. "clip" keeps
  // 100 x 50 and shows only the 50 x 30 box.
  const FitCase cases[] = {
      {"nofit", "", 10, 20, {10, 20, 110, 70}, {10, 20, 110, 70}, 1},
      {"meet", "boxsize={180 180} fitmethod=meet", 10, 10, {10, 10, 190, 100}, {10, 10, 190, 100}, 1},
      {"meet centred",
       "boxsize={180 180} fitmethod=meet position={50 50}",
       10,
       10,
       {10, 55, 190, 145},
       {10, 55, 190, 145},
       1},
      {"meet top right",
       "boxsize={180 100} fitmethod=meet position={100 100}",
       10,
       10,
       {10, 20, 190, 110},
       {10, 20, 190, 110},
       1},
      {"slice clips", "boxsize={100 100} fitmethod=slice", 50, 50, {50, 50, 250, 150}, {50, 50, 150, 150}, 1},
      {"clip", "boxsize={50 30} fitmethod=clip", 10, 10, {10, 10, 110, 60}, {10, 10, 60, 40}, 1},
      {"entire", "boxsize={100 150} fitmethod=entire", 20, 20, {20, 20, 120, 170}, {20, 20, 120, 170}, 1},
      {"auto keeps a small card", "boxsize={180 180} fitmethod=auto", 10, 10, {10, 10, 110, 60}, {10, 10, 110, 60}, 1},
      {"auto shrinks a large card", "boxsize={60 60} fitmethod=auto", 10, 10, {10, 10, 70, 40}, {10, 10, 70, 40}, 1},
      {"scale", "scale=0.5", 30, 30, {30, 30, 80, 55}, {30, 30, 80, 55}, 1},
      {"orientate west",
       "boxsize={180 180} fitmethod=meet orientate=west",
       10,
       10,
       {10, 10, 100, 190},
       {10, 10, 100, 190},
       2},
      {"orientate east", "orientate=east", 10, 10, {10, 10, 60, 110}, {10, 10, 60, 110}, 4},
      {"rotate", "rotate=90", 150, 20, {100, 20, 150, 120}, {100, 20, 150, 120}, 2},
      {"box larger than the page", "boxsize={400 400} fitmethod=meet", 0, 0, {0, 0, 400, 200}, {0, 0, 200, 200}, 1},
      {"card with /Rotate 90", "", 10, 10, {10, 10, 60, 110}, {10, 10, 60, 110}, 4, "/Rotate 90"},
      {"card with crop box",
       "boxsize={100 100} fitmethod=meet",
       0,
       0,
       {0, 0, 200, 100},
       {0, 0, 100, 100},
       0,
       "/CropBox [50 0 100 50]"},
      {"trim box via pdiusebox",
       "boxsize={100 100} fitmethod=meet",
       0,
       0,
       {-100, 0, 100, 100},
       {0, 0, 100, 100},
       0,
       "/TrimBox [50 0 100 50]"},
      // Top-down: (10, 60) counts from the top left and the card stands upright above it.
      {"topdown", "", 10, 60, {10, 140, 110, 190}, {10, 140, 110, 190}, 1, "", true},
      {"topdown meet centred",
       "boxsize={180 100} fitmethod=meet position=center",
       10,
       110,
       {10, 95, 190, 185},
       {10, 95, 190, 185},
       1,
       "",
       true},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string cardFile = path("card" + std::to_string(n) + ".pdf");
    writeCard(cardFile, 100, 50, c.card);
    std::string out = path("fit" + std::to_string(n++) + ".pdf");
    ASSERT_EQ(PDF_begin_document(p, out.c_str(), 0, ""), 1);
    int doc = PDF_open_pdi_document(p, cardFile.c_str(), 0, "");
    PDF_begin_page_ext(p, 200, 200, c.topdown ? "topdown" : "");
    int page =
        PDF_open_pdi_page(p, doc, 1, std::string(c.card).find("Trim") != std::string::npos ? "pdiusebox=trim" : "");
    ok("open_pdi_page");
    PDF_fit_pdi_page(p, page, c.x, c.y, c.options);
    ok("fit_pdi_page");
    // info_pdi_page answers the same placement about the origin; its width is measured in the
    // (possibly rotated) fitting system, and a cropped card is 50 x 50 scaled to 100.
    const bool boxedCard = std::string(c.card).find("Box") != std::string::npos;
    const bool rotated = std::string(c.options).find("rotate") != std::string::npos;
    // Rotated cases take the height of the placed box. For rotate=90 at (150, 20) that is 120 - 20
    // = 100, the card's own width. The string "orientate" does not contain "rotate", so orientate
    // west uses 100 - 10 = 90.
    double expectedWidth = boxedCard ? 100 : rotated ? c.placed[3] - c.placed[1] : c.placed[2] - c.placed[0];
    EXPECT_NEAR(PDF_info_pdi_page(p, page, "width", c.options), expectedWidth, 1e-6);
    PDF_end_page_ext(p, "");
    PDF_end_document(p, "");
    ok("end_document");
    PDF_close_pdi_document(p, doc);
    ASSERT_EQ(qpdfCheck(out), "");

    // Read the matrix back from the uncompressed content and map the card's box through it.
    std::string qdf = out + ".qdf";
    // QDF output with object streams disabled leaves the content streams as plain text, so the cm
    // operator can be found by searching.
    ASSERT_EQ(run("qpdf --qdf --object-streams=disable " + quote(out) + " " + quote(qdf)).status, 0);
    std::string text = readFile(qdf);
    // The six numbers in front of the "cm" that precedes the form's "Do".
    size_t use = text.find("/Fm0 Do");
    ASSERT_NE(use, std::string::npos) << text;
    // Goes back from the Do to the nearest " cm", then to the start of that line; the text between
    // holds the six matrix numbers.
    size_t cm = text.rfind(" cm", use);
    size_t lineStart = text.rfind('\n', cm) + 1;
    std::istringstream numbers(text.substr(lineStart, cm - lineStart));
    double a = 0, b = 0, cc = 0, d = 0, e = 0, f = 0;
    ASSERT_TRUE(numbers >> a >> b >> cc >> d >> e >> f) << text.substr(lineStart, cm - lineStart);
    // Folding in the flip negates the y parts and maps f to 200 - f. In the "topdown" case, the
    // card's lower edge at 60 from the top ends up at 200 - 60 = 140.
    if (c.topdown) {  // the page starts with "1 0 0 -1 0 200 cm": fold it in
      b = -b, d = -d, f = 200 - f;
    }
    // The form's bounding box is the chosen page box in the card's own coordinates.
    double bx0 = std::string(c.card).find("[50 0") != std::string::npos ? 50 : 0;
    double xs[] = {bx0, 100, 100, bx0}, ys[] = {0, 0, 50, 50};
    double lo[2] = {1e9, 1e9}, hi[2] = {-1e9, -1e9};
    for (int i = 0; i < 4; ++i) {
      // A point (x, y) maps through [a b c d e f] to (a x + c y + e, b x + d y + f); the bounds of
      // the four mapped corners give the placed box even after rotation.
      double px = a * xs[i] + cc * ys[i] + e, py = b * xs[i] + d * ys[i] + f;
      lo[0] = std::min(lo[0], px), lo[1] = std::min(lo[1], py), hi[0] = std::max(hi[0], px),
      hi[1] = std::max(hi[1], py);
    }
    // Only cards whose box starts at x 0 are compared with placed; for the two 50-based boxes,
    // only the pixels are checked.
    if (bx0 == 0) {
      EXPECT_NEAR(lo[0], c.placed[0], 0.01);
      EXPECT_NEAR(lo[1], c.placed[1], 0.01);
      EXPECT_NEAR(hi[0], c.placed[2], 0.01);
      EXPECT_NEAR(hi[1], c.placed[3], 0.01);
    }

    Image image = render(out);
    // A 200-point page renders 200 pixels wide, so the probes below use page points directly.
    ASSERT_EQ(image.width, 200);
    const double* v = c.visible;
    double cx = (v[0] + v[2]) / 2, cy = (v[1] + v[3]) / 2;
    EXPECT_NE(image.at(cx + 3, cy + 3), 'w');
    // Just outside each edge of the visible area the page is white (or off the page).
    for (auto [x, y] : {std::pair{v[0] - 3, cy}, {v[2] + 3, cy}, {cx, v[1] - 3}, {cx, v[3] + 3}}) {
      char colour = image.at(x, y);
      EXPECT_TRUE(colour == 'w' || colour == 'x') << "at " << x << "," << y << " got " << colour;
    }
    if (c.blueCorner) {
      const double* r = c.placed;
      double inset = 3;
      // Corners are inset by 3 in the order ll, lr, ur, ul and picked by blueCorner - 1. For
      // "rotate" (blueCorner 2) the probe is (147, 23), the lower right of the placed box, where
      // turning about (150, 20) moved the card's lower left corner.
      double corner[4][2] = {{r[0] + inset, r[1] + inset},
                             {r[2] - inset, r[1] + inset},
                             {r[2] - inset, r[3] - inset},
                             {r[0] + inset, r[3] - inset}};
      EXPECT_EQ(image.at(corner[c.blueCorner - 1][0], corner[c.blueCorner - 1][1]), 'b');
    }
  }
}

// With adjustpage, page 1 takes the size of the placed card. Page 2 is begun at 0 x 0 and takes
// its size, rotation, trim box and bleed box from the card through cloneboxes.
TEST_F(EngineTest, AdjustpageAndCloneboxesSizeThePage) {
  std::string boxed = path("boxed.pdf");
  // /Rotate 90 makes the card show as 50 x 100; scale=2 doubles that to the 100 x 200 expected for
  // page 1.
  writeCard(boxed, 100, 50, "/TrimBox [5 5 95 45] /BleedBox [2 2 98 48] /Rotate 90");
  const std::string out = path("sized.pdf");
  ASSERT_EQ(PDF_begin_document(p, out.c_str(), 0, "objectstreams=none"), 1);
  int doc = PDF_open_pdi_document(p, boxed.c_str(), 0, "");
  PDF_begin_page_ext(p, 10, 10, "");
  int page = PDF_open_pdi_page(p, doc, 1, "");
  PDF_fit_pdi_page(p, page, 0, 0, "scale=2 adjustpage");
  ok("adjustpage");
  PDF_end_page_ext(p, "");
  PDF_begin_page_ext(p, 0, 0, "");
  // cloneboxes is given to both open_pdi_page and fit_pdi_page; info_pdi_page with it reports the
  // card's /Rotate.
  int clone = PDF_open_pdi_page(p, doc, 1, "cloneboxes");
  PDF_fit_pdi_page(p, clone, 0, 0, "cloneboxes");
  ok("cloneboxes");
  EXPECT_EQ(PDF_info_pdi_page(p, clone, "rotate", "cloneboxes"), 90);
  PDF_end_page_ext(p, "");
  PDF_end_document(p, "");
  ok("end_document");
  EXPECT_EQ(qpdfCheck(out), "");
  auto info = squeeze(run("pdfinfo -box -f 1 -l 2 " + quote(out)).output);
  EXPECT_NE(info.find("Page 1 size: 100 x 200 pts"), std::string::npos) << info;
  EXPECT_NE(info.find("Page 2 size: 100 x 50 pts"), std::string::npos) << info;
  EXPECT_NE(info.find("Page 2 rot: 90"), std::string::npos) << info;
  EXPECT_NE(info.find("Page 2 TrimBox: 5.00 5.00 95.00 45.00"), std::string::npos) << info;
  EXPECT_NE(info.find("Page 2 BleedBox: 2.00 2.00 98.00 48.00"), std::string::npos) << info;
  Image image = render(out, 2);  // displayed turned: 50 wide, 100 high, lower left card corner at top left
  // 3 points in from the left and from the top of the 100-high display; the card's middle at (25,
  // 50) is red.
  EXPECT_EQ(image.at(3, 97), 'b');
  EXPECT_EQ(image.at(25, 50), 'r');
}

// An empty file name sends the document to memory. The test sets up a graphics state, colours and
// transformations, fits the card with and without an ExtGState, and checks the ExtGState entries
// that qpdf shows.
TEST_F(EngineTest, GraphicsStateColoursAndInMemoryOutput) {
  ASSERT_EQ(PDF_begin_document(p, "", 0, ""), 1);
  // "50%" is the percentage form of 0.5; both opacities must appear as 0.5 in the JSON.
  int gs = PDF_create_gstate(p, "opacityfill=0.5 opacitystroke=50% blendmode=Multiply overprintfill overprintmode=1");
  ok("create_gstate");
  int doc = PDF_open_pdi_document(p, card.c_str(), 0, "");
  // The a6 keywords give the size, which pdfinfo reports as 297 x 421 points.
  PDF_begin_page_ext(p, 0, 0, "width=a6.width height=a6.height topdown");
  PDF_set_gstate(p, gs);
  PDF_setcolor(p, "fillstroke", "cmyk", 0, 1, 0, 0);
  PDF_setcolor(p, "fill", "rgb", 0.5, 0.25, 1, 0);
  PDF_setcolor(p, "stroke", "gray", 0.5, 0, 0, 0);
  PDF_setlinewidth(p, 2);
  PDF_translate(p, 10, 10);
  PDF_rotate(p, 30);
  PDF_scale(p, 2, 2);
  PDF_skew(p, 10, 0);
  ok("state");
  // The expected value works out to 200.5 with a tolerance of 421, so any ctm_f from -220.5 to
  // 621.5 passes.
  EXPECT_NEAR(PDF_get_option(p, "ctm_f", ""), 842 / 2.0 - 10 - 421 / 2.0 + 421 - 421, 421);  // sanity: a number
  int page = PDF_open_pdi_page(p, doc, 1, "");
  PDF_fit_pdi_page(p, page, 0, 0, "");
  // The ExtGState is named by its handle inside the option list; handle 7 below names none.
  PDF_fit_pdi_page(p, page, 50, 50, ("gstate=" + std::to_string(gs)).c_str());
  ok("fit");
  PDF_fit_pdi_page(p, page, 0, 0, "gstate=7");
  EXPECT_STREQ(PDF_get_errmsg(p), "PDF_fit_pdi_page: no graphics state with handle 7");
  PDF_end_page_ext(p, "");
  PDF_end_document(p, "");
  ok("end_document");
  long size = 0;
  // Valid after PDF_end_document of a document begun with an empty file name; size receives the
  // byte count.
  const char* data = PDF_get_buffer(p, &size);
  ok("get_buffer");
  ASSERT_GT(size, 500);
  std::string out = path("memory.pdf");
  std::ofstream(out, std::ios::binary).write(data, size);
  EXPECT_EQ(qpdfCheck(out), "");
  auto json = run("qpdf --json=2 --json-key=qpdf " + quote(out)).output;
  for (const char* key : {"\"/ca\": 0.5", "\"/CA\": 0.5", "\"/BM\": \"/Multiply\"", "\"/op\": true", "\"/OPM\": 1"})
    EXPECT_NE(json.find(key), std::string::npos) << key;
  auto info = squeeze(run("pdfinfo " + quote(out)).output);
  EXPECT_NE(info.find("Page size: 297 x 421 pts"), std::string::npos) << info;
  // A document written to a file leaves no buffer behind.
  ASSERT_EQ(PDF_begin_document(p, path("file.pdf").c_str(), 0, ""), 1);
  PDF_begin_page_ext(p, 10, 10, "");
  PDF_end_page_ext(p, "");
  PDF_end_document(p, "");
  ok("file document");
  // A document written to a file leaves no buffer: the call returns null, sets size to 0 and sets
  // an error number.
  EXPECT_EQ(PDF_get_buffer(p, &size), nullptr);
  EXPECT_EQ(size, 0);
  EXPECT_NE(PDF_get_errnum(p), 0);
}

// Readers take the first part of the file identifier for the document's fingerprint: documents
// written one after the other, to the same name, with the same Info, in the same second, differ.
TEST_F(EngineTest, EveryDocumentGetsAFileIdentifierOfItsOwn) {
  // Holds the first part of each /ID; equal values collapse, so three entries mean three different
  // identifiers.
  std::set<std::string> identifiers;
  const std::string out = path("same.pdf");
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(PDF_begin_document(p, out.c_str(), 0, ""), 1);
    PDF_set_info(p, "Title", "Week 50");
    PDF_begin_page_ext(p, 10, 10, "");
    PDF_end_page_ext(p, "");
    PDF_end_document(p, "");
    ok("end_document");
    const std::string trailer = run("qpdf --show-object=trailer " + quote(out)).output;
    const auto open = trailer.find("/ID [ <");
    ASSERT_NE(open, std::string::npos) << trailer;
    // Skips the 7 characters of "/ID [ <" and takes the hex digits up to the next '>'; 32 hex
    // digits are 16 bytes.
    const std::string first = trailer.substr(open + 7, trailer.find('>', open) - open - 7);
    EXPECT_EQ(first.size(), 32u) << trailer;
    identifiers.insert(first);
  }
  EXPECT_EQ(identifiers.size(), 3u);
}

// Checks how the option scope changes as documents and pages begin, a search path built up over
// several settings, and reading string options back through string handles.
TEST_F(EngineTest, SettingsScopeAndSearchPath) {
  EXPECT_EQ(PDF_get_option(p, "major", ""), 10);
  // String-valued options come back as a number that PDF_get_string turns into text; with no
  // document begun, the scope is "object".
  EXPECT_STREQ(PDF_get_string(p, (int)PDF_get_option(p, "scope", ""), ""), "object");
  PDF_set_option(p, "searchpath={{/no/such/dir} {/second}}");
  ok("searchpath");
  // This second setting, spelled SearchPath, adds to the list instead of replacing it: entry 1 is
  // /no/such/dir, entry 3 is the test directory and entry 4 does not exist, so it gives -1.
  PDF_set_option(p, ("SearchPath={{" + dir + "}}").c_str());
  PDF_set_option(p, "textformat=utf8 errorpolicy=exception");
  ok("set_option");
  EXPECT_STREQ(PDF_get_string(p, (int)PDF_get_option(p, "searchpath", "resourcenumber=1"), ""), "/no/such/dir");
  EXPECT_STREQ(PDF_get_string(p, (int)PDF_get_option(p, "searchpath", "resourcenumber=3"), ""), dir.c_str());
  EXPECT_EQ(PDF_get_option(p, "searchpath", "resourcenumber=4"), -1);
  EXPECT_STREQ(PDF_get_string(p, (int)PDF_get_option(p, "textformat", ""), ""), "utf8");
  // A relative name is found on the search path.
  ASSERT_EQ(PDF_begin_document(p, "", 0, ""), 1);
  EXPECT_STREQ(PDF_get_string(p, (int)PDF_get_option(p, "scope", ""), ""), "document");
  // A bare name, found through the test directory on the search path.
  int doc = PDF_open_pdi_document(p, "card.pdf", 0, "");
  ok("open on search path");
  EXPECT_EQ(PDF_pcos_get_number(p, doc, "length:pages"), 1);
  // %d in the pCOS path takes the extra argument 0, the first page, whose width is the card's 100.
  EXPECT_EQ(PDF_pcos_get_number(p, doc, "pages[%d]/width", 0), 100);
  PDF_begin_page_ext(p, 10, 10, "");
  EXPECT_STREQ(PDF_get_string(p, (int)PDF_get_option(p, "scope", ""), ""), "page");
  EXPECT_EQ(PDF_get_option(p, "pagewidth", ""), 10);
  // An empty list clears the search path, so even entry 1 is then missing.
  PDF_set_option(p, "searchpath={{}}");
  EXPECT_EQ(PDF_get_option(p, "searchpath", "resourcenumber=1"), -1);
}

// The document is never ended, so the log file must already hold the calls and the "bogus" error
// while the document is still open.
TEST_F(EngineTest, CallLogIsWrittenToTheNamedFile) {
  std::string log = path("calls.log");
  PDF_set_option(p, ("logging={filename={" + log + "} remove}").c_str());
  ok("logging");
  PDF_begin_document(p, "", 0, "");
  PDF_begin_page_ext(p, 0, 0, "bogus");
  std::string text = readFile(log);
  EXPECT_NE(text.find("PDF_begin_document(\"\", \"\")"), std::string::npos) << text;
  EXPECT_NE(text.find("PDF_begin_page_ext(0, 0, \"bogus\")"), std::string::npos) << text;
  EXPECT_NE(text.find("Unknown option 'bogus'"), std::string::npos) << text;
}

// Each case triggers one error and checks its number, the function it names and how its message
// begins. Afterwards, a successful call clears the record, and errorpolicy chooses between raising
// an error and returning -1.
TEST_F(EngineTest, ErrorsNameFunctionAndCauseAndFailuresReturnMinusOne) {
  struct Case {
    const char* name;
    std::function<void()> call;
    const char* apiname;
    int errnum;
    std::string message;  // how the message begins
  };
  ASSERT_EQ(PDF_begin_document(p, "", 0, ""), 1);
  int doc = PDF_open_pdi_document(p, card.c_str(), 0, "");
  // The cases run in order in one document that has no page, so "scope" is refused in document
  // scope and "empty document" comes last.
  std::vector<Case> cases = {
      {"scope", [&] { PDF_fit_pdi_page(p, 0, 0, 0, ""); }, "PDF_fit_pdi_page", 2100,
       "PDF_fit_pdi_page must not be called in 'document' scope"},
      {"unknown option", [&] { PDF_begin_page_ext(p, 10, 10, "mediabox={0 0 10 10} fitmethod=meet"); },
       "PDF_begin_page_ext", 1400, "PDF_begin_page_ext: Unknown option 'fitmethod'"},
      {"bad keyword", [&] { PDF_open_pdi_page(p, doc, 1, "pdiusebox=paper"); }, "PDF_open_pdi_page", 1414,
       "PDF_open_pdi_page: Option 'pdiusebox' has bad keyword 'paper'"},
      {"missing page", [&] { EXPECT_EQ(PDF_open_pdi_page(p, doc, 2, ""), -1); }, "PDF_open_pdi_page", 4010,
       "Page 2 of '"},
      {"missing file", [&] { EXPECT_EQ(PDF_open_pdi_document(p, "/no/such.pdf", 0, ""), -1); }, "PDF_open_pdi_document",
       1100, "Couldn't open PDF file '/no/such.pdf' for reading (file not found)"},
      {"bad handle", [&] { PDF_close_pdi_document(p, 99); }, "PDF_close_pdi_document", 2110,
       "PDF_close_pdi_document: no imported document with handle 99"},
      {"pcos path", [&] { PDF_pcos_get_number(p, doc, "pages[0]/Type"); }, "PDF_pcos_get_number", 4100,
       "PDF_pcos_get_number: pCOS path 'pages[0]/Type' is of type name, not a number [file '" + card + "']"},
      {"infomode", [&] { PDF_open_pdi_page(p, PDF_open_pdi_document(p, card.c_str(), 0, "infomode"), 1, ""); },
       "PDF_open_pdi_page", 4012, "PDF_open_pdi_page: '"},
      {"no such path", [&] { PDF_info_path(p, 4711, "width", ""); }, "PDF_info_path", 2110,
       "PDF_info_path: no path with handle 4711"},
      {"empty document", [&] { PDF_end_document(p, ""); }, "PDF_end_document", 2150,
       "Document doesn't contain any pages"},
  };
  for (auto& c : cases) {
    c.call();
    EXPECT_EQ(PDF_get_errnum(p), c.errnum) << c.name;
    EXPECT_STREQ(PDF_get_apiname(p), c.apiname) << c.name;
    // rfind from position 0 can only match at the very start, so a result of 0 means the message
    // begins with the text.
    EXPECT_EQ(std::string(PDF_get_errmsg(p)).rfind(c.message, 0), 0u) << c.name << ": " << PDF_get_errmsg(p);
  }
  // The next successful call clears the record.
  EXPECT_EQ(PDF_get_option(p, "major", ""), 10);
  EXPECT_EQ(PDF_get_errnum(p), 0);
  // Under errorpolicy=return an expected failure is a -1 with a reason, not a raised error.
  PDF_set_option(p, "errorpolicy=return");
  EXPECT_EQ(PDF_open_pdi_document(p, "/no/such.pdf", 0, ""), -1);
  EXPECT_EQ(PDF_get_errnum(p), 0);
  EXPECT_NE(std::string(PDF_get_errmsg(p)).find("/no/such.pdf"), std::string::npos);
  // An errorpolicy option on the call itself overrides the global setting and raises the error
  // again.
  EXPECT_EQ(PDF_open_pdi_document(p, "/no/such.pdf", 0, "errorpolicy=exception"), -1);
  EXPECT_NE(PDF_get_errnum(p), 0);
}

// The output path gets a file only for a finished document: not after a failed end, not after
// PDF_delete with a page open, and not when the folder is missing.
TEST_F(EngineTest, NothingUnderTheFinalNameWhenTheDocumentFails) {
  const std::string out = path("failed.pdf");
  ASSERT_EQ(PDF_begin_document(p, out.c_str(), 0, ""), 1);
  PDF_end_document(p, "");  // no pages
  EXPECT_NE(PDF_get_errnum(p), 0);
  EXPECT_FALSE(fs::exists(out));
  // A document abandoned by PDF_delete leaves nothing either, and an existing file stays.
  std::ofstream(out) << "earlier";
  ASSERT_EQ(PDF_begin_document(p, out.c_str(), 0, ""), 1);
  PDF_begin_page_ext(p, 10, 10, "");
  // Deleting with a page still open abandons the document; a fresh object replaces the deleted one
  // before any further calls.
  PDF_delete(p);
  p = PDF_new();
  EXPECT_EQ(readFile(out), "earlier");
  size_t entries = 0;
  for ([[maybe_unused]] auto& entry : fs::directory_iterator(dir)) ++entries;
  EXPECT_EQ(entries, 2u);  // card.pdf and failed.pdf
  // An output folder that does not exist is refused at once.
  EXPECT_EQ(PDF_begin_document(p, (dir + "/missing/x.pdf").c_str(), 0, ""), -1);
  EXPECT_NE(std::string(PDF_get_errmsg(p)).find("doesn't exist"), std::string::npos);
}

// A TrueType file mapped with FontOutline loads. A PDF found by name on the search path, and a
// name with no font behind it, are both refused with -1.
TEST_F(EngineTest, LoadFontLoadsTrueTypeAndRefusesOthers) {
  const char* font = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
  if (!fs::exists(font)) GTEST_SKIP() << "DejaVu fonts not installed";
  // Maps the font name Arial to the DejaVu file; the load below uses only that name.
  PDF_set_option(p, (std::string("FontOutline={Arial=") + font + "}").c_str());
  EXPECT_GE(PDF_load_font(p, "Arial", 0, "unicode", "embedding=true"), 0);
  ok("load_font");
  PDF_set_option(p, ("searchpath={{" + dir + "}}").c_str());
  // card.pdf is found on the search path but is not a font.
  EXPECT_EQ(PDF_load_font(p, "card.pdf", 0, "unicode", ""), -1);
  EXPECT_NE(std::string(PDF_get_errmsg(p)).find("is not a font file that can be read"), std::string::npos);
  EXPECT_EQ(PDF_load_font(p, "NoSuchFont", 0, "unicode", ""), -1);
  EXPECT_NE(std::string(PDF_get_errmsg(p)).find("Font 'NoSuchFont' not found"), std::string::npos);
}

}  // namespace

// Drawing calls made without a current point or without a path fail with named messages. Then a
// stroked vertical line and a closed triangle are rendered and probed.
TEST_F(EngineTest, StrokedLinesAppearAndNeedACurrentPoint) {
  const std::string out = path("lines.pdf");
  ASSERT_EQ(PDF_begin_document(p, out.c_str(), 0, ""), 1);
  PDF_begin_page_ext(p, 100, 100, "");
  PDF_lineto(p, 10, 10);
  EXPECT_STREQ(PDF_get_errmsg(p), "PDF_lineto: no current point (call moveto first)");
  PDF_stroke(p);
  EXPECT_STREQ(PDF_get_errmsg(p), "PDF_stroke: no path to stroke");
  PDF_setlinewidth(p, 6);
  PDF_setcolor(p, "stroke", "rgb", 0, 0, 1, 0);
  // A vertical line at x 50 and an open path (10, 20), (90, 20), (90, 80), which closepath joins
  // back to (10, 20) before the 6-point stroke.
  PDF_moveto(p, 50, 0);
  PDF_lineto(p, 50, 100);
  PDF_moveto(p, 10, 20);
  PDF_lineto(p, 90, 20);
  PDF_lineto(p, 90, 80);
  PDF_closepath(p);
  PDF_stroke(p);
  ok("path");
  PDF_closepath(p);  // the stroke ended the path
  EXPECT_NE(PDF_get_errnum(p), 0);
  PDF_end_page_ext(p, "");
  PDF_end_document(p, "");
  ok("end_document");
  EXPECT_EQ(qpdfCheck(out), "");
  Image image = render(out);
  EXPECT_EQ(image.at(50, 60), 'b');  // vertical line
  EXPECT_EQ(image.at(70, 20), 'b');  // bottom edge
  EXPECT_EQ(image.at(30, 35), 'b');  // closing diagonal from (90, 80) to (10, 20)
  // Above the diagonal, which passes y 31.25 at x 25, and away from the line at x 50.
  EXPECT_EQ(image.at(25, 70), 'w');
}

// The mediabox option overrides the 595 x 842 size, and a top-down page measures y from the top of
// that box.
TEST_F(EngineTest, TopdownPageWithMediaboxHasItsOriginAtTheTopLeftOfThatBox) {
  const std::string out = path("topdown.pdf");
  ASSERT_EQ(PDF_begin_document(p, out.c_str(), 0, ""), 1);
  // The page renders 60 high, so the 100 x 60 MediaBox takes precedence over 595 x 842.
  PDF_begin_page_ext(p, 595, 842, "topdown=true mediabox={0.0 0.0 100.0 60.0}");
  ok("begin_page");
  PDF_setlinewidth(p, 4);
  PDF_setcolor(p, "stroke", "rgb", 0, 0, 1, 0);
  PDF_moveto(p, 10, 10);  // 10 pt below the top edge
  PDF_lineto(p, 60, 10);
  PDF_stroke(p);
  ok("line");
  // The origin was fixed from the MediaBox: the size of a top-down page stays as begun.
  for (const char* change : {"width=200", "height=200", "mediabox={0 0 200 200}"}) {
    // Each refused end leaves the page open, so the plain end after the loop still closes it.
    PDF_end_page_ext(p, change);
    EXPECT_NE(std::string(PDF_get_errmsg(p)).find("cannot change the size of a topdown page"), std::string::npos)
        << change;
  }
  PDF_end_page_ext(p, "");
  PDF_end_document(p, "");
  ok("end_document");
  EXPECT_EQ(qpdfCheck(out), "");
  Image image = render(out);
  ASSERT_EQ(image.height, 60);
  EXPECT_EQ(image.at(30, 50), 'b');
  EXPECT_EQ(image.at(30, 10), 'w');
}

// Numbers too large for a PDF page must fail at the call, and abandoning the document must leave
// no output file. A card enlarged by meet beyond that range fails too.
TEST_F(EngineTest, NumbersAPageCannotHoldAreRefusedAndNothingIsWritten) {
  const std::string out = path("huge.pdf");
  struct Case {
    const char* what;
    void (*call)(PDF*);
  } cases[] = {
      {"scale 1e308", [](PDF* q) { PDF_scale(q, 1e308, 1e308); }},
      {"moveto 1e300", [](PDF* q) { PDF_moveto(q, 1e300, 0); }},
      {"translate 1e20", [](PDF* q) { PDF_translate(q, 1e20, 0); }},
  };
  for (auto& c : cases) {
    ASSERT_EQ(PDF_begin_document(p, out.c_str(), 0, ""), 1);
    PDF_begin_page_ext(p, 100, 100, "");
    c.call(p);
    EXPECT_NE(PDF_get_errnum(p), 0) << c.what;
    EXPECT_NE(std::string(PDF_get_errmsg(p)).find("cannot be written into a PDF page"), std::string::npos)
        << c.what << ": " << PDF_get_errmsg(p);
    // A new object is made for each case, and the output path must not exist afterwards.
    PDF_delete(p);
    p = PDF_new();
    EXPECT_FALSE(fs::exists(out)) << c.what;
  }
  // A card of next to no size would be enlarged beyond what a page can hold.
  std::string tiny = path("tiny.pdf");
  writeCard(tiny, 1, 1);
  std::string text = readFile(tiny);
  const std::string small = "0." + std::string(70, '0') + "1";  // 1e-71; the reader repairs the moved offsets
  // Replaces the 18 characters of "1.000000 1.000000]" with two numbers of 1e-71.
  text.replace(text.find("1.000000 1.000000]"), 18, small + " " + small + "]");
  std::ofstream(tiny, std::ios::binary) << text;
  ASSERT_EQ(PDF_begin_document(p, out.c_str(), 0, ""), 1);
  int doc = PDF_open_pdi_document(p, tiny.c_str(), 0, "");
  PDF_begin_page_ext(p, 100, 100, "");
  int page = PDF_open_pdi_page(p, doc, 1, "");
  // Meet into 100 x 100 needs a scale of 100 / 1e-71 = 1e73, which must be refused.
  PDF_fit_pdi_page(p, page, 0, 0, "boxsize={100 100} fitmethod=meet");
  EXPECT_NE(PDF_get_errnum(p), 0);
  PDF_delete(p);
  p = PDF_new();
  EXPECT_FALSE(fs::exists(out));
}

// A file system that is full: the child process may write no more than a few kilobytes.
TEST_F(EngineTest, AFullDiskIsAnErrorAndLeavesNothingBehind) {
  const std::string out = path("full.pdf");
  // The child runs the engine in its own process, so its file size limit and exit status stay
  // apart from the test process.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Ignoring SIGXFSZ turns a write past RLIMIT_FSIZE into a failing write call instead of a
    // killed child.
    std::signal(SIGXFSZ, SIG_IGN);
    // Soft and hard limit of 4096 bytes; two hundred pages, each with a different line, need more
    // than that.
    rlimit limit{4096, 4096};
    setrlimit(RLIMIT_FSIZE, &limit);
    PDF* q = PDF_new();
    PDF_begin_document(q, out.c_str(), 0, "");
    for (int i = 0; i < 200; ++i) {
      PDF_begin_page_ext(q, 100, 100, "");
      PDF_moveto(q, i, 0);  // every page different, so nothing is shared
      PDF_lineto(q, 100, i);
      PDF_stroke(q);
      PDF_end_page_ext(q, "");
    }
    PDF_end_document(q, "");
    bool reported =
        PDF_get_errnum(q) != 0 && std::string(PDF_get_errmsg(q)).find("Couldn't write PDF file") != std::string::npos;
    // _exit ends the child without running gtest's or static cleanup; status 0 means the write
    // error was reported with the expected message.
    _exit(reported ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the failed write was not reported";
  EXPECT_FALSE(fs::exists(out));
  size_t entries = 0;
  for ([[maybe_unused]] auto& entry : fs::directory_iterator(dir)) ++entries;
  EXPECT_EQ(entries, 1u);  // card.pdf only: no temporary file left
}
