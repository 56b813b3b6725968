#include "kj/core/run_lock.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "kj/testing/scoped.hpp"

namespace {
namespace fs = std::filesystem;

// A second process is told who holds the lock; once the holder is killed outright, its file is
// taken over. Within one process the lock is shared, and the last owner removes the file.
TEST(RunLock, OneProcessAtATimeAndTheFileGoesWithTheLastOwner) {
  kj::testing::TempDir dir;
  const fs::path file = dir / ".week.kj-lock";
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t holder = ::fork();
  if (holder == 0) {
    auto lock = kj::RunLock::acquire(file, "the week");
    if (::write(ready[1], "x", 1) != 1) ::_exit(1);
    ::pause();
    ::_exit(0);
  }
  char byte;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  try {
    kj::RunLock::acquire(file, "the week \"W\"");
    ADD_FAILURE() << "the lock was taken twice";
  } catch (const kj::RunLockBusy& busy) {
    EXPECT_EQ(busy.holder, holder);
    EXPECT_EQ(std::string(busy.what()), "Another run is working on the week \"W\" (process " + std::to_string(holder) +
                                            "); try again when it has finished. Its lock file is " + file.string() +
                                            ".");
  }
  ::kill(holder, SIGKILL);
  ::waitpid(holder, nullptr, 0);
  ::close(ready[0]);
  ::close(ready[1]);

  auto first = kj::RunLock::acquire(file, "the week");
  auto second = kj::RunLock::acquire(file, "the week");
  EXPECT_EQ(first, second);
  std::ifstream in(file);
  pid_t written = 0;
  in >> written;
  EXPECT_EQ(written, ::getpid());
  first.reset();
  EXPECT_TRUE(fs::exists(file));
  second.reset();
  EXPECT_FALSE(fs::exists(file));
}

}  // namespace
