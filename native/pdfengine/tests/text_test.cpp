// Fonts and text through the exported C interface: loading the formats, embedding subsets with a
// ToUnicode map (checked with pdffonts, pdftotext and FreeType on the embedded program), the
// font queries, and the lookup of font names without a file.
#include "pdfengine.h"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <filesystem>

namespace fs = std::filesystem;
using namespace kjtest;

namespace {

// SetUp skips every test of the fixture unless all three folders exist. All three also form the
// search path, and kDejaVu is part of the expected fontfile answer.
const std::string kDejaVu = "/usr/share/fonts/truetype/dejavu";
const std::string kUrwType1 = "/usr/share/fonts/type1/urw-base35";
const std::string kUrwOpenType = "/usr/share/fonts/opentype/urw-base35";

// Each test gets a fresh engine object with UTF-8 text and errorpolicy=return, so a failed call
// shows through its return value and through PDF_get_errnum and PDF_get_errmsg. TearDown frees the
// object and the temporary folder.
class TextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // GTEST_SKIP leaves SetUp before p and dir are set, which is why TearDown checks both before
    // cleaning up.
    for (auto& folder : {kDejaVu, kUrwType1, kUrwOpenType})
      if (!fs::exists(folder)) GTEST_SKIP() << folder << " missing (fonts-dejavu-core, fonts-urw-base35)";
    // mkdtemp rewrites the six X's in place, so the pattern must be a writable array rather than a
    // string literal.
    char pattern[] = "/tmp/kj_text_XXXXXX";
    dir = mkdtemp(pattern);
    p = PDF_new();
    PDF_set_option(p, "textformat=utf8 errorpolicy=return");
    PDF_set_option(p, ("searchpath={{" + kDejaVu + "} {" + kUrwType1 + "} {" + kUrwOpenType + "}}").c_str());
  }
  void TearDown() override {
    if (p) PDF_delete(p);
    if (!dir.empty()) fs::remove_all(dir);
  }
  // A fatal assertion in a helper ends only the helper, not the calling test, so the test's later
  // checks still run after a failed call.
  void ok(const char* what) {
    ASSERT_EQ(PDF_get_errnum(p), 0) << what << ": " << PDF_get_apiname(p) << ": " << PDF_get_errmsg(p);
  }
  // For string keywords PDF_info_font answers with a string index. A negative answer becomes an
  // empty string instead of a call to PDF_get_string.
  std::string info(int font, const char* keyword, const char* options = "") {
    double index = PDF_info_font(p, font, keyword, options);
    return index < 0 ? "" : PDF_get_string(p, static_cast<int>(index), "");
  }
  PDF* p = nullptr;
  std::string dir;
};

// The embedded font programs of a file with the number of glyphs that have an outline.
std::map<std::string, int> embeddedOutlines(const std::string& file) {
  // Fonts are keyed by their name as written, so a subset keeps its tag and '+', and the test
  // below can tell subsets from whole fonts. A second program under the same name overwrites the
  // first, and a program FreeType cannot open counts as -1.
  std::map<std::string, int> result;
  QPDF pdf;
  pdf.processFile(file.c_str());
  FT_Library library;
  FT_Init_FreeType(&library);
  for (auto& object : pdf.getAllObjects()) {
    if (!object.isDictionary() || !object.hasKey("/FontName")) continue;
    for (const char* key : {"/FontFile", "/FontFile2", "/FontFile3"}) {
      if (!object.hasKey(key)) continue;
      // qpdf_dl_all removes every stream filter, so FreeType gets the bare font program.
      auto data = object.getKey(key).getStreamData(qpdf_dl_all);
      std::string bytes(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
      FT_Face face;
      int outlines = -1;
      // FreeType reads a memory face in place without copying it, so bytes has to outlive the
      // face; it does, until FT_Done_Face at the end of this block.
      if (FT_New_Memory_Face(library, reinterpret_cast<const FT_Byte*>(bytes.data()),
                             static_cast<FT_Long>(bytes.size()), 0, &face) == 0) {
        outlines = 0;
        // Glyphs without points, such as the blank, are not counted. FT_LOAD_NO_SCALE skips
        // scaling, since only the point count matters.
        for (FT_Long g = 0; g < face->num_glyphs; ++g)
          if (FT_Load_Glyph(face, static_cast<FT_UInt>(g), FT_LOAD_NO_SCALE) == 0 && face->glyph->outline.n_points > 0)
            ++outlines;
        FT_Done_Face(face);
      }
      result[object.getKey("/FontName").getName()] = outlines;
    }
  }
  FT_Done_FreeType(library);
  return result;
}

TEST_F(TextTest, EveryFormatIsEmbeddedAndItsTextCopiesBack) {
  struct Case {
    const char *name, *encoding, *text, *fonttype, *outline;
    bool subset;
  };
  // Each case gives a font name, its encoding and the text drawn with it. It also gives what the
  // engine must report: fonttype, outlineformat and whether the font is subset.
  const Case cases[] = {
      {"DejaVuSans", "unicode", "Ready fi Ελληνικά Кириллица", "TrueType (CID)", "TTF", true},
      {"NimbusSans-Regular", "unicode", "Ready Ελληνικά Кириллица", "Type 1 CFF (CID)", "OTF", true},
      {"NimbusRoman-Regular.t1", "unicode", "Ready Über", "Type 1", "PFA", false},
      {"NimbusSans-Bold.t1", "winansi", "Ready €uro", "Type 1", "PFA", false},
      {"C059-Roman.t1", "builtin", "Ready", "Type 1", "PFA", false},
  };
  const std::string out = dir + "/fonts.pdf";
  ASSERT_EQ(PDF_begin_document(p, out.c_str(), 0, ""), 1);
  PDF_begin_page_ext(p, 400, 200, "");
  // One line per case, 30 points apart, puts the baselines at 180, 150, 120, 90 and 60 on the
  // 200-point page.
  double y = 180;
  for (auto& c : cases) {
    int font = PDF_load_font(p, c.name, 0, c.encoding, "embedding");
    ok(c.name);
    EXPECT_EQ(info(font, "fonttype"), c.fonttype) << c.name;
    EXPECT_EQ(info(font, "outlineformat"), c.outline) << c.name;
    EXPECT_EQ(PDF_info_font(p, font, "willembed", ""), 1) << c.name;
    EXPECT_EQ(PDF_info_font(p, font, "willsubset", ""), c.subset ? 1 : 0) << c.name;
    PDF_setfont(p, font, 12);
    PDF_show_xy(p, c.text, 10, y);
    ok(c.name);
    y -= 30;
  }
  PDF_end_page_ext(p, "");
  PDF_end_document(p, "");
  ok("end_document");
  EXPECT_EQ(run("qpdf --check " + quote(out)).status, 0);
  // pdftotext writes to standard output ("-"). Finding each case's text in that output shows that
  // the text maps back to Unicode for every font and encoding.
  std::string text = run("pdftotext -layout " + quote(out) + " -").output;
  for (auto& c : cases) EXPECT_NE(text.find(c.text), std::string::npos) << c.text << " in:\n" << text;
  // The pdffonts columns read name, type, encoding, embedded, subset and Unicode map. squeeze lets
  // the expected lines use one blank between them.
  std::string fonts = squeeze(run("pdffonts " + quote(out)).output);
  EXPECT_NE(fonts.find("+DejaVuSans CID TrueType Identity-H yes yes yes"), std::string::npos) << fonts;
  EXPECT_NE(fonts.find("+NimbusSans-Regular-Identity-H CID Type 0C (OT) Identity-H yes yes yes"), std::string::npos)
      << fonts;
  EXPECT_NE(fonts.find("NimbusRoman-Regular Type 1 Custom yes no yes"), std::string::npos) << fonts;
  EXPECT_NE(fonts.find("C059-Roman Type 1 Builtin yes no yes"), std::string::npos) << fonts;
  // Subsets hold the glyphs shown (about 19 distinct letters, with the parts of accented ones),
  // not the thousands of the font; the Type 1 fonts are embedded whole.
  auto outlines = embeddedOutlines(out);
  // A name without '+' is a whole font and must carry more than 200 outlined glyphs; a subset must
  // carry between 18 and 25.
  for (auto& [fontName, count] : outlines) {
    if (fontName.find('+') == std::string::npos) {
      EXPECT_GT(count, 200) << fontName;
      continue;
    }
    EXPECT_GE(count, 18) << fontName;
    EXPECT_LE(count, 25) << fontName;
  }
  // There are five entries, one per case, because each font program is keyed by its own name.
  EXPECT_EQ(outlines.size(), 5u);
}

TEST_F(TextTest, FontQueriesAnswerFromTheFont) {
  int font = PDF_load_font(p, "DejaVuSans", 0, "unicode", "embedding=true");
  ok("load_font");
  // DejaVu Sans: 2048 units per em, ascender 1901, descender -483, cap height 1493.
  EXPECT_NEAR(PDF_info_font(p, font, "ascender", ""), 928.22, 0.01);
  // Metrics come in units of 1000 per em: the ascender is 1901 × 1000 / 2048 = 928.22, the
  // descender -483 × 1000 / 2048 = -235.84 and the cap height 1493 × 1000 / 2048 = 729.0.
  EXPECT_NEAR(PDF_info_font(p, font, "descender", ""), -235.84, 0.01);
  EXPECT_NEAR(PDF_info_font(p, font, "capheight", ""), 729.0, 0.01);
  // With fontsize=10 the answer is in points: 729 × 10 / 1000 = 7.29.
  EXPECT_NEAR(PDF_info_font(p, font, "capheight", "fontsize=10"), 7.29, 0.01);
  EXPECT_EQ(PDF_info_font(p, font, "capheight", "faked"), 0);
  EXPECT_EQ(PDF_info_font(p, font, "weight", ""), 400);
  EXPECT_EQ(info(font, "fontname", "api"), "DejaVuSans");
  EXPECT_EQ(info(font, "fontname", "acrobat"), "DejaVuSans");
  // The full name is 17 characters, 7 more than "DejaVuSans", which is the length of a six-letter
  // subset tag and its '+'.
  EXPECT_EQ(info(font, "fontname", "full").size(), 7 + std::string("DejaVuSans").size());
  EXPECT_EQ(info(font, "familyname"), "DejaVu Sans");
  EXPECT_EQ(info(font, "fontstyle"), "normal");
  EXPECT_EQ(info(font, "encoding", "api"), "unicode");
  EXPECT_EQ(info(font, "fontfile"), kDejaVu + "/DejaVuSans.ttf");
  EXPECT_NE(info(font, "codepagelist").find("cp1252"), std::string::npos);
  EXPECT_EQ(PDF_info_font(p, font, "unicodefont", ""), 1);
  EXPECT_EQ(PDF_info_font(p, font, "cidfont", ""), 1);
  EXPECT_EQ(PDF_info_font(p, font, "standardfont", ""), 0);
  // Both answers are -1 here: there is no fallback font, and cid needs a glyph to ask about.
  EXPECT_EQ(PDF_info_font(p, font, "fallbackfont", ""), -1);
  EXPECT_EQ(PDF_info_font(p, font, "cid", ""), -1) << "no glyph asked for";
  // Glyph 0 is .notdef, so an id above 0 shows that 'A' has its own glyph. The next line turns
  // that id back into code point 65.
  double a = PDF_info_font(p, font, "glyphid", "unicode=A");
  EXPECT_GT(a, 0);
  EXPECT_EQ(PDF_info_font(p, font, "unicode", ("glyphid=" + std::to_string(static_cast<int>(a))).c_str()), 'A');
  EXPECT_EQ(info(font, "glyphname", "unicode=U+0041"), "A");
  // A second load with the same name, encoding and options gives the same handle, while another
  // encoding gives a new one.
  EXPECT_EQ(PDF_load_font(p, "DejaVuSans", 0, "unicode", "embedding=true"), font) << "same face, same settings";
  EXPECT_NE(PDF_load_font(p, "DejaVuSans", 0, "winansi", ""), font);
  EXPECT_EQ(PDF_info_font(p, font, "nosuchkeyword", ""), -1);
  EXPECT_NE(std::string(PDF_get_errmsg(p)).find("Unknown keyword 'nosuchkeyword'"), std::string::npos)
      << PDF_get_errmsg(p);
}

TEST_F(TextTest, NamesWithoutAFileUseAnInstalledOrMetricCompatibleFace) {
  // Arial has no file of its own, so the answer must be a Liberation Sans file, with hostfont set
  // to 1.
  int arial = PDF_load_font(p, "Arial", 0, "unicode", "");
  ok("Arial");
  EXPECT_NE(info(arial, "fontfile").find("LiberationSans-Regular"), std::string::npos) << info(arial, "fontfile");
  EXPECT_EQ(PDF_info_font(p, arial, "hostfont", ""), 1);
  int bold = PDF_load_font(p, "ArialBold", 0, "unicode", "");
  ok("ArialBold");
  EXPECT_NE(info(bold, "fontfile").find("LiberationSans-Bold"), std::string::npos) << info(bold, "fontfile");
  EXPECT_EQ(info(bold, "fontstyle"), "bold");
  // A family name with a blank is given together with fontstyle=bolditalic, and the style must be
  // reported back.
  int styled = PDF_load_font(p, "DejaVu Sans", 0, "unicode", "fontstyle=bolditalic");
  ok("fontstyle");
  EXPECT_EQ(info(styled, "fontstyle"), "bolditalic");
}

TEST_F(TextTest, BadFontsAndBadCallsAreRefusedWithTheirReason) {
  struct Case {
    const char *name, *encoding, *options, *message;
  };
  const Case cases[] = {
      {"NoSuchFace", "unicode", "", "Font 'NoSuchFace' not found"},
      {"DejaVuSans", "cp9999", "", "unknown encoding 'cp9999'"},
      {"C059-Roman", "builtin", "", "needs a symbol font or a Type 1 font"},
      {"DejaVuSans", "unicode", "vertical", "Unknown option 'vertical'"},
  };
  // Each bad load returns -1 and leaves a message containing the reason.
  for (auto& c : cases) {
    EXPECT_EQ(PDF_load_font(p, c.name, 0, c.encoding, c.options), -1) << c.name;
    EXPECT_NE(std::string(PDF_get_errmsg(p)).find(c.message), std::string::npos) << c.name << ": " << PDF_get_errmsg(p);
  }
  std::string notAFont = dir + "/text.ttf";
  std::ofstream(notAFont) << "not a font";
  // FontOutline ties the name Broken to a file of plain text with a .ttf name, so the name is
  // found but reading the file fails.
  PDF_set_option(p, ("FontOutline={Broken=" + notAFont + "}").c_str());
  EXPECT_EQ(PDF_load_font(p, "Broken", 0, "unicode", ""), -1);
  EXPECT_NE(std::string(PDF_get_errmsg(p)).find("is not a font file that can be read"), std::string::npos);

  // This document has an empty file name and is never ended; only the messages of the next calls
  // are checked.
  ASSERT_EQ(PDF_begin_document(p, "", 0, ""), 1);
  PDF_begin_page_ext(p, 100, 100, "");
  // No PDF_setfont has run on this page yet.
  PDF_show_xy(p, "x", 10, 10);
  EXPECT_NE(std::string(PDF_get_errmsg(p)).find("no font set"), std::string::npos) << PDF_get_errmsg(p);
  // Handle 99 was never handed out, and the message must name it.
  PDF_setfont(p, 99, 10);
  EXPECT_NE(std::string(PDF_get_errmsg(p)).find("no font with handle 99"), std::string::npos);
}

TEST_F(TextTest, ShowXyOnATopdownPageStaysUpright) {
  const std::string out = dir + "/topdown.pdf";
  ASSERT_EQ(PDF_begin_document(p, out.c_str(), 0, ""), 1);
  int font = PDF_load_font(p, "DejaVuSans", 0, "unicode", "");
  // On a topdown page y counts down from the top, so baseline 120 lies at 200 - 120 = 80 in the
  // rendering, whose at() counts from the lower left.
  PDF_begin_page_ext(p, 200, 200, "topdown");
  // Red text on the white page lets at() tell ink ('r') from paper ('w').
  PDF_setcolor(p, "fill", "rgb", 1, 0, 0, 0);
  PDF_setfont(p, font, 100);
  PDF_show_xy(p, "L", 20, 120);  // baseline 120 from the top: the letter stands above it
  PDF_end_page_ext(p, "");
  PDF_end_document(p, "");
  ok("document");
  Image image = render(out);
  // "L": its stem on the left from the baseline up, its foot along the baseline to the right.
  EXPECT_EQ(image.at(32, 200 - 110), 'r') << "stem just above the baseline";
  EXPECT_EQ(image.at(32, 200 - 60), 'r') << "stem higher up";
  EXPECT_EQ(image.at(65, 200 - 115), 'r') << "foot to the right";
  EXPECT_EQ(image.at(65, 200 - 60), 'w') << "nothing above the foot";
  EXPECT_EQ(image.at(32, 200 - 130), 'w') << "nothing below the baseline";
}

}  // namespace
