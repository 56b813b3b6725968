/*
 * Tests PlopWrapper against the recording fakes: pCOS reads are cached per document until
 * close_document, start-up logs the wrapper and its version, the library path is built from the
 * package root, and native errors surface as PdflibException while delete_ releases the object.
 * recordingPlop resets the shared recorder before building each wrapper, so scripted results and
 * pending errors never carry over between tests.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "kj/core/log.hpp"
#include "kj/testing/captured_log.hpp"
#include "kj/pdflib/library_folder.hpp"
#include "kj/pdflib/errors.hpp"
#include "kj/pdflib/plop.hpp"
#include "recording_native.hpp"

namespace kj {
namespace {

using ::testing::ElementsAre;
using testing::recorder;

std::unique_ptr<PlopWrapper> recordingPlop() {
  recorder().reset();
  return std::make_unique<PlopWrapper>(std::make_unique<_Plop>("/pkg", testing::recordingResolver()));
}

// Each (document, path) pair reaches the native side once; close_document, which sends an empty
// option list, drops document 2's cached reads, so the next read consumes the second scripted
// result "b".
TEST(PlopWrapper, ReadsAreCachedPerDocumentUntilClosed) {
  auto plop = recordingPlop();
  recorder().calls.clear();
  recorder().results["PLOP_pcos_get_string"] = {"a", "b"};
  recorder().results["PLOP_pcos_get_number"] = {"3"};
  EXPECT_EQ(plop->pcos_get_string(2, "/Root/Type"), "a");
  EXPECT_EQ(plop->pcos_get_string(2, "/Root/Type"), "a");
  EXPECT_DOUBLE_EQ(plop->pcos_get_number(2, "length:pages"), 3);
  EXPECT_DOUBLE_EQ(plop->pcos_get_number(2, "length:pages"), 3);
  plop->close_document(2);
  EXPECT_EQ(plop->pcos_get_string(2, "/Root/Type"), "b");
  EXPECT_THAT(recorder().calls,
              ElementsAre("PLOP_pcos_get_string(2, %s, /Root/Type)", "PLOP_pcos_get_number(2, %s, length:pages)",
                          "PLOP_close_document(2, )", "PLOP_pcos_get_string(2, %s, /Root/Type)"));
}

// The version has two text forms, dotted "5.4.2" and underscored "5_4_2"; the underscored form
// also names the java_5_4_2 folder in the library path.
TEST(PlopWrapper, VersionAndStartUpLine) {
  std::string logged;
  std::unique_ptr<PlopWrapper> plop;
  {
    testing::CapturedLog log("PlopWrapper");
    plop = recordingPlop();
    logged = log.text();
  }
  EXPECT_EQ(plop->get_version(), "5.4.2");
  EXPECT_EQ(plop->get_actualVersion(), "5_4_2");
  // Construction logs the constructor name first, then the version line.
  EXPECT_EQ(logged, "PlopWrapper.PlopWrapper\nPLOP 5.4.2 (wrapper)\n");
  EXPECT_EQ(_Plop::libraryPath("/pkg"),
            "/pkg/bin/plop/" + std::string(kNativeOsFolder) + "/java_5_4_2/libplop_java." + kNativeLibraryExtension);
}

TEST(PlopWrapper, NativeErrorIsThrownAndDeleteReleases) {
  auto plop = recordingPlop();
  recorder().raiseOn = "PLOP_open_document";
  recorder().raiseErrnum = 4000;
  recorder().raiseMessage = "PLOP_open_document: not a PDF file";
  EXPECT_THROW(
      {
        try {
          plop->open_document("x.txt");
        } catch (const PdflibException& e) {
          EXPECT_STREQ(e.what(), "PLOP_open_document: not a PDF file");
          EXPECT_EQ(e.apiname(), "PLOP_open_document");
          throw;
        }
      },
      PdflibException);
  recorder().calls.clear();
  plop->delete_();
  EXPECT_THAT(recorder().calls, ElementsAre("PLOP_delete()"));
  // Once delete_ has run, reads fail with logic_error instead of reaching a native call.
  EXPECT_THROW(plop->pcos_get_string(0, "/Root"), std::logic_error);
}

}  // namespace
}  // namespace kj
