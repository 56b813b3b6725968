// Faults while the headless commands run, each with a real kjrunner child on the demo: a full
// Downloads folder (a small file system made for the test, or a file-size limit), a read-only
// Downloads folder, a stop signal or a kill while a stack is written. In every case: a clear
// message and exit status, no file under a final name that is not complete, no partial file
// left behind and the files written before intact.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "kj/app/demo.hpp"
#include "kj/core/process.hpp"
#include "kj/core/settings.hpp"
#include "kj/testing/scoped.hpp"

namespace kj {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

const std::string kjrunner = std::string(KJ_APP_DIR) + "/kjrunner";
constexpr const char* week = "2023 week 50";

// A tmpfs of the given size mounted on `folder` for the test's lifetime. Needs the right to
// mount (root, as in CI); the test is skipped without it.
class SmallFileSystem {
 public:
  SmallFileSystem(const fs::path& folder, const std::string& size, bool readOnly = false) : _folder(folder) {
    const std::string options = "size=" + size + ",mode=0755";
    if (::mount("kjtest", folder.c_str(), "tmpfs", readOnly ? MS_RDONLY : 0, options.c_str()) == 0) _mounted = true;
  }
  ~SmallFileSystem() {
    if (_mounted) ::umount2(_folder.c_str(), MNT_DETACH);
  }
  bool mounted() const { return _mounted; }

 private:
  fs::path _folder;
  bool _mounted = false;
};

// Hidden entries below a folder: what a write or copy cut short would leave.
std::vector<std::string> hiddenEntries(const fs::path& folder) {
  std::vector<std::string> found;
  std::error_code error;
  for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    if (it->path().filename().string().starts_with(".")) found.push_back(it->path().string());
  }
  return found;
}

// Relative path -> size of every regular file below a folder.
std::map<std::string, std::uintmax_t> tree(const fs::path& folder) {
  std::map<std::string, std::uintmax_t> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) files[fs::relative(entry.path(), folder).string()] = entry.file_size();
  }
  return files;
}

// Every PDF below the folder is complete: qpdf finds nothing wrong with it.
void expectEveryPdfComplete(const fs::path& folder) {
  if (!fs::exists(folder)) return;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.path().extension() != ".pdf") continue;
    const ProcessResult check = runProcess("qpdf", {"--check", entry.path().string()});
    EXPECT_EQ(check.exitCode, 0) << entry.path() << " is not complete: " << check.stdoutText << check.stderrText;
  }
}

bool portListens(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return connected;
}

// True once the bridge of the port has gone, within a few seconds.
bool bridgeGone(int port) {
  for (int i = 0; i < 100 && portListens(port); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  return !portListens(port);
}

class WorkflowFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    port = demo::freeLoopbackPort();
    folder = demo::build(dir / "demo", demo::stagedDatabase(), port, Settings::defaults().monoSearchPath);
    environment = currentEnvironment();
    environment["HOME"] = folder.home.string();
    environment["TMPDIR"] = tmp.string();
    environment["XDG_STATE_HOME"] = (dir / "state").string();
    fs::create_directories(tmp);
  }

  // kjrunner with the demo's settings, optionally under a file-size limit (prlimit, util-linux).
  ProcessResult kj(std::vector<std::string> arguments, std::optional<std::size_t> fileSizeLimit = std::nullopt) {
    arguments.insert(arguments.end(), {"--settings", folder.settingsFile.string()});
    std::string program = kjrunner;
    if (fileSizeLimit) {
      arguments.insert(arguments.begin(), {"--fsize=" + std::to_string(*fileSizeLimit), "--", kjrunner});
      program = "prlimit";
    }
    return runProcess(program, arguments, ProcessOptions{std::nullopt, environment});
  }

  kj::testing::TempDir dir;
  int port = 0;
  demo::DemoFolder folder;
  std::map<std::string, std::string> environment;
  fs::path tmp = dir / "tmp";
  fs::path downloads() const { return folder.home / "Downloads"; }
  fs::path weekFolder() const { return downloads() / week; }
};

TEST_F(WorkflowFaults, FetchIntoAFullDownloadsFolderStopsAndKeepsNoHalfCopiedOrder) {
  SmallFileSystem small(downloads(), "200k");
  if (!small.mounted()) GTEST_SKIP() << "cannot mount a small file system here";
  const ProcessResult fetched = kj({"fetch", "--week", week});
  EXPECT_EQ(fetched.exitCode, 1);
  EXPECT_THAT(fetched.stderrText, HasSubstr("Copy of the order folder"));
  EXPECT_THAT(fetched.stderrText, HasSubstr("No space left on device"));
  EXPECT_THAT(fetched.stdoutText, Not(HasSubstr("Bestanden staan in de Download map!")));
  // What is there under an order's name is the whole order.
  int complete = 0;
  for (const auto& entry : fs::directory_iterator(downloads())) {
    EXPECT_EQ(tree(entry.path()), tree(folder.volumeRoot / entry.path().filename())) << entry.path();
    ++complete;
  }
  EXPECT_GE(complete, 1);  // the orders copied before the disk was full
  EXPECT_THAT(hiddenEntries(downloads()), ::testing::IsEmpty());
  EXPECT_TRUE(bridgeGone(port));
}

TEST_F(WorkflowFaults, FetchIntoAReadOnlyDownloadsFolderSaysSo) {
  SmallFileSystem readOnly(downloads(), "1m", true);
  if (!readOnly.mounted()) GTEST_SKIP() << "cannot mount a small file system here";
  const ProcessResult fetched = kj({"fetch", "--week", week});
  EXPECT_EQ(fetched.exitCode, 1);
  // The week's lock file is the first thing made there, before the bridge is asked.
  EXPECT_THAT(fetched.stderrText,
              HasSubstr("Cannot make the lock file " + (downloads() / ".2023 week 50.kj-lock").string()));
  EXPECT_THAT(fetched.stderrText, HasSubstr("Read-only file system"));
}

// The stacks outgrow what may be written: a small Downloads file system, or a file-size limit
// that the cards and the report fit but the larger stacks do not.
TEST_F(WorkflowFaults, RunThatCannotWriteAStackFailsAndLeavesOnlyCompleteStacks) {
  ASSERT_EQ(kj({"fetch", "--week", week}).exitCode, 0);
  const auto cards = tree(downloads());
  struct Case {
    const char* name;
    std::optional<std::string> downloadsSize;
    std::optional<std::size_t> fileSizeLimit;
  };
  for (const Case& c : {Case{"file-size limit", std::nullopt, 60000}, Case{"full disk", "560k", std::nullopt}}) {
    SCOPED_TRACE(c.name);
    std::optional<SmallFileSystem> small;
    if (c.downloadsSize) {
      // The fetched cards are copied onto the small file system first.
      const fs::path saved = dir / "saved";
      fs::rename(downloads(), saved);
      fs::create_directory(downloads());
      small.emplace(downloads(), *c.downloadsSize);
      if (!small->mounted()) {
        fs::remove(downloads());
        fs::rename(saved, downloads());
        continue;
      }
      fs::copy(saved, downloads(), fs::copy_options::recursive);
      fs::remove_all(saved);
    }
    fs::remove_all(weekFolder());
    fs::remove(downloads() / "2023 week 50_KJ_Aantallen.txt");
    const ProcessResult run = kj({"run", "--week", week}, c.fileSizeLimit);
    EXPECT_EQ(run.exitCode, 1) << run.stdoutText;
    EXPECT_THAT(run.stderrText, HasSubstr("Couldn't write PDF file"));
    EXPECT_THAT(run.stdoutText, Not(HasSubstr("Stacks zijn klaar")));
    expectEveryPdfComplete(weekFolder());
    EXPECT_THAT(hiddenEntries(downloads()), ::testing::IsEmpty());
    EXPECT_THAT(hiddenEntries(tmp), ::testing::IsEmpty());
    // The cards fetched before are as they were.
    for (const auto& [file, size] : cards) EXPECT_EQ(fs::file_size(downloads() / file), size) << file;
    EXPECT_TRUE(bridgeGone(port));
  }
}

TEST_F(WorkflowFaults, PlayThatCannotWriteItsDocumentFailsAndWritesNothing) {
  const fs::path out = dir / "out/played.pdf";
  const fs::path treeFile = dir / "tree.json";
  std::string pages;
  for (int i = 0; i < 40; ++i) pages += std::string(i ? "," : "") + R"({"type": "Page", "width": 200, "height": 100})";
  std::ofstream(treeFile) << R"({"type": "Pdflib", "children": [{"type": "Document", "filename": ")" << out.string()
                          << R"(", "children": [)" << pages << "]}]}";
  const ProcessResult played = kj({"play", treeFile.string()}, 4096);
  EXPECT_EQ(played.exitCode, 1);
  EXPECT_THAT(played.stderrText, HasSubstr("Couldn't write PDF file"));
  EXPECT_EQ(played.stdoutText, "");
  EXPECT_FALSE(fs::exists(out));
  EXPECT_THAT(hiddenEntries(out.parent_path()), ::testing::IsEmpty());
  EXPECT_THAT(hiddenEntries(tmp), ::testing::IsEmpty());
}

// Runs the week and stops kjrunner with the signal while the largest stack is being made.
TEST_F(WorkflowFaults, AStopWhileAStackIsWrittenLeavesCompleteStacksAndNoBridge) {
  // Stack 4 (the KJ shelf cards) gets 8,000 copies of each of its cards, so that it is still
  // being written when the signal comes, however fast the stacks are made.
  const ProcessResult more = runProcess(
      "sqlite3", {folder.database.string(),
                  "UPDATE Userfielditems SET UserfielditemValue = '8000' WHERE UserfielditemUserfieldID = 2953 AND "
                  "UserfielditemMediaID IN (SELECT MediaID FROM Media JOIN Folders ON MediaFolderID = FolderID "
                  "WHERE FolderPath LIKE '2023 week 50KJ%' AND FolderPath NOT LIKE '%ASPKJ%' AND FolderName = '004')"});
  ASSERT_EQ(more.exitCode, 0) << more.stderrText;
  ASSERT_EQ(kj({"fetch", "--week", week}).exitCode, 0);
  for (const int signal : {SIGTERM, SIGHUP, SIGINT, SIGKILL}) {
    SCOPED_TRACE(strsignal(signal));
    fs::remove_all(weekFolder());
    std::mutex mutex;
    std::condition_variable seen;
    std::string out, err;
    const auto collect = [&](std::string& into) {
      return [&](std::string_view text) {
        std::lock_guard lock(mutex);
        into += text;
        seen.notify_all();
      };
    };
    auto child = ChildProcess::start(kjrunner, {"run", "--week", week, "--settings", folder.settingsFile.string()},
                                     ProcessOptions{std::nullopt, environment}, collect(out), collect(err));
    {
      std::unique_lock lock(mutex);
      // Stack 4 of 7 has tens of thousands of pages; the three before it are written once the
      // first tenth of it is.
      ASSERT_TRUE(seen.wait_for(lock, std::chrono::seconds(120),
                                [&] {
                                  const auto fourth = out.find("[stack 4 of 7]");
                                  return fourth != std::string::npos && out.find("[page ", fourth) != std::string::npos;
                                }))
          << out << err;
    }
    ::kill(child->pid(), signal);
    const int code = child->wait();
    if (signal == SIGKILL) {
      EXPECT_EQ(code, -SIGKILL);
    } else {
      EXPECT_EQ(code, 128 + signal);
      EXPECT_THAT(err, HasSubstr("kjrunner: stopped by signal " + std::to_string(signal)));
      // The stop is the log's last line, whole.
      std::ifstream in(dir / "state/kjrunner/kjrunner.log", std::ios::binary);
      const std::string log((std::istreambuf_iterator<char>(in)), {});
      EXPECT_TRUE(log.ends_with("] [kjrunner] SEVERE: stopped by signal " + std::to_string(signal) +
                                "; partial files removed\n"))
          << log.substr(log.size() > 300 ? log.size() - 300 : 0);
      EXPECT_THAT(hiddenEntries(downloads()), ::testing::IsEmpty());
      EXPECT_THAT(hiddenEntries(tmp), ::testing::IsEmpty());
    }
    EXPECT_TRUE(bridgeGone(port));
    EXPECT_FALSE(fs::exists(weekFolder() / "KJ/Schapkaart/2023 week 50_kj_schapkaarten.pdf"));
    EXPECT_TRUE(fs::exists(weekFolder() / "ASPKJ/Wobbler/2023 week 50_aspkj_wobblers.pdf"));
    expectEveryPdfComplete(weekFolder());
  }
  // The next run cleans up after the kill and, asked to replace the stopped week, makes every
  // stack. No line of the log is glued onto another, also after the kill.
  const ProcessResult again = kj({"run", "--week", week, "--replace"});
  EXPECT_EQ(again.exitCode, 0) << again.stderrText;
  std::ifstream in(dir / "state/kjrunner/kjrunner.log", std::ios::binary);
  // The kill may cut the last line anywhere, even after its first byte ("[" of "[2023-...").
  std::string previous;
  for (std::string line; std::getline(in, line); previous = line)
    EXPECT_TRUE(line.starts_with("[20") || (!line.empty() && std::string_view("[20").starts_with(line)))
        << "\"" << line << "\" after \"" << previous << "\"";
  EXPECT_THAT(hiddenEntries(downloads()), ::testing::IsEmpty());
  EXPECT_THAT(hiddenEntries(tmp), ::testing::IsEmpty());
  expectEveryPdfComplete(weekFolder());
}

}  // namespace
}  // namespace kj
