// Wrapper rules over a recording function table: which native calls each operation makes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "kj/core/log.hpp"
#include "kj/testing/captured_log.hpp"
#include "kj/pdflib/pdflib.hpp"
#include "kj/pdflib/errors.hpp"
#include "recording_native.hpp"

namespace kj {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::recorder;

// The start-up test expects the search paths to be these three folders followed by
// ../pkg_pdflib/bin/fonts, /pkg/bin/fonts and /work/bin/fonts.
const PdflibSearchFolders kFolders{"/home/u/.fonts", "/usr/share/fonts", "/work"};

// Resets the recorder first so results, calls and raised errors from an earlier case do not leak
// in. The tag is the library version and "/pkg" the package root. The factory builds a
// PlopWrapper, and the start-up test shows it used only for tag 8_0_2. Construction itself records
// start-up calls, which is why callers clear calls afterwards.
std::unique_ptr<PdflibWrapper> recordingWrapper(const std::string& tag, const PdflibSearchFolders& folders = kFolders) {
  recorder().reset();
  return std::make_unique<PdflibWrapper>(
      std::make_unique<_Pdflib>(tag, "/pkg", testing::recordingResolver()), folders,
      [] { return std::make_unique<PlopWrapper>(std::make_unique<_Plop>("/pkg", testing::recordingResolver())); });
}

// The calls an action makes on a fresh wrapper of `tag`, start-up calls left out.
std::vector<std::string> callsOf(const std::string& tag, const std::function<void(PdflibWrapper&)>& action) {
  auto wrapper = recordingWrapper(tag);
  // Clearing after construction leaves out the start-up calls, so only the action's calls are
  // returned.
  recorder().calls.clear();
  action(*wrapper);
  return recorder().calls;
}

TEST(PdflibWrapper, StartUpSettingsPerMajorVersion) {
  const std::vector<std::string> paths = {"/home/u/.fonts",          "/usr/share/fonts", "/work",
                                          "../pkg_pdflib/bin/fonts", "/pkg/bin/fonts",   "/work/bin/fonts"};
  // Text format is set first, then the six search paths, then the error policy; version 10 uses
  // key=value options with brace-quoted paths, version 8 uses name/value parameters.
  std::vector<std::string> v10{"PDF_new()", "PDF_set_option(textformat=utf8)"};
  std::vector<std::string> v8{"PDF_new()", "PDF_set_parameter(textformat, utf8)"};
  for (const auto& p : paths) {
    v10.push_back("PDF_set_option(searchpath={{" + p + "}})");
    v8.push_back("PDF_set_parameter(searchpath, " + p + ")");
  }
  v10.push_back("PDF_set_option(errorpolicy=exception)");
  v8.push_back("PDF_set_parameter(errorpolicy, exception)");
  // Only version 8 creates a PLOP object, after its error policy is set; version 10 leaves
  // plopWrapper null.
  v8.push_back("PLOP_new()");

  for (const char* tag : {"10_0_0", "10_0_1"}) {
    auto wrapper = recordingWrapper(tag);
    EXPECT_EQ(recorder().calls, v10) << tag;
    EXPECT_EQ(wrapper->searchPaths(), paths) << tag;
    EXPECT_EQ(wrapper->plopWrapper(), nullptr) << tag;
  }
  auto wrapper = recordingWrapper("8_0_2");
  EXPECT_EQ(recorder().calls, v8);
  EXPECT_EQ(wrapper->searchPaths(), paths);
  EXPECT_NE(wrapper->plopWrapper(), nullptr);
}

// Three identical folders give searchPaths() four distinct entries, "/same" and "/same/bin/fonts"
// once each, while the recorder is expected to see six searchpath option calls.
TEST(PdflibWrapper, SearchPathsAreRegisteredEachOnce) {
  auto wrapper = recordingWrapper("10_0_0", {"/same", "/same", "/same"});
  EXPECT_THAT(wrapper->searchPaths(),
              ElementsAre("/same", "../pkg_pdflib/bin/fonts", "/pkg/bin/fonts", "/same/bin/fonts"));
  EXPECT_EQ(recorder().count("PDF_set_option(searchpath="), 6u);
}

TEST(PdflibWrapper, VersionNumbersFollowTheTag) {
  struct Case {
    const char* tag;
    const char* version;
    int major, minor, revision;
    std::vector<std::string> nativeCalls;
  };
  // Version text and revision come from the tag; for 8_0_2 the minor number is the library's 3
  // while the version text still reads "8.0.2".
  const Case cases[] = {
      {"10_0_0", "10.0.0", 10, 0, 0, {}},
      {"10_0_1", "10.0.1", 10, 0, 1, {}},
      // Below 10 the major and minor numbers come from the library itself.
      {"8_0_2", "8.0.2", 8, 3, 2, {"PDF_get_majorversion()", "PDF_get_minorversion()"}},
  };
  for (const Case& c : cases) {
    auto wrapper = recordingWrapper(c.tag);
    recorder().calls.clear();
    // Scripted for every case, but only the version 8 wrapper consumes them; the empty nativeCalls
    // for version 10 checks that its numbers come from the tag without native calls.
    recorder().results["PDF_get_majorversion"] = {"8"};
    recorder().results["PDF_get_minorversion"] = {"3"};
    EXPECT_EQ(wrapper->get_version(), c.version);
    EXPECT_EQ(wrapper->get_majorversion(), c.major) << c.tag;
    EXPECT_EQ(wrapper->get_minorversion(), c.minor) << c.tag;
    EXPECT_EQ(wrapper->get_revision(), c.revision) << c.tag;
    EXPECT_EQ(recorder().calls, c.nativeCalls) << c.tag;
    // pdflib().version() returns the tag unchanged, with underscores.
    EXPECT_EQ(wrapper->pdflib().version(), c.tag);
  }
}

TEST(PdflibWrapper, Version8SetsTextOptionsAsParameters) {
  struct Case {
    const char* optlist;
    const char* v8call;
  };
  // Under version 8, stringformat (in any case, braces stripped) becomes the textformat parameter,
  // and errorpolicy and FontOutline become parameters with braces removed. searchpath, compress
  // and a bare key with no "=" still go through PDF_set_option. Version 10 passes every list
  // unchanged.
  const Case cases[] = {
      {"stringformat={utf8}", "PDF_set_parameter(textformat, utf8)"},
      {"StringFormat=utf8", "PDF_set_parameter(textformat, utf8)"},
      {"errorpolicy=return", "PDF_set_parameter(errorpolicy, return)"},
      {"FontOutline={Arial=/f/arial.ttf}", "PDF_set_parameter(FontOutline, Arial=/f/arial.ttf)"},
      {"searchpath={{/x y}}", "PDF_set_option(searchpath={{/x y}})"},
      {"compress=9", "PDF_set_option(compress=9)"},
      {"textformat", "PDF_set_option(textformat)"},
  };
  for (const Case& c : cases) {
    auto set = [&](PdflibWrapper& w) { w.set_option(c.optlist); };
    EXPECT_THAT(callsOf("8_0_2", set), ElementsAre(c.v8call)) << c.optlist;
    EXPECT_THAT(callsOf("10_0_0", set), ElementsAre(std::string("PDF_set_option(") + c.optlist + ")")) << c.optlist;
  }
}

TEST(PdflibWrapper, GetParameterReadsStringIndexFromVersion10) {
  auto wrapper = recordingWrapper("10_0_0");
  recorder().calls.clear();
  // Version 10 reads the option as a string index: 3 is looked up with PDF_get_string and yields
  // "page", while -1 yields "" with no string lookup.
  recorder().results["PDF_get_option"] = {"3", "-1"};
  recorder().results["PDF_get_string"] = {"page"};
  EXPECT_EQ(wrapper->get_parameter("scope", 0), "page");
  EXPECT_EQ(wrapper->get_parameter("scope", 0), "");
  EXPECT_THAT(recorder().calls,
              ElementsAre("PDF_get_option(scope, )", "PDF_get_string(3, )", "PDF_get_option(scope, )"));

  auto v8 = recordingWrapper("8_0_2");
  recorder().calls.clear();
  // Both get_parameter and get_string query the major version first, so two "8"s are queued.
  recorder().results["PDF_get_majorversion"] = {"8", "8"};
  recorder().results["PDF_get_parameter"] = {"page", "/fonts"};
  EXPECT_EQ(v8->get_parameter("scope", 0), "page");
  EXPECT_EQ(v8->get_string(2), "/fonts");
  // Under version 8, get_parameter passes the modifier as a double, and get_string(2) becomes the
  // "string" parameter with modifier 2.0.
  EXPECT_THAT(recorder().calls, ElementsAre("PDF_get_majorversion()", "PDF_get_parameter(scope, 0.0)",
                                            "PDF_get_majorversion()", "PDF_get_parameter(string, 2.0)"));
}

TEST(PdflibWrapper, LineSettingsAndContainersPerVersion) {
  struct Case {
    const char* name;
    std::function<void(PdflibWrapper&)> action;
    std::vector<std::string> v10;
    std::vector<std::string> v8;
  };
  // Version 10 sets line attributes through set_graphics_option as key=value; version 8 calls the
  // dedicated functions without querying the version.
  const Case cases[] = {
      {"setmiterlimit",
       [](PdflibWrapper& w) { w.setmiterlimit(10); },
       {"PDF_set_graphics_option(miterlimit=10.0)"},
       {"PDF_setmiterlimit(10.0)"}},
      {"setlinejoin",
       [](PdflibWrapper& w) { w.setlinejoin(1); },
       {"PDF_set_graphics_option(linejoin=1)"},
       {"PDF_setlinejoin(1)"}},
      {"setlinecap",
       [](PdflibWrapper& w) { w.setlinecap(2); },
       {"PDF_set_graphics_option(linecap=2)"},
       {"PDF_setlinecap(2)"}},
      {"poca",
       [](PdflibWrapper& w) {
         // On version 10, poca_new returns the unscripted 0 and get_majorversion answers from the
         // tag; on version 8 it returns -1.
         EXPECT_EQ(w.poca_new("type=dict"), w.get_majorversion() < 9 ? -1 : 0);
         w.poca_insert(0, "key=a type=integer value=1");
         w.poca_delete(0, "");
       },
       {"PDF_poca_new(type=dict)", "PDF_poca_insert(0, key=a type=integer value=1)", "PDF_poca_delete(0, )"},
       {"PDF_get_majorversion()", "PDF_get_majorversion()", "PDF_get_majorversion()", "PDF_get_majorversion()"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(callsOf("10_0_0", c.action), c.v10) << c.name;
    auto v8 = recordingWrapper("8_0_2");
    recorder().calls.clear();
    // Four "8"s cover the poca case's four queries; other cases leave them unused, and the next
    // iteration's recordingWrapper resets the queue.
    recorder().results["PDF_get_majorversion"] = {"8", "8", "8", "8"};
    c.action(*v8);
    EXPECT_EQ(recorder().calls, c.v8) << c.name;
  }
}

TEST(PdflibWrapper, OperationsPassArgumentsInNativeOrder) {
  struct Case {
    std::function<void(PdflibWrapper&)> action;
    const char* call;
  };
  // The wrapper takes names and option lists before coordinates; native calls put coordinates
  // first. A 0 length follows text arguments, load_image and load_graphics add type "auto" and an
  // empty option list, and the fit calls add a 0.0, 0.0 position.
  const Case cases[] = {
      {[](PdflibWrapper& w) { w.begin_document("out.pdf", "compatibility=1.7"); },
       "PDF_begin_document(out.pdf, 0, compatibility=1.7)"},
      {[](PdflibWrapper& w) { w.end_document(); }, "PDF_end_document()"},
      {[](PdflibWrapper& w) { w.begin_page_ext("topdown", 595, 842.5); }, "PDF_begin_page_ext(595.0, 842.5, topdown)"},
      {[](PdflibWrapper& w) { w.define_layer("Cut", "initialviewstate=false"); },
       "PDF_define_layer(Cut, 0, initialviewstate=false)"},
      {[](PdflibWrapper& w) { w.create_annotation("Link", "contents=x", 1, 2, 3, 4); },
       "PDF_create_annotation(1.0, 2.0, 3.0, 4.0, Link, contents=x)"},
      {[](PdflibWrapper& w) { w.open_pdi_page(2, 1, "cloneboxes"); }, "PDF_open_pdi_page(2, 1, cloneboxes)"},
      {[](PdflibWrapper& w) { w.fit_pdi_page(5, "boxsize={10 20}"); },
       "PDF_fit_pdi_page(5, 0.0, 0.0, boxsize={10 20})"},
      {[](PdflibWrapper& w) { w.info_pdi_page(5, "width", ""); }, "PDF_info_pdi_page(5, width, )"},
      {[](PdflibWrapper& w) { w.fill_imageblock(5, "photo", 7, "fitmethod=meet"); },
       "PDF_fill_imageblock(5, photo, 7, fitmethod=meet)"},
      {[](PdflibWrapper& w) { w.fill_pdfblock(5, "card", 8, ""); }, "PDF_fill_pdfblock(5, card, 8, )"},
      {[](PdflibWrapper& w) { w.load_font("DejaVuSans", "unicode", "embedding"); },
       "PDF_load_font(DejaVuSans, 0, unicode, embedding)"},
      {[](PdflibWrapper& w) { w.show_xy("Prijs €", 10, 20); }, "PDF_show_xy(Prijs €, 10.0, 20.0)"},
      {[](PdflibWrapper& w) { w.create_textflow("abc", "fontsize=12"); }, "PDF_create_textflow(abc, 0, fontsize=12)"},
      {[](PdflibWrapper& w) { w.fit_textflow(3, "verticalalign=center", 1, 2, 3, 4); },
       "PDF_fit_textflow(3, 1.0, 2.0, 3.0, 4.0, verticalalign=center)"},
      {[](PdflibWrapper& w) { w.info_matchbox("price", 1, "x1"); }, "PDF_info_matchbox(price, 0, 1, x1)"},
      {[](PdflibWrapper& w) { w.load_image("logo.png"); }, "PDF_load_image(auto, logo.png, 0, )"},
      {[](PdflibWrapper& w) { w.fit_image(4, "scale=0.5"); }, "PDF_fit_image(4, 0.0, 0.0, scale=0.5)"},
      {[](PdflibWrapper& w) { w.load_graphics("a.svg"); }, "PDF_load_graphics(auto, a.svg, 0, )"},
      {[](PdflibWrapper& w) { w.fit_graphics(4, ""); }, "PDF_fit_graphics(4, 0.0, 0.0, )"},
      {[](PdflibWrapper& w) { w.makespotcolor("PANTONE 123 C"); }, "PDF_makespotcolor(PANTONE 123 C, 0)"},
      {[](PdflibWrapper& w) { w.setcolor("fill", "cmyk", 0, 0.5, 1, 0); },
       "PDF_setcolor(fill, cmyk, 0.0, 0.5, 1.0, 0.0)"},
      {[](PdflibWrapper& w) { w.arcn(1, 2, 3, 90, 180); }, "PDF_arcn(1.0, 2.0, 3.0, 90.0, 180.0)"},
      {[](PdflibWrapper& w) { w.add_path_point(-1, "move", "stroke", 5, 6); },
       "PDF_add_path_point(-1, 5.0, 6.0, move, stroke)"},
      {[](PdflibWrapper& w) { w.draw_path(0, "fill", 7, 8); }, "PDF_draw_path(0, 7.0, 8.0, fill)"},
  };
  // Each action on a fresh version 10 wrapper must make exactly one native call.
  for (const Case& c : cases) EXPECT_THAT(callsOf("10_0_0", c.action), ElementsAre(c.call));
}

TEST(PdflibWrapper, ResultsPassUnchanged) {
  auto wrapper = recordingWrapper("10_0_0");
  // An int, a text and a double result each come back as scripted, so a -1 failure code reaches
  // the caller unconverted.
  recorder().results["PDF_begin_document"] = {"-1"};
  recorder().results["PDF_fit_textflow"] = {"_boxempty"};
  recorder().results["PDF_info_font"] = {"0.718"};
  EXPECT_EQ(wrapper->begin_document("x.pdf", ""), -1);
  EXPECT_EQ(wrapper->fit_textflow(0, "", 0, 0, 1, 1), "_boxempty");
  EXPECT_DOUBLE_EQ(wrapper->info_font(0, "capheight", ""), 0.718);
}

// Reads are cached by document and path: the five reads here make three native calls. Closing
// document 0 drops only its entries, so the next read of document 0 consumes "Card again" while
// document 1 stays cached.
TEST(PdflibWrapper, PcosReadsAreCachedUntilTheDocumentCloses) {
  auto wrapper = recordingWrapper("10_0_0");
  recorder().calls.clear();
  recorder().results["PDF_pcos_get_string"] = {"Card", "Card again"};
  recorder().results["PDF_pcos_get_number"] = {"595", "1"};
  EXPECT_EQ(wrapper->pcos_get_string(0, "/Info/Title"), "Card");
  EXPECT_EQ(wrapper->pcos_get_string(0, "/Info/Title"), "Card");
  EXPECT_DOUBLE_EQ(wrapper->pcos_get_number(0, "pages[0]/width"), 595);
  EXPECT_DOUBLE_EQ(wrapper->pcos_get_number(0, "pages[0]/width"), 595);
  EXPECT_DOUBLE_EQ(wrapper->pcos_get_number(1, "length:pages"), 1);  // another document
  EXPECT_EQ(recorder().count("PDF_pcos_get_"), 3u);
  wrapper->close_pdi_document(0);
  EXPECT_EQ(wrapper->pcos_get_string(0, "/Info/Title"), "Card again");
  EXPECT_DOUBLE_EQ(wrapper->pcos_get_number(1, "length:pages"), 1);  // still cached
  // The path is an argument, never a format.
  EXPECT_THAT(recorder().callsOf("PDF_pcos_get_string"),
              ElementsAre("PDF_pcos_get_string(0, %s, /Info/Title)", "PDF_pcos_get_string(0, %s, /Info/Title)"));
  EXPECT_EQ(recorder().count("PDF_close_pdi_document(0)"), 1u);
}

// Under version 8, opening a PDI document also opens the file in PLOP; PDI handle 4 is mapped to
// PLOP handle 9, and reads on 4 go to 9 and are cached. Closing 4 closes both, after which 4 is no
// longer known and a read throws invalid_argument.
TEST(PdflibWrapper, Version8ReadsPcosThroughPlop) {
  auto wrapper = recordingWrapper("8_0_2");
  recorder().calls.clear();
  recorder().results["PDF_open_pdi_document"] = {"4"};
  recorder().results["PLOP_open_document"] = {"9"};
  recorder().results["PLOP_pcos_get_string"] = {"Card", "Card again"};
  recorder().results["PLOP_pcos_get_number"] = {"2"};
  ASSERT_EQ(wrapper->open_pdi_document("/in/card.pdf", "infomode"), 4);
  EXPECT_EQ(wrapper->pcos_get_string(4, "/Info/Title"), "Card");
  EXPECT_EQ(wrapper->pcos_get_string(4, "/Info/Title"), "Card");
  EXPECT_DOUBLE_EQ(wrapper->pcos_get_number(4, "length:pages"), 2);
  wrapper->close_pdi_document(4);
  EXPECT_THAT(recorder().calls,
              ElementsAre("PDF_open_pdi_document(/in/card.pdf, 0, infomode)", "PLOP_open_document(/in/card.pdf, 0, )",
                          "PLOP_pcos_get_string(9, %s, /Info/Title)", "PLOP_pcos_get_number(9, %s, length:pages)",
                          "PDF_close_pdi_document(4)", "PLOP_close_document(9, )"));
  EXPECT_THROW(wrapper->pcos_get_string(4, "/Info/Title"), std::invalid_argument);
}

// The raised error reaches the caller as a PdflibException carrying the native errnum, message and
// apiname, and 1100 falls in the I/O category.
TEST(PdflibWrapper, NativeErrorIsThrownWithItsMessage) {
  auto wrapper = recordingWrapper("10_0_0");
  recorder().raiseOn = "PDF_begin_document";
  recorder().raiseErrnum = 1100;
  recorder().raiseMessage = "PDF_begin_document: cannot open '/ro/out.pdf' for writing";
  try {
    wrapper->begin_document("/ro/out.pdf", "");
    FAIL() << "no exception";
  } catch (const PdflibException& e) {
    EXPECT_EQ(e.errnum(), 1100);
    EXPECT_STREQ(e.what(), "PDF_begin_document: cannot open '/ro/out.pdf' for writing");
    EXPECT_EQ(e.apiname(), "PDF_begin_document");
    EXPECT_EQ(e.category(), ErrorCategory::Io);  // 11xx: the library's I/O range
  }
  // The fake raises only once and clears errnum at the next call, so this passes only if the
  // wrapper checks the state left by this call.
  EXPECT_NO_THROW(wrapper->begin_document("/tmp/out.pdf", ""));  // the error state is per call
}

// On version 8, delete_ releases the PDF object and then the PLOP object, clears both handles and
// makes later operations throw logic_error; destroying the wrapper afterwards makes no calls.
TEST(PdflibWrapper, DeleteReleasesEverything) {
  auto wrapper = recordingWrapper("8_0_2");
  recorder().calls.clear();
  wrapper->delete_();
  EXPECT_THAT(recorder().calls, ElementsAre("PDF_delete()", "PLOP_delete()"));
  EXPECT_EQ(wrapper->handle(), nullptr);
  EXPECT_EQ(wrapper->plopWrapper(), nullptr);
  EXPECT_THROW(wrapper->save(), std::logic_error);
  recorder().calls.clear();
  wrapper.reset();  // nothing left to release
  EXPECT_TRUE(recorder().calls.empty());

  wrapper = recordingWrapper("10_0_0");
  recorder().calls.clear();
  wrapper.reset();  // a wrapper not deleted releases its object when destroyed
  EXPECT_THAT(recorder().calls, ElementsAre("PDF_delete()"));
}

// If a start-up setting fails, the constructor throws after PDF_delete has run, and no search path
// is set after the failure.
TEST(PdflibWrapper, FailedStartUpReleasesTheObject) {
  recorder().reset();
  recorder().raiseOn = "PDF_set_option";
  recorder().raiseErrnum = 1400;
  recorder().raiseMessage = "PDF_set_option: Unknown option 'textformat'";
  EXPECT_THROW(PdflibWrapper(std::make_unique<_Pdflib>("10_0_0", "/pkg", testing::recordingResolver()), kFolders),
               PdflibException);
  EXPECT_THAT(recorder().calls, ElementsAre("PDF_new()", "PDF_set_option(textformat=utf8)", "PDF_delete()"));
}

// "%l %v" prints level then message, and FINEST lets trace lines through. The inner block destroys
// the wrapper while the log is still captured, so its delete line is included: start-up options
// and the version line log at info, operations log their names, and pCOS reads trace the native
// call they make.
TEST(PdflibWrapper, TracesEachOperationOnItsLogger) {
  std::string text;
  {
    testing::CapturedLog log("PdflibWrapper", "%l %v");
    testing::ScopedLogLevel finest(LogLevel::FINEST);
    {
      auto wrapper = recordingWrapper("10_0_0");
      wrapper->fit_pdi_page(0, "");
      wrapper->pcos_get_number(0, "length:pages");
    }
    text = log.text();
  }
  EXPECT_THAT(text, HasSubstr("info PdflibWrapper.set_option(textformat=utf8)\n"));
  EXPECT_THAT(text, HasSubstr("info PDFlib 10.0.0 (wrapper)\n"));
  EXPECT_THAT(text, HasSubstr("info PdflibWrapper.fit_pdi_page\n"));
  EXPECT_THAT(text, HasSubstr("trace PdflibWrapper.pcos_get_number(pdflib->pcos_get_number(length:pages))\n"));
  EXPECT_THAT(text, HasSubstr("info PdflibWrapper.delete\n"));
}

}  // namespace
}  // namespace kj
