// The order lookup and transfer through the real bridge under Mono on the demo folder (SQLite
// database, media volume with drawn card PDFs, home with Downloads), then the stack assembly
// with a writer that records its jobs; and the headless command as a real child process.
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "kj/app/demo.hpp"
#include "kj/app/home_state.hpp"
#include "kj/core/paths.hpp"
#include "kj/core/process.hpp"
#include "kj/core/run_lock.hpp"
#include "kj/core/settings.hpp"
#include "kj/local_services/sql_query_service.hpp"
#include "kj/testing/scoped.hpp"

namespace kj {
namespace {

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

const fs::path stagedDemoDb =
    fs::path(KJ_APP_DIR) / "data/kestrel_assets/packages/pkg_sql_socket_connection/demo/kj_demo.sqlite";

// Rows of other weeks: one with a single quote in its name, one with hostile names.
constexpr const char* extraRows = R"SQL(
INSERT INTO Folders VALUES (201, NULL, 'O''Neill week 1KJ', 'O''Neill week 1KJ/');
INSERT INTO Folders VALUES (202, 201, '004', 'O''Neill week 1KJ/004/');
INSERT INTO Media VALUES (7101, 118, 202, 'ONeill_Schap_Zeep.pdf', NULL);
INSERT INTO Userfielditems VALUES (91001, 7101, 2953, '2');
INSERT INTO Orders VALUES (53001, 1, 118, 'O''Neill week 1-01', 'KJ O''Neill', 'O''Neill week 1KJ', NULL);
INSERT INTO Folders VALUES (301, NULL, '2024 week 2KJ', '2024 week 2KJ/');
INSERT INTO Folders VALUES (302, 301, '004', '2024 week 2KJ/004/');
INSERT INTO Media VALUES (7201, 118, 302, '../../../../evil.pdf', NULL);
INSERT INTO Userfielditems VALUES (92001, 7201, 2953, '1');
INSERT INTO Orders VALUES (54001, 1, 118, '2024 week 2-01', 'KJ a', '../../../escape', NULL);
INSERT INTO Orders VALUES (54002, 1, 118, '2024 week 2-02', 'KJ b', '/tmp', NULL);
INSERT INTO Orders VALUES (54003, 1, 118, '2024 week 2-03', 'KJ c', '2024 week 2KJ', NULL);
INSERT INTO Orders VALUES (54004, 1, 118, '2024 week 2-04', 'KJ d', '2024 week 2LINK', NULL);
INSERT INTO Orders VALUES (55001, 1, 118, '2024 week 3-01', 'KJ a', '2024 week 3', NULL);
INSERT INTO Orders VALUES (55002, 1, 118, '2024 week 3-02', 'KJ b', '2024 week 3KJ', NULL);
INSERT INTO Orders VALUES (55003, 1, 118, '2024 week 3-03', 'KJ c', '2024 week 3KJ/004', NULL);
INSERT INTO Orders VALUES (55004, 1, 118, '2024 week 3-04', 'KJ d', '2024 week 3X' || char(10) || 'Bestanden staan in de Download map!', NULL);
INSERT INTO Orders VALUES (55005, 1, 118, '2024 week 3-05', 'KJ e', '2024 week 3ASPKJ', NULL);
)SQL";

class RecordingWriter final : public StackWriter {
 public:
  void write(const StackJob& job, PdflibWrapper&) override { jobs.push_back(job); }
  std::vector<StackJob> jobs;
};

// Relative path -> size of every file below a folder.
std::map<std::string, std::uintmax_t> tree(const fs::path& folder) {
  std::map<std::string, std::uintmax_t> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    files[fs::relative(entry.path(), folder).string()] = entry.is_regular_file() ? entry.file_size() : 0;
  }
  return files;
}

// Runs a program on a pseudo-terminal 100 columns wide, as in an operator's terminal window:
// its exit status, and in stdoutText all it showed (standard output and error together).
ProcessResult runOnTerminal(const std::string& program, const std::vector<std::string>& arguments,
                            const std::map<std::string, std::string>& environment) {
  std::vector<std::string> argvText{program};
  argvText.insert(argvText.end(), arguments.begin(), arguments.end());
  std::vector<std::string> envText;
  for (const auto& [key, value] : environment) envText.push_back(key + "=" + value);
  std::vector<char*> argv, envp;
  for (auto& a : argvText) argv.push_back(a.data());
  for (auto& e : envText) envp.push_back(e.data());
  argv.push_back(nullptr);
  envp.push_back(nullptr);
  winsize size{};
  size.ws_col = 100;
  size.ws_row = 40;
  int terminal = -1;
  const pid_t pid = ::forkpty(&terminal, nullptr, nullptr, &size);
  if (pid < 0) throw std::runtime_error("forkpty failed");
  if (pid == 0) {
    ::execve(program.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  ProcessResult result;
  char buffer[4096];
  while (true) {
    const ssize_t n = ::read(terminal, buffer, sizeof buffer);
    if (n > 0)
      result.stdoutText.append(buffer, static_cast<std::size_t>(n));
    else if (n < 0 && errno == EINTR)
      continue;
    else
      break;  // EIO once the program and its children have closed the terminal
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::close(terminal);
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

// The lines left on a terminal screen by what a program wrote: a line feed ends a line, a
// carriage return with "erase line" takes back the line being drawn.
std::vector<std::string> screenLines(const std::string& shown) {
  std::vector<std::string> lines;
  std::string current;
  for (std::size_t i = 0; i < shown.size(); ++i) {
    if (shown.compare(i, 5, "\r\x1b[2K") == 0) {
      current.clear();
      i += 4;
    } else if (shown[i] == '\n') {
      lines.push_back(current);
      current.clear();
    } else if (shown[i] != '\r') {
      current += shown[i];
    }
  }
  if (!current.empty()) lines.push_back(current);
  return lines;
}

std::string readFile(const fs::path& file) {
  std::stringstream text;
  text << std::ifstream(file, std::ios::binary).rdbuf();
  return text.str();
}

class WorkflowEndToEnd : public ::testing::Test {
 protected:
  static inline kj::testing::TempDir* dir = nullptr;
  static inline demo::DemoFolder folder;
  static inline std::optional<kj::testing::ScopedEnv> homeEnv;

  static inline std::string setUpFailure;

  // One demo folder and one bridge for the suite; a failure here fails every test (gtest would
  // only mark them skipped).
  static void SetUpTestSuite() {
    try {
      dir = new kj::testing::TempDir();
      folder = demo::build(dir->path() / "demo", stagedDemoDb, demo::freeLoopbackPort(),
                           Settings::defaults().monoSearchPath);
      const ProcessResult added = runProcess("sqlite3", {folder.database.string(), extraRows});
      if (added.exitCode != 0) throw std::runtime_error("sqlite3: " + added.stderrText);
      fs::create_directories(folder.volumeRoot / "O'Neill week 1KJ/004");
      demo::writeCardPdf(folder.volumeRoot / "O'Neill week 1KJ/004/ONeill_Schap_Zeep.pdf", "004", "O'Neill week 1KJ/");
      fs::create_directories(folder.volumeRoot / "2024 week 2KJ/004");
      for (const char* order : {"2024 week 3/KJ", "2024 week 3KJ/004", "2024 week 3ASPKJ/004"}) {
        fs::create_directories(folder.volumeRoot / order);
      }
      // An order folder on the volume that is a link to a folder outside it.
      fs::create_directories(dir->path() / "outside/004");
      fs::create_directory_symlink(dir->path() / "outside", folder.volumeRoot / "2024 week 2LINK");
      homeEnv.emplace("HOME", folder.home.string());
      Paths::resetForTesting();
      Settings::setCurrent(Settings::load(folder.settingsFile));
      SqlQueryService::resetForTesting();
      if (!SqlQueryService::instance().isPresent()) throw std::runtime_error("the bridge is not present");
      if (SqlQueryService::instance().start() <= 0)
        throw std::runtime_error("bridge: " + SqlQueryService::instance().output());
    } catch (const std::exception& e) {
      setUpFailure = e.what();
    }
  }
  void SetUp() override { ASSERT_EQ(setUpFailure, ""); }
  static void TearDownTestSuite() {
    SqlQueryService::instance().stop();
    SqlQueryService::resetForTesting();
    Settings::setCurrent(Settings::defaults());
    homeEnv.reset();
    Paths::resetForTesting();
    delete dir;
  }

  HomeState state{Settings::current()};
  fs::path downloads = folder.home / "Downloads";
};

TEST_F(WorkflowEndToEnd, DemoWeekIsCopiedCountedAndSortedIntoStacks) {
  state._ON_Query();
  EXPECT_EQ(state.statusText,
            "2023 week 50KJ\n2023 week 50ASPKJ\n2023 week 50KJ_ASPKJ\n2023 week 50VAST_LAAG\n"
            "Bestanden staan in de Download map!\nJe kan maak stacks klikken!");
  EXPECT_TRUE(state.canMakeStacks);
  EXPECT_EQ(state.mediaRows.size(), 22u);
  for (const char* root : {"2023 week 50KJ", "2023 week 50ASPKJ", "2023 week 50KJ_ASPKJ", "2023 week 50VAST_LAAG"}) {
    EXPECT_EQ(tree(downloads / root), tree(folder.volumeRoot / root)) << root;
  }
  EXPECT_FALSE(fs::exists(downloads / "2023 week 49KJ"));

  auto writer = std::make_shared<RecordingWriter>();
  state.setStackWriter(writer);
  state._ON_MakeStacks();
  const std::string expectedReport =
      "//ASPA ------------------------\n"
      "AspKj Schapkaart items: 5\nAspKj Schapkaart vel: 105\n \n"
      "AspKj OTC Schapkaart items: 3\nAspKj OTC Schapkaart vel: 58\n \n"
      "AspKj Wobbler items: 3\nAspKj Wobbler vel: 42\n"
      "-------------------------------\n \n"
      "//KJ --------------------------\n"
      "Kj Schapkaart items: 6\nKj Schapkaart vel: 285\n \n"
      "Kj OTC Schapkaart items: 4\nKj OTC Schapkaart vel: 114\n \n"
      "Kj Wobbler items: 3\nKj Wobbler vel: 302\n"
      "-------------------------------\n \n"
      "//VAST LAAG --------------------------\n"
      "VAST LAAG OTC Schapkaart items: 2\nVAST LAAG OTC Schapkaart vel: 10\n"
      "-------------------------------";
  EXPECT_EQ(readFile(downloads / "2023 week 50_KJ_Aantallen.txt"), expectedReport);

  // Every stack has one page per copy: its entries add up to the week's sum of that stack.
  const std::map<std::string, std::size_t> pages{
      {"2023 week 50_aspkj_schapkaarten.pdf", 105}, {"2023 week 50_aspkj_otcschapkaarten.pdf", 58},
      {"2023 week 50_aspkj_wobblers.pdf", 42},      {"2023 week 50_kj_schapkaarten.pdf", 285},
      {"2023 week 50_kj_otcschapkaarten.pdf", 114}, {"2023 week 50_kj_wobblers.pdf", 302},
      {"2023 week 50_vastlaag_otckaarten.pdf", 10}};
  ASSERT_EQ(writer->jobs.size(), 7u);
  for (const StackJob& job : writer->jobs) {
    EXPECT_EQ(job.entries.size(), pages.at(job.fileName)) << job.fileName;
    EXPECT_TRUE(fs::is_directory(job.folder)) << job.folder;
    for (const auto& entry : job.entries) EXPECT_TRUE(fs::is_regular_file(downloads / entry.first)) << entry.first;
  }
}

TEST_F(WorkflowEndToEnd, AWeekWithASingleQuoteIsALiteralInsideThePattern) {
  state._ON_WeekMapChanged("O'Neill week 1");
  state._ON_Query();
  ASSERT_EQ(state.orderRows.size(), 1u);
  ASSERT_EQ(state.mediaRows.size(), 1u);
  EXPECT_EQ(state.counts.kjSchapkaartCount.size(), 1u);
  EXPECT_EQ(state.counts.kjSchapkaartSum.at(0).at("Sum").toString(), "2");
  EXPECT_TRUE(fs::is_regular_file(downloads / "O'Neill week 1KJ/004/ONeill_Schap_Zeep.pdf"));

  state._ON_WeekMapChanged("x' OR '1'='1");
  EXPECT_THROW(state._ON_Query(), NoOrdersError);
  EXPECT_TRUE(state.orderRows.empty());
  EXPECT_TRUE(state.mediaRows.empty());
}

// A week without orders says so instead of looking done, copies nothing and keeps no count of
// an earlier week; "maak stacks" then writes nothing either.
TEST_F(WorkflowEndToEnd, AWeekWithoutOrdersSaysSoCopiesNothingAndClearsTheCounts) {
  // "2023 week 5" is a week of its own, not the start of "2023 week 50".
  for (const char* week : {"2031 week 1", "2023 week 5"}) {
    SCOPED_TRACE(week);
    state.counts.vastLaagOtcCount = {{{"MediaID", SqlValue(std::int64_t{1})}}};
    state.counts.kjSchapkaartSum = {{{"Sum", SqlValue(std::int64_t{1})}}};
    state._ON_WeekMapChanged(week);
    try {
      state._ON_Query();
      FAIL() << "a week without orders looked done";
    } catch (const NoOrdersError& e) {
      EXPECT_EQ(std::string(e.what()),
                "Geen orders gevonden voor week \"" + std::string(week) + "\": er is niets opgehaald of geschreven.");
    }
    EXPECT_EQ(state.statusText, "de orders worden opgehaald!");
    EXPECT_FALSE(state.canMakeStacks);
    EXPECT_TRUE(state.mediaRows.empty());
    EXPECT_TRUE(state.counts.vastLaagOtcCount.empty());
    EXPECT_TRUE(state.counts.kjSchapkaartSum.empty());
    EXPECT_THROW(state._ON_MakeStacks(), NoOrdersError);
    EXPECT_FALSE(fs::exists(downloads / week));
    EXPECT_FALSE(fs::exists(downloads / (std::string(week) + "_KJ_Aantallen.txt")));
  }
}

TEST_F(WorkflowEndToEnd, HostileFolderAndFileNamesAreRefusedAndTheRunGoesOn) {
  state._ON_WeekMapChanged("2024 week 2");
  state._ON_Query();
  EXPECT_THAT(state.statusText, HasSubstr("Orderfolder geweigerd: \"../../../escape\": it holds a \"..\" segment."));
  EXPECT_THAT(state.statusText, HasSubstr("Orderfolder geweigerd: \"/tmp\": it is an absolute path."));
  EXPECT_THAT(state.statusText, HasSubstr("Kaart geweigerd: \"2024 week 2KJ/004/../../../../evil.pdf\""));
  EXPECT_THAT(state.statusText, HasSubstr("\n2024 week 2KJ\n"));
  EXPECT_TRUE(state.mediaRows.empty());
  EXPECT_TRUE(fs::is_directory(downloads / "2024 week 2KJ/004"));
  EXPECT_FALSE(fs::exists(folder.root / "escape"));
  EXPECT_FALSE(fs::exists(downloads / "tmp"));
  EXPECT_THAT(state.statusText, HasSubstr("Orderfolder geweigerd: \"2024 week 2LINK\": it leads to " +
                                          (dir->path() / "outside").string() + ", outside "));
  EXPECT_FALSE(fs::exists(downloads / "2024 week 2LINK"));
}

// Order folders from the database that would replace the week's stacks or each other are
// refused with a status line, and a line break in a name cannot fake a status line.
TEST_F(WorkflowEndToEnd, OrderFoldersOverTheStacksOrEachOtherAreRefusedAndNamesStayOnOneLine) {
  kj::testing::writeFile(downloads / "2024 week 3/KJ/Schapkaart/2024 week 3_kj_schapkaarten.pdf", "the stack");
  state._ON_WeekMapChanged("2024 week 3");
  state._ON_Query();
  const std::string& status = state.statusText;
  EXPECT_THAT(status,
              HasSubstr("Orderfolder geweigerd: \"2024 week 3\": it is or lies inside the week's stacks folder"));
  EXPECT_EQ(readFile(downloads / "2024 week 3/KJ/Schapkaart/2024 week 3_kj_schapkaarten.pdf"), "the stack");
  EXPECT_THAT(status,
              HasSubstr("Orderfolder geweigerd: \"2024 week 3KJ\": it holds the order folder \"2024 week 3KJ/004\"."));
  EXPECT_THAT(
      status,
      HasSubstr("Orderfolder geweigerd: \"2024 week 3KJ/004\": it lies inside the order folder \"2024 week 3KJ\"."));
  EXPECT_FALSE(fs::exists(downloads / "2024 week 3KJ"));
  EXPECT_THAT(status, HasSubstr("Orderfolder geweigerd: \"2024 week 3X\\nBestanden staan in de Download map!\""));
  EXPECT_THAT(status, HasSubstr("\n2024 week 3ASPKJ\n"));
  EXPECT_TRUE(fs::is_directory(downloads / "2024 week 3ASPKJ/004"));
  std::istringstream lines(status);
  int closing = 0;
  for (std::string line; std::getline(lines, line);) closing += line == "Bestanden staan in de Download map!";
  EXPECT_EQ(closing, 1) << status;
}

TEST_F(WorkflowEndToEnd, AWeekThatCannotNameAFolderIsRefusedBeforeTheBridgeIsAsked) {
  state._ON_WeekMapChanged("2023/../week");
  EXPECT_THROW(state._ON_Query(), WorkflowError);
  EXPECT_EQ(state.statusText, "");
}

// The headless command as the operator runs it, with its own bridge on its own port. Its output
// goes to a pipe here, so it prints plain lines; the log goes to the state folder.
TEST(CommandLine, FetchRunsTheLookupAndTransferHeadless) {
  kj::testing::TempDir dir;
  const demo::DemoFolder demoFolder =
      demo::build(dir / "demo", stagedDemoDb, demo::freeLoopbackPort(), Settings::defaults().monoSearchPath);
  auto environment = currentEnvironment();
  environment["HOME"] = demoFolder.home.string();
  environment["XDG_STATE_HOME"] = (dir / "state").string();
  const std::string kjrunner = std::string(KJ_APP_DIR) + "/kjrunner";
  const ProcessOptions options{std::nullopt, environment};

  const ProcessResult fetched = runProcess(
      kjrunner, {"fetch", "--week", "2023 week 50", "--settings", demoFolder.settingsFile.string()}, options);
  EXPECT_EQ(fetched.exitCode, 0) << fetched.stderrText;
  EXPECT_THAT(fetched.stdoutText, HasSubstr("de orders worden opgehaald!\n"));
  EXPECT_THAT(fetched.stdoutText, HasSubstr("\nQUERY: {\"type\":\"open\""));
  EXPECT_THAT(fetched.stdoutText, HasSubstr("[order 4 of 4]\n"));
  EXPECT_THAT(fetched.stdoutText,
              HasSubstr("2023 week 50VAST_LAAG\nBestanden staan in de Download map!\nJe kan maak stacks klikken!\n"));
  EXPECT_TRUE(fs::is_directory(demoFolder.home / "Downloads/2023 week 50KJ_ASPKJ/006"));
  // The log keeps the log lines and what was printed, and is not printed itself.
  const std::string log = readFile(dir / "state/kjrunner/kjrunner.log");
  EXPECT_THAT(log, HasSubstr("] [Paths] INFO: downloads: "));
  EXPECT_THAT(log, HasSubstr("] [Console] INFO: QUERY: {\"type\":\"open\""));
  EXPECT_THAT(log, HasSubstr("] [kjrunner] INFO: kjrunner fetch done\n"));
  EXPECT_THAT(fetched.stdoutText + fetched.stderrText, Not(HasSubstr("INFO")));

  const ProcessResult refused =
      runProcess(kjrunner, {"fetch", "--week", "a/b", "--settings", demoFolder.settingsFile.string()}, options);
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_THAT(refused.stderrText, HasSubstr("The week \"a/b\" cannot hold \"/\""));
  EXPECT_THAT(readFile(dir / "state/kjrunner/kjrunner.log"),
              HasSubstr("SEVERE: kjrunner fetch failed: The week \"a/b\""));

  // -v also prints the log lines, on standard error: the copies with their source and destination.
  const ProcessResult verbose = runProcess(
      kjrunner, {"fetch", "-v", "--week", "2023 week 50", "--settings", demoFolder.settingsFile.string()}, options);
  EXPECT_EQ(verbose.exitCode, 0) << verbose.stderrText;
  EXPECT_THAT(verbose.stderrText, HasSubstr("] [Paths] INFO: downloads: "));
  EXPECT_THAT(verbose.stderrText,
              HasSubstr("] [Workflow] INFO: copy " + (demoFolder.volumeRoot / "2023 week 50KJ").string() + " -> " +
                        (demoFolder.home / "Downloads/2023 week 50KJ").string() + "\n"));

  // A week without orders has its own status and writes nothing.
  const ProcessResult empty =
      runProcess(kjrunner, {"fetch", "--week", "2031 week 1", "--settings", demoFolder.settingsFile.string()}, options);
  EXPECT_EQ(empty.exitCode, 6) << empty.stderrText;
  EXPECT_THAT(empty.stderrText, HasSubstr("Geen orders gevonden voor week \"2031 week 1\""));
  EXPECT_THAT(empty.stdoutText, Not(HasSubstr("Bestanden staan in de Download map!")));
  EXPECT_THAT(readFile(dir / "state/kjrunner/kjrunner.log"),
              HasSubstr("SEVERE: Geen orders gevonden voor week \"2031 week 1\""));

  // The week made twice: refused with the way out, which moves the first week aside whole.
  const std::vector<std::string> runWeek{"run", "--week", "2023 week 50", "--settings",
                                         demoFolder.settingsFile.string()};
  const ProcessResult first = runProcess(kjrunner, runWeek, options);
  ASSERT_EQ(first.exitCode, 0) << first.stderrText;
  const ProcessResult again = runProcess(kjrunner, runWeek, options);
  EXPECT_EQ(again.exitCode, 1);
  EXPECT_THAT(again.stderrText, HasSubstr("should not exist.\nDeze week is al (deels) gemaakt in "));
  EXPECT_THAT(again.stderrText, HasSubstr("kjrunner run --replace"));
  EXPECT_THAT(again.stderrText, Not(HasSubstr("mkdir")));
  std::vector<std::string> replacing = runWeek;
  replacing.push_back("--replace");
  const ProcessResult replaced = runProcess(kjrunner, replacing, options);
  EXPECT_EQ(replaced.exitCode, 0) << replaced.stderrText;
  EXPECT_THAT(replaced.stdoutText, HasSubstr("De vorige map van deze week is opzij gezet: "));
  std::vector<fs::path> aside;
  for (const auto& entry : fs::directory_iterator(demoFolder.home / "Downloads")) {
    if (entry.path().filename().string().starts_with("2023 week 50 (vervangen ")) aside.push_back(entry.path());
  }
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_TRUE(fs::is_regular_file(aside[0] / "KJ/Wobbler/2023 week 50_kj_wobblers.pdf"));
  EXPECT_TRUE(fs::is_regular_file(aside[0] / "2023 week 50_KJ_Aantallen.txt"));
  EXPECT_TRUE(fs::is_regular_file(demoFolder.home / "Downloads/2023 week 50/KJ/Wobbler/2023 week 50_kj_wobblers.pdf"));

  // A second run of the week waits for no one: it names the run that holds the week.
  {
    const auto held = RunLock::acquire(demoFolder.home / "Downloads/.2023 week 50.kj-lock", "the week");
    const ProcessResult busy = runProcess(
        kjrunner, {"run", "--week", "2023 week 50", "--settings", demoFolder.settingsFile.string()}, options);
    EXPECT_EQ(busy.exitCode, 5);
    EXPECT_THAT(busy.stderrText,
                HasSubstr("Another run is working on the week \"2023 week 50\" in " +
                          (demoFolder.home / "Downloads").string() + " (process " + std::to_string(::getpid()) + ")"));
    // Nothing was touched: no other week folder was moved aside, the stacks are still there.
    int asideNow = 0;
    for (const auto& entry : fs::directory_iterator(demoFolder.home / "Downloads")) {
      asideNow += entry.path().filename().string().starts_with("2023 week 50 (vervangen ") ? 1 : 0;
    }
    EXPECT_EQ(asideNow, 1);
    EXPECT_TRUE(
        fs::is_regular_file(demoFolder.home / "Downloads/2023 week 50/KJ/Wobbler/2023 week 50_kj_wobblers.pdf"));
  }

  // Without the media volume the command names what is missing.
  std::ofstream(dir / "unmounted.json") << R"({"mountDirectory": ")" << (dir / "no-volume").string() << R"("})";
  const ProcessResult unmounted = runProcess(
      kjrunner, {"fetch", "--week", "2023 week 50", "--settings", (dir / "unmounted.json").string()}, options);
  EXPECT_EQ(unmounted.exitCode, 3);
  EXPECT_THAT(unmounted.stderrText, HasSubstr((dir / "no-volume").string()));
}

// --help and -h on every command, --version, and the status of a wrong command line.
TEST(CommandLine, HelpVersionAndMistakesHaveTheirExitStatus) {
  kj::testing::TempDir dir;
  auto environment = currentEnvironment();
  environment["XDG_STATE_HOME"] = (dir / "state").string();
  const std::string kjrunner = std::string(KJ_APP_DIR) + "/kjrunner";
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;  // standard output holds this
    std::string err;  // standard error holds this
  };
  const std::string folder = dir.path().string();
  for (const Case& c : std::initializer_list<Case>{
           {{"--help"}, 0, "Usage: kjrunner [OPTIONS] [SUBCOMMAND]", ""},
           {{"-h"}, 0, "Exit status: 0 done, 1 stopped at an error", ""},
           {{"-h"}, 0, "128 + n stopped by signal n", ""},
           {{"-h"}, 0, "6 the week has no orders", ""},
           {{"--help"}, 0, "settings file (JSON); else $KJ_SETTINGS, the user's or the machine's\n", ""},
           {{"run", "--help"}, 0, "Usage: kjrunner run [OPTIONS]", ""},
           {{"run", "-h"}, 0, "--replace", ""},
           {{"fetch", "--help"}, 0, "Usage: kjrunner fetch [OPTIONS]", ""},
           {{"play", "-h"}, 0, "Usage: kjrunner play [OPTIONS] TREE.json", ""},
           {{"demo", "--help"}, 0, "Usage: kjrunner demo [OPTIONS] [DIR]", ""},
           {{"--version"}, 0, "kjrunner " KJ_TEST_VERSION "\n", ""},
           // A mistake is named, then the usage of its command follows.
           {{"fetch"}, 2, "", "kjrunner: --week is required\n\norder lookup and transfer"},
           {{"run", "--wek", "W"}, 2, "", "kjrunner: unknown option or argument: --wek W\n"},
           {{"run", "--wek", "W"}, 2, "", "Usage: kjrunner run [OPTIONS]"},
           {{"run", "--week"}, 2, "", "--week"},
           {{"frobnicate"}, 2, "", "frobnicate"},
           {{"frobnicate"}, 2, "", "Usage: kjrunner [OPTIONS] [SUBCOMMAND]"},
           {{"play", "a.json", "b.json"}, 2, "", "b.json"},
           {{"run", "--week", "x", "--log-level", "LOUD"}, 2, "", "LOUD"},
           {{"fetch", "--replace", "--week", "x"}, 2, "", "--replace"},
           {{"play", folder}, 1, "", "token file " + folder + " is a folder, not a file"},
       }) {
    const ProcessResult result = runProcess(kjrunner, c.args, ProcessOptions{std::nullopt, environment});
    const std::string call = ::testing::PrintToString(c.args);
    EXPECT_EQ(result.exitCode, c.status) << call << result.stderrText;
    EXPECT_THAT(result.stdoutText, HasSubstr(c.out)) << call;
    EXPECT_THAT(result.stderrText, HasSubstr(c.err)) << call;
    if (c.status == 0) {
      EXPECT_EQ(result.stderrText, "") << call;
    }
    EXPECT_THAT(result.stderrText, Not(HasSubstr("bad_alloc"))) << call;
    if (c.args.size() > 1 && c.args[1] == "--wek") {
      EXPECT_THAT(result.stderrText, Not(HasSubstr("--week is required")));
    }
  }
}

// --help names the settings file the run would read: --settings, else KJ_SETTINGS, else the
// user's, else the machine's (when there is one here), else none.
TEST(CommandLine, HelpNamesTheSettingsFileRead) {
  kj::testing::TempDir dir;
  auto environment = currentEnvironment();
  environment["HOME"] = dir.path().string();
  environment["XDG_STATE_HOME"] = (dir / "state").string();
  environment.erase("XDG_CONFIG_HOME");
  environment.erase("KJ_SETTINGS");
  const std::string kjrunner = std::string(KJ_APP_DIR) + "/kjrunner";
  const auto helpOf = [&](const std::vector<std::string>& args) {
    const ProcessResult result = runProcess(kjrunner, args, ProcessOptions{std::nullopt, environment});
    EXPECT_EQ(result.exitCode, 0) << result.stderrText;
    return result.stdoutText;
  };
  const fs::path machine = Settings::systemSettingsFile();
  EXPECT_THAT(helpOf({"--help"}),
              HasSubstr("Settings file read now: " +
                        (fs::exists(machine) ? machine.string() + " (the machine's)" : std::string("none"))));
  kj::testing::writeFile(dir / ".config/kjrunner/settings.json", "{}");
  EXPECT_THAT(helpOf({"--help"}), HasSubstr("read now: ~/.config/kjrunner/settings.json (the user's)"));
  EXPECT_THAT(helpOf({"--help"}),
              HasSubstr("else the user's\n~/.config/kjrunner/settings.json, else the machine's " + machine.string()));
  EXPECT_THAT(helpOf({"demo", "--settings", "/srv/kj.json", "-h"}),
              HasSubstr("read now: /srv/kj.json (given by --settings)"));
  environment["KJ_SETTINGS"] = (dir / "kj.json").string();
  EXPECT_THAT(helpOf({"run", "--help"}), HasSubstr("read now: ~/kj.json (named by KJ_SETTINGS)"));
}

// A token tree kept as JSON is played by the headless command, which prints the files it wrote.
TEST(CommandLine, PlayWritesTheDocumentsOfATreeFile) {
  kj::testing::TempDir dir;
  fs::create_directories(dir / "home/Documents");
  fs::create_directories(dir / "home/Downloads");
  const fs::path out = dir / "out/played.pdf";
  const fs::path tree = dir / "tree.json";
  std::ofstream(tree)
      << R"({"type": "Pdflib", "children": [{"type": "Document", "filename": ")" << out.string()
      << R"(", "children": [{"type": "Page", "width": 200, "height": "50 * 2", "options": "topdown=false"},
                                            {"type": "Page", "width": 300, "height": 100, "options": "topdown=false"}]}]})";
  auto environment = currentEnvironment();
  environment["HOME"] = (dir / "home").string();
  const std::string kjrunner = std::string(KJ_APP_DIR) + "/kjrunner";
  const ProcessResult played = runProcess(kjrunner, {"play", tree.string()}, ProcessOptions{std::nullopt, environment});
  ASSERT_EQ(played.exitCode, 0) << played.stderrText;
  EXPECT_EQ(played.stdoutText, out.string() + "\n");
  const ProcessResult info = runProcess("pdfinfo", {out.string()});
  EXPECT_THAT(info.stdoutText, HasSubstr("Pages:           2\n"));
  EXPECT_THAT(info.stdoutText, HasSubstr("Page size:       200 x 100 pts"));

  const ProcessResult missing =
      runProcess(kjrunner, {"play", (dir / "none.json").string()}, ProcessOptions{std::nullopt, environment});
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_THAT(missing.stderrText, HasSubstr("none.json"));

  // A missing card leaves a blank place: the document is written, every notification is
  // printed as a warning and the exit status says so.
  const fs::path blank = dir / "out/blank.pdf";
  const fs::path withMissing = dir / "missing.json";
  std::ofstream(withMissing)
      << R"({"type": "Pdflib", "children": [{"type": "Document", "filename": ")" << blank.string()
      << R"(", "children": [{"type": "Page", "width": 200, "height": 100, "options": "topdown=false", "children": [
                                  {"type": "Pdf", "filename": ")"
      << (dir / "gone.pdf").string() << R"(", "width": 10, "height": 10}]}]}]})";
  const ProcessResult warned =
      runProcess(kjrunner, {"play", withMissing.string()}, ProcessOptions{std::nullopt, environment});
  EXPECT_EQ(warned.exitCode, 4);
  EXPECT_EQ(warned.stdoutText, blank.string() + "\n");
  EXPECT_THAT(warned.stderrText, HasSubstr("warning: File does not exist: " + (dir / "gone.pdf").string() + "\n"));
  EXPECT_THAT(warned.stderrText, HasSubstr("kjrunner: 1 document(s) written with missing files"));
  EXPECT_TRUE(fs::is_regular_file(blank));

  // A token file over the limit of the settings is refused before it is read; nothing is written.
  const fs::path big = dir / "big.json";
  const fs::path bigOut = dir / "out/big.pdf";
  std::ofstream(big) << R"({"type": "Pdflib", "comment": ")" << std::string(3u << 20, 'x')
                     << R"(", "children": [{"type": "Document", "filename": ")" << bigOut.string()
                     << R"(", "children": [{"type": "Page", "width": 200, "height": 100}]}]})";
  environment["KJ_MAX_TOKEN_FILE_MEGABYTES"] = "2";
  const ProcessResult refused = runProcess(kjrunner, {"play", big.string()}, ProcessOptions{std::nullopt, environment});
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_THAT(refused.stderrText,
              HasSubstr("token file " + big.string() +
                        " is 3 MB, more than the limit of 2 MB for token files (setting maxTokenFileMegabytes)"));
  EXPECT_FALSE(fs::exists(bigOut));
}

// The demo as the README runs it, on a terminal: the whole week through the real bridge, the
// stack document builder and the native engine. The operator sees the status texts and a
// progress line in a few dozen lines; the log file holds the rest. Every stack has one page per
// copy and the boxes of its card kind.
TEST(CommandLine, DemoWritesTheSevenStacksWithTheirPagesAndBoxes) {
  kj::testing::TempDir dir;
  auto environment = currentEnvironment();
  environment["XDG_STATE_HOME"] = (dir / "state").string();
  const std::string kjrunner = std::string(KJ_APP_DIR) + "/kjrunner";
  const ProcessResult demo = runOnTerminal(kjrunner, {"demo", (dir / "demo").string()}, environment);
  const std::vector<std::string> screen = screenLines(demo.stdoutText);
  ASSERT_EQ(demo.exitCode, 0) << ::testing::PrintToString(screen);
  // The progress line was drawn in place, and is gone at the end.
  EXPECT_THAT(demo.stdoutText, HasSubstr("\r\x1b[2K[stack 7 of 7] "));
  EXPECT_THAT(demo.stdoutText, HasSubstr(" page 302 of 302"));
  EXPECT_LT(screen.size(), 40u) << ::testing::PrintToString(screen);
  // The one card exported in the wrong format is named before the stacks and again at the end,
  // after a summary line per stack.
  const std::string warning =
      "kaart \"ASPKJ_W50_Schap_Magnesium_Citraat.pdf\" (order 2023 week 50ASPKJ) is "
      "110 \u00d7 110 mm, stack is 140 \u00d7 88 mm (wordt 20 % verkleind).";
  const fs::path log = dir / "demo/home/.local/state/kjrunner/kjrunner.log";
  EXPECT_THAT(screen, ::testing::IsSupersetOf({
                          std::string("Even geduld!"),
                          "Let op: " + warning,
                          std::string("Stacks zijn klaar en staan in de download map!"),
                          std::string("Let op: 1 waarschuwing bij de kaarten:"),
                          "  " + warning,
                          "Log:    " + log.string(),
                      }));
  EXPECT_THAT(screen, Contains(StartsWith("2023 week 50_kj_wobblers.pdf: 3 kaarten, 302 exemplaren, 302 pagina's, ")));
  EXPECT_THAT(screen, Not(Contains(StartsWith("QUERY: "))));
  // Last, the one command that opens the window on the demo's data.
  const fs::path home = dir / "demo/home";
  EXPECT_EQ(screen.back(), "Window: HOME='" + home.string() + "' XDG_STATE_HOME='" + (home / ".local/state").string() +
                               "' '" + std::string(KJ_APP_DIR) + "/kjrunner' --settings '" +
                               (dir / "demo/settings.json").string() + "'");
  const std::string logText = readFile(log);
  // The story of the week without the library's call traces: the status lines, the copies and
  // the stacks, a few lines each, for the week's 906 pages.
  EXPECT_LT(std::count(logText.begin(), logText.end(), '\n'), 150);
  EXPECT_THAT(logText, HasSubstr("] [Console] INFO: QUERY: {\"type\":\"close\""));
  EXPECT_THAT(logText, HasSubstr("] [Workflow] INFO: haal de bestanden op: week \"2023 week 50\"\n"));
  EXPECT_THAT(logText, HasSubstr("] [Status] INFO: Stacks zijn klaar en staan in de download map!\n"));
  EXPECT_THAT(logText, HasSubstr("] [Status] INFO: Let op: " + warning + "\n"));
  EXPECT_THAT(logText, HasSubstr("] [Workflow] INFO: stack 6 van 7: 2023 week 50_kj_wobblers.pdf (302 pagina's)\n"));
  EXPECT_THAT(logText, Not(HasSubstr("[PdflibWrapper] INFO")));

  struct Stack {
    const char* file;
    int pages;
    const char* trimBox;
    const char* bleedBox;
  };
  const fs::path week = dir / "demo/home/Downloads/2023 week 50";
  for (const Stack& stack :
       {Stack{"ASPKJ/Schapkaart/2023 week 50_aspkj_schapkaarten.pdf", 105, "14.17 14.17 382.68 235.28",
              "5.67 5.67 391.18 243.78"},
        Stack{"ASPKJ/OTC Schapkaart/2023 week 50_aspkj_otcschapkaarten.pdf", 58, "14.17 14.17 240.94 235.28",
              "5.67 5.67 249.45 243.78"},
        Stack{"ASPKJ/Wobbler/2023 week 50_aspkj_wobblers.pdf", 42, "14.17 14.17 297.64 297.64",
              "5.67 5.67 306.14 306.14"},
        Stack{"KJ/Schapkaart/2023 week 50_kj_schapkaarten.pdf", 285, "14.17 14.17 382.68 235.28",
              "5.67 5.67 391.18 243.78"},
        Stack{"KJ/OTC Schapkaart/2023 week 50_kj_otcschapkaarten.pdf", 114, "14.17 14.17 240.94 235.28",
              "5.67 5.67 249.45 243.78"},
        Stack{"KJ/Wobbler/2023 week 50_kj_wobblers.pdf", 302, "14.17 14.17 297.64 297.64", "5.67 5.67 306.14 306.14"},
        Stack{"VAST_LAAG/OTC Schapkaart/2023 week 50_vastlaag_otckaarten.pdf", 10, "14.17 14.17 240.94 235.28",
              "5.67 5.67 249.45 243.78"}}) {
    const fs::path file = week / stack.file;
    const ProcessResult info = runProcess("pdfinfo", {"-box", file.string()});
    ASSERT_EQ(info.exitCode, 0) << stack.file << ": " << info.stderrText;
    // pdfinfo pads its columns; compare with single blanks.
    std::string text;
    for (char c : info.stdoutText) {
      if (c != ' ' || text.empty() || text.back() != ' ') text += c;
    }
    EXPECT_THAT(text, HasSubstr("Pages: " + std::to_string(stack.pages) + "\n")) << stack.file;
    EXPECT_THAT(text, HasSubstr(std::string("TrimBox: ") + stack.trimBox + "\n")) << stack.file;
    EXPECT_THAT(text, HasSubstr(std::string("BleedBox: ") + stack.bleedBox + "\n")) << stack.file;
  }
}

// With pressSheets the week's run also writes each stack's press sheets beside it, complete under
// their final name, one summary line each; nothing temporary is left.
TEST(CommandLine, PressSheetsSettingWritesSheetsBesideEveryStack) {
  kj::testing::TempDir dir;
  auto environment = currentEnvironment();
  environment["XDG_STATE_HOME"] = (dir / "state").string();
  environment["KJ_PRESS_SHEETS"] = "true";
  const ProcessResult demo = runProcess(std::string(KJ_APP_DIR) + "/kjrunner", {"demo", (dir / "demo").string()},
                                        ProcessOptions{std::nullopt, environment});
  ASSERT_EQ(demo.exitCode, 0) << demo.stderrText;
  EXPECT_THAT(demo.stdoutText, HasSubstr("2023 week 50_kj_wobblers_vellen.pdf: 38 vellen SRA3, 8 per vel, "));
  int stacks = 0;
  for (const auto& entry : fs::recursive_directory_iterator(dir / "demo/home/Downloads/2023 week 50")) {
    const std::string name = entry.path().filename().string();
    EXPECT_NE(name.front(), '.') << "a temporary file is left: " << name;
    if (entry.path().extension() != ".pdf" || name.find("_vellen") != std::string::npos) continue;
    ++stacks;
    const fs::path sheets = entry.path().parent_path() / (entry.path().stem().string() + "_vellen.pdf");
    const ProcessResult check = runProcess("qpdf", {"--check", sheets.string()});
    EXPECT_EQ(check.exitCode, 0) << sheets << ": " << check.stdoutText << check.stderrText;
  }
  EXPECT_EQ(stacks, 7);
}

}  // namespace
}  // namespace kj
