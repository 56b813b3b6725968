#include "kj/core/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <utility>

extern char** environ;

#include "kj/core/utf8.hpp"

namespace kj {
namespace {

constexpr std::string_view replacement = "\xEF\xBF\xBD";

std::string errnoText(int error) { return std::strerror(error); }

using utf8::isContinuation;
using utf8::sequenceLength;

struct Pipe {
  int read = -1;
  int write = -1;
  Pipe() {
    int fds[2];
#if defined(__linux__)
    // Close-on-exec from the start, so a child started by another thread cannot inherit our end.
    if (::pipe2(fds, O_CLOEXEC) != 0) throw ProcessError("Cannot create a pipe: " + errnoText(errno));
#else
    if (::pipe(fds) != 0) throw ProcessError("Cannot create a pipe: " + errnoText(errno));
    ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    ::fcntl(fds[1], F_SETFD, FD_CLOEXEC);
#endif
    read = fds[0];
    write = fds[1];
  }
  ~Pipe() {
    closeRead();
    closeWrite();
  }
  void closeRead() {
    if (read >= 0) ::close(read);
    read = -1;
  }
  void closeWrite() {
    if (write >= 0) ::close(write);
    write = -1;
  }
};

int exitCodeOf(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return -WTERMSIG(status);
  return -1;
}

}  // namespace

std::string Utf8PieceDecoder::decode(std::string_view bytes) {
  _carry.append(bytes);
  std::string out;
  out.reserve(_carry.size());
  std::size_t i = 0;
  while (i < _carry.size()) {
    const auto lead = static_cast<unsigned char>(_carry[i]);
    const std::size_t length = sequenceLength(lead);
    if (length == 0) {
      out += replacement;
      ++i;
      continue;
    }
    std::size_t valid = 1;
    while (valid < length && i + valid < _carry.size() &&
           isContinuation(static_cast<unsigned char>(_carry[i + valid]))) {
      ++valid;
    }
    if (valid == length) {
      out.append(_carry, i, length);
      i += length;
    } else if (i + valid == _carry.size()) {
      break;  // cut at the end of this piece: wait for the rest
    } else {
      out += replacement;
      i += valid;
    }
  }
  _carry.erase(0, i);
  return out;
}

std::string Utf8PieceDecoder::flush() {
  std::string out;
  for (std::size_t k = 0; k < _carry.size(); ++k) out += replacement;
  _carry.clear();
  return out;
}

std::map<std::string, std::string> currentEnvironment() {
  std::map<std::string, std::string> result;
  for (char** entry = environ; entry && *entry; ++entry) {
    std::string_view text(*entry);
    std::size_t eq = text.find('=');
    if (eq == std::string_view::npos) continue;
    result.emplace(std::string(text.substr(0, eq)), std::string(text.substr(eq + 1)));
  }
  return result;
}

struct ChildProcess::State {
  pid_t pid = -1;
  int stdinFd = -1;  // our end of the child's standard input, when it has one
  std::mutex mutex;  // guards reaped/status against a signal to a reused pid
  bool reaped = false;
  int status = 0;
  int outFd = -1;
  int errFd = -1;
  OutputHandler onStdout;
  OutputHandler onStderr;
  std::atomic<bool> stopReading{false};
  std::thread reader;
  std::mutex joinMutex;  // two waiting threads must not join the reader both

  void readOutput() {
    Utf8PieceDecoder outDecoder, errDecoder;
    std::array<pollfd, 2> fds{pollfd{outFd, POLLIN, 0}, pollfd{errFd, POLLIN, 0}};
    std::array<char, 8192> buffer{};
    auto deliver = [](const OutputHandler& handler, const std::string& text) {
      if (handler && !text.empty()) handler(text);
    };
    // Once told to stop, what is in the pipes is still read (the ended child wrote it), for a
    // short while at most: a grandchild may keep them open and go on writing.
    std::optional<std::chrono::steady_clock::time_point> drainUntil;
    while (fds[0].fd >= 0 || fds[1].fd >= 0) {
      if (stopReading && !drainUntil) drainUntil = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
      int ready = ::poll(fds.data(), fds.size(), drainUntil ? 0 : 100);
      if (ready < 0 && errno != EINTR) break;
      if (drainUntil && (ready == 0 || std::chrono::steady_clock::now() > *drainUntil)) break;
      for (std::size_t k = 0; k < fds.size() && ready > 0; ++k) {
        if (fds[k].fd < 0 || fds[k].revents == 0) continue;
        ssize_t n = ::read(fds[k].fd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        Utf8PieceDecoder& decoder = k == 0 ? outDecoder : errDecoder;
        const OutputHandler& handler = k == 0 ? onStdout : onStderr;
        if (n <= 0) {
          deliver(handler, decoder.flush());
          fds[k].fd = -1;
        } else {
          deliver(handler, decoder.decode(std::string_view(buffer.data(), static_cast<std::size_t>(n))));
        }
      }
    }
    ::close(outFd);
    ::close(errFd);
  }

  // Reaps the child if it has ended; with block set, waits for that first.
  bool reap(bool block) {
    if (block) {
      siginfo_t info{};
      // Wait without reaping so the pid cannot be reused while another thread may signal it.
      while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
      }
    }
    std::lock_guard lock(mutex);
    if (reaped) return true;
    int result;
    do {
      result = ::waitpid(pid, &status, block ? 0 : WNOHANG);
    } while (result < 0 && errno == EINTR);
    if (result == pid || (result < 0 && errno == ECHILD)) reaped = true;
    return reaped;
  }
};

namespace {

// The children not yet destroyed, for terminateAllChildren.
std::mutex g_childrenMutex;
std::set<ChildProcess::State*> g_children;

// Every child goes into one process group led by a watchdog: a shell that reads its standard
// input, a pipe whose other end only this process holds, until it ends. It ends when this
// process ends, however it ends (kill -9 included), and the watchdog then kills the whole group,
// so no child goes on writing into the Downloads folder after us.
class Watchdog {
 public:
  // The watchdog's process group, started on first use and again when it is gone.
  pid_t group() {
    std::lock_guard lock(_mutex);
    if (_pid > 0) {
      int status = 0;
      const pid_t result = ::waitpid(_pid, &status, WNOHANG);
      if (result == 0) return _pid;
      ::close(std::exchange(_pipe, -1));
      _pid = -1;
    }
    start();
    return _pid;
  }
  // Called when a child could not join the group: the watchdog ended meanwhile.
  void forget(pid_t group) {
    std::lock_guard lock(_mutex);
    if (_pid != group) return;
    ::kill(_pid, SIGKILL);
    ::waitpid(_pid, nullptr, 0);
    ::close(std::exchange(_pipe, -1));
    _pid = -1;
  }

 private:
  void start() {
    Pipe feed;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, feed.read, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults, empty;
    sigemptyset(&empty);
    sigemptyset(&defaults);
    for (const int signal : {SIGPIPE, SIGTERM, SIGINT, SIGHUP, SIGQUIT}) sigaddset(&defaults, signal);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setsigmask(&attributes, &empty);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);
    // Stop signals sent to the group by a terminal or a script are for the children; the
    // watchdog stays until its input ends.
    static const char* script = "trap '' INT TERM HUP QUIT; while read -r _; do :; done; kill -s KILL 0";
    // Its name on the process list says what it is.
    std::array<const char*, 5> argv{"sh", "-c", script, "kjrunner-watchdog", nullptr};
    pid_t pid = -1;
    const int rc =
        ::posix_spawn(&pid, "/bin/sh", &actions, &attributes, const_cast<char* const*>(argv.data()), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (rc != 0) throw ProcessError("Cannot start the watchdog of the child processes (/bin/sh): " + errnoText(rc));
    _pid = pid;
    _pipe = std::exchange(feed.write, -1);
  }

  std::mutex _mutex;
  pid_t _pid = -1;
  int _pipe = -1;  // never written: its end is the signal
};

Watchdog& watchdog() {
  // Never destroyed: its pipe must stay open until the process ends.
  static Watchdog* instance = new Watchdog;
  return *instance;
}

// True once the child has ended (it may not have been reaped yet).
bool hasEnded(pid_t pid) {
  siginfo_t info{};
  if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return errno == ECHILD;
  return info.si_pid == pid;
}

}  // namespace

void terminateAllChildren(std::chrono::milliseconds grace) {
  std::lock_guard registry(g_childrenMutex);
  for (ChildProcess::State* state : g_children) {
    std::lock_guard lock(state->mutex);
    if (!state->reaped) ::kill(state->pid, SIGTERM);
  }
  if (grace <= std::chrono::milliseconds::zero()) return;
  // Until every child has ended, so that nothing it writes comes after the caller's clean-up.
  const auto deadline = std::chrono::steady_clock::now() + grace;
  for (ChildProcess::State* state : g_children) {
    std::lock_guard lock(state->mutex);
    if (state->reaped) continue;
    while (!hasEnded(state->pid) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (!hasEnded(state->pid)) ::kill(state->pid, SIGKILL);
  }
}

ChildProcess::ChildProcess(std::unique_ptr<State> state) : _state(std::move(state)) {
  std::lock_guard registry(g_childrenMutex);
  g_children.insert(_state.get());
}

std::unique_ptr<ChildProcess> ChildProcess::start(const std::string& executable,
                                                  const std::vector<std::string>& arguments,
                                                  const ProcessOptions& options, OutputHandler onStdout,
                                                  OutputHandler onStderr) {
  if (executable.empty()) throw ProcessError("Cannot start a process: no executable given");
  if (options.workingDirectory) {
    std::error_code ec;
    if (!std::filesystem::is_directory(*options.workingDirectory, ec)) {
      throw ProcessError(
          "Cannot start '" + executable + "': working folder does not exist: " + options.workingDirectory->string(),
          executable);
    }
  }
  Pipe out, err;
  std::optional<Pipe> in;
  if (options.standardInput) in.emplace();

  std::vector<std::string> argvText{executable};
  argvText.insert(argvText.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (auto& a : argvText) argv.push_back(a.data());
  argv.push_back(nullptr);

  std::vector<std::string> envText;
  std::vector<char*> envp;
  char** envBlock = environ;
  if (options.environment) {
    for (const auto& [key, value] : *options.environment) envText.push_back(key + "=" + value);
    for (auto& e : envText) envp.push_back(e.data());
    envp.push_back(nullptr);
    envBlock = envp.data();
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (in) {
    posix_spawn_file_actions_adddup2(&actions, in->read, 0);
  } else {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  }
  if (!options.inheritOutput) {
    posix_spawn_file_actions_adddup2(&actions, out.write, 1);
    posix_spawn_file_actions_adddup2(&actions, err.write, 2);
  }
  if (options.workingDirectory) {
    posix_spawn_file_actions_addchdir_np(&actions, options.workingDirectory->c_str());
  }
  // The child starts with default signal handling whatever this process ignores.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults, empty;
  sigemptyset(&empty);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGTERM);
  sigaddset(&defaults, SIGINT);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setsigmask(&attributes, &empty);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);

  pid_t pid = -1;
  int rc = EPERM;
  // A watchdog that ended just now has left no group to join: once more with a new one.
  for (int attempt = 0; attempt < 2 && rc == EPERM; ++attempt) {
    const pid_t group = watchdog().group();
    posix_spawnattr_setpgroup(&attributes, group);
    rc = ::posix_spawnp(&pid, executable.c_str(), &actions, &attributes, argv.data(), envBlock);
    if (rc == EPERM) watchdog().forget(group);
  }
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (rc != 0) throw ProcessError("Cannot start '" + executable + "': " + errnoText(rc), executable);

  auto state = std::make_unique<State>();
  state->pid = pid;
  out.closeWrite();
  err.closeWrite();
  state->outFd = std::exchange(out.read, -1);
  state->errFd = std::exchange(err.read, -1);
  state->onStdout = std::move(onStdout);
  state->onStderr = std::move(onStderr);
  if (in) {
    // Written while our read end is still open, so a child that has already ended cannot make
    // the write raise SIGPIPE; the text is small and fits the pipe's buffer.
    const std::string& text = *options.standardInput;
    std::size_t written = 0;
    while (written < text.size()) {
      const ssize_t n = ::write(in->write, text.data() + written, text.size() - written);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      written += static_cast<std::size_t>(n);
    }
    in->closeRead();
    state->stdinFd = std::exchange(in->write, -1);
  }
  state->reader = std::thread([s = state.get()] { s->readOutput(); });
  return std::unique_ptr<ChildProcess>(new ChildProcess(std::move(state)));
}

ChildProcess::~ChildProcess() {
  {
    std::lock_guard registry(g_childrenMutex);
    g_children.erase(_state.get());
  }
  // The end of its standard input tells a child that reads it to finish.
  if (_state->stdinFd >= 0) ::close(std::exchange(_state->stdinFd, -1));
  if (!_state->reap(false)) {
    terminate();
    const auto deadline = std::chrono::steady_clock::now() + killGrace;
    while (!_state->reap(false) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    {
      std::lock_guard lock(_state->mutex);
      if (!_state->reaped) ::kill(_state->pid, SIGKILL);
    }
    _state->reap(true);
  }
  // A grandchild may still hold the pipes open: stop reading rather than wait for it.
  _state->stopReading = true;
  std::lock_guard lock(_state->joinMutex);
  if (_state->reader.joinable()) _state->reader.join();
}

int ChildProcess::pid() const { return _state->pid; }

bool ChildProcess::terminate() {
  std::lock_guard lock(_state->mutex);
  if (_state->reaped) return false;
  return ::kill(_state->pid, SIGTERM) == 0;
}

int ChildProcess::wait() {
  _state->reap(true);
  if (_state->reader.joinable()) {
    std::lock_guard lock(_state->joinMutex);
    if (_state->reader.joinable() && _state->reader.get_id() != std::this_thread::get_id()) _state->reader.join();
  }
  std::lock_guard lock(_state->mutex);
  return exitCodeOf(_state->status);
}

std::optional<int> ChildProcess::exitCode() {
  if (!_state->reap(false)) return std::nullopt;
  std::lock_guard lock(_state->mutex);
  return exitCodeOf(_state->status);
}

ProcessResult runProcess(const std::string& executable, const std::vector<std::string>& arguments,
                         const ProcessOptions& options) {
  ProcessResult result;
  auto child = ChildProcess::start(
      executable, arguments, options, [&](std::string_view text) { result.stdoutText += text; },
      [&](std::string_view text) { result.stderrText += text; });
  result.exitCode = child->wait();
  return result;
}

}  // namespace kj
