// XhtmlHandler: the conversion of XHTML-like text into textflow text, case by case.
#include "kj/pdflib/generator/text/xhtml_handler.hpp"

#include <gtest/gtest.h>

#include <string>

#include "kj/pdflib/generator/controller/script_controller.hpp"
#include "recording_wrapper.hpp"

namespace kj {
namespace {

// UTF-8 form of the no-break space, which the converter puts in place of plain blanks between
// words.
const std::string kNbsp = "\xC2\xA0";

struct Case {
  const char* what;
  const char* styleSheet;
  std::string input;
  std::string output;
  // The option-list start character the handler should report after converting; '<' unless the
  // text itself holds one.
  const char* startCharacter = "<";
};

// The expected outputs show a p element ending in a line feed while h1 and span do not, and a
// style rule turned into a macro call such as <&p> followed by the library options the converter
// keeps.
TEST(XhtmlHandler, ConvertsEachCaseExactly) {
  const Case cases[] = {
      {"plain sentence: blanks become no-break spaces", "", "Hello big world",
       "Hello" + kNbsp + "big" + kNbsp + "world"},
      {"bold in a paragraph: the family with Bold, then without", "p {fontname=Arial fontsize=12}",
       "<p>Hello <b>World</b></p>",
       "<&p><fontname=Arial encoding=unicode fontsize=12>Hello" + kNbsp +
           "<fontname=ArialBold encoding=unicode>World<fontname=Arial encoding=unicode>\n"},
      {"italic and underline", "p {fontname=Arial fontsize=10}", "<p><i>a</i><u>b</u></p>",
       "<&p><fontname=Arial encoding=unicode fontsize=10><fontname=ArialItalic encoding=unicode>a"
       "<fontname=Arial encoding=unicode><underline=true>b<underline=false>\n"},
      {"a rule of one option is no declaration", "p {fontname=Arial}", "<p>x</p>", "<&p>x\n"},
      {"a rule with library options used as an element", "h1 {fontname=Arial fontsize=20}", "<h1>Title</h1>",
       "<&h1><fontname=Arial encoding=unicode fontsize=20>Title"},
      {"style attribute names the rule", "big {fontsize=30 leading=32}", "<p style=\"big\">x</p>",
       "<&big><fontsize=30>x\n"},
      {"colour after a blank is not a colour", "p {color: #ff0000}", "<p>x</p>", "<&p>x\n"},
      {"colour without the blank", "p {color:#ff0000}", "<p>x</p>",
       "<&p><fillcolor={rgb 1.0 0.0 0.0} strokecolor={rgb 1.0 0.0 0.0}>x\n"},
      {"declarations: px removed, letter-spacing carried without an option", "p {font-size:12px; letter-spacing:2px}",
       "<p>x</p>", "<&p><fontsize=12>x\n"},
      {"justified paragraph: forced line end and last alignment", "p {text-align:Justify}",
       "<p>a<?pdflib nextline?>b</p>",
       "<&p><alignment=justify maxspacing=5000>a<lastalignment=justify>\x13"
       "b<lastalignment=left>\n"},
      {"leader instruction: blank, list and tab", "", "a<?pdflib leader={alignment=grid}?>1",
       "a <leader={alignment=grid}>\t1"},
      {"other instruction", "", "a<?PDFLIB nextline?>b", "a<nextline>b"},
      {"avoidbreak keeps the blanks", "", "<?pdflib avoidbreak?>a b", "<avoidbreak>a b"},
      {"line feed after a blank disappears, after a letter stays", "", "ab \ncd\nef", "ab cd\nef"},
      {"entities decoded", "", "a &amp; b", "a" + kNbsp + "&" + kNbsp + "b"},
      {"start character in the text: ';' instead", "", "a &lt; b", "a" + kNbsp + "<" + kNbsp + "b", ";"},
      {"';' taken too: the next lower free character", "", "<b>a &lt; b;</b>",
       ":fontname=Bold encoding=unicode>a" + kNbsp + "<" + kNbsp + "b;:fontname= encoding=unicode>", ":"},
      {"unknown element: its rule's style, its own name as key", "box {fontsize=9 leading=10}",
       "<span style=\"box\">x</span>", "<fontsize=9>x"},
      {"rules after the last complete one are ignored", "p {fontsize=8 leading=9} broken {x", "<p>x</p>",
       "<&p><fontsize=8>x\n"},
  };
  // One controller serves all cases; the sheet is set before each handler is built, and a new
  // handler is built for every case.
  ScriptController controller(kj::testing::sharedRecordingWrapper(),
                              std::make_shared<data::Pdflib>(data::PdflibAttributes{}));
  for (const Case& c : cases) {
    controller.dictData().styleSheet = c.styleSheet;
    XhtmlHandler handler(controller);
    EXPECT_EQ(handler.getPdflibText(c.input), c.output) << c.what;
    // begOptListChar is read after converting, because the text decides it: '&lt;' moves it to
    // ';', and a ';' in the text as well moves it on to ':'.
    EXPECT_EQ(handler.begOptListChar, c.startCharacter) << c.what;
  }
}

// With Arial registered as a font whose encoding is winansi, that encoding replaces the unicode
// used in the cases above, where no font is known.
TEST(XhtmlHandler, TheEncodingOfAKnownFontIsUsed) {
  ScriptController controller(kj::testing::sharedRecordingWrapper(),
                              std::make_shared<data::Pdflib>(data::PdflibAttributes{}));
  controller.dictData().styleSheet = "p {fontname=Arial fontsize=10}";
  controller.dictData().fonts.set("Arial", 3);
  controller.dictData().fontEncodings.set("Arial", "winansi");
  XhtmlHandler handler(controller);
  EXPECT_EQ(handler.getPdflibText("<p>x</p>"), "<&p><fontname=Arial encoding=winansi fontsize=10>x\n");
}

// Comments, CDATA sections and processing instructions not meant for pdflib (matched regardless of
// case, as the PDFLIB case above shows) are each refused with the bare message Unhandled.
TEST(XhtmlHandler, UnexpectedNodesAndMalformedTextAreErrors) {
  ScriptController controller(kj::testing::sharedRecordingWrapper(),
                              std::make_shared<data::Pdflib>(data::PdflibAttributes{}));
  XhtmlHandler handler(controller);
  for (const char* input : {"a<!-- note -->b", "<![CDATA[x]]>", "a<?php echo?>b"}) {
    try {
      handler.getPdflibText(input);
      ADD_FAILURE() << input;
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "Unhandled") << input;
    }
  }
  // An element left open is an error.
  EXPECT_THROW(handler.getPdflibText("<p>open"), std::runtime_error);
  // So is a rule whose declaration has no value; the same handler is reused after the sheet
  // changes.
  controller.dictData().styleSheet = "p {color}";
  EXPECT_THROW(handler.getPdflibText("<p>x</p>"), std::runtime_error);
}

}  // namespace
}  // namespace kj
