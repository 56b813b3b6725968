/*
 * Tests the Paths singleton: which folders it finds below HOME, the order it logs them in, what a
 * failed step leaves behind, and the fallback to the working folder when HOME cannot be used.
 */
#include "kj/core/paths.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "kj/core/log.hpp"
#include "kj/testing/captured_log.hpp"
#include "kj/testing/scoped.hpp"

namespace {

using kj::Paths;
using kj::testing::CapturedLog;
using kj::testing::ScopedEnv;
using kj::testing::TempDir;

class PathsTest : public ::testing::Test {
 protected:
  // Calling resetForTesting before and after each test keeps the singleton from carrying folders
  // from one test into the next.
  void SetUp() override { Paths::resetForTesting(); }
  void TearDown() override { Paths::resetForTesting(); }
  TempDir home;
};

TEST_F(PathsTest, FindsTheFoldersBelowHomeAndLogsThemInOrder) {
  std::filesystem::create_directory(home / "Documents");
  std::filesystem::create_directory(home / "Downloads");
  ScopedEnv env("HOME", home.path().string());
  ScopedEnv tmp("TMPDIR", home.path().string());
  // The default pattern %v keeps only the message text, so the logged lines can be compared whole.
  CapturedLog log{"Paths"};

  Paths& paths = Paths::instance();
  const std::string h = home.path().string();
  EXPECT_EQ(paths.home(), home.path());
  EXPECT_EQ(paths.documents().string(), h + "/Documents");
  EXPECT_EQ(paths.downloads().string(), h + "/Downloads");
  EXPECT_EQ(paths.fonts().string(), h + "/.fonts");
  // The fonts folder is created when it is missing.
  EXPECT_TRUE(std::filesystem::is_directory(h + "/.fonts"));
  EXPECT_EQ(paths.executable(), std::filesystem::canonical("/proc/self/exe").parent_path());
  EXPECT_EQ(&Paths::instance(), &paths);
  // Folders are logged in the order they are resolved, with tmp first and executable last.
  EXPECT_EQ(log.text(), "tmp: " + paths.tmp().string() + "\nhome: " + h + "\ndocuments: " + h +
                            "/Documents\ndownloads: " + h + "/Downloads\nfonts: " + h +
                            "/.fonts\nexecutable: " + paths.executable().string() + "\n");
}

TEST_F(PathsTest, MissingDocumentsStopsAtThatStep) {
  std::filesystem::create_directory(home / "Downloads");
  ScopedEnv env("HOME", home.path().string());
  try {
    Paths::instance();
    FAIL() << "expected a failure";
  } catch (const std::runtime_error& e) {
    // This message carries the home path; the one for downloads below does not.
    EXPECT_EQ(std::string(e.what()), "Unhandled resolver for 'documents' folder in " + home.path().string() + ".");
  }
  Paths& partial = Paths::instance();  // initialisation runs once; earlier folders stay readable
  EXPECT_EQ(partial.home(), home.path());
  // The steps after documents never ran: downloads throws logic_error, and .fonts was not made.
  EXPECT_THROW(partial.downloads(), std::logic_error);
  EXPECT_FALSE(std::filesystem::exists(home / ".fonts"));
}

TEST_F(PathsTest, MissingDownloadsFails) {
  std::filesystem::create_directory(home / "Documents");
  ScopedEnv env("HOME", home.path().string());
  try {
    Paths::instance();
    FAIL() << "expected a failure";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Unhandled resolver for 'downloads' folder.");
  }
  // Documents was resolved before the failing step, so it stays readable.
  EXPECT_EQ(Paths::instance().documents().string(), home.path().string() + "/Documents");
}

TEST_F(PathsTest, UnsetOrMissingHomeMeansTheWorkingFolder) {
  std::filesystem::create_directory(home / "Documents");
  std::filesystem::create_directory(home / "Downloads");
  kj::testing::ScopedCwd cwd(home.path());
  // An unset HOME and a HOME that does not exist both give '.', which resolves into the temporary
  // folder through the changed working directory.
  for (const std::optional<std::string>& value :
       {std::optional<std::string>(), std::optional<std::string>("/no/such/home")}) {
    // Initialisation runs only once per instance, so each case needs its own reset.
    Paths::resetForTesting();
    ScopedEnv env("HOME", value);
    Paths& paths = Paths::instance();
    EXPECT_EQ(paths.home().string(), ".");
    EXPECT_EQ(paths.downloads().string(), "./Downloads");
    EXPECT_TRUE(std::filesystem::is_directory(home / ".fonts"));
  }
}

}  // namespace
