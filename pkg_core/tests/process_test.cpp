/*
 * Tests child processes: collected output and exit code, arguments passed without a shell, working
 * folder and environment, start errors, live output, ending a child on request, on destruction and
 * when its program dies, and UTF-8 joined across reads.
 */
#include "kj/core/process.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <fstream>
#include <thread>
#include <mutex>

#include "kj/testing/scoped.hpp"

namespace {

using kj::ChildProcess;
using kj::runProcess;

TEST(Process, RunCollectsOutputAndExitCode) {
  // stdout and stderr are kept apart, and the exit code comes back as the child gave it to exit.
  auto result = runProcess("sh", {"-c", "printf out; printf err >&2; exit 3"});
  EXPECT_EQ(result.exitCode, 3);
  EXPECT_EQ(result.stdoutText, "out");
  EXPECT_EQ(result.stderrText, "err");
}

TEST(Process, ArgumentsReachTheChildUnchanged) {
  // No shell sees these arguments: $HOME, ; rm, the quotes and * reach printf as literal text, and
  // printf repeats its format once per argument.
  auto result = runProcess("printf", {"%s|", "a b", "$HOME", "; rm -rf x", "'q'", "*"});
  EXPECT_EQ(result.stdoutText, "a b|$HOME|; rm -rf x|'q'|*|");
}

TEST(Process, WorkingFolderAndEnvironment) {
  kj::testing::TempDir dir;
  kj::ProcessOptions options;
  options.workingDirectory = dir.path();
  options.environment = kj::currentEnvironment();
  (*options.environment)["KJ_PROCESS_TEST"] = "värde";
  auto result = runProcess("sh", {"-c", "pwd; printf %s \"$KJ_PROCESS_TEST\""}, options);
  EXPECT_EQ(result.stdoutText, std::filesystem::canonical(dir.path()).string() + "\nvärde");

  // A given environment replaces the inherited one completely, so env prints only ONLY=1.
  options.environment = std::map<std::string, std::string>{{"ONLY", "1"}};
  EXPECT_EQ(runProcess("/usr/bin/env", {}, options).stdoutText, "ONLY=1\n");
}

TEST(Process, StartFailuresNameTheExecutable) {
  auto messageOf = [](const std::string& exe, const kj::ProcessOptions& options) {
    try {
      ChildProcess::start(exe, {}, options);
    } catch (const kj::ProcessError& e) {
      return std::string(e.what());
    }
    return std::string("started");
  };
  EXPECT_EQ(messageOf("kj-no-such-tool", {}), "Cannot start 'kj-no-such-tool': No such file or directory");
  EXPECT_EQ(messageOf("", {}), "Cannot start a process: no executable given");
  kj::ProcessOptions missingFolder;
  missingFolder.workingDirectory = "/no/such/folder";
  // A missing working folder gets its own message, which names the folder.
  EXPECT_EQ(messageOf("sh", missingFolder), "Cannot start 'sh': working folder does not exist: /no/such/folder");
}

TEST(Process, OutputArrivesWhileTheChildRunsAndTerminateEndsIt) {
  std::mutex mutex;
  std::condition_variable changed;
  std::string seen;
  // exec makes sleep take over the shell's process, so terminating that pid reaches sleep itself.
  auto child = ChildProcess::start("sh", {"-c", "echo ready; exec sleep 30"}, {}, [&](std::string_view text) {
    std::lock_guard lock(mutex);
    seen += text;
    changed.notify_all();
  });
  EXPECT_GT(child->pid(), 0);
  {
    std::unique_lock lock(mutex);
    // The callback runs on another thread while this one waits, so the text is guarded by the
    // mutex.
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(20), [&] { return seen == "ready\n"; }));
  }
  EXPECT_FALSE(child->exitCode().has_value());
  EXPECT_TRUE(child->terminate());
  // A child ended by a signal reports minus the signal number. A second wait gives the same
  // result, and terminate on a child that has ended returns false.
  EXPECT_EQ(child->wait(), -SIGTERM);
  EXPECT_EQ(child->wait(), -SIGTERM);
  EXPECT_FALSE(child->terminate());
}

TEST(Process, DestructorEndsAChildThatIgnoresTerminate) {
  auto saved = ChildProcess::killGrace;
  // killGrace is static, so it is shortened only around this child and restored afterwards.
  ChildProcess::killGrace = std::chrono::milliseconds(200);
  int pid;
  {
    // The trap ignores SIGTERM, so only the destructor's step after killGrace can end this child.
    auto child = ChildProcess::start("sh", {"-c", "trap '' TERM; while :; do sleep 1; done"});
    pid = child->pid();
  }
  ChildProcess::killGrace = saved;
  EXPECT_EQ(::kill(pid, 0), -1);  // reaped: the pid no longer names our child
}

// A program killed outright takes its children with it (they would go on writing otherwise).
TEST(Process, ChildrenEndWithTheirProgramEvenAfterKillMinus9) {
  const auto running = [](pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(stat, text);
    const auto end = text.rfind(')');
    // The state letter follows ') ' after the command name; a zombie counts as ended.
    return end != std::string::npos && end + 2 < text.size() && text[end + 2] != 'Z';  // a zombie has ended
  };
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const pid_t program = ::fork();
  if (program == 0) {
    auto child = ChildProcess::start("sleep", {"60"});
    const pid_t pid = child->pid();
    if (::write(fds[1], &pid, sizeof pid) != sizeof pid) ::_exit(1);
    ::pause();
    ::_exit(0);
  }
  pid_t grandchild = 0;
  ASSERT_EQ(::read(fds[0], &grandchild, sizeof grandchild), static_cast<ssize_t>(sizeof grandchild));
  ::close(fds[0]);
  ::close(fds[1]);
  EXPECT_TRUE(running(grandchild));
  ::kill(program, SIGKILL);
  ::waitpid(program, nullptr, 0);
  // Polls for up to 100 × 50 ms, or 5 s, before judging.
  for (int i = 0; i < 100 && running(grandchild); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(running(grandchild));
}

TEST(Process, Utf8PiecesAreJoinedAcrossReads) {
  kj::Utf8PieceDecoder decoder;
  const std::string text = "a\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80";  // a ä € 😀
  std::string joined;
  for (char byte : text) joined += decoder.decode(std::string_view(&byte, 1));
  joined += decoder.flush();
  EXPECT_EQ(joined, text);

  kj::Utf8PieceDecoder bad;
  // An invalid byte, and a lead byte followed by a byte that is not a continuation, each become
  // U+FFFD (EF BF BD); the characters after them are kept.
  EXPECT_EQ(bad.decode("x\xFFy\xC3(z"), "x\xEF\xBF\xBDy\xEF\xBF\xBD(z");
  EXPECT_EQ(bad.decode("\xE2\x82"), "");
  // The held incomplete sequence E2 82 comes out at flush as one replacement per byte.
  EXPECT_EQ(bad.flush(), "\xEF\xBF\xBD\xEF\xBF\xBD");
}

}  // namespace
