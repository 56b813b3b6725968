// Starting the probe program for a file and remembering its verdict.
#include "kj/pdfengine/probe.hpp"

#include "kj/pdfengine/error.hpp"

#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <tuple>

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// Passed to posix_spawn so that the probe runs with the same environment as this process.
extern char** environ;

namespace kj::pdfengine {

namespace {

// Ok only when the probe printed exactly "ok" and exited with status 0, TimedOut when the deadline
// passed first, Failed in every other case.
enum class Verdict { Ok, TimedOut, Failed };

using Identity = std::tuple<dev_t, ino_t, off_t, long long, long, size_t>;

// Guards only the lookup and the insertion, not the probe run, so two threads can probe the same
// file at once; emplace then keeps whichever verdict came first.
std::mutex verdictsLock;
// Verdicts are keyed by device, inode, size, modification time and password hash, so a rewritten
// or replaced file, or another password, runs the probe again; entries are never removed in this
// file.
std::map<Identity, Verdict> verdicts;

// Resetting to -1 makes a second call on the same descriptor a no-op, which the error paths rely
// on when only some ends were opened.
void closeQuietly(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Runs the probe on the file and waits for its answer, at most kProbeSeconds.
Verdict runProbe(const std::string& program, const std::string& filename, const std::string& password) {
  // All ends start at -1 so that cleanup after a partial failure closes only the ends that exist;
  // O_CLOEXEC keeps them out of any other child spawned meanwhile.
  int input[2] = {-1, -1}, output[2] = {-1, -1};
  if (pipe2(input, O_CLOEXEC) != 0 || pipe2(output, O_CLOEXEC) != 0) {
    closeQuietly(input[0]);
    closeQuietly(input[1]);
    throw EngineError(ErrorCode::PdfRefusedByGuard,
                      "PDF document '" + filename + "' cannot be checked: no pipe for the reader guard (" +
                          std::strerror(errno) + ")",
                      false, {filename});
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child reads the password on stdin, writes its answer on stdout, and its stderr is
  // discarded.
  posix_spawn_file_actions_adddup2(&actions, input[0], 0);
  posix_spawn_file_actions_adddup2(&actions, output[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
#ifdef __GLIBC__
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);  // our pipes are close-on-exec in any case
#endif
  // A copy is made because argv needs a non-const char pointer; argv[0] is always kProbeProgram,
  // whatever path is spawned.
  std::string file = filename;
  char* argv[] = {const_cast<char*>(kProbeProgram), file.data(), nullptr};
  pid_t pid = -1;
  // posix_spawn returns its error number rather than setting errno, hence strerror(spawned) below.
  const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent must close the child's ends: with output[1] still open here, read would never see
  // end of file and every run would wait out the deadline.
  closeQuietly(input[0]);
  closeQuietly(output[1]);
  if (spawned != 0) {
    closeQuietly(input[1]);
    closeQuietly(output[0]);
    throw EngineError(ErrorCode::PdfRefusedByGuard,
                      "PDF document '" + filename + "' cannot be checked: the reader guard '" + program +
                          "' cannot be started (" + std::strerror(spawned) + ")",
                      false, {filename});
  }
  // The password is short: it fits the pipe at once. A probe that died early is no reason to
  // die of SIGPIPE here.
  if (!password.empty()) {
    struct sigaction ignore {
    }, previous{};
    ignore.sa_handler = SIG_IGN;
    // SIGPIPE is ignored only around this write and then restored; a failed or short write is not
    // checked, and the probe then decides with what it got.
    sigaction(SIGPIPE, &ignore, &previous);
    [[maybe_unused]] ssize_t written = ::write(input[1], password.data(), password.size());
    sigaction(SIGPIPE, &previous, nullptr);
  }
  // Closing the write end gives the probe end of file on stdin, so an empty password reaches it as
  // no input at all.
  closeQuietly(input[1]);

  std::string answer;
  // The steady clock keeps the deadline from moving when the wall clock is changed.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kProbeSeconds);
  bool timedOut = false;
  while (true) {
    // The remaining time is recomputed each round, so reads and interruptions never stretch the
    // total wait beyond kProbeSeconds.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) {
      timedOut = true;
      break;
    }
    pollfd fd{output[0], POLLIN, 0};
    const int ready = poll(&fd, 1, static_cast<int>(left));
    // poll gives 0 at the deadline and -1 when interrupted; either way the next round recomputes
    // the time left and ends the loop if none remains.
    if (ready <= 0) continue;  // interrupted or the deadline: the loop decides
    char buffer[64];
    const ssize_t n = ::read(output[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    // Zero means the probe closed its stdout; any other read error also ends the reading with
    // whatever answer has arrived.
    if (n <= 0) break;
    // The whole output is collected and compared exactly, so an answer of "ok\n" counts as Failed.
    answer.append(buffer, static_cast<size_t>(n));
  }
  closeQuietly(output[0]);
  // Only a timed-out probe is killed; otherwise it has closed its stdout and waitpid waits for it
  // to exit.
  if (timedOut) kill(pid, SIGKILL);
  int status = 0;
  // Reaping the child avoids a zombie; the wait is retried when a signal interrupts it.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (timedOut) return Verdict::TimedOut;
  return answer == "ok" && WIFEXITED(status) && WEXITSTATUS(status) == 0 ? Verdict::Ok : Verdict::Failed;
}

}  // namespace

// dladdr on guardOpen finds the file of the library or program holding this code, and the probe is
// looked for in that file's folder, then at the staged build path; the error_code keeps both tests
// from throwing, and an empty result means not found.
std::string probeProgramPath() {
  namespace fs = std::filesystem;
  std::error_code ec;
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&guardOpen), &info) != 0 && info.dli_fname != nullptr) {
    const fs::path beside = fs::path(info.dli_fname).parent_path() / kProbeProgram;
    if (fs::is_regular_file(beside, ec)) return beside.string();
  }
#ifdef KJ_PDFPROBE_STAGED
  if (fs::is_regular_file(KJ_PDFPROBE_STAGED, ec)) return KJ_PDFPROBE_STAGED;
#endif
  return "";
}

void guardOpen(const std::string& filename, const std::string& password) {
  // The path is computed once per process on the first call, so a probe installed later is not
  // seen until restart.
  static const std::string program = probeProgramPath();
  if (program.empty())
    throw EngineError(ErrorCode::PdfRefusedByGuard,
                      "PDF document '" + filename + "' cannot be checked: the reader guard '" +
                          std::string(kProbeProgram) + "' is not installed beside the PDF library",
                      false, {filename});
  guardOpenWith(program, filename, password);
}

void guardOpenWith(const std::string& program, const std::string& filename, const std::string& password) {
  struct stat st {};
  // stat supplies the identity fields below; a file that cannot be stat'ed is reported as a plain
  // I/O error before any probe runs.
  if (::stat(filename.c_str(), &st) != 0)
    throw EngineError(ErrorCode::FileIo,
                      "Couldn't open PDF file '" + filename + "' for reading (" + std::strerror(errno) + ")", true,
                      {filename});
  const Identity identity{st.st_dev,          st.st_ino,
                          st.st_size,         static_cast<long long>(st.st_mtim.tv_sec),
                          st.st_mtim.tv_nsec, std::hash<std::string>{}(password)};
  // The lock is released while the probe runs, so a slow probe of up to kProbeSeconds does not
  // block other threads' lookups.
  std::optional<Verdict> verdict;
  {
    std::lock_guard lock(verdictsLock);
    if (auto found = verdicts.find(identity); found != verdicts.end()) verdict = found->second;
  }
  if (!verdict) {
    verdict = runProbe(program, filename, password);
    std::lock_guard lock(verdictsLock);
    verdicts.emplace(identity, *verdict);
  }
  // Timeouts and failures are remembered too, so an unchanged file is refused at once on later
  // calls without running the probe again.
  if (*verdict == Verdict::TimedOut)
    throw EngineError(ErrorCode::PdfRefusedByGuard,
                      "PDF document '" + filename + "' cannot be read: reading it took longer than " +
                          std::to_string(kProbeSeconds) + " seconds (damaged or hostile file)",
                      true, {filename});
  if (*verdict == Verdict::Failed)
    throw EngineError(ErrorCode::PdfRefusedByGuard,
                      "PDF document '" + filename +
                          "' cannot be read: the reader failed on it "
                          "(damaged or hostile file)",
                      true, {filename});
}

}  // namespace kj::pdfengine
