// Font queries and encodings through the C interface. The answers of info_font are checked against
// what fontTools reads from the same font files (font_facts.py); code page text against the
// characters pdftotext copies out and the simple font's /Differences read back with qpdf.
#include "pdfengine.h"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <qpdf/QPDF.hh>

#include <filesystem>
#include <map>
#include <set>

namespace fs = std::filesystem;
using namespace kjtest;

namespace {

// Folders of installed font packages; SetUp skips each test when any of the four is absent.
const std::string kDejaVu = "/usr/share/fonts/truetype/dejavu";
const std::string kLiberation = "/usr/share/fonts/truetype/liberation";
const std::string kUrwType1 = "/usr/share/fonts/type1/urw-base35";
const std::string kUrwOpenType = "/usr/share/fonts/opentype/urw-base35";

// "key value" lines of font_facts.py.
std::map<std::string, std::string> factsOf(const std::string& font) {
  // Runs the helper script with its facts command and splits each output line at its first blank:
  // the key before it, the whole rest as the value, so lists separated by blanks stay in one
  // value. Lines without a blank are dropped, a repeated key keeps its last value, and a script
  // that prints nothing gives an empty map.
  std::map<std::string, std::string> facts;
  std::istringstream lines(run("/usr/bin/python3 " KJ_FONT_FACTS " facts " + quote(font)).output);
  for (std::string line; std::getline(lines, line);) {
    size_t blank = line.find(' ');
    if (blank != std::string::npos) facts[line.substr(0, blank)] = line.substr(blank + 1);
  }
  return facts;
}

// A set of the whitespace-separated words, so comparisons of feature lists ignore order and
// repeats.
std::set<std::string> words(const std::string& text) {
  std::set<std::string> out;
  std::istringstream in(text);
  for (std::string w; in >> w;) out.insert(w);
  return out;
}

class FontsTest : public ::testing::Test {
 protected:
  // The fresh temporary folder comes first in the search path, so the fonts the helper writes
  // there are found by name next to the installed ones. With errorpolicy=return, a failing call is
  // detected by reading the error number, which ok() does.
  void SetUp() override {
    for (auto& folder : {kDejaVu, kLiberation, kUrwType1, kUrwOpenType})
      if (!fs::exists(folder))
        GTEST_SKIP() << folder << " missing (fonts-dejavu-core, fonts-liberation, fonts-urw-base35)";
    // mkdtemp replaces the X's in place, which is why the pattern is a writable array and not a
    // string literal.
    char pattern[] = "/tmp/kj_fonts_XXXXXX";
    dir = mkdtemp(pattern);
    p = PDF_new();
    PDF_set_option(p, "errorpolicy=return");
    PDF_set_option(p, ("searchpath={{" + dir + "} {" + kDejaVu + "} {" + kLiberation + "} {" + kUrwType1 + "} {" +
                       kUrwOpenType + "}}")
                          .c_str());
  }
  // After a skip in SetUp neither p nor dir has been set, hence both checks.
  void TearDown() override {
    if (p) PDF_delete(p);
    if (!dir.empty()) fs::remove_all(dir);
  }
  // An ASSERT inside a helper returns only from the helper, so the calling test carries on after a
  // failure; the message names the API call that failed and its text.
  void ok(const std::string& what) {
    ASSERT_EQ(PDF_get_errnum(p), 0) << what << ": " << PDF_get_apiname(p) << ": " << PDF_get_errmsg(p);
  }
  // Keywords with a text answer return the index of a string; a negative answer becomes "(none)",
  // so an absent answer and a text answer compare as plain strings.
  std::string info(int font, const char* keyword, const std::string& options = "") {
    double index = PDF_info_font(p, font, keyword, options.c_str());
    return index < 0 ? "(none)" : PDF_get_string(p, static_cast<int>(index), "");
  }
  PDF* p = nullptr;
  std::string dir;
};

TEST_F(FontsTest, InfoFontKeywordsAnswerWhatTheFontFileHolds) {
  // The variants command builds uvs.ttf and sing.ttf from DejaVuSans.ttf into the test folder,
  // where the file list below and the search path expect them.
  ASSERT_EQ(run("/usr/bin/python3 " KJ_FONT_FACTS " variants " + quote(kDejaVu + "/DejaVuSans.ttf") + " " + quote(dir))
                .status,
            0)
      << "python3-fonttools";
  const std::vector<std::string> files = {kDejaVu + "/DejaVuSans.ttf",
                                          kDejaVu + "/DejaVuSansMono.ttf",
                                          kUrwOpenType + "/NimbusSans-Regular.otf",
                                          kLiberation + "/LiberationMono-Regular.ttf",
                                          dir + "/uvs.ttf",
                                          dir + "/sing.ttf"};
  // Keywords whose number fontTools finds the same way: kerning pairs of the GPOS kern feature
  // (else the kern table), glyphs without a character, the widest code, the fixed width, the
  // glyphlet table and its glyph, the range of variation sequences.
  const char* numeric[] = {"kerningpairs", "unmappedglyphs", "numusableglyphs", "maxcode",      "monospace",
                           "singfont",     "maingid",        "minuvsunicode",   "maxuvsunicode"};
  const char* codepages[] = {"cp1252", "cp1250", "cp1251", "cp1253", "cp1254", "cp1255", "cp1256", "cp1257",
                             "cp1258", "cp874",  "cp932",  "cp936",  "cp949",  "cp950",  "cp1361"};
  for (auto& file : files) {
    auto facts = factsOf(file);
    ASSERT_FALSE(facts.empty()) << file;
    // Each font is loaded by its file name without extension, which the search path resolves,
    // using the unicode encoding.
    int font = PDF_load_font(p, fs::path(file).stem().c_str(), 0, "unicode", "");
    ok(file);
    for (const char* keyword : numeric)
      EXPECT_EQ(PDF_info_font(p, font, keyword, ""), std::stod(facts[keyword])) << file << " " << keyword;
    // numcids is compared with the number of glyphs fontTools counts.
    EXPECT_EQ(PDF_info_font(p, font, "numcids", ""), std::stod(facts["numglyphs"])) << file;
    const std::string list = info(font, "featurelist");
    // A font without features answers "(none)", which is mapped to an empty list so that it
    // matches an empty featurelist fact.
    EXPECT_EQ(words(list == "(none)" ? "" : list), words(facts["featurelist"])) << file;
    EXPECT_EQ(info(font, "selectorlist"), facts["selectorlist"].empty() ? "(none)" : facts["selectorlist"]) << file;
    for (const char* feature : {"liga", "kern", "smcp", "frac"})
      EXPECT_EQ(PDF_info_font(p, font, "feature", (std::string("name=") + feature).c_str()),
                words(facts["featurelist"]).count(feature) ? 1 : 0)
          << file << " " << feature;
    // shapingsupport is expected to be 1 exactly when the font has at least one feature.
    EXPECT_EQ(PDF_info_font(p, font, "shapingsupport", ""), facts["featurelist"].empty() ? 0 : 1) << file;
    for (const char* page : codepages)
      EXPECT_EQ(PDF_info_font(p, font, "codepage", (std::string("name=") + page).c_str()),
                words(facts["codepages"]).count(page) ? 1 : 0)
          << file << " " << page;
    // Every font in the list is loaded with unicode, and each is expected to report Identity-H and
    // supplement 0.
    EXPECT_EQ(info(font, "predefcmap"), "Identity-H") << file;
    EXPECT_EQ(PDF_info_font(p, font, "supplement", ""), 0) << file;
  }

  // Glyphs of variation sequences, and the selector that reaches a glyph.
  auto facts = factsOf(dir + "/uvs.ttf");
  int uvs = PDF_load_font(p, "uvs", 0, "unicode", "");
  ok("uvs");
  // The glyph ids come from the facts of the generated font, so the expected values follow
  // whatever glyph order it has.
  const int gidB = std::stoi(facts["gid_B"]), gidD = std::stoi(facts["gid_D"]), gidA = std::stoi(facts["gid_A"]);
  struct Row {
    const char *keyword, *options;
    double expected;
  };
  const Row rows[] = {
      {"glyphid", "unicode=A selector=U+FE00", static_cast<double>(gidB)},  // A + FE00 shows B's glyph
      {"glyphid", "unicode=C selector=U+E0100", static_cast<double>(gidD)},
      {"glyphid", "unicode=C selector=U+FE00", -1},  // no such sequence
      {"glyphid", "unicode=A", static_cast<double>(gidA)},
      {"selector", "unicode=C", 0xE0100},
      {"selector", "unicode=B", -1},
  };
  for (auto& row : rows)
    EXPECT_EQ(PDF_info_font(p, uvs, row.keyword, row.options), row.expected) << row.keyword << " " << row.options;
  // Asked by glyph id, selector gives the selector that reaches the glyph; A's own glyph is
  // reached without one, hence -1.
  EXPECT_EQ(PDF_info_font(p, uvs, "selector", ("glyphid=" + std::to_string(gidD)).c_str()), 0xE0100);
  EXPECT_EQ(PDF_info_font(p, uvs, "selector", ("glyphid=" + std::to_string(gidA)).c_str()), -1);

  // usedglyph follows what the document shows; the CMap and the supplement are those written.
  const std::string out = dir + "/used.pdf";
  ASSERT_EQ(PDF_begin_document(p, out.c_str(), 0, ""), 1);
  PDF_begin_page_ext(p, 200, 100, "");
  // Before any text is shown the glyph counts as unused; after "AA" A's glyph is used, while B's
  // glyph, reached here only through A followed by U+FE00, stays unused.
  EXPECT_EQ(PDF_info_font(p, uvs, "usedglyph", ("glyphid=" + std::to_string(gidA)).c_str()), 0);
  PDF_setfont(p, uvs, 20);
  PDF_show_xy(p, "AA", 10, 50);
  EXPECT_EQ(PDF_info_font(p, uvs, "usedglyph", ("glyphid=" + std::to_string(gidA)).c_str()), 1);
  EXPECT_EQ(PDF_info_font(p, uvs, "usedglyph", ("glyphid=" + std::to_string(gidB)).c_str()), 0);
  PDF_end_page_ext(p, "");
  PDF_end_document(p, "");
  ok("used.pdf");
  // pdffonts shows the embedded font's type and encoding; the supplement is looked for in the
  // font's CIDSystemInfo in qpdf's uncompressed dump.
  std::string fonts = squeeze(run("pdffonts " + quote(out)).output);
  EXPECT_NE(fonts.find("CID TrueType Identity-H"), std::string::npos) << fonts;
  EXPECT_NE(run("qpdf --qdf --object-streams=disable " + quote(out) + " -").output.find("/Supplement 0"),
            std::string::npos);

  // A Type 1 font: no layout tables, no CIDs; monospaced Courier answers its width.
  int type1 = PDF_load_font(p, "NimbusSans-Regular.t1", 0, "unicode", "embedding");
  ok("type 1");
  // Rows expecting -1 are keywords with no answer for a Type 1 font; rows expecting 0 or 1 do
  // answer, with that value.
  const Row type1Rows[] = {{"kerningpairs", "", 0},   {"numcids", "", -1},          {"supplement", "", -1},
                           {"predefcmap", "", -1},    {"feature", "name=liga", -1}, {"featurelist", "", -1},
                           {"shapingsupport", "", 0}, {"keepnative", "", 1},        {"singfont", "", 0},
                           {"selectorlist", "", -1},  {"monospace", "", -1}};
  for (auto& row : type1Rows)
    EXPECT_EQ(PDF_info_font(p, type1, row.keyword, row.options), row.expected) << "Type 1 " << row.keyword;
  int courier = PDF_load_font(p, "NimbusMonoPS-Regular.t1", 0, "unicode", "");
  ok("courier");
  // Courier's fixed width in glyph units.
  EXPECT_EQ(PDF_info_font(p, courier, "monospace", ""), 600);

  // Questions without the option they need, or with a bad one, name it.
  struct Bad {
    const char *keyword, *options, *message;
  };
  const Bad bad[] = {{"feature", "", "needs the option name"},
                     {"codepage", "name=cp9999", "unknown code page 'cp9999'"},
                     {"usedglyph", "", "needs the option glyphid"},
                     {"selector", "", "needs the option unicode or glyphid"}};
  for (auto& b : bad) {
    // Each bad query answers -1, and the error message must contain the text given for it.
    EXPECT_EQ(PDF_info_font(p, uvs, b.keyword, b.options), -1) << b.keyword;
    EXPECT_NE(std::string(PDF_get_errmsg(p)).find(b.message), std::string::npos) << PDF_get_errmsg(p);
  }
}

// code -> glyph name of every simple font's /Differences in a file.
std::map<int, std::string> differences(const std::string& file) {
  // Keeps every dictionary whose /Subtype is /Type1 and whose /Encoding is a dictionary, then
  // walks its /Differences array: an integer sets the next code and each name takes the current
  // code, which then goes up by one. Example: [128 /Adieresis /Aring 142 /eacute] gives 128
  // Adieresis, 129 Aring, 142 eacute. The leading slash is dropped, and codes from several fonts
  // go into one map, the later overwriting the earlier.
  std::map<int, std::string> names;
  QPDF pdf;
  pdf.processFile(file.c_str());
  for (auto& object : pdf.getAllObjects()) {
    if (!object.isDictionary() || !object.getKey("/Subtype").isName() ||
        object.getKey("/Subtype").getName() != "/Type1" || !object.getKey("/Encoding").isDictionary())
      continue;
    int code = 0;
    for (auto& item : object.getKey("/Encoding").getKey("/Differences").aitems()) {
      if (item.isInteger())
        code = static_cast<int>(item.getIntValue());
      else if (item.isName())
        names[code++] = item.getName().substr(1);
    }
  }
  return names;
}

TEST_F(FontsTest, CodePageEncodingsShowTheCodePagesCharacters) {
  struct Case {
    const char *font, *encoding, *textformat;
    std::string text;
    const char* copied;                      // what pdftotext copies out
    std::map<int, std::string> differences;  // simple fonts: code -> glyph name
  };
  const std::vector<Case> cases = {
      {"DejaVuSans", "cp1250", "bytes", "\x8A\x9A\xE8", "Ššč", {}},
      {"DejaVuSans", "cp1251", "bytes", "\xC0\xE1", "Аб", {}},
      {"DejaVuSans", "cp1253", "bytes", "\xC1\xE2", "Αβ", {}},
      {"DejaVuSans", "cp1253", "bytes", "\xC1\xAA\xC2", "Α Β", {}},  // 0xAA is unassigned: the replacement
      {"DejaVuSans", "iso8859-2", "bytes", "\xA9\xB9", "Šš", {}},
      {"DejaVuSans", "iso8859-15", "bytes", "\xA4", "€", {}},
      {"DejaVuSans", "macroman", "bytes", "\x80\x8E", "Äé", {}},
      {"DejaVuSans", "koi8-r", "bytes", "\xE1\xC2", "Аб", {}},
      {"DejaVuSans", "cp1250", "utf8", "€Ж€", "€ €", {}},  // Ж is not in the code page
      // Multi-byte code pages: two-byte codes after their lead bytes, single bytes beside them.
      {"DejaVuSans", "cp932", "bytes", "A\x84\x40", "AА", {}},
      {"DejaVuSans", "cp936", "bytes", "\xA6\xA1", "Α", {}},
      {"DejaVuSans", "cp949", "bytes", "\xA5\xC1", "Α", {}},
      {"DejaVuSans", "cp950", "bytes", "\xA3\x44", "Α", {}},
      {"DejaVuSans", "glyphid", "utf8", "$%", "AB", {}},  // glyphs 36 and 37 (0x24, 0x25) are A and B
      {"NimbusSans-Regular.t1", "cp1250", "bytes", "\x8A\xE8", "Šč", {{0x8A, "Scaron"}, {0xE8, "ccaron"}}},
      {"NimbusSans-Regular.t1", "macroman", "bytes", "\x8E\x80", "éÄ", {{0x8E, "eacute"}, {0x80, "Adieresis"}}},
  };
  // Each case writes a document of its own with its own font load, so an encoding or textformat
  // never carries over between rows.
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const std::string out = dir + "/page" + std::to_string(i) + ".pdf";
    ASSERT_EQ(PDF_begin_document(p, out.c_str(), 0, ""), 1);
    // With bytes the string's bytes are the codes themselves; with utf8 the text is converted to
    // the font's encoding.
    PDF_set_option(p, (std::string("textformat=") + c.textformat).c_str());
    int font = PDF_load_font(p, c.font, 0, c.encoding, "");
    ok(std::string(c.font) + " " + c.encoding);
    PDF_begin_page_ext(p, 300, 100, "");
    PDF_setfont(p, font, 20);
    PDF_show_xy(p, c.text.c_str(), 10, 50);
    ok(c.encoding);
    PDF_end_page_ext(p, "");
    PDF_end_document(p, "");
    ok(out);
    // pdftotext ends its output with a newline and a form feed, which are stripped before the
    // comparison.
    std::string text = run("pdftotext -raw " + quote(out) + " -").output;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\f')) text.pop_back();
    EXPECT_EQ(text, c.copied) << c.encoding << " row " << i;
    if (!c.differences.empty()) {
      EXPECT_EQ(differences(out), c.differences) << c.encoding << " row " << i;
    }
    // qpdf --check must exit with status 0 for every file written.
    EXPECT_EQ(run("qpdf --check " + quote(out)).status, 0) << out;
  }

  // Codes and characters of an encoding, with and without a font.
  PDF_set_option(p, "textformat=utf8");
  int cp1250 = PDF_load_font(p, "DejaVuSans", 0, "cp1250", "");
  ok("cp1250");
  struct Lookup {
    int font;
    const char *keyword, *options;
    double expected;
  };
  // A font of -1 asks about the encoding named in the options alone; with a font, the font's own
  // encoding applies. Two-byte codes are one number with the lead byte high: 0x8440 is lead byte
  // 0x84 followed by 0x40.
  const Lookup lookups[] = {
      {-1, "unicode", "code=0x8A encoding=cp1250", 0x160},  // Š
      {-1, "unicode", "code=0xC0 encoding=koi8-r", 0x44E},  // ю
      {-1, "code", "unicode=U+20AC encoding=iso8859-15", 0xA4},
      {-1, "code", "unicode=U+0416 encoding=cp1250", -1},  // Ж is not in it
      {-1, "unicode", "code=0x8440 encoding=cp932", 0x410},
      {-1, "code", "unicode=U+0391 encoding=cp950", 0xA344},
      {cp1250, "code", "unicode=U+0160", 0x8A},
      {cp1250, "unicode", "code=0x9A", 0x161},
      {cp1250, "maxcode", "", 0xFF},
      {cp1250, "glyphid", "code=0x41", 36},
  };
  for (auto& l : lookups)
    EXPECT_EQ(PDF_info_font(p, l.font, l.keyword, l.options), l.expected) << l.keyword << " " << l.options;
  EXPECT_EQ(info(cp1250, "encoding"), "cp1250");
  // An unknown encoding fails the load with -1, and the message names the encoding.
  EXPECT_EQ(PDF_load_font(p, "DejaVuSans", 0, "cp9999", ""), -1);
  EXPECT_NE(std::string(PDF_get_errmsg(p)).find("unknown encoding 'cp9999'"), std::string::npos) << PDF_get_errmsg(p);
}

// Dark pixels of a rendering in a region, with the mean x of those in its upper and lower halves.
struct Ink {
  // Number of dark pixels, and the mean x of the dark pixels above and below the region's middle.
  int count = 0;
  double upperX = 0, lowerX = 0;
};
// Samples one pixel per unit over [llx, urx) x [lly, ury); a null pixel is skipped, and "dark"
// means a first channel of at most 100. Example: for y from 11 to 28 the middle is 19.5, so rows
// 20 to 27 count as upper. A half without dark pixels keeps a mean of 0.
Ink inkOf(const Image& image, double llx, double lly, double urx, double ury) {
  Ink ink;
  int upper = 0, lower = 0;
  for (double x = llx; x < urx; ++x)
    for (double y = lly; y < ury; ++y) {
      const unsigned char* c = image.pixel(x, y);
      if (!c || c[0] > 100) continue;
      ++ink.count;
      if (y > (lly + ury) / 2) {
        ink.upperX += x;
        ++upper;
      } else {
        ink.lowerX += x;
        ++lower;
      }
    }
  if (upper) ink.upperX /= upper;
  if (lower) ink.lowerX /= lower;
  return ink;
}

TEST_F(FontsTest, FontstyleTakesTheInstalledFaceElseSimulatesIt) {
  struct Case {
    const char *name, *style, *file;  // the file the font is read from
    bool bold, italic;                // simulated
  };
  // DejaVu Sans has bold and oblique faces installed; DejaVu Math TeX Gyre has one face only.
  const Case cases[] = {
      {"DejaVuSans", "normal", "DejaVuSans.ttf", false, false},
      {"DejaVuSans", "bold", "DejaVuSans-Bold.ttf", false, false},
      {"DejaVuSans", "italic", "DejaVuSans-Oblique.ttf", false, false},
      {"DejaVuMathTeXGyre", "normal", "DejaVuMathTeXGyre.ttf", false, false},
      {"DejaVuMathTeXGyre", "bold", "DejaVuMathTeXGyre.ttf", true, false},
      {"DejaVuMathTeXGyre", "italic", "DejaVuMathTeXGyre.ttf", false, true},
      {"DejaVu Math TeX Gyre", "bolditalic", "DejaVuMathTeXGyre.ttf", true, true},  // an installed name
  };
  const std::string out = dir + "/styles.pdf";
  ASSERT_EQ(PDF_begin_document(p, out.c_str(), 0, ""), 1);
  PDF_set_option(p, "textformat=utf8");
  // Each case gets a 40-unit band; case i is drawn at 40 * (n - 1 - i) + 10, so the first case is
  // the top band.
  const int n = static_cast<int>(std::size(cases));
  PDF_begin_page_ext(p, 300, 40.0 * n, "");
  for (int i = 0; i < n; ++i) {
    const Case& c = cases[i];
    int font = PDF_load_font(p, c.name, 0, "unicode", (std::string("fontstyle=") + c.style).c_str());
    ok(std::string(c.name) + " " + c.style);
    // The file name tells whether an installed face was taken or the base file was reused for
    // simulation.
    EXPECT_EQ(fs::path(info(font, "fontfile")).filename().string(), c.file) << c.name << " " << c.style;
    EXPECT_EQ(info(font, "fontstyle"), c.style) << c.name;
    if (c.bold) {
      // A simulated bold reports weight 700, and a simulated italic an italic angle of -12.
      EXPECT_EQ(PDF_info_font(p, font, "weight", ""), 700) << c.name;
    }
    if (c.italic) {
      EXPECT_EQ(PDF_info_font(p, font, "italicangle", ""), -12) << c.name;
    }
    PDF_setfont(p, font, 24);
    PDF_show_xy(p, "lllll", 10, 40.0 * (n - 1 - i) + 10);
    ok(c.name);
  }
  PDF_end_page_ext(p, "");
  PDF_end_document(p, "");
  ok("styles.pdf");
  EXPECT_EQ(run("qpdf --check " + quote(out)).status, 0);
  EXPECT_EQ(run("pdftotext -raw " + quote(out) + " -").output.find("lllll"), 0u);
  // The simulation shows: more ink for bold, the tops of the stems further right for italic,
  // compared with the plain face of the same file.
  Image shot = render(out);
  ASSERT_GT(shot.width, 0);
  // The region of case i spans x 5 to 150 and from 1 to 18 units above its baseline, which covers
  // the stems of "lllll" at 24 points.
  auto inkOfRow = [&](int i) { return inkOf(shot, 5, 40.0 * (n - 1 - i) + 11, 150, 40.0 * (n - 1 - i) + 28); };
  // Case 3 is the plain face of the single-face font, the base for cases 4 to 6, which come from
  // the same file.
  const Ink plain = inkOfRow(3);
  ASSERT_GT(plain.count, 50);
  for (int i = 4; i < n; ++i) {
    const Ink styled = inkOfRow(i);
    // Simulated bold must add more than 20% ink; other cases must stay within 10% of the plain
    // count.
    if (cases[i].bold)
      EXPECT_GT(styled.count, plain.count * 1.2) << cases[i].style;
    else
      EXPECT_LT(styled.count, plain.count * 1.1) << cases[i].style;
    // Lean is the top-minus-bottom shift of the stems relative to the plain face; italic needs
    // more than one pixel to the right, while upright cases must stay within half a pixel.
    const double lean = (styled.upperX - styled.lowerX) - (plain.upperX - plain.lowerX);
    if (cases[i].italic)
      EXPECT_GT(lean, 1.0) << cases[i].style;
    else
      EXPECT_NEAR(lean, 0, 0.5) << cases[i].style;
  }
}

}  // namespace
