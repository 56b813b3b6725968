// Blocks through the C interface: containers made with poca_*, stored on a page by
// end_page_ext(blocks=...), read back through pCOS, and filled with fill_pdfblock and
// fill_imageblock; renderings by pdftoppm show where the contents land.
#include "image_writers.hpp"
#include "pdfengine.h"
#include "engine_fixture.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <set>
#include <sstream>
#include <string>

namespace fs = std::filesystem;
using namespace kjtest;

namespace {

// Fixture for the block tests; its helpers wrap the container calls so each test builds block
// dictionaries from option lists, with the engine handle p and the path() and ok() helpers coming
// from EngineFixture.
class BlocksTest : public kjtest::EngineFixture {
 protected:
  BlocksTest() : EngineFixture("blocks") {}
  // Creates a container from an option list and returns its handle; nested containers are passed
  // to insert() later as that handle written in decimal.
  int poca(const std::string& optlist) { return PDF_poca_new(p, optlist.c_str()); }
  // Adds one entry to the container with the given handle; failures are read back by the callers
  // through PDF_get_errnum and PDF_get_errmsg.
  void insert(int container, const std::string& optlist) { PDF_poca_insert(p, container, optlist.c_str()); }

  // A block as the block-defining tokens write it.
  int block(const std::string& name, const std::string& subtype, const std::string& rect, const std::string& fitmethod,
            const std::string& position = "0 0") {
    // The creating options already insert Type=Block, so the dict is a block from the start; the
    // remaining keys follow one insert each.
    int b = poca("containertype=dict usage=blocks type=name key=Type value=Block");
    // Rect is built as its own float array container and linked by handle, so the four numbers
    // stay in the order the caller wrote them, ordered or not.
    insert(b, "type=array key=Rect value=" +
                  std::to_string(poca("containertype=array usage=blocks type=float values={" + rect + "}")));
    insert(b, "type=name key=Name value=" + name);
    insert(b, "type=name key=Subtype value=" + subtype);
    insert(b, "type=name key=fitmethod value=" + fitmethod);
    // position is also a nested two-number array, defaulting to "0 0"; the template's card uses
    // "50 50" and reads 50 back at pages[0]/blocks[0]/position[1].
    insert(b, "type=array key=position value=" +
                  std::to_string(poca("containertype=array usage=blocks type=float values={" + position + "}")));
    // A Custom dict carrying the block name as a string field, so the tests can check that nested
    // dicts and string values survive the round trip.
    int custom = poca("containertype=dict usage=blocks type=name key=Type value=Custom");
    insert(custom, "type=string key=field value=" + name);
    insert(b, "type=dict key=Custom value=" + std::to_string(custom));
    return b;
  }

  // A 200 x 200 template with a PDF block, an image block and a text block.
  std::string writeTemplate() {
    std::string out = path("template.pdf");
    // EXPECT rather than ASSERT, because gtest's ASSERT macros can only be used in functions
    // returning void and this helper returns the path.
    EXPECT_EQ(PDF_begin_document(p, out.c_str(), 0, ""), 1);
    PDF_begin_page_ext(p, 200, 200, "");
    int blocks = poca("containertype=dict usage=blocks");
    int pdf = block("card", "PDF", "20 20 120 120", "meet", "50 50");
    int image = block("photo", "Image", "130 130 190 190", "meet");
    int text = block("title", "Text", "10 190 100 150", "auto", "0 100");
    insert(text, "type=color key=fillcolor value={rgb 1 0 0}");
    insert(text, "type=percentage key=leading value=120%");
    // Each block is stored under a key equal to its Name; ContainerMisuseIsAnErrorNamingIt shows
    // that a differing key makes end_page_ext refuse the page.
    for (auto [name, handle] : {std::pair{"card", pdf}, {"photo", image}, {"title", text}})
      insert(blocks, "type=dict key=" + std::string(name) + " direct=false value=" + std::to_string(handle));
    ok("blocks");
    // The page dict takes the blocks container by handle at page end; the insertion order card,
    // photo, title is the order pCOS later indexes as blocks[0..2].
    PDF_end_page_ext(p, ("blocks=" + std::to_string(blocks)).c_str());
    ok("end_page_ext");
    PDF_end_document(p, "");
    ok("end_document");
    // The top container is deleted with recursive=true only after the document is written, since
    // the page has already used it.
    PDF_poca_delete(p, blocks, "recursive=true");
    ok("poca_delete");
    return out;
  }
};

// Block colours of every form a block property holds, and stream values, as pCOS reads them.
TEST_F(BlocksTest, BlockColoursAndStreamValuesReadBackThroughPcos) {
  const std::string out = path("colours.pdf");
  ASSERT_EQ(PDF_begin_document(p, out.c_str(), 0, ""), 1);
  // The current fill colour is CMYK (0, 0.5, 1, 0) when the spot colour is made, so that CMYK
  // becomes Orange Ink's alternate, as handle[2] checks.
  PDF_setcolor(p, "fill", "cmyk", 0, 0.5, 1, 0);
  const int orange = PDF_makespotcolor(p, "Orange Ink", 0);
  PDF_begin_page_ext(p, 200, 200, "");
  int blocks = poca("containertype=dict usage=blocks");
  int b = block("colours", "Text", "10 10 100 100", "auto");
  // Each colour form is stored as an array: colour space first, then values, so lab[0][0] is the
  // space name and lab[1][1] its second component, -20.
  insert(b, "type=color key=lab value={lab 50 -20 30}");
  // A spot colour named inline is stored as Separation with its name, the tint 0.5 as named[1],
  // and the given RGB alternate as named[2].
  insert(b, "type=color key=named value={spotname {Deep Blue} 0.5 {rgb 0 0 0.5}}");
  insert(b, "type=color key=handle value={spot " + std::to_string(orange) + " 1}");
  insert(b, "type=color key=svg value=navy");
  insert(b, "type=stream key=data value={some bytes}");
  insert(blocks, "type=dict key=colours direct=false value=" + std::to_string(b));
  ok("blocks");
  PDF_end_page_ext(p, ("blocks=" + std::to_string(blocks)).c_str());
  PDF_end_document(p, "");
  ok("document");
  int doc = PDF_open_pdi_document(p, out.c_str(), 0, "");
  ok("open");
  // Both lambdas capture doc by reference and take a full pCOS path, so every check below is one
  // path string built on the block prefix.
  auto text = [&](const std::string& at) { return std::string(PDF_pcos_get_string(p, doc, at.c_str())); };
  auto number = [&](const std::string& at) { return PDF_pcos_get_number(p, doc, at.c_str()); };
  const std::string block = "pages[0]/blocks/colours/";
  EXPECT_EQ(text(block + "lab[0][0]"), "Lab");
  EXPECT_EQ(number(block + "lab[1][1]"), -20);
  EXPECT_EQ(text(block + "named[0][0]"), "Separation");
  EXPECT_EQ(text(block + "named[0][1]"), "Deep Blue");
  EXPECT_EQ(number(block + "named[1]"), 0.5);
  EXPECT_EQ(text(block + "named[2][0]"), "DeviceRGB");
  EXPECT_EQ(number(block + "named[2][1][2]"), 0.5);
  EXPECT_EQ(text(block + "handle[0][1]"), "Orange Ink");
  EXPECT_EQ(text(block + "handle[2][0]"), "DeviceCMYK") << "the alternate the spot colour was made with";
  EXPECT_EQ(number(block + "handle[2][1][1]"), 0.5);
  EXPECT_EQ(text(block + "svg[0]"), "DeviceRGB");
  EXPECT_NEAR(number(block + "svg[1][2]"), 128.0 / 255, 1e-6);
  // The type: prefix asks pCOS for the object's kind instead of its value, so this checks that
  // type=stream stored a stream.
  EXPECT_EQ(text("type:" + block + "data"), "stream");
  ok("reading");
}

TEST_F(BlocksTest, BlocksWrittenReadBackThroughPcos) {
  std::string file = writeTemplate();
  // qpdf --check must exit with status 0, which checks the template's structure before any of its
  // values are read.
  ASSERT_EQ(run("qpdf --check " + quote(file)).status, 0);
  int doc = PDF_open_pdi_document(p, file.c_str(), 0, "");
  ok("open");
  auto text = [&](const char* path) { return std::string(PDF_pcos_get_string(p, doc, path)); };
  auto number = [&](const char* path) { return PDF_pcos_get_number(p, doc, path); };
  // The blocks dict is both counted with length: and indexed by position, and the indices follow
  // the insertion order of writeTemplate.
  EXPECT_EQ(number("length:pages[0]/blocks"), 3);
  EXPECT_EQ(text("type:pages[0]/blocks"), "dict");
  EXPECT_EQ(text("pages[0]/blocks[0]/Name"), "card");
  EXPECT_EQ(text("pages[0]/blocks[2]/Name"), "title");
  EXPECT_EQ(text("pages[0]/blocks/photo/Subtype"), "Image");
  EXPECT_EQ(text("type:pages[0]/blocks/photo"), "dict");
  // A name absent from the blocks dict reads as type null rather than failing the lookup.
  EXPECT_EQ(text("type:pages[0]/blocks/nothing"), "null");
  EXPECT_EQ(text("pages[0]/blocks[1]/Custom/field"), "photo");
  EXPECT_EQ(text("type:pages[0]/blocks[1]/Custom/field"), "string");
  EXPECT_EQ(number("length:pages[0]/blocks[0]/position"), 2);
  EXPECT_EQ(number("pages[0]/blocks[0]/position[1]"), 50);
  EXPECT_EQ(text("pages[0]/blocks[0]/fitmethod"), "meet");
  // Rect as written, rect ordered lower left / upper right.
  EXPECT_EQ(number("pages[0]/blocks[2]/Rect[1]"), 190);
  // rect is the normalised form: from "10 190 100 150" rect[1] is the smaller y, 150, and rect[3]
  // the larger, 190, while Rect[1] keeps 190.
  EXPECT_EQ(number("pages[0]/blocks[2]/rect[1]"), 150);
  EXPECT_EQ(number("pages[0]/blocks[2]/rect[3]"), 190);
  // Colour and percentage in the storage form of blocks.
  EXPECT_EQ(text("type:pages[0]/blocks[2]/fillcolor[0]"), "name");
  EXPECT_EQ(text("pages[0]/blocks[2]/fillcolor[0]"), "DeviceRGB");
  EXPECT_EQ(number("pages[0]/blocks[2]/fillcolor[1][0]"), 1);
  // A percentage is stored as a two-element array, number then the "%" name: 120% becomes [120 %].
  EXPECT_EQ(number("pages[0]/blocks[2]/leading[0]"), 120);
  EXPECT_EQ(text("pages[0]/blocks[2]/leading[1]"), "%");
  // Besides the blocks, the page gets a private producer entry and a LastModified string; only
  // their presence and type are checked.
  EXPECT_EQ(text("pages[0]/PieceInfo/PDFlib/Private/BlockProducer").empty(), false);
  EXPECT_EQ(text("type:pages[0]/LastModified"), "string");
  PDF_close_pdi_document(p, doc);
}

TEST_F(BlocksTest, BlocksOfAnotherToolInTheSameStorageFormRead) {
  // Written by hand as another tool stores them: a plug-in version, a rotated page with an
  // offset crop box, an unordered Rect.
  const std::string blocks =
      "/PieceInfo << /PDFlib << /LastModified (D:20200101000000Z) /Private << /Version 10 "
      "/PluginVersion (5.0) /Blocks << /pic << /Type /Block /Name /pic /Subtype /Image "
      "/Rect [100 700 300 650] /Custom << /field (picture) >> >> >> >> >> >>";
  // Each case gives the extra page entries and the rect pCOS should report in the coordinates of
  // the visible page.
  struct Case {
    const char *name, *extra;
    double rect[4];
  } cases[] = {
      {"plain", "", {100, 650, 300, 700}},
      {"crop box offset", "/CropBox [50 100 595 842]", {50, 550, 250, 600}},
      {"rotated 90", "/Rotate 90", {650, 295, 700, 495}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string file = path(std::string(c.name) + ".pdf");
    writeCard(file, 595, 842, std::string(c.extra) + " " + blocks);
    int doc = PDF_open_pdi_document(p, file.c_str(), 0, "");
    ok("open");
    EXPECT_EQ(PDF_pcos_get_number(p, doc, "length:pages[0]/blocks"), 1);
    EXPECT_EQ(std::string(PDF_pcos_get_string(p, doc, "pages[0]/blocks[0]/Custom/field")), "picture");
    for (int i = 0; i < 4; ++i)
      EXPECT_NEAR(PDF_pcos_get_number(p, doc, "pages[0]/blocks[0]/rect[%d]", i), c.rect[i], 1e-6) << i;
    // Rect keeps the stored order in every case, so its second number stays 700 whatever the crop
    // box or rotation.
    EXPECT_EQ(PDF_pcos_get_number(p, doc, "pages[0]/blocks[0]/Rect[1]"), 700);
    PDF_close_pdi_document(p, doc);
  }
  // A page without blocks has none.
  std::string plain = path("plain-card.pdf");
  writeCard(plain, 100, 50);
  int doc = PDF_open_pdi_document(p, plain.c_str(), 0, "");
  // A page whose dict has no block entries reports a blocks length of 0, and indexing into it
  // yields null instead of an error.
  EXPECT_EQ(PDF_pcos_get_number(p, doc, "length:pages[0]/blocks"), 0);
  EXPECT_EQ(std::string(PDF_pcos_get_string(p, doc, "type:pages[0]/blocks[0]")), "null");
}

TEST_F(BlocksTest, ContainerMisuseIsAnErrorNamingIt) {
  ASSERT_EQ(PDF_begin_document(p, path("bad.pdf").c_str(), 0, ""), 1);
  PDF_begin_page_ext(p, 100, 100, "");
  // Three containers for the cases: an array and a dict for blocks, and a dict with usage=dpm to
  // test rules that differ by usage.
  int array = poca("containertype=array usage=blocks");
  int dict = poca("containertype=dict usage=blocks");
  int dpm = poca("containertype=dict usage=dpm");
  // A valid block named "b", kept aside to be stored under the wrong key after the cases.
  int wrongName = block("b", "Text", "0 0 10 10", "auto");
  struct Case {
    const char* name;
    std::function<void()> call;
    const char* message;
  } cases[] = {
      {"no container type", [&] { poca("usage=blocks"); }, "option 'containertype' is required"},
      {"key in an array", [&] { insert(array, "type=integer key=a value=1"); }, "option 'key' is for dict containers"},
      {"no key in a dict", [&] { insert(dict, "type=integer value=1"); }, "option 'key' is required"},
      {"percentage outside blocks", [&] { insert(dpm, "type=percentage key=a value=5%"); },
       "type=percentage needs usage=blocks"},
      {"mixed usages", [&] { insert(dict, "type=dict key=a value=" + std::to_string(dpm)); },
       "has usage=dpm, not blocks"},
      {"bad number", [&] { insert(dict, "type=float key=a value=abc"); }, "'abc' is not a number"},
      {"unknown handle", [&] { insert(77, "type=float key=a value=1"); }, "no object container with handle 77"},
      {"colour space", [&] { insert(dict, "type=color key=c value={iccbasedgray 0.5}"); }, "cannot be a block colour"},
      {"Lab out of range", [&] { insert(dict, "type=color key=c value={lab 120 0 0}"); }, "has the bad value '120'"},
      {"stream in dpm", [&] { insert(dpm, "type=stream key=s value=abc"); }, "usage=dpm does not allow type=stream"},
  };
  // Each case makes one bad call and expects a nonzero error number plus a message containing the
  // quoted fragment; the name goes into the trace.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.call();
    EXPECT_NE(PDF_get_errnum(p), 0);
    EXPECT_NE(std::string(PDF_get_errmsg(p)).find(c.message), std::string::npos) << PDF_get_errmsg(p);
  }
  // A block stored under another key than its Name refuses the page, which stays open.
  insert(dict, "type=dict key=other direct=false value=" + std::to_string(wrongName));
  PDF_end_page_ext(p, ("blocks=" + std::to_string(dict)).c_str());
  EXPECT_NE(std::string(PDF_get_errmsg(p)).find("block key 'other' differs from the block's Name 'b'"),
            std::string::npos)
      << PDF_get_errmsg(p);
  // Removing the bad entry lets the second end_page_ext with the same container succeed, which
  // proves the refused page was still open.
  PDF_poca_remove(p, dict, "key=other");
  // A container a page has used cannot change.
  PDF_end_page_ext(p, ("blocks=" + std::to_string(dict)).c_str());
  ok("end_page_ext");
  // Once a page has used the dict it is frozen: a later insert fails with a message saying so.
  insert(dict, "type=integer key=late value=1");
  EXPECT_NE(std::string(PDF_get_errmsg(p)).find("has been used by a page and cannot change"), std::string::npos);
  // Given to begin and end of the same page.
  int again = poca("containertype=dict usage=blocks");
  // A blocks container given at page begin may not also be given at page end; after that refusal,
  // ending the page without blocks must work.
  PDF_begin_page_ext(p, 100, 100, ("blocks=" + std::to_string(again)).c_str());
  ok("begin_page_ext");
  PDF_end_page_ext(p, ("blocks=" + std::to_string(again)).c_str());
  EXPECT_NE(std::string(PDF_get_errmsg(p)).find("was given to PDF_begin_page_ext already"), std::string::npos);
  PDF_end_page_ext(p, "");
  ok("end_page_ext without blocks");
  PDF_end_document(p, "");
  ok("end_document");
}

// Block decorations, default contents, pdiusebox, and refpoint and boxsize of the call.
TEST_F(BlocksTest, DecorationsDefaultsAndMovedBlocksRender) {
  const std::string card = path("card.pdf");
  // The TrimBox [0 0 50 50] is a square taken from the card; the trimmed block uses it through
  // pdiusebox.
  writeCard(card, 100, 50, "/TrimBox [0 0 50 50]");  // red with a blue lower left corner
  const std::string picture = path("picture.png");
  writePng(picture, {});  // 40 x 30: red, green / blue, yellow quarters
  const std::string templateFile = path("decorated.pdf");
  ASSERT_EQ(PDF_begin_document(p, templateFile.c_str(), 0, ""), 1);
  PDF_begin_page_ext(p, 200, 200, "");
  int blocks = poca("containertype=dict usage=blocks");
  // Block deco is 100 x 100 at (20, 20) with the default position 0 0, so the 100 x 50 default
  // card sits at its bottom, y 20..70, below the green background.
  int deco = block("deco", "PDF", "20 20 120 120", "meet");
  insert(deco, "type=color key=backgroundcolor value={rgb 0 1 0}");
  insert(deco, "type=color key=bordercolor value={rgb 0 0 1}");
  insert(deco, "type=float key=linewidth value=4");
  insert(deco, "type=string key=defaultpdf value={" + card + "}");
  // A 50 x 50 block meeting the card's 50 x 50 trim box exactly, so the card fills it to (180,
  // 70), which the probe at (175, 65) checks.
  int trimmed = block("trimmed", "PDF", "130 20 180 70", "meet");
  insert(trimmed, "type=string key=defaultpdf value={" + card + "}");
  insert(trimmed, "type=name key=pdiusebox value=trim");
  int pic = block("pic", "Image", "130 130 190 190", "meet");
  insert(pic, "type=string key=defaultimage value={" + picture + "}");
  // bare has neither a default nor contents, so filling it with handle -1 draws nothing; the probe
  // at (5, 5) stays white.
  int bare = block("bare", "Image", "0 0 10 10", "meet");
  for (auto [name, handle] : {std::pair{"deco", deco}, {"trimmed", trimmed}, {"pic", pic}, {"bare", bare}})
    insert(blocks, "type=dict key=" + std::string(name) + " direct=false value=" + std::to_string(handle));
  PDF_end_page_ext(p, ("blocks=" + std::to_string(blocks)).c_str());
  PDF_end_document(p, "");
  ok("template");

  const std::string out = path("defaults.pdf");
  ASSERT_EQ(PDF_begin_document(p, out.c_str(), 0, ""), 1);
  PDF_begin_page_ext(p, 200, 200, "");
  // The template page is opened in the same engine that wrote it and placed at the origin, so
  // block rectangles and page coordinates match.
  int tpage = PDF_open_pdi_page(p, PDF_open_pdi_document(p, templateFile.c_str(), 0, ""), 1, "");
  PDF_fit_pdi_page(p, tpage, 0, 0, "");
  // Handle -1 asks for the block's stored default; each call returns 1 once the block is handled,
  // even when nothing is placed.
  EXPECT_EQ(PDF_fill_pdfblock(p, tpage, "deco", -1, ""), 1);
  EXPECT_EQ(PDF_fill_pdfblock(p, tpage, "trimmed", -1, ""), 1);
  EXPECT_EQ(PDF_fill_imageblock(p, tpage, "pic", -1, ""), 1);
  EXPECT_EQ(PDF_fill_imageblock(p, tpage, "bare", -1, ""), 1) << "no default: nothing to place";
  int image = PDF_load_image(p, "auto", picture.c_str(), 0, "");
  // The call's refpoint and boxsize replace the block's rectangle: the 40 x 30 picture fills
  // 10..50 by 150..180, so blue sits at its lower left and green at its upper right.
  EXPECT_EQ(PDF_fill_imageblock(p, tpage, "pic", image, "refpoint={10 150} boxsize={40 30} fitmethod=entire"), 1);
  ok("filling");
  PDF_end_page_ext(p, "");
  PDF_end_document(p, "");
  ok("document");
  const Image page = render(out);
  struct Probe {
    double x, y;
    char seen;
    const char* what;
  };
  // Each probe names a page point in points and the letter expected there after rendering; the
  // what field labels a failure.
  const Probe probes[] = {{70, 40, 'r', "the default page in the block"},
                          {70, 100, 'g', "the background above it"},
                          {21, 70, 'b', "the border, 4 points wide"},
                          {25, 25, 'b', "the card's blue corner"},
                          {175, 65, 'r', "the trimmed card fills its block"},
                          {140, 135, 'b', "the default image"},
                          {15, 155, 'b', "the image at refpoint"},
                          {45, 175, 'g', "the image stretched to boxsize"},
                          {5, 5, 'w', "the block without contents or default"}};
  for (const Probe& probe : probes) EXPECT_EQ(page.letter(probe.x, probe.y), probe.seen) << probe.what;
}

TEST_F(BlocksTest, FilledBlocksRenderInTheirRectangles) {
  std::string templateFile = writeTemplate();
  std::string card = path("card.pdf");
  writeCard(card, 100, 50);  // red with a blue lower left corner
  std::string picture = path("picture.png");
  writePng(picture, {});  // 40 x 30: red, green / blue, yellow quarters

  // The same fill runs twice, with the template cloned onto the page and placed plainly 100 points
  // to the right; dx shifts every expected point to match.
  for (const char* pageOptions : {"cloneboxes", "plain"}) {
    SCOPED_TRACE(pageOptions);
    const bool clone = std::string(pageOptions) == "cloneboxes";
    std::string out = path(std::string("filled-") + pageOptions + ".pdf");
    ASSERT_EQ(PDF_begin_document(p, out.c_str(), 0, ""), 1);
    int tdoc = PDF_open_pdi_document(p, templateFile.c_str(), 0, "");
    int cdoc = PDF_open_pdi_document(p, card.c_str(), 0, "");
    PDF_begin_page_ext(p, 300, 300, "");
    int tpage = PDF_open_pdi_page(p, tdoc, 1, clone ? "cloneboxes" : "");
    // Without cloneboxes the template stands 100 points to the right: its blocks move along.
    PDF_fit_pdi_page(p, tpage, clone ? 0 : 100, 0, clone ? "cloneboxes" : "");
    ok("template placed");
    const double dx = clone ? 0 : 100;
    int cpage = PDF_open_pdi_page(p, cdoc, 1, "");
    // The card block holds position 50 50, so the 100 x 50 card met into the 100 x 100 rectangle
    // is centred at y 45..95, as the checks below use.
    EXPECT_EQ(PDF_fill_pdfblock(p, tpage, "card", cpage, ""), 1);
    ok("fill_pdfblock");
    int image = PDF_load_image(p, "auto", picture.c_str(), 0, "");
    // The call's options win over the block's: position top right instead of lower left.
    EXPECT_EQ(PDF_fill_imageblock(p, tpage, "photo", image, "fitmethod=nofit position={100 100}"), 1);
    ok("fill_imageblock");
    // Wrong type and missing block: -1 and a message under errorpolicy=return.
    EXPECT_EQ(PDF_fill_imageblock(p, tpage, "card", image, "errorpolicy=return"), -1);
    EXPECT_NE(std::string(PDF_get_errmsg(p)).find("Block 'card'"), std::string::npos) << PDF_get_errmsg(p);
    EXPECT_EQ(PDF_fill_imageblock(p, tpage, "nothing", image, "errorpolicy=return"), -1);
    EXPECT_NE(std::string(PDF_get_errmsg(p)).find("Block 'nothing' not found"), std::string::npos) << PDF_get_errmsg(p);
    PDF_end_page_ext(p, "");
    PDF_end_document(p, "");
    ok("end_document");

    Image shot = render(out);
    // A zero width means the rendering failed, and the pixel checks after it would be meaningless.
    ASSERT_GT(shot.width, 0);
    // card: 100 x 50 met into 100 x 100 at (20, 20), centred: y 45..95.
    EXPECT_EQ(shot.at(dx + 70, 70), 'r');
    EXPECT_EQ(shot.at(dx + 23, 48), 'b');
    EXPECT_EQ(shot.at(dx + 70, 40), 'w');
    EXPECT_EQ(shot.at(dx + 70, 100), 'w');
    // picture: 40 x 30 unscaled in the upper right corner of 130..190: x 150..190, y 160..190.
    EXPECT_EQ(shot.letter(dx + 155, 185), 'r');
    EXPECT_EQ(shot.letter(dx + 185, 185), 'g');
    EXPECT_EQ(shot.letter(dx + 155, 165), 'b');
    EXPECT_EQ(shot.letter(dx + 185, 165), 'y');
    EXPECT_EQ(shot.letter(dx + 140, 165), 'w');
    PDF_close_pdi_document(p, tdoc);
    PDF_close_pdi_document(p, cdoc);
  }
}

// The words pdftotext -bbox finds on page 1, with their boxes in page coordinates (origin lower left).
struct Word {
  std::string text;
  double llx, lly, urx, ury;
};
// Reads the -bbox output line by line; only lines that give all four coordinates and text are
// kept, and yMin and yMax are measured from the top, so lly = pageHeight - yMax and ury =
// pageHeight - yMin.
std::vector<Word> wordsOf(const std::string& pdf, double pageHeight) {
  std::vector<Word> words;
  std::istringstream html(run("pdftotext -bbox " + quote(pdf) + " -").output);
  for (std::string line; std::getline(html, line);) {
    double x0, y0, x1, y1;
    char text[256];
    // The text conversion stops before the next '<' and takes at most 255 characters, which the
    // 256-byte buffer holds with its terminator.
    if (std::sscanf(line.c_str(), " <word xMin=\"%lf\" yMin=\"%lf\" xMax=\"%lf\" yMax=\"%lf\">%255[^<]", &x0, &y0, &x1,
                    &y1, text) == 5)
      words.push_back({text, x0, pageHeight - y1, x1, pageHeight - y0});
  }
  return words;
}

TEST_F(BlocksTest, TextBlocksFillWithTheirStoredFontColourAndFit) {
  // The test needs the DejaVu fonts installed, and skips rather than fails when they are missing.
  if (!fs::exists("/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf")) GTEST_SKIP() << "fonts-dejavu-core";
  PDF_set_option(p, "searchpath={/usr/share/fonts/truetype/dejavu}");
  // A template with a textflow block (blue DejaVu Sans), a continuation block, a single-line
  // block (red DejaVu Serif, centred) and one with a default text.
  const std::string templateFile = path("text-template.pdf");
  ASSERT_EQ(PDF_begin_document(p, templateFile.c_str(), 0, ""), 1);
  PDF_begin_page_ext(p, 300, 200, "");
  int blocks = poca("containertype=dict usage=blocks");
  // Builds a Text block with a font, size 10 and a fill colour stored in the block; flow sets
  // textflow, which decides whether the block takes a textflow handle.
  auto textBlock = [&](const std::string& name, const std::string& rect, bool flow, const std::string& font,
                       const std::string& color) {
    int b = poca("containertype=dict usage=blocks type=name key=Type value=Block");
    insert(b, "type=array key=Rect value=" +
                  std::to_string(poca("containertype=array usage=blocks type=float values={" + rect + "}")));
    insert(b, "type=name key=Name value=" + name);
    insert(b, "type=name key=Subtype value=Text");
    insert(b, std::string("type=boolean key=textflow value=") + (flow ? "true" : "false"));
    insert(b, "type=string key=fontname value=" + font);
    insert(b, "type=float key=fontsize value=10");
    insert(b, "type=color key=fillcolor value={" + color + "}");
    insert(blocks, "type=dict key=" + name + " direct=false value=" + std::to_string(b));
    return b;
  };
  textBlock("story", "10 100 140 190", true, "DejaVuSans", "rgb 0 0 1");
  textBlock("more", "160 100 290 190", true, "DejaVuSans", "rgb 0 0 1");
  // The headline is stored red with nofit and position 50 0; the call later overrides only its
  // colour.
  int headline = textBlock("headline", "10 40 290 80", false, "DejaVuSerif", "rgb 1 0 0");
  insert(headline, "type=name key=fitmethod value=nofit");
  insert(headline, "type=array key=position value=" +
                       std::to_string(poca("containertype=array usage=blocks type=float values={50 0}")));
  int note = textBlock("note", "10 5 290 30", false, "DejaVuSans", "rgb 0 0 0");
  insert(note, "type=string key=defaulttext value={Stored note}");
  ok("blocks");
  PDF_end_page_ext(p, ("blocks=" + std::to_string(blocks)).c_str());
  PDF_end_document(p, "");
  ok("template");

  // Filled on a page where the template stands 20 points up and to the right.
  const std::string out = path("text-filled.pdf");
  ASSERT_EQ(PDF_begin_document(p, out.c_str(), 0, ""), 1);
  int tdoc = PDF_open_pdi_document(p, templateFile.c_str(), 0, "");
  PDF_begin_page_ext(p, 320, 220, "");
  int tpage = PDF_open_pdi_page(p, tdoc, 1, "");
  // The template is placed at (20, 20), which moves each block rectangle by 20 in both directions
  // for every check below.
  PDF_fit_pdi_page(p, tpage, 20, 20, "blind");
  ok("placed");
  std::string story;
  // Forty numbered words, more than the 130 x 90 story block can hold, so the textflow must
  // overflow into "more".
  for (int i = 0; i < 40; ++i) story += "word" + std::to_string(i) + " ";
  // The story overflows its block; the rest goes on in the next one through the handle.
  int flow = PDF_fill_textblock(p, tpage, "story", story.c_str(), 0, "textflowhandle=-1");
  ok("story");
  ASSERT_GE(flow, 0);
  EXPECT_EQ(PDF_fill_textblock(p, tpage, "more", "", 0, ("textflowhandle=" + std::to_string(flow)).c_str()), flow);
  ok("more");
  // The textflow is deleted only after both blocks have used it.
  PDF_delete_textflow(p, flow);
  // The call's colour wins over the stored red.
  EXPECT_EQ(PDF_fill_textblock(p, tpage, "headline", "Headline", 0, "fillcolor={rgb 0 1 0}"), 1);
  ok("headline");
  EXPECT_EQ(PDF_fill_textblock(p, tpage, "note", "", 0, ""), 1);
  ok("note");
  // errorpolicy=return makes each bad call below return -1 with a message instead of raising.
  PDF_set_option(p, "errorpolicy=return");
  struct Bad {
    const char *block, *options, *message;
  };
  const Bad bad[] = {{"nothing", "", "Block 'nothing' not found"},
                     {"story", "fontsize=-3", "fontsize"},
                     {"story", "nosuchoption=1", "Unknown option 'nosuchoption'"},
                     {"headline", "textflowhandle=-1", "textflowhandle needs a block with textflow=true"}};
  for (auto& b : bad) {
    EXPECT_EQ(PDF_fill_textblock(p, tpage, b.block, "x", 0, b.options), -1) << b.block;
    EXPECT_NE(std::string(PDF_get_errmsg(p)).find(b.message), std::string::npos) << PDF_get_errmsg(p);
  }
  PDF_end_page_ext(p, "");
  PDF_end_document(p, "");
  ok("filled");
  EXPECT_EQ(run("qpdf --check " + quote(out)).status, 0);

  // Every word lies inside the rectangle of its block, moved with the page.
  struct Area {
    double llx, lly, urx, ury;
    bool holds(const Word& w) const {
      // The block rectangle shifted by 20, with half a point of slack on most sides and 3 points
      // below, leaving room for descenders under the bottom edge.
      return w.llx >= llx + 20 - 0.5 && w.urx <= urx + 20 + 0.5 && w.lly >= lly + 20 - 3 && w.ury <= ury + 20 + 0.5;
    }
  };
  const Area storyArea{10, 100, 140, 190}, moreArea{160, 100, 290, 190}, headArea{10, 40, 290, 80},
      noteArea{10, 5, 290, 30};
  std::set<std::string> seen;
  bool inMore = false;
  for (auto& w : wordsOf(out, 220)) {
    seen.insert(w.text);
    // rfind with position 0 tests whether the word starts with "word", picking out the story
    // words.
    if (w.text.rfind("word", 0) == 0) {
      EXPECT_TRUE(storyArea.holds(w) || moreArea.holds(w)) << w.text << " at " << w.llx << " " << w.lly;
      // Set once any story word lies in the second block, which proves the overflow reached it.
      inMore = inMore || moreArea.holds(w);
    } else if (w.text == "Headline") {
      EXPECT_TRUE(headArea.holds(w)) << w.llx << " " << w.lly;
      // Centred (position 50 0) on the baseline at the bottom of the block.
      EXPECT_NEAR((w.llx + w.urx) / 2, 20 + 150, 2);
      // The baseline sits at the block's bottom, y 60, and pdftotext's box reaches below it by the
      // descender, so lly is expected around 57.5.
      EXPECT_NEAR(w.lly, 20 + 40 - 2.5, 2.5);
    } else {
      // fitmethod meet (the default) scales the line until its cap height fills the 25 points
      // of the block: 25 / 0.729 = 34.3 points, whose ascender to descender is 39.9 points.
      EXPECT_NEAR(w.ury - w.lly, 39.9, 0.5) << w.text;
      EXPECT_NEAR(w.lly, 20 + 5 - 0.236 * 34.3, 0.5) << "baseline at the bottom";
      if (w.text == "Stored") {
        EXPECT_NEAR(w.llx, 20 + 10, 0.5) << "position 0 0: at the left";
      }
    }
  }
  // Every one of the forty words must appear somewhere, so no part of the story is lost between
  // the two blocks.
  for (int i = 0; i < 40; ++i) EXPECT_TRUE(seen.count("word" + std::to_string(i))) << "word" << i;
  EXPECT_TRUE(inMore) << "the rest of the story continues in the second block";
  EXPECT_TRUE(seen.count("Headline") && seen.count("Stored") && seen.count("note"));
  // Both fonts named in the blocks must be present in the output, as pdffonts lists them.
  const std::string fonts = run("pdffonts " + quote(out)).output;
  EXPECT_NE(fonts.find("DejaVuSans"), std::string::npos) << fonts;
  EXPECT_NE(fonts.find("DejaVuSerif"), std::string::npos) << fonts;

  // The stored blue of the story, the green that overrode the headline's red, black notes.
  Image shot = render(out);
  ASSERT_GT(shot.width, 0);
  // Counts pixels of one colour over the shifted rectangle at one-point steps, extended 3 points
  // down like holds() to take in descenders.
  auto count = [&](char colour, const Area& a) {
    int n = 0;
    for (double x = a.llx + 20; x < a.urx + 20; ++x)
      for (double y = a.lly + 20 - 3; y < a.ury + 20; ++y) n += shot.letter(x, y) == colour;
    return n;
  };
  EXPECT_GT(count('b', storyArea), 100);
  EXPECT_GT(count('b', moreArea), 20);
  EXPECT_GT(count('g', headArea), 40);
  EXPECT_EQ(count('r', headArea), 0);
  EXPECT_GT(count('k', noteArea), 40);
  // No blue may leak into the headline or the note, so only the story blocks used the stored blue.
  EXPECT_EQ(count('b', headArea) + count('b', noteArea), 0);
  PDF_close_pdi_document(p, tdoc);
}

// The fit options only single-line blocks have: alignchar, the horizontal shrink of auto down to
// shrinklimit, and stamp. Each row fills one 200 x 50 block (DejaVu Sans 10) on a page of its own.
TEST_F(BlocksTest, SingleLineBlocksAlignShrinkAndStamp) {
  if (!fs::exists("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf")) GTEST_SKIP() << "fonts-dejavu-core";
  PDF_set_option(p, "searchpath={/usr/share/fonts/truetype/dejavu}");
  const std::string templateFile = path("line-template.pdf");
  ASSERT_EQ(PDF_begin_document(p, templateFile.c_str(), 0, ""), 1);
  PDF_begin_page_ext(p, 220, 70, "");
  int blocks = poca("containertype=dict usage=blocks");
  // One 200 x 50 block with font and size only; every fit option comes from the call.
  int b = poca("containertype=dict usage=blocks type=name key=Type value=Block");
  insert(b, "type=array key=Rect value=" +
                std::to_string(poca("containertype=array usage=blocks type=float values={10 10 210 60}")));
  insert(b, "type=name key=Name value=line");
  insert(b, "type=name key=Subtype value=Text");
  insert(b, "type=string key=fontname value=DejaVuSans");
  insert(b, "type=float key=fontsize value=10");
  insert(blocks, "type=dict key=line direct=false value=" + std::to_string(b));
  PDF_end_page_ext(p, ("blocks=" + std::to_string(blocks)).c_str());
  PDF_end_document(p, "");
  ok("template");
  // Writes one page with the template placed at the origin and the line block filled, then returns
  // the output path for rendering or word extraction.
  auto fill = [&](const std::string& name, const std::string& text, const std::string& options) {
    const std::string out = path(name);
    EXPECT_EQ(PDF_begin_document(p, out.c_str(), 0, ""), 1);
    int tdoc = PDF_open_pdi_document(p, templateFile.c_str(), 0, "");
    PDF_begin_page_ext(p, 220, 70, "");
    int tpage = PDF_open_pdi_page(p, tdoc, 1, "");
    PDF_fit_pdi_page(p, tpage, 0, 0, "blind");
    EXPECT_EQ(PDF_fill_textblock(p, tpage, "line", text.c_str(), 0, options.c_str()), 1) << PDF_get_errmsg(p);
    PDF_end_page_ext(p, "");
    PDF_close_pdi_document(p, tdoc);
    PDF_end_document(p, "");
    ok(name);
    return out;
  };
  const std::string wide = "wide wide wide wide wide wide wide wide wide wide wide";  // about 290 points at 10
  const double lineHeight = 11.64;  // DejaVu Sans at 10: ascender to descender in pdftotext's box

  // alignchar with position {50 0}: the dot stands at the middle of the block, x = 110.
  auto price = wordsOf(fill("align.pdf", "Total 12.50", "fitmethod=nofit alignchar=. position={50 0}"), 70);
  ASSERT_EQ(price.size(), 2u);
  // price[1] is "12.50"; its left edge plus the width of "12", 2 x 6.36, must land on the block's
  // middle, 10 + 200 x 0.5 = 110.
  EXPECT_NEAR(price[1].llx + 2 * 6.36, 110, 0.6) << "'12' before the dot is 12.72 points wide";

  struct Shrink {
    const char* options;
    bool keepsSize;  // narrowed only, or narrowed to the limit and then set smaller
  };
  // The line is about 290 points wide: 200 / 290 = 69 % of its width.
  const Shrink rows[] = {
      {"fitmethod=auto", false}, {"fitmethod=auto shrinklimit=60%", true}, {"fitmethod=auto shrinklimit=0.9", false}};
  // Every row must make the line span the block from x 10 to 210; only the word height tells
  // whether the font size also shrank.
  for (size_t i = 0; i < 3; ++i) {
    auto words = wordsOf(fill("shrink" + std::to_string(i) + ".pdf", wide, rows[i].options), 70);
    ASSERT_EQ(words.size(), 11u) << rows[i].options;
    EXPECT_NEAR(words.front().llx, 10, 0.6) << rows[i].options;
    EXPECT_NEAR(words.back().urx, 210, 1.0) << rows[i].options << ": the line fills the block's width";
    const double height = words.front().ury - words.front().lly;
    // Height equal to the 10-point line height means only horizontal narrowing, allowed because
    // 69% is above the 60% limit; a smaller height means the limit was reached first.
    if (rows[i].keepsSize) {
      EXPECT_NEAR(height, lineHeight, 0.3) << rows[i].options;
    } else {
      EXPECT_LT(height, lineHeight - 0.5) << rows[i].options;
    }
  }
  PDF_set_option(p, "errorpolicy=return");
  int tdoc = -1;
  ASSERT_EQ(PDF_begin_document(p, path("bad.pdf").c_str(), 0, ""), 1);
  tdoc = PDF_open_pdi_document(p, templateFile.c_str(), 0, "");
  PDF_begin_page_ext(p, 220, 70, "");
  int tpage = PDF_open_pdi_page(p, tdoc, 1, "");
  PDF_fit_pdi_page(p, tpage, 0, 0, "blind");
  // shrinklimit=0 is refused: the call returns -1 and its message mentions the option.
  EXPECT_EQ(PDF_fill_textblock(p, tpage, "line", wide.c_str(), 0, "fitmethod=auto shrinklimit=0"), -1);
  EXPECT_NE(std::string(PDF_get_errmsg(p)).find("shrinklimit"), std::string::npos) << PDF_get_errmsg(p);
  PDF_end_page_ext(p, "");
  PDF_close_pdi_document(p, tdoc);
  PDF_end_document(p, "");
  // Back to exceptions, so the stamp fill below fails loudly instead of returning -1.
  PDF_set_option(p, "errorpolicy=exception");

  // stamp=ll2ur: the line runs up the diagonal, so the ink is near the lower left and the upper
  // right corners and none near the other two.
  Image shot = render(fill("stamp.pdf", "STAMPED ACROSS", "stamp=ll2ur"));
  ASSERT_GT(shot.width, 0);
  auto ink = [&](double x0, double y0, double x1, double y1) {
    int n = 0;
    for (double x = x0; x < x1; ++x)
      for (double y = y0; y < y1; ++y) n += shot.letter(x, y) == 'k';
    return n;
  };
  // Ink is expected near the lower left and upper right of the 10..210 by 10..60 block, and none
  // in the upper left and lower right corners the diagonal misses.
  EXPECT_GT(ink(10, 10, 60, 30), 10);
  EXPECT_GT(ink(160, 40, 210, 60), 10);
  EXPECT_EQ(ink(10, 45, 50, 60), 0);
  EXPECT_EQ(ink(170, 10, 210, 25), 0);
}

// The template page is opened but never placed with PDF_fit_pdi_page, so filling its card block
// returns -1 with a message saying so.
TEST_F(BlocksTest, FillingNeedsAPlacedPage) {
  std::string templateFile = writeTemplate();
  std::string card = path("card.pdf");
  writeCard(card, 100, 50);
  ASSERT_EQ(PDF_begin_document(p, path("unplaced.pdf").c_str(), 0, ""), 1);
  int tdoc = PDF_open_pdi_document(p, templateFile.c_str(), 0, "");
  int cdoc = PDF_open_pdi_document(p, card.c_str(), 0, "");
  PDF_begin_page_ext(p, 200, 200, "");
  int tpage = PDF_open_pdi_page(p, tdoc, 1, "");
  int cpage = PDF_open_pdi_page(p, cdoc, 1, "");
  EXPECT_EQ(PDF_fill_pdfblock(p, tpage, "card", cpage, ""), -1);
  EXPECT_NE(std::string(PDF_get_errmsg(p)).find("has not been placed with PDF_fit_pdi_page"), std::string::npos)
      << PDF_get_errmsg(p);
}

}  // namespace
