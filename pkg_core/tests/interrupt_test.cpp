#include "kj/core/interrupt.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "kj/testing/scoped.hpp"

namespace {
namespace fs = std::filesystem;

// The partials of a final path are removed, unless their name carries the id of another process
// that still runs: that one is writing a document of the same name into the same folder now.
TEST(RemovePartials, LeavesOnlyTheFilesOfOtherLiveProcesses) {
  kj::testing::TempDir dir;
  const pid_t dead = ::fork();
  if (dead == 0) ::_exit(0);
  ::waitpid(dead, nullptr, 0);
  const std::string self = std::to_string(::getpid()), gone = std::to_string(dead);
  // pid 1 runs as long as the machine does.
  const struct {
    std::string name;
    bool kept;
  } cases[] = {
      {"x.pdf", true},                        // the final path itself
      {".x.pdf." + self + ".a1B2c3", false},  // ours
      {".x.pdf." + gone + ".a1B2c3", false},  // left by a process that was killed
      {".x.pdf.1.a1B2c3", true},              // another process's, still being written
      {".x.pdf.part", false},                 // no process id
      {".x.pdf.a1B2c3", false},
      {".y.pdf." + self + ".a1B2c3", true},  // another final path
  };
  for (const auto& c : cases) std::ofstream(dir / c.name) << "partial";
  kj::interrupt::removePartials(dir / "x.pdf");
  for (const auto& c : cases) EXPECT_EQ(fs::exists(dir / c.name), c.kept) << c.name;
}

// Work that ends by an exception (a failure, or the operator pressing "stoppen") leaves no
// partial behind; work that ends normally leaves its folder to whoever renames into it.
TEST(PartialWork, RemovesItsPartialsWhenLeftByAnException) {
  kj::testing::TempDir dir;
  const auto partial = [&] { std::ofstream(dir / ".x.pdf.part") << "partial"; };
  {
    kj::interrupt::PartialWork work({dir / "x.pdf"});
    partial();
  }
  EXPECT_TRUE(fs::exists(dir / ".x.pdf.part"));
  try {
    kj::interrupt::PartialWork work({dir / "x.pdf"});
    partial();
    throw std::runtime_error("stopped");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(fs::exists(dir / ".x.pdf.part"));
}

}  // namespace
