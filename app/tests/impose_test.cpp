// Press sheets: the grid for a table of card and sheet sizes, the cut-and-stack order read back
// from real sheets (each test page carries its own number as text), the crop marks outside every
// bleed and inside the sheet, one form per distinct card page, and the refusals.
#include "kj/app/impose.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <map>
#include <regex>

#include "kj/core/log.hpp"
#include "kj/core/paths.hpp"
#include "kj/pdflib/library_folder.hpp"
#include "kj/pdflib/pdflib.hpp"
#include "kj/testing/scoped.hpp"
#include "test_support.hpp"

namespace kj {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

// Points per millimetre: 72 points to the inch over 25.4 mm to the inch, about 2.835. Sizes in
// millimetres are multiplied by it before they reach the imposer or the PDF library.
constexpr double mm = 72 / 25.4;
// The Imposition fixture skips its tests when this profile is absent, and sra3() puts it into
// every set of options as the output intent's profile.
const std::string cmykProfile = "/usr/share/color/icc/ghostscript/default_cmyk.icc";

// Each case gives a sheet, a card's trim size, its bleed and gap in millimetres, and the grid
// expected. The second case shows that a tie keeps the card upright. The SRA4 case shows that
// turning wins when it holds more: upright gives 1 × 3 = 3 places, turned gives 2 × 2 = 4.
TEST(SheetLayout, HoldsTheMostCardsUprightOrTurned) {
  struct Case {
    const char* sheet;
    double width, height, bleed, gap;  // mm
    int columns, rows;
    bool turned;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"SRA3", 140, 88, 3, 0, 2, 4, false},    // the shelf card: 8 to a sheet
           {"SRA3", 90, 88, 3, 0, 3, 4, false},     // turned holds as many: stays upright
           {"SRA3", 110, 110, 3, 0, 2, 3, false},   // wobbler
           {"SRA4", 140, 88, 3, 0, 2, 2, true},     // upright 1 x 3, turned 2 x 2
           {"A4", 140, 88, 0, 0, 1, 3, false},      // no bleed
           {"SRA3", 140, 88, 3, 10, 1, 4, false},   // a gap costs a column
           {"330x480", 140, 88, 3, 0, 3, 3, true},  // turned: 9 instead of 8
       }) {
    // Sheet sizes stay in millimetres, as SheetSize holds them (SRA3 is 320 wide). Card sizes go
    // to layoutSheet in points.
    const SheetSize sheet = parseSheetSize(c.sheet);
    const SheetLayout layout = layoutSheet(sheet, c.width * mm, c.height * mm, c.bleed * mm, c.gap * mm);
    EXPECT_EQ(layout.columns, c.columns) << c.sheet << " " << c.width << "x" << c.height;
    EXPECT_EQ(layout.rows, c.rows) << c.sheet << " " << c.width << "x" << c.height;
    EXPECT_EQ(layout.turned, c.turned) << c.sheet << " " << c.width << "x" << c.height;
    // The grid with its marks and the slug line stays on the sheet.
    const SheetRect grid = layout.grid();
    // The grid's outer trim edges plus the mark offset and length must stay on the sheet on the
    // left, right and top. The bottom check allows the grid to sit 3 mm lower than
    // sheetBottomMarginMm.
    EXPECT_GE(grid.llx - (markOffsetMm + markLengthMm) * mm, 0);
    EXPECT_LE(grid.urx + (markOffsetMm + markLengthMm) * mm, sheet.width * mm);
    EXPECT_GE(grid.lly - sheetBottomMarginMm * mm + 3 * mm, 0);
    EXPECT_LE(grid.ury + (markOffsetMm + markLengthMm) * mm, sheet.height * mm);
  }
  // A 300 × 300 mm card cannot fit on A4 either way round, so layoutSheet throws instead of
  // returning an empty grid.
  EXPECT_THROW(layoutSheet(parseSheetSize("A4"), 300 * mm, 300 * mm, 3 * mm, 0), std::invalid_argument);
}

// Names are read without regard to case, a comma works as a decimal point, and spaces around the x
// are allowed. Empty text, an unknown name, a missing side, a sheet too small, three numbers and a
// negative size are all refused.
TEST(SheetSize, NamesAndMillimetres) {
  EXPECT_EQ(parseSheetSize("sra3").width, 320);
  EXPECT_EQ(parseSheetSize("A3").height, 420);
  EXPECT_EQ(parseSheetSize("330 x 487,5").height, 487.5);
  for (const char* bad : {"", "B2", "330x", "x480", "10x10", "330x480x5", "-330x480"}) {
    EXPECT_THROW(parseSheetSize(bad), std::invalid_argument) << bad;
  }
}

// Place p of sheet s (both zero-based) must carry page p × sheets + s + 1. Each place therefore
// holds a consecutive run of pages, and the cut piles laid in place order read 1, 2, 3 …
TEST(CutAndStack, EveryPageOnceInPileOrder) {
  for (int pages : {1, 8, 9, 17, 10000}) {
    const int sheets = sheetCount(pages, 8);
    // Indexed by page number, so slot 0 stays unused and the vector is one longer than the page
    // count.
    std::vector<int> seen(static_cast<std::size_t>(pages) + 1, 0);
    for (int sheet = 0; sheet < sheets; ++sheet) {
      for (int place = 0; place < 8; ++place) {
        if (const auto page = pageAt(place, sheet, sheets, pages)) {
          ++seen[static_cast<std::size_t>(*page)];
          EXPECT_EQ(*page, place * sheets + sheet + 1);
        }
      }
    }
    // Counting the slots equal to 1 over pages 1..pages proves that each page appears exactly
    // once, with none missing and none doubled.
    EXPECT_EQ(std::count(seen.begin() + 1, seen.end(), 1), pages) << pages;
  }
  // 10000 pages at 8 to a sheet need exactly 1250 sheets. The last place of the last sheet gives 7
  // × 1250 + 1249 + 1 = 10000.
  EXPECT_EQ(sheetCount(10000, 8), 1250);
  EXPECT_EQ(pageAt(7, 1249, 1250, 10000), 10000);
  // With 9 pages on 2 sheets, place 4 of sheet 1 would be 4 × 2 + 1 + 1 = 10 > 9, so it stays
  // empty.
  EXPECT_EQ(pageAt(4, 1, 2, 9), std::nullopt);
}

// Writes a stack of shelf cards (140 x 88 mm, 3 mm bleed) in CMYK with an embedded font; page n
// shows label(n) in its middle.
void writeStack(const fs::path& file, int pages, const std::function<std::string(int)>& label) {
  // Each page is 146 × 94 mm: the 140 × 88 mm trim plus 3 mm of bleed on every side. The trim box
  // is inset 3 mm and the bleed box covers the whole page.
  PdflibWrapper pdf;
  const double width = 146 * mm, height = 94 * mm;
  pdf.begin_document(file.string(), "");
  const int font = pdf.load_font("DejaVu Sans", "unicode", "embedding=true");
  const std::string boxes = "trimbox={" + std::to_string(3 * mm) + " " + std::to_string(3 * mm) + " " +
                            std::to_string(143 * mm) + " " + std::to_string(91 * mm) + "} bleedbox={0 0 " +
                            std::to_string(width) + " " + std::to_string(height) + "}";
  for (int page = 1; page <= pages; ++page) {
    pdf.begin_page_ext(boxes, width, height);
    // The page is filled in CMYK so that the stack holds no device RGB, which the imposer refuses
    // (see the refusal test).
    pdf.setcolor("fill", "cmyk", 0.1, 0, 0, 0);
    pdf.moveto(0, 0);
    pdf.lineto(width, 0);
    pdf.lineto(width, height);
    pdf.lineto(0, height);
    pdf.closepath();
    pdf.fill();
    pdf.setcolor("fill", "cmyk", 0, 0, 0, 1);
    pdf.setfont(font, 20);
    // The label starts 20 pt left of the page's middle, so its word box centres inside the trim.
    // placesRead depends on that when it looks for the place that contains the word.
    pdf.show_xy(label(page), width / 2 - 20, height / 2);
    pdf.end_page_ext("");
  }
  pdf.end_document();
  pdf.delete_();
}

// The tests read these sheets as 320 × 450 mm with 8 places, so they rely on the default sheet
// being SRA3.
ImposeOptions sra3() {
  ImposeOptions options;
  options.iccProfile = cmykProfile;
  return options;
}

// Which page number label lies in which place of sheet `sheet` (1-based), read by pdftotext.
std::map<int, int> placesRead(const fs::path& sheets, int sheet, const SheetLayout& layout, double sheetHeight) {
  // pdftotext -bbox prints every word with its box in points measured from the page's top. Passing
  // -f and -l with the same number reads one sheet only.
  const auto text = kjtest::run("pdftotext -bbox -f " + std::to_string(sheet) + " -l " + std::to_string(sheet) + " " +
                                kjtest::quote(sheets.string()) + " -");
  std::map<int, int> found;
  // Only words of the form P followed by digits match, so the C labels of the other tests are
  // never read. Capture 5 is the page number.
  const std::regex word(
      R"re(<word xMin="([0-9.]+)" yMin="([0-9.]+)" xMax="([0-9.]+)" yMax="([0-9.]+)">P([0-9]+)</word>)re");
  for (auto it = std::sregex_iterator(text.output.begin(), text.output.end(), word); it != std::sregex_iterator();
       ++it) {
    const double x = (std::stod((*it)[1]) + std::stod((*it)[3])) / 2;
    // The word's centre is flipped to a y measured from the bottom, the way trim rectangles are
    // given. On SRA3 the sheet height is 450 mm, about 1275.6 pt.
    const double y = sheetHeight - (std::stod((*it)[2]) + std::stod((*it)[4])) / 2;
    for (int place = 0; place < layout.places(); ++place) {
      const SheetRect trim = layout.trim(place);
      // Places holding no P label are left out of the map, matching the expected maps, which list
      // only the filled places.
      if (x > trim.llx && x < trim.urx && y > trim.lly && y < trim.ury) found[place] = std::stoi((*it)[5]);
    }
  }
  return found;
}

class Imposition : public ::testing::Test {
 protected:
  void SetUp() override {
    // GTEST_SKIP in SetUp skips the test body; TearDown still runs.
    if (!fs::exists(cmykProfile)) GTEST_SKIP() << "Ghostscript's CMYK profile (libgs-common) is missing";
    setLogLevel(LogLevel::SEVERE);  // the wrapper logs every call
    // Path lookup and the remembered library folder are reset, so each test resolves them against
    // its own temporary HOME.
    Paths::resetForTesting();
    forgetPdflibFolderForTesting();
    fs::create_directories(home / "Documents");
    fs::create_directories(home / "Downloads");
  }
  void TearDown() override {
    Paths::resetForTesting();
    setLogLevel(LogLevel::INFO);
  }
  // Members are built in declaration order. home must come before homeVariable, which reads
  // home.path().
  kj::testing::TempDir home;
  kj::testing::ScopedEnv homeVariable{"HOME", home.path().string()};
  kj::testing::ScopedEnv package{"PKG_PDFLIB", std::string(KJ_APP_DIR) + "/data/kestrel_assets/packages/pkg_pdflib"};
  kj::testing::TempDir dir;
};

TEST_F(Imposition, CardsLandInCutAndStackOrder) {
  // 1 page gives one sheet with seven empty places; 9 pages give a second sheet; 10000 pages give
  // 1250 sheets.
  for (int pages : {1, 8, 9, 10000}) {
    const fs::path stack = dir / ("stack" + std::to_string(pages) + ".pdf");
    writeStack(stack, pages, [](int page) { return "P" + std::to_string(page); });
    PdflibWrapper wrapper;
    const ImposeResult result = imposeStack(stack, sheetsPathFor(stack), sra3(), wrapper);
    wrapper.delete_();
    ASSERT_EQ(result.layout.places(), 8);
    ASSERT_EQ(result.sheets, sheetCount(pages, 8));
    const auto info = kjtest::run("pdfinfo " + kjtest::quote(sheetsPathFor(stack).string()));
    // pdfinfo aligns its values with spaces, so the expected text keeps that exact run of spaces.
    EXPECT_THAT(info.output, HasSubstr("Pages:           " + std::to_string(result.sheets)));
    // The first, the last and (for many) a middle sheet.
    for (int sheet : std::set<int>{1, (result.sheets + 1) / 2, result.sheets}) {
      std::map<int, int> expected;
      for (int place = 0; place < 8; ++place) {
        // pageAt takes a zero-based sheet, while pdftotext and placesRead count sheets from 1.
        if (const auto page = pageAt(place, sheet - 1, result.sheets, pages)) expected[place] = *page;
      }
      EXPECT_EQ(placesRead(sheetsPathFor(stack), sheet, result.layout, 450 * mm), expected)
          << pages << " pages, sheet " << sheet;
    }
  }
}

// On SRA4 the 140 × 88 card turns to 2 × 2 = 4 places, so 5 pages need 2 sheets. On sheet 2, place
// p carries p × 2 + 2: place 0 gets 2, place 1 gets 4, and places 2 and 3 (6 and 8) exceed 5 and
// stay empty.
TEST_F(Imposition, TurnedCardsKeepTheirPlaceAndReadersAcceptTheSheets) {
  const fs::path stack = dir / "turned.pdf";
  writeStack(stack, 5, [](int page) { return "P" + std::to_string(page); });
  ImposeOptions options = sra3();
  options.sheet = parseSheetSize("SRA4");
  PdflibWrapper wrapper;
  const ImposeResult result = imposeStack(stack, dir / "turned sheets.pdf", options, wrapper);
  wrapper.delete_();
  ASSERT_TRUE(result.layout.turned);
  // 320 mm is the height of an SRA4 sheet.
  EXPECT_EQ(placesRead(dir / "turned sheets.pdf", 2, result.layout, 320 * mm), (std::map<int, int>{{0, 2}, {1, 4}}));
  const auto check = kjtest::run("qpdf --check " + kjtest::quote((dir / "turned sheets.pdf").string()));
  EXPECT_EQ(check.status, 0) << check.output;
  // qpdf --check can exit 0 and still print warnings, so the output is checked too.
  EXPECT_THAT(check.output, Not(HasSubstr("WARNING")));
  if (kjtest::run("command -v mutool").status == 0) {
    const auto drawn =
        kjtest::run("mutool draw -q -o /dev/null " + kjtest::quote((dir / "turned sheets.pdf").string()));
    EXPECT_EQ(drawn.status, 0);
    // Said by a mutool built without colour management, of every file.
    const std::string own = std::regex_replace(drawn.output, std::regex("warning: ICC support is not available\n"), "");
    EXPECT_EQ(own, "") << "mutool: " << drawn.output;
  }
}

// pdf.js, as a browser reads the sheets: installed by npm into the build tree on first use, so the
// test runs wherever node and npm are.
TEST_F(Imposition, PdfJsAndGhostscriptReadTheSheetsWithoutWarnings) {
  const fs::path stack = dir / "three cards.pdf";
  // page % 3 gives the labels C1, C2, C0 in turn, so 30 pages carry only three distinct contents.
  // On SRA3 they fill ceil(30 / 8) = 4 sheets, the "4 of 4" expected below.
  writeStack(stack, 30, [](int page) { return "C" + std::to_string(page % 3); });
  const fs::path sheets = dir / "sheets.pdf";
  {
    PdflibWrapper wrapper;
    imposeStack(stack, sheets, sra3(), wrapper);
    wrapper.delete_();
  }
  if (kjtest::run("command -v gs").status == 0) {
    // The nullpage device interprets every page without writing anything. With -q, any output at
    // all is a complaint.
    const auto gs = kjtest::run("gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=nullpage " + kjtest::quote(sheets.string()));
    EXPECT_EQ(gs.status, 0);
    EXPECT_EQ(gs.output, "") << "Ghostscript: " << gs.output;
  }
  // Ghostscript has already been checked by now, so a skip here loses only the pdf.js part.
  if (kjtest::run("command -v node && command -v npm").status != 0) {
    GTEST_SKIP() << "node and npm are needed for the pdf.js read-back (Debian packages nodejs and npm)";
  }
  const fs::path pdfjs = fs::path(KJ_BINARY_DIR) / "pdfjs";
  // pdfjs-dist is installed once into the build tree; later runs find pdf.mjs and skip npm.
  if (!fs::exists(pdfjs / "node_modules/pdfjs-dist/legacy/build/pdf.mjs")) {
    fs::create_directories(pdfjs);
    const auto installed = kjtest::run("npm install --prefix " + kjtest::quote(pdfjs.string()) +
                                       " --no-audit --no-fund --loglevel=error pdfjs-dist@4.10.38");
    if (installed.status != 0) GTEST_SKIP() << "npm could not install pdfjs-dist: " << installed.output;
  }
  const auto read = kjtest::run("node " + kjtest::quote(std::string(KJ_SOURCE_DIR) + "/app/tests/pdfjs_read.mjs") +
                                " " + kjtest::quote(pdfjs.string()) + " " + kjtest::quote(sheets.string()));
  EXPECT_EQ(read.status, 0) << read.output;
  EXPECT_THAT(read.output, HasSubstr("4 of 4 pages read, 0 warnings")) << read.output;
}

// The stroked segments of a page's own content (marks), in sheet coordinates.
std::vector<SheetRect> strokedSegments(QPDFPageObjectHelper page) {
  // Collects the numeric operands of each operator. m remembers a start point, l turns the start
  // and end into a bounding rectangle, and S keeps that rectangle. Any other operator clears the
  // pending line, so only single m–l–S strokes count; filled shapes and rectangles drawn with re
  // do not. Operands are taken as written, with no cm transform applied.
  class Segments final : public QPDFObjectHandle::ParserCallbacks {
   public:
    void handleObject(QPDFObjectHandle object) override {
      if (!object.isOperator()) {
        if (object.isNumber()) numbers.push_back(object.getNumericValue());
        return;
      }
      const std::string op = object.getOperatorValue();
      if (op == "m" && numbers.size() == 2) start = {numbers[0], numbers[1]};
      if (op == "l" && numbers.size() == 2)
        line = SheetRect{std::min(start[0], numbers[0]), std::min(start[1], numbers[1]), std::max(start[0], numbers[0]),
                         std::max(start[1], numbers[1])};
      if (op == "S" && line) segments.push_back(*line);
      if (op != "m" && op != "l") line.reset();
      // Operands belong to the operator that follows them, so they are cleared after every
      // operator.
      numbers.clear();
    }
    void handleEOF() override {}
    std::vector<double> numbers;
    std::array<double, 2> start{};
    std::optional<SheetRect> line;
    std::vector<SheetRect> segments;
  } walk;
  // Parses only the page's own content stream, not the forms it draws, so lines inside the cards
  // are not seen.
  page.parseContents(&walk);
  return walk.segments;
}

TEST_F(Imposition, MarksLieOutsideEveryBleedAndInsideTheSheetInRegistrationColour) {
  const fs::path stack = dir / "marks.pdf";
  writeStack(stack, 3, [](int page) { return "C" + std::to_string(page % 3); });
  for (bool marks : {true, false}) {
    ImposeOptions options = sra3();
    options.marks = marks;
    // A 4 mm gap keeps neighbouring bleeds apart, so there is room between them that marks could
    // wrongly use.
    options.gapMm = 4;
    const fs::path sheets = dir / (marks ? "with marks.pdf" : "without marks.pdf");
    PdflibWrapper wrapper;
    const SheetLayout layout = imposeStack(stack, sheets, options, wrapper).layout;
    wrapper.delete_();
    QPDF pdf;
    pdf.processFile(sheets.c_str());
    QPDFPageObjectHelper page = QPDFPageDocumentHelper(pdf).getAllPages().at(0);
    const std::vector<SheetRect> segments = strokedSegments(page);
    if (!marks) {
      EXPECT_TRUE(segments.empty());
      continue;
    }
    // Two cut lines per column, above and below; two per row, left and right.
    EXPECT_EQ(segments.size(), static_cast<std::size_t>(4 * layout.columns + 4 * layout.rows));
    for (const SheetRect& s : segments) {
      EXPECT_GE(std::min(s.llx, s.lly), 0);
      EXPECT_LE(s.urx, 320 * mm);
      EXPECT_LE(s.ury, 450 * mm);
      for (int place = 0; place < layout.places(); ++place) {
        const SheetRect b = layout.bleedBox(place);
        // The inequalities are strict, so a mark may touch a bleed edge but not cross into it.
        EXPECT_FALSE(s.llx < b.urx && s.urx > b.llx && s.lly < b.ury && s.ury > b.lly)
            << "mark in the bleed of place " << place;
      }
    }
    // Every trim corner's cut lines are marked.
    for (int place = 0; place < layout.places(); ++place) {
      const SheetRect t = layout.trim(place);
      for (double x : {t.llx, t.urx}) {
        // A vertical cut mark has both x ends within 0.01 pt of the trim edge.
        EXPECT_TRUE(
            std::any_of(segments.begin(), segments.end(),
                        [&](const SheetRect& s) { return std::abs(s.llx - x) < 0.01 && std::abs(s.urx - x) < 0.01; }))
            << "x " << x;
      }
      for (double y : {t.lly, t.ury}) {
        EXPECT_TRUE(
            std::any_of(segments.begin(), segments.end(),
                        [&](const SheetRect& s) { return std::abs(s.lly - y) < 0.01 && std::abs(s.ury - y) < 0.01; }))
            << "y " << y;
      }
    }
    // Registration colour: the separation "All".
    bool registration = false;
    // A separation colour space is an array whose item 1 is the colourant name. /All marks on
    // every plate, which makes it the registration colour.
    for (auto& [name, space] : page.getAttribute("/Resources", false).getKey("/ColorSpace").ditems()) {
      registration = registration || (space.isArray() && space.getArrayItem(1).getName() == "/All");
    }
    EXPECT_TRUE(registration);
  }
}

TEST_F(Imposition, EachDistinctCardPageIsOneForm) {
  const fs::path stack = dir / "three cards.pdf";
  // 120 pages with only three distinct contents must share three forms. Each identical page is
  // imported once, however often it is placed.
  writeStack(stack, 120, [](int page) { return "C" + std::to_string(page % 3); });
  PdflibWrapper wrapper;
  imposeStack(stack, dir / "three cards sheets.pdf", sra3(), wrapper);
  wrapper.delete_();
  QPDF pdf;
  pdf.processFile((dir / "three cards sheets.pdf").c_str());
  int forms = 0;
  // Every object in the file is scanned, counting streams whose /Subtype is /Form.
  for (QPDFObjectHandle object : pdf.getAllObjects()) {
    if (object.isStream() && object.getDict().getKey("/Subtype").isName() &&
        object.getDict().getKey("/Subtype").getName() == "/Form") {
      ++forms;
    }
  }
  EXPECT_EQ(forms, 3);
  // The output intent comes from the ICC profile set by sra3().
  EXPECT_TRUE(pdf.getRoot().getKey("/OutputIntents").isArray());
}

TEST_F(Imposition, RefusalsNameTheProblemAndLeaveNothing) {
  const fs::path rgb = dir / "rgb stack.pdf";
  // writeCard draws in RGB, which the PDF/X-4 check refuses when it places the page.
  kjtest::writeCard(rgb.string(), 146 * mm, 94 * mm);  // drawn in RGB
  const fs::path stack = dir / "stack.pdf";
  writeStack(stack, 2, [](int page) { return "P" + std::to_string(page); });
  const fs::path mixed = dir / "mixed.pdf";
  {
    // Two empty pages with no boxes and different widths, so their trim sizes differ.
    PdflibWrapper pdf;
    pdf.begin_document(mixed.string(), "");
    for (double width : {100.0, 120.0}) {
      pdf.begin_page_ext("", width * mm, 80 * mm);
      pdf.end_page_ext("");
    }
    pdf.end_document();
    pdf.delete_();
  }
  struct Case {
    fs::path stack;
    std::string output;
    std::string sheet;
    std::string message;
  };
  // The output "stack.pdf" is the existing input itself, so it triggers "exists already". pageName
  // supplies the "page n (kaart X)" wording that the messages must contain.
  for (const Case& c : std::initializer_list<Case>{
           {rgb, "rgb sheets.pdf", "SRA3",
            "page 1 (kaart X): PDF/X-4: page 1 of '" + rgb.string() + "' cannot be placed: it uses DeviceRGB colour"},
           {mixed, "mixed sheets.pdf", "SRA3",
            "page 2 (kaart X) is cut to 120 × 80 mm, page 1 (kaart X) to 100 × 80 mm"},
           {stack, "small sheets.pdf", "60x60", "does not fit on a sheet of 60 × 60 mm"},
           {stack, "stack.pdf", "SRA3", "exists already"},
           {dir / "none.pdf", "none sheets.pdf", "SRA3", "the stack file does not exist"},
       }) {
    ImposeOptions options = sra3();
    options.sheet = parseSheetSize(c.sheet);
    options.pageName = [](int page) { return "page " + std::to_string(page) + " (kaart X)"; };
    PdflibWrapper wrapper;
    try {
      imposeStack(c.stack, dir / c.output, options, wrapper);
      // ADD_FAILURE lets the loop go on to the remaining cases.
      ADD_FAILURE() << c.output << " was written";
    } catch (const std::exception& e) {
      EXPECT_THAT(e.what(), HasSubstr(c.message)) << c.output;
    }
  }
  // Nothing half-written beside the stacks.
  std::vector<std::string> names;
  // Every refusal ran in this directory, so only the three inputs may remain.
  for (const auto& entry : fs::directory_iterator(dir.path())) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"mixed.pdf", "rgb stack.pdf", "stack.pdf"}));
}

}  // namespace
}  // namespace kj
