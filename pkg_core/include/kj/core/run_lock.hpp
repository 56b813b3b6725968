#pragma once
// One run at a time on a piece of work (a week in a Downloads folder): an advisory lock (flock)
// on a file that holds the holder's process id. The system drops the lock when the holder ends,
// however it ends; a file left behind by a killed holder is simply taken over.
#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "kj/core/error.hpp"

namespace kj {

class RunLock {
 public:
  // Takes the lock of `file` for `what` (named in the message, e.g. "the week \"2023 week 50\"").
  // Within one process the lock is shared: a second acquire of the same file while the first is
  // held returns the same lock. Throws RunLockBusy when another process holds it, and
  // std::runtime_error when the file cannot be made.
  static std::shared_ptr<RunLock> acquire(const std::filesystem::path& file, const std::string& what);
  // Removes the file and releases the lock; a stop signal removes the files of the locks held.
  ~RunLock();
  RunLock(const RunLock&) = delete;
  RunLock& operator=(const RunLock&) = delete;

  const std::filesystem::path& file() const { return _file; }

 private:
  RunLock(std::filesystem::path file, int fd) : _file(std::move(file)), _fd(fd) {}
  std::filesystem::path _file;
  int _fd;
};

}  // namespace kj
