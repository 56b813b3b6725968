#pragma once
// The user's well-known folders, found once per process.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace kj {

// Parent of the fully resolved path of the running executable.
std::filesystem::path executableFolder();

class Paths final {
 public:
  // The process-wide instance, initialised on first use. Initialisation logs "name: path" for
  // each folder at INFO on the "Paths" logger and throws std::runtime_error with the system's
  // message when Documents, Downloads or the executable's folder is missing; the failure is
  // kept, so later calls return the partly filled instance whose unset folders throw.
  static Paths& instance();
  // Forgets the instance so the next instance() initialises again (tests with another HOME).
  static void resetForTesting();

  const std::filesystem::path& tmp() const;         // the system's temporary folder
  const std::filesystem::path& home() const;        // $HOME when it is an existing folder, else "."
  const std::filesystem::path& documents() const;   // home + "/Documents"
  const std::filesystem::path& downloads() const;   // home + "/Downloads"
  const std::filesystem::path& fonts() const;       // home + "/.fonts", created one level deep
  const std::filesystem::path& executable() const;  // folder of the running executable

 private:
  Paths() = default;
  void initialise();
  const std::filesystem::path& folder(const std::optional<std::filesystem::path>& field, const char* name) const;

  static std::unique_ptr<Paths> _instance;
  std::optional<std::filesystem::path> _tmp, _home, _documents, _downloads, _fonts, _executable;
  std::string _failure;  // message of the step that stopped initialisation, if any
};

}  // namespace kj
