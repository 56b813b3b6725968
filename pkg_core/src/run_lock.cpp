#include "kj/core/run_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <map>
#include <mutex>

#include "kj/core/interrupt.hpp"

namespace kj {
namespace fs = std::filesystem;
namespace {

std::mutex g_mutex;
std::map<std::string, std::weak_ptr<RunLock>> g_held;  // file -> the lock this process holds

pid_t holderOf(int fd) {
  char text[32] = {};
  const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
  pid_t pid = 0;
  if (n > 0) std::from_chars(text, text + n, pid);
  return pid;
}

// The lock file's descriptor with the lock held, or -1 when another process holds it. A file
// removed or replaced by its last holder between our open and our lock is opened again.
int lockFile(const fs::path& file, pid_t& holder) {
  for (;;) {
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0)
      throw Error(ErrorCategory::Io, "Cannot make the lock file " + file.string() + ": " + std::strerror(errno), file);
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int error = errno;
      holder = holderOf(fd);
      ::close(fd);
      if (error == EWOULDBLOCK) return -1;
      throw Error(ErrorCategory::Io, "Cannot lock " + file.string() + ": " + std::strerror(error), file);
    }
    struct stat opened {
    }, named{};
    if (::fstat(fd, &opened) == 0 && ::stat(file.c_str(), &named) == 0 && opened.st_ino == named.st_ino &&
        opened.st_dev == named.st_dev) {
      return fd;
    }
    ::close(fd);
  }
}

}  // namespace

std::shared_ptr<RunLock> RunLock::acquire(const fs::path& file, const std::string& what) {
  static const bool stopHandled = [] {
    // A stop ends the process without destructors: the files of the held locks go first.
    interrupt::onStop([](int) {
      std::lock_guard guard(g_mutex);
      for (const auto& [path, lock] : g_held) {
        if (!lock.expired()) ::unlink(path.c_str());
      }
    });
    return true;
  }();
  (void)stopHandled;
  std::lock_guard guard(g_mutex);
  if (auto held = g_held[file.string()].lock()) return held;
  pid_t holder = 0;
  const int fd = lockFile(file, holder);
  if (fd < 0) {
    throw RunLockBusy("Another run is working on " + what +
                          (holder > 0 ? " (process " + std::to_string(holder) + ")" : "") +
                          "; try again when it has finished. Its lock file is " + file.string() + ".",
                      holder, file);
  }
  const std::string pid = std::to_string(::getpid()) + "\n";
  if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size())) {
    const std::string reason = std::strerror(errno);
    ::unlink(file.c_str());
    ::close(fd);
    throw Error(ErrorCategory::Io, "Cannot write the lock file " + file.string() + ": " + reason, file);
  }
  std::shared_ptr<RunLock> lock(new RunLock(file, fd));
  g_held[file.string()] = lock;
  return lock;
}

RunLock::~RunLock() {
  std::lock_guard guard(g_mutex);
  g_held.erase(_file.string());
  // Removed while still locked, so that no one takes a file that is about to go.
  ::unlink(_file.c_str());
  ::close(_fd);
}

}  // namespace kj
