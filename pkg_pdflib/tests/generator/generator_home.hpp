#pragma once
// The home folder every generator test plays its documents in.
#include <filesystem>
#include <string>

#include "kj/core/paths.hpp"
#include "kj/testing/scoped.hpp"

namespace kj::testing {

// A temporary HOME with the Documents and Downloads folders the documents resolve their paths
// in; the resolved paths are forgotten before and after.
class GeneratorHome {
 public:
  GeneratorHome() {
    std::filesystem::create_directories(_dir / "Documents");
    std::filesystem::create_directories(_dir / "Downloads");
    Paths::resetForTesting();
  }
  ~GeneratorHome() { Paths::resetForTesting(); }
  GeneratorHome(const GeneratorHome&) = delete;
  GeneratorHome& operator=(const GeneratorHome&) = delete;

  const std::filesystem::path& path() const { return _dir.path(); }
  std::filesystem::path operator/(const std::string& name) const { return _dir / name; }

 private:
  TempDir _dir;
  ScopedEnv _home{"HOME", _dir.path().string()};
};

}  // namespace kj::testing
