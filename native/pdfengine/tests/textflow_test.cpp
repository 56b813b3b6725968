// The textflow engine through the exported C interface: inline option lists and macros, line
// breaking, tabs, alignment, fitting into boxes with the result strings and continuation,
// vertical alignment and fit methods, the info_textflow answers checked against what is drawn
// (pdftotext word boxes and renderings), and text matchboxes.
#include "textflow_fixture.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <regex>

namespace fs = std::filesystem;
using namespace kjtest;

namespace {

using namespace kjtest::textflow;

// Each case fits its text into a box at the origin, 300 high and as wide as the case says. It
// expects the whole text to be placed, shown by the "_stop" result, and the placed lines to equal
// the case's lines. The two cases for "xxx xxxxxxxxxxx" at width 80 differ only in the adjust
// method. By default the line is shrunk so it stays whole; with nofit the long word moves to a
// second line.
TEST_F(TextflowTest, InlineListsControlCharactersAndBreaksShapeTheLines) {
  struct Case {
    const char *name, *text;
    double width;
    const char* lines;  // fittext: the placed lines
  };
  const Case cases[] = {
      {"words wrap at blanks", "aaa bbb ccc ddd", 45, "aaa bbb\nccc ddd"},
      {"nextline and nextparagraph", "a<nextline>b<nextparagraph>c", 200, "a\nb\nc"},
      {"control characters",
       "a\nb\rc\r\nd\x0B"
       "e\xE2\x80\xA8"
       "f",
       200, "a\nb\nc\nd\ne\nf"},
      {"no-break space keeps words together",
       "aaaaaa bbb\xC2\xA0"
       "ccc",
       48,
       "aaaaaa\nbbb\xC2\xA0"
       "ccc"},
      {"soft hyphen breaks with a hyphen", "xxxxxx\xC2\xADxxxxxx", 45, "xxxxxx-\nxxxxxx"},
      {"soft hyphen is invisible otherwise", "xx\xC2\xADxx", 200, "xxxx"},
      {"avoidbreak", "<avoidbreak>aaa bbb ccc<avoidbreak=false> ddd", 70, "aaa bbb ccc\nddd"},
      {"a word longer than the line is split", "xxxxxxxxxxxxxxxxxxxx", 40, "xxxxxx-\nxxxxxx-\nxxxxxx-\nxx"},
      {"tabs read as blanks", "a\tb", 200, "a b"},
      {"a line that would stay short is shrunk instead", "xxx xxxxxxxxxxx", 80, "xxx xxxxxxxxxxx"},
      {"adjustmethod=nofit moves the word down", "<adjustmethod=nofit>xxx xxxxxxxxxxx", 80, "xxx\nxxxxxxxxxxx"},
      {"macros expand, nested", "<macro {big {fontsize=20} huge {&big leading=150%}}><&huge>x", 200, "x"},
  };
  // Every case runs even after an earlier one fails. Each expectation carries the case name, so a
  // failure shows which text broke.
  for (auto& c : cases) {
    int tf = create(c.text);
    EXPECT_EQ(fit(tf, 0, 0, c.width, 300), "_stop") << c.name;
    EXPECT_EQ(text(tf), c.lines) << c.name;
  }
}

// Each bad text must make PDF_create_textflow return -1 and leave an error message containing the
// expected fragment. The last two checks show that the options need both a font and a size.
// "fontsize=10" alone fails for lack of a font, and a font name with an encoding alone fails for
// lack of a size.
TEST_F(TextflowTest, BadInlineListsAreErrorsThatQuoteTheirText) {
  struct Case {
    const char *text, *message;
  };
  const Case cases[] = {
      {"a<fontsiz=12>b", "Unknown option 'fontsiz'"},
      {"a<&nosuch>b", "Macro 'nosuch' is not defined"},
      {"a<fontsize=12", "inline option list not closed"},
      {"a<glyphcheck=sometimes>b", "glyphcheck"},
      {"a<fillcolor={rgb 2 0 0}>b", "colour value 2 is outside 0..1"},
      {"<fontsize=0>b", "fontsize must be positive"},
  };
  for (auto& c : cases) {
    EXPECT_EQ(PDF_create_textflow(p, c.text, 0, kFont), -1) << c.text;
    // The whole error message is printed on failure, so a change in wording is visible at once.
    EXPECT_NE(std::string(PDF_get_errmsg(p)).find(c.message), std::string::npos) << c.text << ": " << PDF_get_errmsg(p);
  }
  EXPECT_EQ(PDF_create_textflow(p, "text", 0, "fontsize=10"), -1);
  EXPECT_NE(std::string(PDF_get_errmsg(p)).find("the text has no font"), std::string::npos) << PDF_get_errmsg(p);
  EXPECT_EQ(PDF_create_textflow(p, "text", 0, "fontname=DejaVuSans encoding=unicode"), -1);
  EXPECT_NE(std::string(PDF_get_errmsg(p)).find("the text has no fontsize"), std::string::npos) << PDF_get_errmsg(p);
}

// With begoptlistchar=0x3b, ';' opens an inline list, so "a;fontsize=20>b" places "ab" and ends at
// 20 points. With begoptlistchar=none, '<' is ordinary text and the list is printed as written.
TEST_F(TextflowTest, OtherStartCharactersAndNone) {
  int tf = create("a;fontsize=20>b", std::string(kFont) + " begoptlistchar=0x3b");
  fit(tf, 0, 0, 200, 200);
  EXPECT_EQ(text(tf), "ab");
  EXPECT_DOUBLE_EQ(info(tf, "lastfontsize"), 20);
  tf = create("a<b>c", std::string(kFont) + " begoptlistchar=none");
  fit(tf, 0, 0, 200, 200);
  EXPECT_EQ(text(tf), "a<b>c");
}

// Each single-line case fits into the box from 100 to 300 on both axes, so it is 200 wide and its
// centre is at x 200. With right alignment, for example, the M ends at 300 and starts at 300 - m,
// about 291.37. With rightindent=10%, the indent is 20 of the 200, so the line ends at 280. With
// ruler={25%}, the stop is 50 in from x 100, at 150. With hortabsize=30 and the typewriter method,
// the tab jumps to 130, so the second M ends at 130 + m.
TEST_F(TextflowTest, AlignmentTabsAndLeadingPlaceTheLinesWhereInfoSays) {
  // One line each; the box is 200 wide at x 100.
  struct Case {
    const char* text;
    double left, right;  // leftlinex and rightlinex
  };
  const double m = 8.6279296875;  // "M" at 10 points
  const Case cases[] = {
      {"<alignment=left>M", 100, 100 + m},
      {"<alignment=right>M", 300 - m, 300},
      {"<alignment=center>M", 200 - m / 2, 200 + m / 2},
      {"<leftindent=20 rightindent=10% alignment=right>M", 280 - m, 280},
      {"<hortabmethod=ruler ruler={50} tabalignment={right}>\tM", 150 - m, 150},
      {"<hortabmethod=ruler ruler={50} tabalignment={center}>\tM", 150 - m / 2, 150 + m / 2},
      {"<hortabmethod=ruler ruler={25%}>\tM", 150, 150 + m},
      {"<hortabsize=30 hortabmethod=typewriter>M\tM", 100, 130 + m},
      {"<hortabmethod=ruler ruler={80} tabalignment={decimal}>\t12.5", 180 - 6.36230 * 2, 180 + 3.17871 + 6.36230},
  };
  for (auto& c : cases) {
    int tf = create(c.text);
    EXPECT_EQ(fit(tf, 100, 100, 300, 300), "_stop") << c.text;
    EXPECT_NEAR(info(tf, "rightlinex"), c.right, 0.01) << c.text;
    // For texts containing a tab, leftlinex is not checked. Only the right edge proves where the
    // tab stop put the M.
    if (std::string(c.text).find('\t') == std::string::npos) {
      EXPECT_NEAR(info(tf, "leftlinex"), c.left, 0.01) << c.text;
    }
  }
  // Justified lines fill the width; the last line of the paragraph does not.
  int tf = create("<alignment=justify>one two three four five six seven eight nine ten eleven");
  // The box is 100 wide, from x 100 to x 200. A maxlinelength of exactly 100 shows that justified
  // lines are stretched to the full width. A minlinelength below 90 is the short last line of the
  // paragraph.
  EXPECT_EQ(fit(tf, 100, 100, 200, 300), "_stop");
  EXPECT_NEAR(info(tf, "maxlinelength"), 100, 1e-6);
  EXPECT_LT(info(tf, "minlinelength"), 90);
  // Leading: baselines 12 apart below a first line at the leading's distance from the top.
  tf = create("<leading=12>a<nextline>b<nextline>c");
  // Worked example for three lines at leading 12 in a box 100 high: the first baseline is 12 below
  // the top, and the last is at 100 - 36 = 64.
  fit(tf, 0, 0, 100, 100);
  EXPECT_NEAR(info(tf, "firstlinedist"), 12, 1e-9);
  EXPECT_NEAR(info(tf, "textendy"), 100 - 36, 1e-9);
  EXPECT_NEAR(info(tf, "textheight"), 36, 1e-9);
  EXPECT_EQ(info(tf, "boxlinecount"), 3);
  EXPECT_NEAR(info(tf, "leading"), 12, 1e-9);
  // A percentage font size is one of the size before.
  tf = create("a<fontsize=150%>b");
  fit(tf, 0, 0, 100, 100);
  // An expected size of 15 means the size in force before the list was 10, and 150% of 10 is 15.
  EXPECT_DOUBLE_EQ(info(tf, "lastfontsize"), 15);
}

// The 120 words are fitted again and again into the same 160 by 50 box, for at most 20 boxes. Each
// fit must raise "used", the percentage placed so far. The loop stops at the first result other
// than "_boxfull", which must be "_stop" with used at 100.
TEST_F(TextflowTest, LongTextContinuesOverBoxesUntilStop) {
  std::string words;
  for (int i = 0; i < 120; ++i) words += "word" + std::to_string(i) + " ";
  int tf = create(words);
  std::vector<std::string> results, boxes;
  double used = 0;
  for (int box = 0; box < 20; ++box) {
    std::string result = fit(tf, 20, 20, 180, 70);
    results.push_back(result);
    EXPECT_GT(info(tf, "used"), used);
    used = info(tf, "used");
    boxes.push_back(text(tf));
    if (result != "_boxfull") break;
  }
  EXPECT_EQ(results.back(), "_stop");
  EXPECT_GT(results.size(), 3u);
  EXPECT_DOUBLE_EQ(used, 100);
  // squash turns newlines and form feeds into blanks, merges runs of blanks and drops blanks at
  // both ends. Line breaks from fitting or from pdftotext's layout therefore do not count. For
  // example, "a\n\nb " becomes "a b".
  auto squash = [](std::string s) {
    std::string o;
    for (char c : s) {
      if (c == '\n' || c == '\f') c = ' ';
      if (!(c == ' ' && (o.empty() || o.back() == ' '))) o.push_back(c);
    }
    while (!o.empty() && o.back() == ' ') o.pop_back();
    return o;
  };
  // Every word placed once, in order.
  std::string placed;
  // The blank added after each box keeps the last word of one box from running into the first word
  // of the next.
  for (auto& box : boxes) placed += box + " ";
  EXPECT_EQ(squash(placed), squash(words));
  // What each page shows is what its fit reported.
  std::string file = finish();
  // Box n is compared with page n + 1, since pdftotext counts pages from 1. This assumes each fit
  // lands on its own page. The "-" argument sends the page text to standard output, which is read
  // back through output.
  for (size_t page = 0; page < boxes.size(); ++page)
    EXPECT_EQ(squash(run("pdftotext -f " + std::to_string(page + 1) + " -l " + std::to_string(page + 1) + " " +
                         quote(file) + " -")
                         .output),
              squash(boxes[page]))
        << "page " << page + 1;
}

TEST_F(TextflowTest, ResultStringsForEveryStop) {
  EXPECT_EQ(fit(create(""), 0, 0, 100, 100), "_stop") << "empty text";
  PDF_begin_page_ext(p, 100, 100, "");
  // The raw call is used here, inside its own page. A box 3 high cannot hold a line of 10-point
  // text, so nothing is placed and an error message mentioning "too small" is set.
  EXPECT_STREQ(PDF_fit_textflow(p, create("a b c"), 0, 0, 100, 3, ""), "_boxempty") << "box lower than a line";
  EXPECT_NE(std::string(PDF_get_errmsg(p)).find("too small"), std::string::npos);
  PDF_end_page_ext(p, "");
  // This box is too low for all three lines, and maxlines=2 in the next check stops the fit after
  // two lines in a box that would fit all three.
  EXPECT_EQ(fit(create("a<nextline>b<nextline>c"), 0, 0, 100, 25), "_boxfull");
  EXPECT_EQ(fit(create("a<nextline>b<nextline>c"), 0, 0, 100, 100, "maxlines=2"), "_boxfull");
  // A form feed ends the fit with "_nextpage". The text after it is placed by the next fit.
  int tf = create("page one\fpage two");
  EXPECT_EQ(fit(tf, 0, 0, 100, 100), "_nextpage");
  EXPECT_EQ(text(tf), "page one");
  EXPECT_EQ(fit(tf, 0, 0, 100, 100), "_stop");
  EXPECT_EQ(text(tf), "page two");
  // return=next makes the fit stop after "a" and return "next". The mark stops a fit only when
  // that fit asks for it with returnatmark=7, which yields "_mark7" and sets lastmark to 7.
  tf = create("a<return=next>b<mark=7>c");
  EXPECT_EQ(fit(tf, 0, 0, 100, 100), "next");
  EXPECT_EQ(text(tf), "a");
  EXPECT_EQ(fit(tf, 0, 0, 100, 100, "returnatmark=7"), "_mark7");
  EXPECT_EQ(info(tf, "lastmark"), 7);
  EXPECT_EQ(fit(tf, 0, 0, 100, 100), "_stop");
  EXPECT_EQ(text(tf, "returnreason"), "_stop");
  // Rewind goes back to where an earlier fit began.
  EXPECT_EQ(fit(tf, 0, 0, 100, 100, "rewind=1"), "next");
  EXPECT_EQ(fit(tf, 0, 0, 100, 100, "rewind=-1"), "next");
  EXPECT_EQ(text(tf), "a");
}

// Worked example for the two lines at leading 10 in a box 100 high: top alignment puts the last
// baseline at 100 - 20 = 80. Centring splits the 80 free units evenly, giving 40, and bottom
// alignment gives 0.
TEST_F(TextflowTest, VerticalAlignAndFitMethods) {
  // Two lines of leading 10 in a box 100 high: 80 free below them with top alignment.
  const char* two = "<leading=10>a<nextline>b";
  struct Case {
    const char* options;
    double y1;  // bottom of the text's box: the last baseline
  };
  const Case cases[] = {{"", 80}, {"verticalalign=center", 40}, {"verticalalign=bottom", 0}};
  for (auto& c : cases) {
    int tf = create(two);
    fit(tf, 0, 0, 100, 100, c.options);
    EXPECT_NEAR(info(tf, "y1"), c.y1, 1e-9) << c.options;
  }
  // Justified vertically only when the box is full, up to linespreadlimit.
  int tf = create("<leading=10>a<nextline>b<nextline>c<nextline>d");
  // Only three of the four lines fit into 36 units, so the box is full. Justifying then pushes the
  // last baseline down to the bottom edge while the first stays 10 below the top.
  EXPECT_EQ(fit(tf, 0, 0, 100, 36, "verticalalign=justify"), "_boxfull");
  EXPECT_NEAR(info(tf, "y1"), 0, 1e-9);
  EXPECT_NEAR(info(tf, "firstlinedist"), 10, 1e-9);
  // auto shrinks the text until it fits; nofit lets it run out of the box.
  std::string many;
  for (int i = 0; i < 40; ++i) many += "word ";
  tf = create(many);
  // With the auto fit method, all 40 words end up inside the 100 by 50 box, with the font scaled
  // to somewhere between 0.3 and 1 of its size.
  EXPECT_EQ(fit(tf, 0, 0, 100, 50, "fitmethod=auto"), "_stop");
  EXPECT_LT(info(tf, "fontscale"), 1);
  EXPECT_GT(info(tf, "fontscale"), 0.3);
  tf = create(many);
  EXPECT_EQ(fit(tf, 0, 0, 100, 50, "fitmethod=nofit"), "_stop");
  // With nofit the fit still reports "_stop", but the last baseline lies below the box's bottom
  // edge at 0.
  EXPECT_LT(info(tf, "y1"), 0);
  tf = create("a b c");
  fit(tf, 0, 0, 100, 100, "firstlinedist=ascender");
  EXPECT_NEAR(info(tf, "firstlinedist"), 9.2822265625, 1e-6) << "DejaVu's ascender at 10 points";
}

// The same flow is drawn once on a default page and once on a topdown page. The info answers
// follow each page's coordinates. On the default page the box top is at 300, so the last baseline
// is at 220. On the topdown page the box top is at 100, so it is at 180.
TEST_F(TextflowTest, DrawnTextIsWhereInfoSaysOnBothPageOrientations) {
  const double m = 34.51171875;  // "M" at 40 points
  for (const char* page : {"", "topdown"}) {
    int tf = create("<fillcolor={rgb 1 0 0} fontsize=40>M M<nextline>MM");
    PDF_begin_page_ext(p, 400, 400, page);
    PDF_fit_textflow(p, tf, 100, 100, 300, 300, "");
    ok("fit");
    PDF_end_page_ext(p, "");
    EXPECT_NEAR(info(tf, "textendx"), 100 + 2 * m, 1e-6) << page;
    // The last baseline: two lines of leading 40 below the box's top edge.
    EXPECT_NEAR(info(tf, "textendy"), std::string(page).empty() ? 300 - 80 : 100 + 80, 1e-6) << page;
  }
  std::string file = finish();
  for (int pageNumber : {1, 2}) {
    auto placed = words(file, pageNumber);
    // ASSERT ends this test at once if the word count is wrong, because placed[2] is read on the
    // next lines.
    ASSERT_EQ(placed.size(), 3u);
    EXPECT_EQ(placed[2].text, "MM");
    EXPECT_NEAR(placed[2].xMin, 100, 0.01);
    EXPECT_NEAR(placed[2].xMax, 100 + 2 * m, 0.01);
    // pdftotext's y grows downwards. A smaller yMin for the first word means the first line stands
    // above the second on both pages, so the topdown page does not mirror the glyphs.
    EXPECT_LT(placed[0].yMin, placed[2].yMin) << "first line above the second: text is upright";
    Image image = render(file, pageNumber);
    EXPECT_EQ(image.at(105, 285), 'r') << "the stem of the first M at the top left of the box, page " << pageNumber;
    EXPECT_EQ(image.at(105, 295), 'w') << "above the first line's capitals, page " << pageNumber;
  }
}

TEST_F(TextflowTest, TextMatchboxesAreRecordedAndDrawn) {
  // Two matchboxes result: "price" around the four Ms, from the inline list, and "frame" over the
  // whole box, from the fit options.
  int tf = create("plain <matchbox={name=price fillcolor={rgb 0 0 1}}>MMMM<matchbox={end}> plain");
  PDF_begin_page_ext(p, 400, 400, "");
  PDF_fit_textflow(p, tf, 100, 100, 300, 300, "matchbox={name=frame}");
  ok("fit");
  EXPECT_EQ(PDF_info_matchbox(p, "*", 0, 0, "count"), 2);
  // Asked for "name", PDF_info_matchbox returns a string index, which PDF_get_string turns into
  // the text.
  EXPECT_EQ(std::string(PDF_get_string(p, static_cast<int>(PDF_info_matchbox(p, "*", 0, 1, "name")), "")), "price");
  EXPECT_EQ(PDF_info_matchbox(p, "price", 0, 1, "exists"), 1);
  EXPECT_EQ(PDF_info_matchbox(p, "price", 0, 2, "exists"), 0);
  EXPECT_EQ(PDF_info_matchbox(p, "nosuch", 0, 1, "name"), -1);
  double x1 = PDF_info_matchbox(p, "price", 0, 1, "x1"), y1 = PDF_info_matchbox(p, "price", 0, 1, "y1");
  double width = PDF_info_matchbox(p, "price", 0, 1, "width"), height = PDF_info_matchbox(p, "price", 0, 1, "height");
  // The width is four Ms at 10 points. The height runs from ascender to descender at the same
  // size.
  EXPECT_NEAR(width, 4 * 8.6279296875, 1e-6);
  EXPECT_NEAR(height, 9.2822265625 + 2.3583984375, 1e-6) << "ascender to descender";
  EXPECT_NEAR(PDF_info_matchbox(p, "frame", 0, 1, "width"), 200, 1e-9);
  // In a moved coordinate system the corners move the other way.
  PDF_translate(p, 10, 20);
  // After PDF_translate(10, 20), the matchbox corners are reported in the moved system, so x1
  // drops by 10.
  EXPECT_NEAR(PDF_info_matchbox(p, "price", 0, 1, "x1"), x1 - 10, 1e-9);
  PDF_end_page_ext(p, "");
  EXPECT_EQ(PDF_info_textflow(p, tf, "nosuchkeyword"), -1);
  EXPECT_NE(std::string(PDF_get_errmsg(p)).find("Unknown keyword 'nosuchkeyword'"), std::string::npos);
  Image image = render(finish());
  // A pixel just inside the lower left corner of "price" must be blue, because the fill is drawn
  // behind the glyphs.
  EXPECT_EQ(image.at(x1 + 2, y1 + 1), 'b') << "the matchbox is filled behind its text";
}

// Before any fit, boxlinecount answers 0 and fittext, returnreason and lastfont answer -1. After
// the fit, every keyword listed must answer with no error set.
TEST_F(TextflowTest, EveryInfoKeywordAnswers) {
  int tf = create("one two<nextparagraph>three");
  for (const char* keyword : {"boxlinecount", "fittext", "returnreason", "lastfont"})
    EXPECT_EQ(info(tf, keyword), std::string(keyword) == "boxlinecount" ? 0 : -1) << "before any fit: " << keyword;
  fit(tf, 0, 0, 200, 200);
  const char* keywords[] = {"boundingbox",
                            "boxlinecount",
                            "firstparalinecount",
                            "firstlinedist",
                            "fittext",
                            "fontscale",
                            "lastfont",
                            "lastfontsize",
                            "lastmark",
                            "lastlinedist",
                            "lastparalinecount",
                            "leading",
                            "leftlinex",
                            "leftliney",
                            "maxlinelength",
                            "maxliney",
                            "minlinelength",
                            "minliney",
                            "returnreason",
                            "rightlinex",
                            "rightliney",
                            "split",
                            "textendx",
                            "textendy",
                            "textheight",
                            "textwidth",
                            "used",
                            "x1",
                            "y1",
                            "x2",
                            "y2",
                            "x3",
                            "y3",
                            "x4",
                            "y4"};
  for (const char* keyword : keywords) {
    info(tf, keyword);
    EXPECT_EQ(PDF_get_errnum(p), 0) << keyword << ": " << PDF_get_errmsg(p);
  }
  // "one two" and "three" each fit on a single line of the 200-wide box, so both paragraphs count
  // one line.
  EXPECT_EQ(info(tf, "firstparalinecount"), 1);
  EXPECT_EQ(info(tf, "lastparalinecount"), 1);
  // The test expects loading DejaVuSans with the unicode encoding again to return the handle the
  // flow recorded as its last font.
  EXPECT_EQ(info(tf, "lastfont"), PDF_load_font(p, "DejaVuSans", 0, "unicode", ""));
  EXPECT_NEAR(info(tf, "x3") - info(tf, "x1"), info(tf, "textwidth"), 1e-9);
  EXPECT_NEAR(info(tf, "y3") - info(tf, "y1"), info(tf, "textheight"), 1e-9);
  double box = info(tf, "boundingbox");
  EXPECT_GE(box, 0);
  // Asking for the bounding box twice returns the same path handle. That handle must be drawable
  // on a page with PDF_draw_path.
  EXPECT_EQ(info(tf, "boundingbox"), box) << "one path per fit";
  PDF_begin_page_ext(p, 100, 100, "");
  PDF_draw_path(p, static_cast<int>(box), 0, 0, "stroke");
  ok("the bounding box is a path that can be drawn");
  PDF_end_page_ext(p, "");
  PDF_delete_textflow(p, tf);
  ok("delete_textflow");
  // After PDF_delete_textflow, the handle is unknown: info answers -1 and the error message names
  // the missing handle.
  EXPECT_EQ(info(tf, "used"), -1);
  EXPECT_NE(std::string(PDF_get_errmsg(p)).find("no textflow with handle"), std::string::npos);
}

}  // namespace
