// The engine's error: its numbers as the C interfaces return them and its message with the
// context (file, page, object) each part named once.
#include "kj/pdfengine/error.hpp"

#include <gtest/gtest.h>

using namespace kj::pdfengine;

namespace {

// The bracketed context adds only the parts the sentence does not already contain. 'a.pdf' in
// quotes drops the file, and "page 2" or "Page 2" drops the page, so the last case adds nothing
// and the fourth adds only the object. An empty context adds no brackets.
TEST(EngineError, TheMessageAddsTheContextTheSentenceDoesNotName) {
  struct Case {
    const char* sentence;
    ErrorContext context;
    const char* message;
  } cases[] = {
      {"Bad pCOS path '': empty path", {}, "Bad pCOS path '': empty path"},
      {"Bad pCOS path '': empty path", {"a.pdf"}, "Bad pCOS path '': empty path [file 'a.pdf']"},
      {"page content is larger than 256 MB", {"a.pdf", 3}, "page content is larger than 256 MB [file 'a.pdf', page 3]"},
      {"Couldn't import page 2 of 'a.pdf' (xref not found)",
       {"a.pdf", 2, "object 12 0"},
       "Couldn't import page 2 of 'a.pdf' (xref not found) [object 12 0]"},
      {"Page 2 of 'a.pdf' doesn't exist", {"a.pdf", 2}, "Page 2 of 'a.pdf' doesn't exist"},
  };
  for (auto& c : cases)
    EXPECT_STREQ(EngineError(ErrorCode::PdfUnreadable, c.sentence, true, c.context).what(), c.message);
}

TEST(EngineError, RethrowingKeepsTheCodeAndAddsWhatTheCallerKnows) {
  // Code 4030, category DamagedInput, and expected() all come from the code and survive the added
  // context and prefix.
  EngineError e(ErrorCode::PageContentTooLarge, "page content is larger than 256 MB", true);
  e.addContext({"a.pdf", 2});
  e.addPrefix("PDF_open_pdi_page: ");
  // Here only the object is new, so the file and page given first are kept and b.pdf and page 5
  // are dropped. The prefix goes before the sentence and the context stays at the end.
  e.addContext({"b.pdf", 5, "object 7 0"});  // file and page were known already
  EXPECT_STREQ(e.what(), "PDF_open_pdi_page: page content is larger than 256 MB [file 'a.pdf', page 2, object 7 0]");
  EXPECT_EQ(e.errnum(), 4030);
  EXPECT_EQ(e.category(), ErrorCategory::DamagedInput);
  EXPECT_TRUE(e.expected());
}

TEST(EngineError, CodesSharingANumberKeepTheirOwnCategory) {
  // BadHandle and UnmatchedRestore share 2110 but keep different categories, so the category must
  // come from the code and not from the number.
  EXPECT_EQ(errorNumber(ErrorCode::BadHandle), 2110);
  EXPECT_EQ(errorNumber(ErrorCode::UnmatchedRestore), 2110);
  EXPECT_EQ(errorCategory(ErrorCode::BadHandle), ErrorCategory::BadArgument);
  EXPECT_EQ(errorCategory(ErrorCode::UnmatchedRestore), ErrorCategory::WrongScope);
}

}  // namespace
