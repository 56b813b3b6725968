/*
 * Tests the local service registry and its presence checks against temporary folders. The fixture
 * points the mount directory and the Mono search path into a fresh temporary folder and resets the
 * service singletons around each test. messageOf runs LocalServices::require and returns the
 * thrown hint text. The cases cover the enum order, how hints are joined and deduplicated, what
 * each service caches, and the order of search paths.
 */
#include "kj/local_services/local_services.hpp"

#include <gtest/gtest.h>

#include "kj/core/settings.hpp"
#include "kj/local_services/doraziriv_mount_service.hpp"
#include "kj/local_services/sql_query_service.hpp"
#include "kj/local_services/tool_services.hpp"
#include "kj/testing/scoped.hpp"

namespace {

using namespace kj;
using kj::testing::ScopedEnv;
using kj::testing::TempDir;
using kj::testing::writeFile;

constexpr const char* volumeHintStart = "Be sure to mount the Doraziriv volume on local path: ";
const std::string crashHint(CrashService::hint);
const std::string monoHint(SqlQueryService::monoHint);

// Fresh services reading settings whose mount folder and Mono search path are temporary folders.
class LocalServicesTest : public ::testing::Test {
 protected:
  // Declared before mount and monoFolder because members initialise in declaration order and both
  // are built from it.
  TempDir dir;
  std::filesystem::path mount = dir / "media";
  std::filesystem::path monoFolder = dir / "mono-bin";

  // Settings are installed before the reset so the fresh services read them; the mount service
  // takes its directory from the settings when it is constructed.
  void SetUp() override {
    Settings settings = Settings::defaults();
    settings.mountDirectory = mount.string();
    settings.monoSearchPath = monoFolder.string();
    Settings::setCurrent(settings);
    LocalServices::resetForTesting();
  }
  // Restoring defaults and resetting keeps cached answers and temporary paths out of later tests.
  void TearDown() override {
    Settings::setCurrent(Settings::defaults());
    LocalServices::resetForTesting();
  }
  std::string volumeHint() const { return volumeHintStart + mount.string() + "."; }

  // A false return from require also yields "present", since only a thrown hint changes the
  // result.
  static std::string messageOf(const std::vector<LocalService>& list) {
    try {
      LocalServices::require(list);
    } catch (const LocalServiceNotPresentException& e) {
      return e.message();
    }
    return "present";
  }
};

// pdfToJpg and pdfToPng share one service object, and sqlQuery maps to the SqlQueryService
// singleton.
TEST_F(LocalServicesTest, ValuesInIndexOrderWithTextForm) {
  EXPECT_EQ(localServiceNames.size(), 18u);
  EXPECT_EQ(static_cast<int>(LocalService::brew), 0);
  EXPECT_EQ(static_cast<int>(LocalService::dorazirivMount), 8);
  EXPECT_EQ(static_cast<int>(LocalService::sqlQuery), 17);
  EXPECT_EQ(toString(LocalService::pdfToPng), "LocalService.pdfToPng");
  EXPECT_EQ(&LocalServices::serviceFor(LocalService::pdfToJpg), &LocalServices::serviceFor(LocalService::pdfToPng));
  EXPECT_EQ(&LocalServices::serviceFor(LocalService::sqlQuery), &SqlQueryService::instance());
}

TEST_F(LocalServicesTest, EmptyListIsPresent) { EXPECT_TRUE(LocalServices::require({})); }

// A single hint ends with a newline; with several, the first is followed by an empty line and the
// rest by single newlines, so crash, volume, mono gives crash hint, empty line, volume hint,
// newline, mono hint.
TEST_F(LocalServicesTest, HintsAreJoinedWithOneEmptyLineAfterTheFirstAndDeduplicated) {
  EXPECT_EQ(messageOf({LocalService::dorazirivMount}), volumeHint() + "\n");
  EXPECT_EQ(messageOf({LocalService::sqlQuery, LocalService::dorazirivMount}), monoHint + "\n\n" + volumeHint());
  LocalServices::resetForTesting();
  EXPECT_EQ(messageOf({LocalService::crash, LocalService::dorazirivMount, LocalService::sqlQuery}),
            crashHint + "\n\n" + volumeHint() + "\n" + monoHint);
  // The volume caches only success, so it throws twice; its hint is shown once.
  EXPECT_EQ(messageOf({LocalService::dorazirivMount, LocalService::dorazirivMount}), volumeHint() + "\n");
}

// Crash caches false before it throws, so the second require sees false and succeeds.
TEST_F(LocalServicesTest, CrashThrowsOnlyTheFirstTime) {
  EXPECT_EQ(messageOf({LocalService::crash}), crashHint + "\n");
  EXPECT_TRUE(LocalServices::require({LocalService::crash}));
  EXPECT_EQ(CrashService::instance().present(), false);
}

// An existing but empty mount point still fails and leaves present() unset; one entry makes it
// pass, and the cached success survives removing that entry.
TEST_F(LocalServicesTest, VolumeNeedsAnEntryAndCachesOnlySuccess) {
  std::filesystem::create_directory(mount);  // mount point without the volume
  EXPECT_EQ(messageOf({LocalService::dorazirivMount}), volumeHint() + "\n");
  EXPECT_FALSE(DorazirivMountService::instance().present().has_value());
  std::filesystem::create_directory(mount / "Printshop");
  EXPECT_TRUE(LocalServices::require({LocalService::dorazirivMount}));
  std::filesystem::remove(mount / "Printshop");
  EXPECT_TRUE(DorazirivMountService::instance().isPresent());
}

// The working folder is the temporary folder and the package variable is unset, so the bridge
// folder is expected to fall back to "." and the relative bridge path resolves inside it.
TEST_F(LocalServicesTest, MonoIsLookedUpOnlyOnItsSearchPath) {
  kj::testing::ScopedCwd cwd(dir.path());
  ScopedEnv noPackage("PKG_SQL_SOCKET_CONNECTION", std::nullopt);
  ScopedEnv path("PATH", (dir / "elsewhere").string());
  // On PATH but not on the Mono search path: the hint, and nothing is cached.
  writeFile(dir / "elsewhere/mono", "#!/bin/sh\n", true);
  EXPECT_EQ(messageOf({LocalService::sqlQuery}), monoHint + "\n");
  EXPECT_FALSE(SqlQueryService::instance().present().has_value());
  // Mono found, bridge program missing: no hint, require succeeds, the check caches false.
  writeFile(monoFolder / "mono", "#!/bin/sh\n", true);
  // require succeeds because a missing bridge makes isPresent return false rather than throw.
  EXPECT_TRUE(LocalServices::require({LocalService::sqlQuery}));
  auto& service = SqlQueryService::instance();
  EXPECT_EQ(service.present(), false);
  EXPECT_EQ(service.monoPath(), (monoFolder / "mono").string());
  EXPECT_EQ(service.bridgePath(), "./bin/macos/ZovuziZav.exe");
  writeFile(dir / "bin/macos/ZovuziZav.exe", "");
  EXPECT_FALSE(service.isPresent());  // cached
  // Only a reset clears the cached false, so the new instance finds the bridge written above.
  SqlQueryService::resetForTesting();
  EXPECT_TRUE(SqlQueryService::instance().isPresent());
}

TEST_F(LocalServicesTest, ExecutableLookupTakesTheFirstExecutableFileOnTheSearchPath) {
  writeFile(dir / "a/tool", "#!/bin/sh\n", false);      // not executable
  std::filesystem::create_directories(dir / "b/tool");  // a folder
  writeFile(dir / "c/tool", "#!/bin/sh\n", true);
  writeFile(dir / "d/tool", "#!/bin/sh\n", true);
  // The empty entry and c's trailing slash are tolerated: a's non-executable file and b's folder
  // are skipped, c wins over d, and its path comes back without a doubled slash.
  const std::string searchPath =
      (dir / "a").string() + "::" + (dir / "b").string() + ":" + (dir / "c").string() + "/:" + (dir / "d").string();
  EXPECT_EQ(findExecutable("tool", searchPath), (dir / "c/tool").string());
  EXPECT_EQ(findExecutable("other", searchPath), std::nullopt);
  ScopedEnv path("PATH", (dir / "d").string());
  EXPECT_EQ(findExecutable("tool"), (dir / "d/tool").string());
}

// With only kj-first present the pair throws its hint and caches nothing; once both exist it
// caches true, so deleting one later goes unnoticed.
TEST_F(LocalServicesTest, ToolServicesThrowTheirHintUntilFoundThenCache) {
  const std::string hint = "Use 'brew install kj' to install KJ tools.";
  ToolService pair(ToolDescription{{"kj-first", "kj-second"}, false, (dir / "tools").string(), hint});
  writeFile(dir / "tools/kj-first", "#!/bin/sh\n", true);
  try {
    pair.isPresent();
    FAIL() << "expected the hint";
  } catch (const LocalServiceNotPresentException& e) {
    EXPECT_EQ(e.message(), hint);
  }
  EXPECT_FALSE(pair.present().has_value());
  writeFile(dir / "tools/kj-second", "#!/bin/sh\n", true);
  EXPECT_TRUE(pair.isPresent());
  EXPECT_EQ(pair.toolPath(), (dir / "tools/kj-first").string());
  EXPECT_EQ(pair.secondToolPath(), (dir / "tools/kj-second").string());
  std::filesystem::remove(dir / "tools/kj-second");
  EXPECT_TRUE(pair.isPresent());  // cached
}

// imagesToMovie searches PATH first, so this ffmpeg is taken before /usr/local/bin is tried.
TEST_F(LocalServicesTest, OwnPathIsSearchedFirstWhereTheToolSaysSo) {
  writeFile(dir / "path/ffmpeg", "#!/bin/sh\n", true);
  ScopedEnv path("PATH", (dir / "path").string());
  EXPECT_TRUE(LocalServices::require({LocalService::imagesToMovie}));
  EXPECT_EQ(ImagesToMovieService::instance().toolPath(), (dir / "path/ffmpeg").string());
}

TEST_F(LocalServicesTest, SharedHintLinesAreShownOnce) {
  // An installed poppler would let the check pass with no hint, so the test is skipped in that
  // case.
  if (findExecutable("pdfinfo", "/usr/local/bin") || findExecutable("pdftotext", "/usr/local/bin")) {
    GTEST_SKIP() << "poppler is installed in /usr/local/bin";
  }
  EXPECT_EQ(messageOf({LocalService::pdfInfo, LocalService::pdfToText}),
            "Use 'brew install poppler' to install Poppler PDF utilities.\n");
  if (findExecutable("ffmpeg", "/usr/local/bin")) GTEST_SKIP() << "ffmpeg is installed in /usr/local/bin";
  // PATH names a folder holding no ffmpeg, so ffmpeg is found on neither search path.
  ScopedEnv path("PATH", (dir / "empty").string());
  EXPECT_EQ(
      messageOf({LocalService::imagesToMovie, LocalService::pdfInfo}),
      "Use 'brew install ffmpeg to install ffmpeg.\n\nUse 'brew install poppler' to install Poppler PDF utilities.");
}

// Brew not found is a quiet false: require succeeds, false is cached and the tool path stays
// empty.
TEST_F(LocalServicesTest, BrewMissingIsFalseWithoutAHint) {
  if (findExecutable("brew", "/usr/local/bin")) GTEST_SKIP() << "brew is installed";
  EXPECT_TRUE(LocalServices::require({LocalService::brew}));
  EXPECT_EQ(BrewService::instance().present(), false);
  EXPECT_EQ(BrewService::instance().toolPath(), "");
}

}  // namespace
