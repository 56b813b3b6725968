// The wrapper over the real native libraries, loaded from the build tree and from an asset tree
// laid out as in an installed program.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "kj/core/log.hpp"
#include "kj/core/paths.hpp"
#include "kj/core/process.hpp"
#include "kj/pdflib/library_folder.hpp"
#include "kj/pdflib/pdflib.hpp"
#include "kj/pdflib/errors.hpp"
#include "kj/testing/captured_log.hpp"
#include "kj/testing/scoped.hpp"

namespace kj {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using testing::TempDir;

// The package folder in the build tree, where the staged native libraries for the tags below lie.
const std::string kBuildPackage = std::string(KJ_APP_DIR) + "/data/kestrel_assets/packages/pkg_pdflib";
// Tags exercised; 8_0_2 is the one whose wrapper is expected to hold a PLOP wrapper.
const char* const kTags[] = {"10_0_0", "10_0_1", "8_0_2"};

// Font search folders are work/.fonts, /usr/share/fonts and work itself; PLOP is passed as a
// factory, and only the 8_0_2 wrapper is expected to end up holding one.
std::unique_ptr<PdflibWrapper> realWrapper(const std::string& tag, const std::string& pdflibFolder,
                                           const std::string& plopFolder, const fs::path& work) {
  return std::make_unique<PdflibWrapper>(
      std::make_unique<_Pdflib>(tag, pdflibFolder),
      PdflibSearchFolders{(work / ".fonts").string(), "/usr/share/fonts", work.string()},
      [plopFolder] { return std::make_unique<PlopWrapper>(std::make_unique<_Plop>(plopFolder)); });
}

// A one-page document written through the wrapper: a page imported from `source` (when given),
// placed inside a saved and restored graphics state.
void writeOnePage(PdflibWrapper& w, const fs::path& out, const fs::path& source = {}) {
  // ASSERT in a void helper returns from this helper only; the calling test carries on with the
  // failure recorded.
  ASSERT_GE(w.begin_document(out.string(), ""), 0);
  // A title with non-ASCII letters; pdfinfo and the pcos tests read it back to see that it
  // survives intact.
  w.set_info("Title", "Stapel één");
  w.begin_page_ext("", 595, 842);
  w.save();
  w.setcolor("fillstroke", "cmyk", 0, 1, 1, 0);
  w.setlinewidth(2);
  w.translate(50, 100);
  if (!source.empty()) {
    // Imports page 1 of the source and fits it into a 495 by 642 box; the page is closed before
    // its document.
    int doc = w.open_pdi_document(source.string(), "");
    int page = w.open_pdi_page(doc, 1, "");
    w.fit_pdi_page(page, "boxsize={495 642} fitmethod=meet");
    w.close_pdi_page(page);
    w.close_pdi_document(doc);
  }
  w.restore();
  w.end_page_ext("");
  w.end_document();
}

ProcessResult run(const std::string& tool, const std::vector<std::string>& args) { return runProcess(tool, args); }

void expectValidOnePage(const fs::path& pdf) {
  // qpdf must find no structural error, and pdfinfo then confirms the page count, the title and
  // the page size.
  ProcessResult check = run("qpdf", {"--check", pdf.string()});
  EXPECT_EQ(check.exitCode, 0) << check.stdoutText << check.stderrText;
  ProcessResult info = run("pdfinfo", {pdf.string()});
  EXPECT_THAT(info.stdoutText, HasSubstr("Pages:           1"));
  EXPECT_THAT(info.stdoutText, HasSubstr("Title:           Stapel één"));
  EXPECT_THAT(info.stdoutText, HasSubstr("595 x 842 pts"));
}

// Copies the staged libraries into `root` laid out as an installed program's assets.
std::string installAssets(const fs::path& root) {
  fs::path package = root / "data/kestrel_assets/packages/pkg_pdflib";
  for (const char* tag : kTags) {
    // Each tag's library keeps the relative place it has in the build package; its folder is
    // created first, because copy_file creates none.
    fs::path lib = _Pdflib::libraryPath(package.string(), tag);
    fs::create_directories(lib.parent_path());
    fs::copy_file(_Pdflib::libraryPath(kBuildPackage, tag), lib);
  }
  fs::path plop = _Plop::libraryPath(package.string());
  fs::create_directories(plop.parent_path());
  fs::copy_file(_Plop::libraryPath(kBuildPackage), plop);
  return package.string();
}

// For each tag a blank page is written and checked, then a page that imports that blank.
TEST(PdflibEngine, WritesOnePageWithEachTagFromTheBuildTree) {
  TempDir temp;
  for (const char* tag : kTags) {
    auto w = realWrapper(tag, kBuildPackage, kBuildPackage, temp.path());
    EXPECT_EQ(w->plopWrapper() != nullptr, std::string(tag) == "8_0_2") << tag;
    fs::path blank = temp / (std::string("blank_") + tag + ".pdf");
    writeOnePage(*w, blank);
    expectValidOnePage(blank);
    fs::path placed = temp / (std::string("placed_") + tag + ".pdf");
    writeOnePage(*w, placed, blank);
    expectValidOnePage(placed);
    w->delete_();
  }
}

TEST(PdflibEngine, LoadsFromAnInstalledAssetTree) {
  TempDir install;
  std::string package = installAssets(install.path());
  // With the install root as the executable folder, both searches land on the package through the
  // installed layout.
  ASSERT_EQ(searchPdflibFolder(install.path().string()), package);
  ASSERT_EQ(searchPlopFolder(install.path().string()), package);
  TempDir work;
  for (const char* tag : kTags) {
    auto w = realWrapper(tag, searchPdflibFolder(install.path().string()), searchPlopFolder(install.path().string()),
                         work.path());
    // Index 4 of the font search paths is the package's bin/fonts.
    EXPECT_EQ(w->searchPaths()[4], package + "/bin/fonts");
    fs::path out = work / (std::string(tag) + ".pdf");
    writeOnePage(*w, out);
    expectValidOnePage(out);
  }
}

// The same four queries go to a 10_0_0 wrapper, which answers them itself, and to an 8_0_2
// wrapper, which passes them to PLOP; the answers must match and the FINEST log must show both
// routes.
TEST(PdflibEngine, Version8AnswersPcosThroughPlop) {
  TempDir temp;
  fs::path source = temp / "source.pdf";
  writeOnePage(*realWrapper("10_0_0", kBuildPackage, kBuildPackage, temp.path()), source);

  std::map<std::string, std::vector<std::string>> answers;
  std::string logged;
  {
    testing::CapturedLog log("PdflibWrapper");
    testing::ScopedLogLevel finest(LogLevel::FINEST);
    for (const char* tag : {"10_0_0", "8_0_2"}) {
      auto w = realWrapper(tag, kBuildPackage, kBuildPackage, temp.path());
      int doc = w->open_pdi_document(source.string(), "");
      // Page count, first page width, title and the type of /Root, all kept as strings for
      // comparison.
      answers[tag] = {std::to_string(w->pcos_get_number(doc, "length:pages")),
                      std::to_string(w->pcos_get_number(doc, "pages[0]/width")), w->pcos_get_string(doc, "/Info/Title"),
                      w->pcos_get_string(doc, "type:/Root")};
      w->close_pdi_document(doc);
    }
    logged = log.text();
  }
  EXPECT_EQ(answers["10_0_0"], answers["8_0_2"]);
  // std::to_string(1.0) gives '1.000000', the same form the page count was turned into.
  EXPECT_EQ(answers["8_0_2"][0], std::to_string(1.0));
  EXPECT_EQ(answers["8_0_2"][2], "Stapel één");
  EXPECT_THAT(logged, HasSubstr("PdflibWrapper.pcos_get_string(pdflib->pcos_get_string(/Info/Title))"));
  EXPECT_THAT(logged, HasSubstr("PdflibWrapper.pcos_get_string(pdflib->plop->pcos_get_string(/Info/Title))"));
}

// HOME, the working folder and PKG_PDFLIB point at the test's folders, and Paths and the
// remembered asset folder are reset so the default wrapper reads them anew.
TEST(PdflibEngine, DefaultConstructionUsesTheBuildTagAndProcessFolders) {
  TempDir home;
  fs::create_directories(home / "Documents");
  fs::create_directories(home / "Downloads");
  testing::ScopedEnv homeVariable("HOME", home.path().string());
  testing::ScopedEnv package("PKG_PDFLIB", kBuildPackage);
  testing::ScopedCwd in(home.path());
  Paths::resetForTesting();
  forgetPdflibFolderForTesting();
  {
    PdflibWrapper w;
    // The default wrapper takes the build's tag and the package named by PKG_PDFLIB.
    EXPECT_EQ(w.pdflib().versionTag(), KJ_PDFLIB_VERSION_TAG);
    EXPECT_EQ(w.pdflib().folder(), kBuildPackage);
    // The font search starts at HOME/.fonts and has HOME itself third.
    EXPECT_EQ(w.searchPaths().front(), (home / ".fonts").string());
    EXPECT_EQ(w.searchPaths()[2], home.path().string());
    fs::path out = home / "Downloads" / "default.pdf";
    writeOnePage(w, out);
    expectValidOnePage(out);
  }
  // Reset again so later tests do not see this HOME.
  Paths::resetForTesting();
}

TEST(PdflibEngine, MissingLibraryFailsConstruction) {
  TempDir empty;
  for (const char* tag : kTags) {
    // With an empty library folder each tag fails at construction, naming the path where its
    // library was expected.
    EXPECT_THAT(
        [&] { realWrapper(tag, empty.path().string(), kBuildPackage, empty.path()); },
        ::testing::ThrowsMessage<std::runtime_error>(HasSubstr(_Pdflib::libraryPath(empty.path().string(), tag))));
  }
  // A version-8 binding cannot start without its PLOP library either.
  EXPECT_THAT([&] { realWrapper("8_0_2", kBuildPackage, empty.path().string(), empty.path()); },
              ::testing::ThrowsMessage<std::runtime_error>(HasSubstr(_Plop::libraryPath(empty.path().string()))));
}

TEST(PdflibEngine, NativeErrorsSurfaceAsExceptions) {
  TempDir temp;
  auto w = realWrapper("10_0_0", kBuildPackage, kBuildPackage, temp.path());
  // The output's folder does not exist, so the native call fails.
  fs::path unwritable = temp / "missing-folder" / "out.pdf";
  try {
    w->begin_document(unwritable.string(), "");
    FAIL() << "no exception";
  } catch (const PdflibException& e) {
    // The exception carries the error number, the failing native function and the path, and no
    // file is left behind.
    EXPECT_NE(e.errnum(), 0);
    EXPECT_EQ(e.apiname(), "PDF_begin_document");
    EXPECT_THAT(e.what(), HasSubstr(unwritable.string()));
  }
  EXPECT_FALSE(fs::exists(unwritable));
  EXPECT_THAT([&] { w->set_option("nosuchoption=1"); },
              ::testing::ThrowsMessage<PdflibException>(HasSubstr("nosuchoption")));
  EXPECT_THAT([&] { w->open_pdi_document((temp / "absent.pdf").string(), ""); },
              ::testing::ThrowsMessage<PdflibException>(HasSubstr("absent.pdf")));
}

TEST(PdflibEngine, PlopReportsItsErrors) {
  TempDir temp;
  fs::path source = temp / "source.pdf";
  writeOnePage(*realWrapper("10_0_0", kBuildPackage, kBuildPackage, temp.path()), source);
  // PLOP used directly, over the build package.
  PlopWrapper plop(std::make_unique<_Plop>(kBuildPackage));
  EXPECT_THAT([&] { plop.open_document((temp / "absent.pdf").string()); },
              ::testing::ThrowsMessage<PdflibException>(HasSubstr("absent.pdf")));
  int doc = plop.open_document(source.string());
  EXPECT_EQ(plop.pcos_get_string(doc, "/Info/Title"), "Stapel één");
  // pages[7] lies beyond the one-page document.
  EXPECT_THAT([&] { plop.pcos_get_number(doc, "pages[7]/width"); }, ::testing::Throws<PdflibException>());
  plop.close_document(doc);
  // After close the handle is stale, and the native error names PLOP_pcos_get_string.
  try {
    plop.pcos_get_string(doc, "/Info/Title");
    FAIL() << "read after close";
  } catch (const PdflibException& e) {
    EXPECT_EQ(e.apiname(), "PLOP_pcos_get_string");
    EXPECT_THAT(e.what(), HasSubstr("invalid document handle"));
  }
}

}  // namespace
}  // namespace kj
