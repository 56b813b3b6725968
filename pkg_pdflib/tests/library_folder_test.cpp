/*
 * Checks where the program finds its PDFlib asset folder and its PLOP folder, building folder
 * trees in temporary directories and moving the working folder and the PKG_PDFLIB variable with
 * scoped guards. The PDFlib search tries four bases in order, the installed layout before the
 * bundled one in each, and otherwise falls back to the variable or to fixed relative answers. The
 * PLOP search ignores the working folder and looks beside the executable. A failed probe is raised
 * rather than skipped, and findPdflibFolder keeps its first answer until it is forgotten.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "kj/pdflib/library_folder.hpp"
#include "kj/pdflib/pdflib.hpp"
#include "kj/pdflib/plop.hpp"
#include "kj/testing/scoped.hpp"

namespace kj {
namespace {

namespace fs = std::filesystem;
using testing::ScopedCwd;
using testing::ScopedEnv;
using testing::TempDir;

// The two layouts searched below each base; kBundled climbs out of the base with '..'.
const std::string kInstalled = "data/kestrel_assets/packages/pkg_pdflib";
const std::string kBundled = "../Frameworks/App.framework/Resources/kestrel_assets/packages/pkg_pdflib";

// An executable folder and a working folder three levels deep, so that the working folder, its
// parent and its grandparent are distinct bases.
class LibraryFolder : public ::testing::Test {
 protected:
  TempDir temp;
  // Resolved once, so the paths the tests expect carry no symbolic links in the temporary prefix.
  fs::path root = fs::canonical(temp.path());
  fs::path exe = root / "app" / "bin";
  fs::path cwd = root / "w1" / "w2" / "w3";
  // Removes PKG_PDFLIB for the length of each test, so the caller's environment cannot steer the
  // search.
  ScopedEnv noVariable{"PKG_PDFLIB", std::nullopt};

  void SetUp() override {
    fs::create_directories(exe);
    fs::create_directories(cwd);
  }
  // Creates the asset folder `relative` below `base` and returns its normalised path.
  std::string asset(const fs::path& base, const std::string& relative) {
    // lexically_normal folds the '..' of kBundled, so app/bin plus kBundled becomes
    // app/Frameworks/App.framework/...
    fs::path folder = (base / relative).lexically_normal();
    fs::create_directories(folder);
    return folder.string();
  }
};

TEST_F(LibraryFolder, BasesAndLayoutsAreSearchedInOrder) {
  struct Case {
    const char* name;
    std::vector<std::pair<int, const std::string*>> present;  // base index, layout
    std::size_t winner;                                       // index into present
  };
  // Bases: 0 executable folder, 1 working folder, 2 its parent, 3 its grandparent.
  const Case cases[] = {
      {"executable before working folder", {{1, &kInstalled}, {0, &kBundled}}, 1},
      {"installed before bundled layout", {{0, &kBundled}, {0, &kInstalled}}, 1},
      {"working folder before its parent", {{2, &kInstalled}, {1, &kBundled}}, 1},
      {"parent before grandparent", {{3, &kInstalled}, {2, &kInstalled}}, 1},
      {"grandparent as last base", {{3, &kBundled}}, 0},
  };
  for (const Case& c : cases) {
    // Each case builds its own tree, so folders left by earlier cases take no part in it.
    TempDir caseTemp;
    fs::path r = fs::canonical(caseTemp.path());
    fs::path bases[] = {r / "app" / "bin", r / "w1" / "w2" / "w3", r / "w1" / "w2", r / "w1"};
    fs::create_directories(bases[0]);
    fs::create_directories(bases[1]);
    std::vector<std::string> made;
    for (auto [base, layout] : c.present) made.push_back(asset(bases[base], *layout));
    // Working in base 1 makes bases 2 and 3 its parent and grandparent.
    ScopedCwd in(bases[1]);
    EXPECT_EQ(searchPdflibFolder(bases[0].string()), made[c.winner]) << c.name;
  }
}

TEST_F(LibraryFolder, FallsBackToVariableThenSibling) {
  ScopedCwd in(cwd);
  // With nothing found and no variable the answer is '.', and the library path under it starts
  // with bin/pdflib/<os folder>/java_.
  EXPECT_EQ(searchPdflibFolder(exe.string()), ".");
  EXPECT_EQ(_Pdflib::libraryPath(".", "10_0_0").rfind("./bin/pdflib/" + std::string(kNativeOsFolder) + "/java_", 0),
            0u);
  {
    // The variable is given with a trailing slash; the answer comes back without it.
    ScopedEnv set("PKG_PDFLIB", (root / "shipped").string() + "/");
    fs::create_directories(root / "shipped");
    EXPECT_EQ(searchPdflibFolder(exe.string()), (root / "shipped").string());
  }
  // A variable naming a missing folder gives '../pkg_pdflib', not the '.' given when it is unset.
  ScopedEnv missing("PKG_PDFLIB", (root / "nowhere").string());
  EXPECT_EQ(searchPdflibFolder(exe.string()), "../pkg_pdflib");
}

TEST_F(LibraryFolder, PlopLooksBesideTheExecutableOnly) {
  ScopedCwd in(cwd);
  // An asset in the working folder is ignored by the PLOP search.
  asset(cwd, kInstalled);
  EXPECT_EQ(searchPlopFolder(exe.string()), ".");
  {
    ScopedEnv set("PKG_PDFLIB", root.string());
    EXPECT_EQ(searchPlopFolder(exe.string()), root.string());
  }
  {
    ScopedEnv missing("PKG_PDFLIB", (root / "nowhere").string());
    EXPECT_EQ(searchPlopFolder(exe.string()), "../pkg_pdflib");
  }
  std::string installed = asset(exe, kBundled);
  EXPECT_EQ(searchPlopFolder(exe.string()), installed);
}

TEST_F(LibraryFolder, UnprobeableFolderFailsWithExistsFailed) {
  // A symbolic link that points at itself cannot be probed (ELOOP), unlike a missing folder.
  fs::create_directories(exe);
  // The link 'data' points at itself, so probing anything through exe/data fails; the search
  // raises that error instead of moving on.
  fs::create_symlink("data", exe / "data");
  ScopedCwd in(cwd);
  try {
    searchPdflibFolder(exe.string());
    FAIL() << "no error";
  } catch (const fs::filesystem_error& e) {
    EXPECT_THAT(e.what(), ::testing::HasSubstr("Exists failed"));
    EXPECT_THAT(e.path1().string(), ::testing::HasSubstr((exe / "data").string()));
  }
}

TEST_F(LibraryFolder, FoundAssetFolderIsRememberedForTheProcess) {
  forgetPdflibFolderForTesting();
  std::string first = asset(cwd, kInstalled);
  {
    ScopedCwd in(cwd);
    EXPECT_EQ(findPdflibFolder(), first);
  }
  ScopedCwd elsewhere(root);
  asset(root, kInstalled);
  // Still the first answer, although the working folder moved and a new asset appeared.
  EXPECT_EQ(findPdflibFolder(), first);
  forgetPdflibFolderForTesting();
  EXPECT_EQ(findPdflibFolder(), (root / kInstalled).string());
  // Forgotten again, so later tests start without a remembered folder.
  forgetPdflibFolderForTesting();
}

}  // namespace
}  // namespace kj
