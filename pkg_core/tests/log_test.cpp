/*
 * Tests the named loggers: level names, the process-wide level, log output to a buffered, rotating
 * file with an optional echo, and where the log file lives by default. The level and the outputs
 * are global, so each test puts them back when it is done.
 */
#include "kj/core/log.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "kj/testing/scoped.hpp"

using ::testing::HasSubstr;
using ::testing::Not;

namespace {

TEST(Log, LevelNamesParseBothWaysAndUnknownIsRejected) {
  for (auto level : {kj::LogLevel::FINEST, kj::LogLevel::INFO, kj::LogLevel::SEVERE}) {
    EXPECT_EQ(kj::parseLogLevel(kj::toString(level)), level);
  }
  EXPECT_EQ(kj::parseLogLevel("finest"), kj::LogLevel::FINEST);
  // Names compare without regard to case, and an unknown name gives an empty optional rather than
  // an error.
  EXPECT_FALSE(kj::parseLogLevel("DEBUG").has_value());
}

TEST(Log, LevelAppliesToExistingAndNewLoggers) {
  auto before = kj::logger("LogTestBefore");
  kj::setLogLevel(kj::LogLevel::SEVERE);
  auto after = kj::logger("LogTestAfter");
  // before was made before the level changed, yet it follows the new level.
  EXPECT_FALSE(kj::accepts(*before, kj::LogLevel::INFO));
  EXPECT_FALSE(kj::accepts(*after, kj::LogLevel::INFO));
  EXPECT_TRUE(kj::accepts(*after, kj::LogLevel::SEVERE));
  kj::setLogLevel(kj::LogLevel::FINEST);
  EXPECT_TRUE(kj::accepts(*before, kj::LogLevel::FINEST));
  // logger hands back the existing instance for a name it already knows.
  EXPECT_EQ(kj::logger("LogTestBefore"), before);
  // Restores INFO, which the output tests below count on when a trace line must be dropped.
  kj::setLogLevel(kj::LogLevel::INFO);
}

}  // namespace

namespace {

std::string fileText(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Restores the outputs of the other tests: lines nowhere.
struct LogOutputReset {
  ~LogOutputReset() { kj::configureLogOutput({}); }
};

TEST(LogOutput, LinesReachTheFileInBlocksWithTheSystemsLevelNames) {
  kj::testing::TempDir dir;
  LogOutputReset reset;
  const auto file = dir / "state/kjrunner/kjrunner.log";
  std::vector<std::string> echoed;
  // With flushEvery at zero, the file stays empty until flushLog or a SEVERE line, as the checks
  // below expect.
  kj::configureLogOutput({.file = file, .flushEvery = std::chrono::seconds(0), .echo = [&](std::string_view line) {
                            echoed.emplace_back(line);
                          }});
  auto log = kj::logger("LogOutputTest");
  log->info("first");
  log->trace("not at this level");
  // The console logger's lines reach the file under the name Console, but they are not echoed.
  kj::logger(kj::consoleLoggerName)->info("QUERY: printed already");
  // Buffered: nothing is written per line.
  EXPECT_EQ(fileText(file), "");
  kj::flushLog();
  const std::string text = fileText(file);
  EXPECT_THAT(text, HasSubstr("[LogOutputTest] INFO: first\n"));
  EXPECT_THAT(text, HasSubstr("[Console] INFO: QUERY: printed already\n"));
  EXPECT_THAT(text, Not(HasSubstr("not at this level")));
  // A SEVERE line is written at once, with what came before it.
  log->info("before the error");
  log->error("broken");
  // The '[20' is the timestamp that opens the SEVERE line, so that line follows the INFO line
  // directly in the file.
  EXPECT_THAT(fileText(file), HasSubstr("INFO: before the error\n[20"));
  EXPECT_THAT(fileText(file), HasSubstr("[LogOutputTest] SEVERE: broken\n"));
  // The echo gets the program's log lines, not what it printed itself.
  ASSERT_EQ(echoed.size(), 3u);
  EXPECT_THAT(echoed[0], HasSubstr("[LogOutputTest] INFO: first\n"));
  EXPECT_THAT(echoed[2], HasSubstr("SEVERE: broken\n"));
}

TEST(LogOutput, AFullFileIsRotatedAndTheFolderFollowsXdgStateHome) {
  kj::testing::TempDir dir;
  LogOutputReset reset;
  const auto file = dir / "kjrunner.log";
  // 200 lines with timestamp and logger name come to well over the 2000-byte limit. The rotated
  // copy gets its number before the extension, and the live file keeps the newest line.
  kj::configureLogOutput({.file = file, .maxFileSize = 2000, .maxFiles = 2, .flushEvery = std::chrono::seconds(0)});
  auto log = kj::logger("LogRotationTest");
  for (int i = 0; i < 200; ++i) log->info("line {} of a log that outgrows its file", i);
  kj::flushLog();
  EXPECT_TRUE(std::filesystem::exists(dir / "kjrunner.1.log"));
  EXPECT_THAT(fileText(file), HasSubstr("line 199 of"));

  kj::testing::ScopedEnv home("HOME", "/home/op");
  {
    kj::testing::ScopedEnv state("XDG_STATE_HOME", "/var/state");
    EXPECT_EQ(kj::defaultLogFile(), "/var/state/kjrunner/kjrunner.log");
  }
  // A relative XDG_STATE_HOME is ignored, and the folder falls back to .local/state below HOME.
  kj::testing::ScopedEnv relative("XDG_STATE_HOME", "state");
  EXPECT_EQ(kj::logFolder(), "/home/op/.local/state/kjrunner");
}

TEST(LogOutput, AnUnwritableLogFolderIsNamedInTheError) {
  kj::testing::TempDir dir;
  std::ofstream(dir / "blocker") << "a file where the folder should be";
  try {
    // The folder cannot be made because blocker is a file, so configureLogOutput throws and names
    // that folder.
    kj::configureLogOutput({.file = dir / "blocker/kjrunner.log"});
    FAIL() << "configured";
  } catch (const std::runtime_error& e) {
    EXPECT_THAT(e.what(), HasSubstr((dir / "blocker").string()));
  }
}

// A run killed outright leaves its last line without its end: the next run starts on a line of
// its own. Outputs replaced while lines wait in the buffer write them first.
TEST(LogOutput, ALineLeftWithoutItsEndIsNotGluedToTheNextRunsFirst) {
  kj::testing::TempDir dir;
  LogOutputReset reset;
  const auto file = dir / "kjrunner.log";
  // A line from an earlier run, cut off without its newline.
  kj::testing::writeFile(file, "[2026-12-15 20:00:00.000] [Console] INFO: cut sh");
  kj::configureLogOutput({.file = file, .flushEvery = std::chrono::seconds(0)});
  kj::logger("LogOutputTest")->info("next run");
  // Configuring again while 'next run' still waits in the buffer writes that line out first.
  kj::configureLogOutput({.file = file, .flushEvery = std::chrono::seconds(0)});
  kj::logger("LogOutputTest")->info("after the outputs changed");
  kj::flushLog();
  const std::string text = fileText(file);
  EXPECT_THAT(text, ::testing::StartsWith("[2026-12-15 20:00:00.000] [Console] INFO: cut sh\n["));
  EXPECT_THAT(text, HasSubstr("INFO: next run\n["));
  EXPECT_THAT(text, ::testing::EndsWith("INFO: after the outputs changed\n"));
  // Three newlines: the one added after the cut line, plus one after each of the two new lines.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3);
}

}  // namespace
