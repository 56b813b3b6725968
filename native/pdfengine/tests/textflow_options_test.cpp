// Text and fit options of textflows, each checked by what it changes in the output: content
// operators, the glyph ids shown (against hb-shape for complex scripts), the text pdftotext
// extracts and the word boxes; text wrapped around a placed image's matchbox.
#include "image_writers.hpp"
#include "textflow_fixture.hpp"

#include <sstream>

namespace {

using namespace kjtest;
using namespace kjtest::textflow;

// FreeSerif lies in this folder and supplies glyphs that DejaVu Sans lacks; the tests that need it
// pass this folder as searchpath.
const std::string kFreeFont = "/usr/share/fonts/truetype/freefont";

// The uncompressed content of all pages (qpdf's QDF form).
std::string content(const std::string& pdf) {
  // qpdf's QDF form writes streams uncompressed and marks each page's content with a "%% Contents
  // for page N" comment, which the tests' page regex relies on. Disabling object streams keeps
  // every object as plain text, and the copy is removed after reading.
  std::string qdf = pdf + ".qdf";
  EXPECT_EQ(run("qpdf --qdf --object-streams=disable " + quote(pdf) + " " + quote(qdf)).status, 0);
  std::string text = readFile(qdf);
  fs::remove(qdf);
  return text;
}

// The glyph ids of the TJ strings of the content, in order (CID fonts: four hex digits each).
std::vector<int> shownGlyphs(const std::string& stream) {
  // Only hex strings inside TJ arrays count, each split into four-digit groups as two-byte codes,
  // so <00440045> gives 68 and 69. Literal strings and any remainder under four digits are
  // skipped.
  std::vector<int> gids;
  std::regex array(R"(\[([^\]]*)\]TJ)"), hex("<([0-9A-Fa-f]+)>");
  for (auto it = std::sregex_iterator(stream.begin(), stream.end(), array); it != std::sregex_iterator(); ++it) {
    std::string inside = (*it)[1];
    for (auto h = std::sregex_iterator(inside.begin(), inside.end(), hex); h != std::sregex_iterator(); ++h) {
      std::string digits = (*h)[1];
      for (size_t k = 0; k + 4 <= digits.size(); k += 4) gids.push_back(std::stoi(digits.substr(k, 4), nullptr, 16));
    }
  }
  return gids;
}

// hb-shape's glyph ids, in visual order.
std::vector<int> hbShape(const std::string& font, const std::string& text, const std::string& flags) {
  // hb-shape prints ids like [12|34|56], and turning brackets and bars into blanks leaves plain
  // numbers to read. Because run also captures standard error, reading stops at the first thing
  // that is not a number.
  auto r =
      run("hb-shape --no-glyph-names --no-positions --no-clusters " + flags + " " + quote(font) + " " + quote(text));
  std::vector<int> gids;
  std::string out = r.output;
  for (char& c : out)
    if (c == '[' || c == ']' || c == '|') c = ' ';
  std::istringstream in(out);
  for (int g; in >> g;) gids.push_back(g);
  return gids;
}

// single creates one flow and fits it on its own page, in a 300-point-high box of the given width.
// It returns the uncompressed content of the whole finished document, or "" when the flow cannot
// be created.
class TextflowOptionsTest : public TextflowTest {
 protected:
  // One flow fitted on its own page; the document's content afterwards.
  std::string single(const std::string& text, const std::string& options, const std::string& fitOptions = "",
                     double width = 300) {
    int tf = create(text, options);
    if (tf < 0) return "";
    fit(tf, 0, 0, width, 300, fitOptions);
    return content(finish());
  }
};

// Each case fills one page, and afterwards the pages' contents are matched to the cases in order.
TEST_F(TextflowOptionsTest, TextOptionsChangeWhatIsDrawn) {
  // The graphics state is made before any page so that its handle can go into one case's gstate
  // option.
  int gstate = PDF_create_gstate(p, "opacityfill=0.5");
  ASSERT_GE(gstate, 0);
  const std::string gs = std::to_string(gstate);
  struct Case {
    const char* name;
    std::string text, options;
    const char* content;  // a regular expression the page content matches
  };
  const std::string f = kFont;
  // italicangle=-12 shears the text matrix by tan 12° = 0.21256, matched as 0.2125 followed by
  // digits. fakebold strokes in the fill colour with a 0.3 line in render mode 2. The shadow's
  // offset of 10% and -10% of the 10-point size moves the text matrix by 1 and -1, from (0, 290)
  // to (1, 289), and the shadow is drawn first.
  const Case cases[] = {
      {"italicangle slants the text matrix", "abc", f + " italicangle=-12", R"(1 0 0\.2125\d* 1 [\d.]+ [\d.]+ Tm)"},
      {"fakebold strokes in the fill colour", "abc", f + " fakebold fillcolor={rgb 0 0 1}",
       R"(0 0 1 rg\n0 0 1 RG\n0\.3 w\nBT\n[^\n]*\n2 Tr)"},
      {"shadow: the text again below, offset, in its colour", "abc",
       f + " shadow={fillcolor={rgb 1 0 0} offset={10% -10%}}",
       R"(1 0 0 rg\nBT\n[^\n]*\n1 0 0 1 1 289 Tm[\s\S]*0 g\n0 G\nBT\n[^\n]*\n1 0 0 1 0 290 Tm)"},
      {"gstate applies to the text", "abc", f + " gstate=" + gs, R"(q\n/GS\d+ gs\n)"},
      {"dasharray dashes stroked text", "abc", f + " textrendering=1 dasharray={2 1}", R"(q\n\[2 1\] 0 d\n)"},
      {"underline below the text by default", "abc", f + " underline", R"(re f\nBT\n)"},
      {"decorationabove draws it over the text", "abc", f + " underline decorationabove", R"(\]TJ\nET\n[^\n]* re f)"},
      {"glyphcheck=none shows .notdef for a missing glyph", "a\xE0\xA4\x85", f + " glyphcheck=none",
       R"(\[<[0-9A-F]{4}0000>\]TJ)"},
  };
  // For glyphcheck=none, the text holds U+0905, which DejaVu Sans lacks, so glyph 0000 follows the
  // glyph of 'a'.
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    int tf = create(c.text, c.options);
    ASSERT_GE(tf, 0);
    PDF_begin_page_ext(p, 400, 400, "");
    PDF_fit_textflow(p, tf, 0, 0, 300, 300, "");
    ok(c.name);
    PDF_end_page_ext(p, "");
  }
  std::string all = content(finish());
  // Each page's content, in order.
  std::vector<std::string> pages;
  // Each match starts at a page's QDF marker and stops, non-greedily, at the first endstream after
  // it, so pages[k] holds the content of page k + 1.
  std::regex stream(R"(%% Contents for page \d+[\s\S]*?stream\n([\s\S]*?)endstream)");
  for (auto it = std::sregex_iterator(all.begin(), all.end(), stream); it != std::sregex_iterator(); ++it)
    pages.push_back((*it)[1]);
  // There must be one page per case, or the pairing by order below would compare the wrong pages.
  ASSERT_EQ(pages.size(), std::size(cases));
  for (size_t k = 0; k < pages.size(); ++k)
    EXPECT_TRUE(std::regex_search(pages[k], std::regex(cases[k].content))) << cases[k].name << ":\n" << pages[k];
}

TEST_F(TextflowOptionsTest, TextOptionsChangeTheTextAndItsLines) {
  PDF_set_option(p, ("searchpath={{" + kFreeFont + "}}").c_str());
  const std::string f = kFont;
  struct Case {
    const char* name;
    std::string text, options;
    double width;
    const char* lines;  // fittext
  };
  const Case cases[] = {
      {"charmapping: one to one, repeated, collapsed, deleted", "xax\tsss q",
       f + " charmapping={x y a {b 3} s {t -1} q {q 0}}", 300, "ybbby t"},
      {"charmapping CRLF to a blank", "a\r\nb", f + " charmapping={CRLF space}", 300, "a b"},
      {"charref", "a&lt;b&#x41;&#66;&nbsp;&unknown;", f + " charref", 300, "a<bAB\xC2\xA0&unknown;"},
      {"escapesequence", "a\\x41\\102\\\\z", f + " escapesequence", 300, "aAB\\z"},
      {"textlen takes inline list characters as text", "<textlen=5>a<b>c<fontsize=12>d", f, 300, "a<b>cd"},
      {"tabcontent=tab", "a\tb", f + " tabcontent=tab", 300, "a\tb"},
      {"tabcontent=none", "a\tb", f + " tabcontent=none", 300, "ab"},
      {"a hyphen breaks by default", "aaaa-bbbb", f, 36, "aaaa-\nbbbb"},
      {"charclass=letter: no break at the hyphen, the word is split", "aaaa-bbbb", f + " charclass={letter {-}}", 36,
       "aaaa--\nbbbb"},
      {"Thai without advancedlinebreak: one long word",
       "\xE0\xB8\xA0\xE0\xB8\xB2\xE0\xB8\xA9\xE0\xB8\xB2\xE0\xB9\x84\xE0\xB8\x97\xE0\xB8\xA2", f, 300,
       "\xE0\xB8\xA0\xE0\xB8\xB2\xE0\xB8\xA9\xE0\xB8\xB2\xE0\xB9\x84\xE0\xB8\x97\xE0\xB8\xA2"},
      {"advancedlinebreak finds the Thai words",
       "\xE0\xB8\xA0\xE0\xB8\xB2\xE0\xB8\xA9\xE0\xB8\xB2\xE0\xB9\x84\xE0\xB8\x97\xE0\xB8\xA2",
       f + " advancedlinebreak locale=th", 14,
       "\xE0\xB8\xA0\xE0\xB8\xB2\xE0\xB8\xA9\xE0\xB8\xB2\n\xE0\xB9\x84\xE0\xB8\x97\xE0\xB8\xA2"},
  };
  // fit starts a new page for each case, and only fittext, the placed text with its line breaks,
  // is compared. At width 36 the flow breaks after the hyphen; with the hyphen as a letter, the
  // word is split and gets a hyphen of its own, hence "aaaa--". The Thai text stays one word
  // unless locale=th with advancedlinebreak finds its word boundary.
  for (auto& c : cases) {
    int tf = create(c.text, c.options);
    ASSERT_GE(tf, 0) << c.name;
    fit(tf, 0, 0, c.width, 300);
    EXPECT_EQ(text(tf), c.lines) << c.name;
  }
}

TEST_F(TextflowOptionsTest, GlyphOptionsPickTheGlyphs) {
  PDF_set_option(p, ("searchpath={{" + kFreeFont + "}}").c_str());
  const std::string dejavu = kDejaVu + "/DejaVuSans.ttf";
  const std::string f = kFont;
  struct Case {
    const char* name;
    std::string text, options;
    std::vector<int> gids;  // shown, in order
  };
  // DejaVu Sans has ligatures for ffi and fl, so "ffi fl" shapes to three glyphs. The assertion
  // guards the expectations below against a font without these ligatures.
  const std::vector<int> ffiFl = hbShape(dejavu, "ffi fl", "");
  ASSERT_EQ(ffiFl.size(), 3u) << "DejaVu Sans makes ligatures of ffi and fl";
  // The expected ids come from hb-shape on the same font file. liga is turned off for noliga and
  // for readfeatures=false, the replaced missing letter is shaped as "a?", and monospace must keep
  // the plain glyphs.
  const Case cases[] = {
      {"ligatures by default", "ffi fl", f, ffiFl},
      {"features={noliga}", "ffi fl", f + " features={noliga}", hbShape(dejavu, "ffi fl", "--features=-liga")},
      {"readfeatures=false: the character map only", "ffi", f + " readfeatures=false",
       hbShape(dejavu, "ffi", "--features=-liga")},
      {"replacementchar for a missing glyph", "a\xE0\xA4\x85", f + " replacementchar=?", hbShape(dejavu, "a?", "")},
      {"monospace keeps the glyphs", "il", f + " monospace=1000", hbShape(dejavu, "il", "")},
  };
  for (auto& c : cases) {
    int tf = create(c.text, c.options);
    ASSERT_GE(tf, 0) << c.name;
    fit(tf, 0, 0, 300, 300);
  }
  std::string all = content(finish());
  std::vector<std::string> pages;
  std::regex stream(R"(%% Contents for page \d+[\s\S]*?stream\n([\s\S]*?)endstream)");
  for (auto it = std::sregex_iterator(all.begin(), all.end(), stream); it != std::sregex_iterator(); ++it)
    pages.push_back((*it)[1]);
  ASSERT_EQ(pages.size(), std::size(cases));
  // Each page's TJ glyph ids, in order, must equal its case's ids.
  for (size_t k = 0; k < pages.size(); ++k) EXPECT_EQ(shownGlyphs(pages[k]), cases[k].gids) << cases[k].name;
}

// The four fits make four pages: the fallback flow, the monospace flow, the right-aligned flow and
// the justified flow, read back by page number below.
TEST_F(TextflowOptionsTest, FallbackFontsMonospaceAndWhitespaceWhereTheWordsAre) {
  PDF_set_option(p, ("searchpath={{" + kFreeFont + "}}").c_str());
  const std::string f = kFont;
  // A Devanagari letter DejaVu lacks comes from FreeSerif.
  int tf = create("a\xE0\xA4\x85 b", f + " fallbackfonts={{fontname=FreeSerif encoding=unicode fontsize=200%}}");
  // The fallback's fontsize=200% of the 10-point size gives the 20 Tf matched below.
  fit(tf, 0, 0, 300, 300);
  EXPECT_EQ(text(tf), "a\xE0\xA4\x85 b");
  // monospace=1000 gives every glyph 1000 units, which is 10 points at size 10, so the seventh
  // glyph of "iii WWW" starts at 60 and the word ends 9.89 later.
  int mono = create("iii WWW", f + " monospace=1000");
  fit(mono, 0, 0, 300, 300);
  // The blank kept at the end of the right-aligned line takes 3.18 points, so the word ends at
  // 296.82 rather than at 300.
  int trailing = create("abc ", f + " alignment=right truncatetrailingwhitespace=false");
  fit(trailing, 0, 0, 300, 300);
  // continuetextflow justifies the flow's last line as well, so at width 70 the last word ends at
  // the box's right edge.
  int justified = create("aaa bbb ccc ddd eee fff", f + " alignment=justify continuetextflow");
  fit(justified, 0, 0, 70, 300);
  std::string pdf = finish();
  auto fonts = run("pdffonts " + quote(pdf)).output;
  EXPECT_NE(fonts.find("FreeSerif"), std::string::npos) << fonts;
  // content(pdf) converts the whole document again, and any page may hold the 20 Tf.
  EXPECT_TRUE(std::regex_search(content(pdf), std::regex(R"(/F\d+ 20 Tf)"))) << "the fallback at 200%";
  // Seven advances of 10 points: the last W starts at 60.
  auto monoWords = words(pdf, 2);
  ASSERT_FALSE(monoWords.empty());
  EXPECT_NEAR(monoWords.back().xMax, 60 + 9.89, 0.3);
  auto right = words(pdf, 3);
  ASSERT_EQ(right.size(), 1u);
  EXPECT_NEAR(right[0].xMax, 300 - 3.18, 0.3) << "the trailing blank keeps its room";
  auto lines = words(pdf, 4);
  ASSERT_FALSE(lines.empty());
  EXPECT_NEAR(lines.back().xMax, 70, 0.3) << "the last line is justified like one inside the paragraph";
}

TEST_F(TextflowOptionsTest, GlyphChecksAndBadValuesAreErrors) {
  struct Case {
    std::string options;
    const char* message;
  };
  const std::string f = kFont;
  // The text passed below holds U+0905, which DejaVu Sans lacks, so glyphcheck=error and
  // glyphwarning refuse the flow. Each of the other cases is refused for the value its message
  // names, for example a feature tag longer than four characters.
  const Case cases[] = {
      {f + " glyphcheck=error", "character U+0905 has no glyph in font 'DejaVuSans'"},
      {f + " glyphwarning", "character U+0905 has no glyph in font 'DejaVuSans'"},
      {f + " features={toolongtag}", "bad feature 'toolongtag'"},
      {f + " script=qqqq shaping", "unknown script 'qqqq'"},
      {f + " readfeatures=false features={liga}", "features need readfeatures=true"},
      {f + " charclass={vowel {a}}", "unknown class 'vowel'"},
      {f + " italicangle=95", "italicangle must lie between -90 and 90"},
      {f + " gstate=77", "no graphics state with handle 77"},
      {f + " fallbackfonts={{fontsize=120%}}", "a fallback font needs font, or fontname and encoding"},
  };
  for (auto& c : cases) {
    // Creation returns -1, and the message must contain the cause.
    EXPECT_EQ(PDF_create_textflow(p, "a\xE0\xA4\x85", 0, c.options.c_str()), -1) << c.options;
    EXPECT_NE(std::string(PDF_get_errmsg(p)).find(c.message), std::string::npos)
        << c.options << ": " << PDF_get_errmsg(p);
  }
}

}  // namespace

namespace {

using namespace kjtest;
using namespace kjtest::textflow;

TEST_F(TextflowOptionsTest, FitOptionsChangeWhatIsDrawn) {
  int gstate = PDF_create_gstate(p, "opacityfill=0.5");
  ASSERT_GE(gstate, 0);
  const std::string f = kFont;
  struct Case {
    const char* name;
    std::string text, options, fit;
    const char* content;  // a regular expression the page content matches
  };
  // The fit's gstate must follow right after the fit's cm. exchangefillcolors swaps red for blue,
  // and * swaps any fill colour, here for 0.5 gray. showtabs strokes a vertical line, with the
  // same x at m and l. The tag's ActualText is UTF-16BE behind the FEFF mark, with ä as 00E4 in
  // either case of hex digits. ll2ur turns the line by 45 degrees: cos and sin are both 0.707107.
  const Case cases[] = {
      {"gstate applies to the whole flow", "abc", f, "gstate=" + std::to_string(gstate), R"(cm\n/GS\d+ gs\n)"},
      {"exchangefillcolors", "abc", f + " fillcolor={rgb 1 0 0}", "exchangefillcolors={{rgb 1 0 0} {rgb 0 0 1}}",
       R"(0 0 1 rg\n0 G\nBT)"},
      {"exchangefillcolors with *", "abc", f + " fillcolor={rgb 1 0 0}", "exchangefillcolors={* {gray 0.5}}",
       R"(0\.5 g\n0 G\nBT)"},
      {"exchangestrokecolors", "abc", f + " textrendering=1 strokecolor={rgb 1 0 0}",
       "exchangestrokecolors={{rgb 1 0 0} {rgb 0 1 0}}", R"(0 1 0 RG\n)"},
      {"showtabs marks the tab positions", "a\tb", f, "showtabs",
       R"(28\.62793 287\.641602 m 28\.62793 299\.282227 l S)"},
      {"tag: a marked-content sequence with its properties", "abc", f,
       "tag={tagname=Span lang=de actualtext={\xC3\xA4}}",
       R"(/Span <</Lang \(de\)/ActualText <(FEFF00E4|feff00e4)>>> BDC\n[\s\S]*EMC\nQ)"},
      {"stamp ll2ur turns the line along the diagonal", "STAMP", f, "stamp=ll2ur",
       R"(0\.707107 0\.707107 -0\.707107 0\.707107 \S+ \S+ cm)"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    int tf = create(c.text, c.options);
    ASSERT_GE(tf, 0);
    PDF_begin_page_ext(p, 400, 400, "");
    PDF_fit_textflow(p, tf, 0, 0, 300, 300, c.fit.c_str());
    ok(c.name);
    PDF_end_page_ext(p, "");
  }
  std::string pdf = finish();
  std::string all = content(pdf);
  std::vector<std::string> pages;
  // The pages are split as in the earlier tests: one content stream per case, in order.
  std::regex stream(R"(%% Contents for page \d+[\s\S]*?stream\n([\s\S]*?)endstream)");
  for (auto it = std::sregex_iterator(all.begin(), all.end(), stream); it != std::sregex_iterator(); ++it)
    pages.push_back((*it)[1]);
  ASSERT_EQ(pages.size(), std::size(cases));
  for (size_t k = 0; k < pages.size(); ++k)
    EXPECT_TRUE(std::regex_search(pages[k], std::regex(cases[k].content))) << cases[k].name << ":\n" << pages[k];
  // The stamp fills the box's diagonal: ink near both ends of it, none outside the box.
  Image image = render(pdf, static_cast<int>(std::size(cases)));
  // The stamp case is the last of seven, so page 7 is rendered. inked tests each whole point of a
  // rectangle for any classify() letter other than white.
  auto inked = [&](double x0, double y0, double x1, double y1) {
    for (double x = x0; x < x1; ++x)
      for (double y = y0; y < y1; ++y)
        if (image.letter(x, y) != 'w') return true;
    return false;
  };
  // The box runs from 0 to 300 both ways. Its lower left and upper right corners must have ink,
  // and from 301 onwards there must be none, leaving one point for rounding.
  EXPECT_TRUE(inked(0, 0, 80, 80));
  EXPECT_TRUE(inked(220, 220, 300, 300));
  EXPECT_FALSE(inked(301, 0, 400, 400));
  EXPECT_FALSE(inked(0, 301, 400, 400));
}

TEST_F(TextflowOptionsTest, FitOptionsChangeTheLines) {
  const std::string f = kFont;
  struct Case {
    const char* name;
    std::string text, fit;
    double width;
    const char* lines;  // fittext
    double split, fontscaleBelow;
  };
  // Six x's take 6 × 5.92 = 35.52 points of the 40 and leave room for a hyphen, while seven take
  // 41.44, hence lines of six x's and a hyphen. avoidwordsplitting instead scales the 118.4-point
  // word to 40 / 118.4 = 0.34, which is below the 0.5 bound. rightindent=60% shortens the last
  // line of the 100-point box, so bbb gets a line of its own.
  const Case cases[] = {
      {"a long word is split with auto", "xxxxxxxxxxxxxxxxxxxx", "fitmethod=auto", 40, "xxxxxx-\nxxxxxx-\nxxxxxx-\nxx",
       1, 1.01},
      {"avoidwordsplitting shrinks the font instead", "xxxxxxxxxxxxxxxxxxxx", "fitmethod=auto avoidwordsplitting", 40,
       "xxxxxxxxxxxxxxxxxxxx", 0, 0.5},
      {"createlastindent moves the end of the last line down", "aaaaa bbb", "createlastindent={rightindent=60%}", 100,
       "aaaaa\nbbb", 0, 1.01},
  };
  for (auto& c : cases) {
    int tf = create(c.text, f);
    fit(tf, 0, 0, c.width, 300, c.fit);
    EXPECT_EQ(text(tf), c.lines) << c.name;
    // split must be 1 only for the broken word. fontscale must stay under 1.01 unless the font was
    // shrunk, and under 0.5 when it was.
    EXPECT_EQ(info(tf, "split"), c.split) << c.name;
    EXPECT_LT(info(tf, "fontscale"), c.fontscaleBelow) << c.name;
  }
  // truncatetrailingwhitespace=false (fit) keeps a right-aligned line's trailing blank.
  int trailing = create("abc ", f + " alignment=right");
  // The three cases took pages 1 to 3, so this flow lands on page 4, the numbers on page 5 and
  // rest on page 6.
  fit(trailing, 0, 0, 300, 300, "truncatetrailingwhitespace=false");
  // alignchar lines the decimal points up (DejaVu's digits are all 6.36 wide).
  int numbers = create("1.5\n22.75\n333.1", f);
  // alignchar=. lines up each line's point at the same x.
  fit(numbers, 0, 0, 300, 300, "alignchar=.");
  // remainchars: what is left after a fit that did not place everything.
  int rest = create("aaa bbb ccc", f);
  // A box 24 wide and 12 high takes one line of 10-point text, "aaa". remainchars 7 counts "bbb
  // ccc": the eleven characters less "aaa" and the blank at the break.
  fit(rest, 0, 0, 24, 12);
  EXPECT_EQ(text(rest), "aaa");
  EXPECT_EQ(info(rest, "remainchars"), 7);
  std::string pdf = finish();
  auto right = words(pdf, static_cast<int>(std::size(cases)) + 1);
  ASSERT_EQ(right.size(), 1u);
  EXPECT_NEAR(right[0].xMax, 300 - 3.18, 0.3);
  auto decimals = words(pdf, static_cast<int>(std::size(cases)) + 2);
  ASSERT_EQ(decimals.size(), 3u);
  // "1.5", "22.75" and "333.1" have k + 1 digits before the point, each 6.36 wide, so xMin + (k +
  // 1) × 6.36 is where the point stands. That x must be the same for all three words.
  for (size_t k = 0; k < 3; ++k)
    EXPECT_NEAR(decimals[k].xMin + static_cast<double>(k + 1) * 6.36, decimals[0].xMin + 6.36, 0.1) << decimals[k].text;
}

}  // namespace

namespace {

using namespace kjtest;
using namespace kjtest::textflow;

// Word boxes against a rectangle given in page coordinates (origin lower left).
bool overlaps(const Word& w, double llx, double lly, double urx, double ury, double pageHeight) {
  // pdftotext measures down from the top, so yMin is a word's top: on a 400-point page, yMin 100
  // becomes 300. Strict comparisons let a word touch the rectangle without counting as overlapping
  // it.
  const double top = pageHeight - w.yMin, bottom = pageHeight - w.yMax;
  return w.xMin < urx && w.xMax > llx && bottom < ury && top > lly;
}

// The words cycle through lorem, ipsum and do, joined by single blanks, so lorem(4) is "lorem
// ipsum do lorem".
std::string lorem(int words) {
  std::string text;
  for (int k = 0; k < words; ++k)
    text += (k ? " " : "") + std::string(k % 3 == 0 ? "lorem" : k % 3 == 1 ? "ipsum" : "do");
  return text;
}

TEST_F(TextflowOptionsTest, TextWrapsAroundAPlacedImagesMatchbox) {
  std::string png = dir + "/picture.png";
  writePng(png, {});
  int image = PDF_load_image(p, "auto", png.c_str(), 0, "");
  ASSERT_GE(image, 0) << PDF_get_errmsg(p);
  int tf = create(lorem(300));
  PDF_begin_page_ext(p, 400, 400, "");
  // The image in the middle of the text box: 120 x 90 at (140, 150).
  PDF_fit_image(p, image, 140, 150, "boxsize={120 90} fitmethod=entire matchbox={name=photo}");
  // The test takes the image's matchbox to be the rectangle from 140 to 260 and from 150 to 240,
  // which no word may overlap below.
  ok("image");
  // The text box spans 50 to 350 both ways, and wrap names the matchbox photo.
  std::string result = PDF_fit_textflow(p, tf, 50, 50, 350, 350, "wrap={usematchboxes={{photo}}}");
  ok("wrap");
  // 300 words are more than the box holds, so the fit ends with _boxfull.
  EXPECT_EQ(result, "_boxfull");
  PDF_end_page_ext(p, "");
  std::string pdf = finish();
  auto all = words(pdf, 1);
  ASSERT_GT(all.size(), 100u);
  bool left = false, right = false, beside = false;
  for (auto& w : all) {
    EXPECT_FALSE(overlaps(w, 140, 150, 260, 240, 400)) << w.text << " at " << w.xMin << " " << w.yMin;
    const double mid = 400 - (w.yMin + w.yMax) / 2;
    // A word whose middle lies between the image's bottom at 150 and its top at 240 stands on a
    // row beside the image; rows with words on both the left and the right must occur.
    if (mid > 150 && mid < 240) {
      beside = true;
      left = left || w.xMax <= 140;
      right = right || w.xMin >= 260;
    }
  }
  EXPECT_TRUE(beside && left && right) << "lines go on at both sides of the image";
  // Every word must stay inside the text box with 0.5 points of slack at the sides, and its top
  // may pass 350 by up to 3 points.
  for (auto& w : all) EXPECT_TRUE(w.xMin >= 50 - 0.5 && w.xMax <= 350 + 0.5 && 400 - w.yMin <= 350 + 3) << w.text;
}

TEST_F(TextflowOptionsTest, WrapShapesAndGaps) {
  struct Case {
    const char* name;
    std::string wrap;
    std::array<double, 4> empty;  // llx lly urx ury in box coordinates that holds no word
    bool besideRight;             // words stand right of the empty area on its rows
  };
  // The text box sits at the page origin, so box and page coordinates agree. 0% 50% 50% 100% of
  // 300 becomes 0 150 150 300. The square from 110 to 190 lies inside the circle, its corners
  // being 56.6 from the centre. The 20-point gap left of the box is narrower than mingapwidth=30
  // and so stays empty. inversefill fills only the lower half.
  const Case cases[] = {
      {"a box in percent", "wrap={boxes={{0% 50% 50% 100%}}}", {0, 150, 150, 300}, true},
      {"a circle", "wrap={circles={{150 150 60}}}", {110, 110, 190, 190}, true},
      {"a polygon with an offset", "wrap={polygons={{100 100 200 100 150 200}} offset=10}", {115, 100, 185, 130}, true},
      {"mingapwidth leaves a narrow gap empty", "wrap={boxes={{20 0 300 150}}} mingapwidth=30", {0, 0, 20, 150}, false},
      {"inversefill: only inside the shape", "wrap={boxes={{0 0 300 150}} inversefill}", {0, 150, 300, 300}, false},
  };
  for (auto& c : cases) {
    int tf = create(lorem(400));
    fit(tf, 0, 0, 300, 300, c.wrap);
  }
  std::string pdf = finish();
  for (size_t k = 0; k < std::size(cases); ++k) {
    const Case& c = cases[k];
    // fit made one page per case, so page k + 1 belongs to case k.
    auto all = words(pdf, static_cast<int>(k) + 1);
    ASSERT_GT(all.size(), 30u) << c.name;
    bool right = false;
    for (auto& w : all) {
      EXPECT_FALSE(overlaps(w, c.empty[0], c.empty[1], c.empty[2], c.empty[3], 400))
          << c.name << ": " << w.text << " at " << w.xMin << " " << 400 - w.yMax;
      const double mid = 400 - (w.yMin + w.yMax) / 2;
      // A word counts here if it lies on the empty area's rows, at least 5 points inside their
      // bottom and top, and starts at or right of the area's right edge. The gap and inversefill
      // cases must have no such word, since their shapes reach the box's right side.
      if (mid > c.empty[1] + 5 && mid < c.empty[3] - 5 && w.xMin >= c.empty[2]) right = true;
    }
    EXPECT_EQ(right, c.besideRight) << c.name;
  }
}

}  // namespace

namespace {

using namespace kjtest;
using namespace kjtest::textflow;

// Complex scripts shaped with shaping=true and their script give hb-shape's glyphs of the same
// font and text, right-to-left text in its visual order.
TEST_F(TextflowOptionsTest, ComplexScriptsShapeLikeHbShape) {
  // run returns the shell's exit status, which is non-zero when hb-shape cannot be run, and then
  // the test is skipped.
  if (run("hb-shape --version").status != 0) GTEST_SKIP() << "libharfbuzz-bin missing";
  const std::string dejavu = kDejaVu + "/DejaVuSans.ttf", freeSerif = kFreeFont + "/FreeSerif.ttf";
  if (!fs::exists(freeSerif)) GTEST_SKIP() << "fonts-freefont-ttf missing";
  PDF_set_option(p, ("searchpath={{" + kFreeFont + "}}").c_str());
  const std::string arabic =
      "\xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7 \xD8\xA8\xD8\xA7\xD9\x84\xD8\xB9\xD8\xA7\xD9\x84\xD9\x85";
  const std::string hebrew = "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D";
  const std::string devanagari =
      "\xE0\xA4\xA8\xE0\xA4\xAE\xE0\xA4\xB8\xE0\xA5\x8D\xE0\xA4\xA4\xE0\xA5\x87 "
      "\xE0\xA4\x95\xE0\xA5\x8D\xE0\xA4\xB7\xE0\xA4\xBF";
  // join puts glyph runs end to end. For Hebrew inside Latin, this gives the Latin parts left to
  // right around the Hebrew word shaped right to left, which is the line in visual order.
  auto join = [](std::vector<std::vector<int>> parts) {
    std::vector<int> all;
    for (auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
  };
  struct Case {
    const char* name;
    std::string text, options;
    std::vector<int> gids;
  };
  // Each expectation is hb-shape's output on the same font file, with the script, language or
  // direction of its case.
  const Case cases[] = {
      {"Arabic: joined forms, right to left", arabic, "fontname=DejaVuSans shaping script=arab language=ARA",
       hbShape(dejavu, arabic, "--script=arab --language=ar")},
      {"Hebrew: right to left", hebrew, "fontname=DejaVuSans shaping script=hebr", hbShape(dejavu, hebrew, "")},
      {"Hebrew inside Latin: only the Hebrew word turns", "abc " + hebrew + " def",
       "fontname=DejaVuSans shaping script=hebr",
       join({hbShape(dejavu, "abc ", ""), hbShape(dejavu, hebrew, "--direction=rtl"), hbShape(dejavu, " def", "")})},
      {"Devanagari: conjuncts and the vowel sign before its consonant", devanagari,
       "fontname=FreeSerif shaping script=deva", hbShape(freeSerif, devanagari, "--script=deva")},
  };
  for (auto& c : cases) {
    int tf = create(c.text, c.options + " encoding=unicode fontsize=12");
    ASSERT_GE(tf, 0) << c.name;
    fit(tf, 0, 0, 380, 300);
    // Only the drawn glyphs are in visual order; fittext must give the text back exactly as it was
    // passed.
    EXPECT_EQ(text(tf), c.text) << c.name << ": fittext keeps the logical order";
  }
  std::string all = content(finish());
  std::vector<std::string> pages;
  std::regex stream(R"(%% Contents for page \d+[\s\S]*?stream\n([\s\S]*?)endstream)");
  for (auto it = std::sregex_iterator(all.begin(), all.end(), stream); it != std::sregex_iterator(); ++it)
    pages.push_back((*it)[1]);
  ASSERT_EQ(pages.size(), std::size(cases));
  for (size_t k = 0; k < pages.size(); ++k) {
    // An empty expectation would match a page without TJ arrays, so hb-shape must have produced
    // ids.
    ASSERT_FALSE(cases[k].gids.empty()) << cases[k].name;
    EXPECT_EQ(shownGlyphs(pages[k]), cases[k].gids) << cases[k].name;
  }
}

}  // namespace

namespace {

using namespace kjtest;
using namespace kjtest::textflow;

TEST_F(TextflowOptionsTest, BadFitOptionsAreErrorsNamingThem) {
  struct Case {
    const char *fit, *message;
  };
  const Case cases[] = {
      {"wrap={boxes={{1 2 3}}}", "wrap box '1 2 3' has 3 numbers"},
      {"wrap={boxes={{1 2 3 4 5 6}}}", "a wrap box has four numbers"},
      {"wrap={circles={{10 10 -5}}}", "a wrap circle is x, y and a positive radius"},
      {"wrap={usematchboxes={{nosuch}}}", "wrap: no matchbox 'nosuch' on this page"},
      {"wrap={paths={{path=9}}}", "no path with handle 9"},
      {"exchangefillcolors={{rgb 1 0 0}}", "exchangefillcolors needs pairs of colours"},
      {"tag={lang=de}", "tag needs a tagname"},
      {"createlastindent={rightindent=-5}", "createlastindent rightindent must not be negative"},
  };
  // One flow and one open page serve all the cases.
  int tf = create("abc");
  PDF_begin_page_ext(p, 400, 400, "");
  for (auto& c : cases) {
    // The fit's result is compared as a string, and the message must name the bad value.
    EXPECT_EQ(std::string(PDF_fit_textflow(p, tf, 0, 0, 300, 300, c.fit)), "_error") << c.fit;
    EXPECT_NE(std::string(PDF_get_errmsg(p)).find(c.message), std::string::npos) << c.fit << ": " << PDF_get_errmsg(p);
  }
  PDF_end_page_ext(p, "");
}

}  // namespace

namespace {

using namespace kjtest;
using namespace kjtest::textflow;

// fontstyle among the text options goes to the implicit font loading: the installed bold face.
TEST_F(TextflowOptionsTest, FontstyleLoadsTheStyledFace) {
  // An empty search path leaves finding the faces to the font configuration.
  PDF_set_option(p, "searchpath={{}}");  // the installed faces, through the font configuration
  int tf = create("abc", "fontname=DejaVuSans encoding=unicode fontsize=10 fontstyle=bold");
  ASSERT_GE(tf, 0);
  fit(tf, 0, 0, 300, 300);
  auto fonts = run("pdffonts " + quote(finish())).output;
  // pdffonts must list the bold face's name.
  EXPECT_NE(fonts.find("DejaVuSans-Bold"), std::string::npos) << fonts;
}

}  // namespace
