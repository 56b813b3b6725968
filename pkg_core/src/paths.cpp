/*
 * Holds the user's folders in one process-wide instance, built on the first call to instance()
 * under a mutex. initialise fills each optional field and logs it. It throws Error with category
 * Missing when the documents, downloads or executable folder is absent, and records the message in
 * _failure. The instance was stored before initialise ran, so it survives that throw. Later
 * accessors of the fields left unset then throw std::logic_error that repeats the failure. The
 * fonts folder is created when missing.
 */
#include "kj/core/paths.hpp"

#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <system_error>

#if defined(__APPLE__)
#include <mach-o/dyld.h>
#endif

#include "kj/core/error.hpp"
#include "kj/core/log.hpp"

namespace kj {
namespace {

std::mutex g_pathsMutex;

bool isFolder(const std::filesystem::path& p) {
  std::error_code ec;
  return std::filesystem::is_directory(p, ec);
}

}  // namespace

// Linux reads the /proc/self/exe link. On macOS, the first call with no buffer only reports the
// size needed.
std::filesystem::path executableFolder() {
#if defined(__APPLE__)
  uint32_t size = 0;
  _NSGetExecutablePath(nullptr, &size);
  std::string raw(size, '\0');
  if (_NSGetExecutablePath(raw.data(), &size) != 0) throw Error(ErrorCategory::Io, "Cannot read the executable's path");
  // The buffer may be longer than the path: it is cut at the first NUL.
  raw.resize(raw.find('\0'));
  return std::filesystem::canonical(raw).parent_path();
#else
  return std::filesystem::canonical("/proc/self/exe").parent_path();
#endif
}

std::unique_ptr<Paths> Paths::_instance;

Paths& Paths::instance() {
  std::lock_guard lock(g_pathsMutex);
  if (!_instance) {
    _instance.reset(new Paths());
    _instance->initialise();
  }
  return *_instance;
}

// The next instance() call builds and initialises a new instance.
void Paths::resetForTesting() {
  std::lock_guard lock(g_pathsMutex);
  _instance.reset();
}

void Paths::initialise() {
  auto log = logger("Paths");
  auto set = [&](std::optional<std::filesystem::path>& field, const char* name, std::filesystem::path value) {
    field = std::move(value);
    log->info("{}: {}", name, field->string());
  };
  auto fail = [&](const std::string& message) {
    _failure = message;
    throw Error(ErrorCategory::Missing, message);
  };

  set(_tmp, "tmp", std::filesystem::temp_directory_path());

  const char* homeEnv = std::getenv("HOME");
  set(_home, "home", homeEnv && *homeEnv && isFolder(homeEnv) ? std::filesystem::path(homeEnv) : ".");
  const std::string home = _home->string();

  std::filesystem::path documents = home + "/Documents";
  if (!isFolder(documents)) fail("Unhandled resolver for 'documents' folder in " + home + ".");
  set(_documents, "documents", documents);

  std::filesystem::path downloads = home + "/Downloads";
  if (!isFolder(downloads)) fail("Unhandled resolver for 'downloads' folder.");
  set(_downloads, "downloads", downloads);

  std::filesystem::path fonts = home + "/.fonts";
  // The throwing overload: a failure here leaves as std::filesystem::filesystem_error rather than
  // Error, and _failure stays empty.
  if (!isFolder(fonts)) std::filesystem::create_directory(fonts);
  set(_fonts, "fonts", fonts);

  std::filesystem::path executable;
  try {
    executable = executableFolder();
  } catch (const std::exception&) {
    // An unreadable executable path is the same failure as a missing folder.
  }
  // Empty when executableFolder threw.
  if (executable.empty() || !isFolder(executable)) fail("Unhandled resolver for 'executable' folder.");
  set(_executable, "executable", executable);
}

// Shared by the six accessors. An unset field means initialise stopped before it, and the message
// then carries _failure when there is one.
const std::filesystem::path& Paths::folder(const std::optional<std::filesystem::path>& field, const char* name) const {
  if (!field) {
    throw std::logic_error(std::string("Paths: the '") + name + "' folder is not set" +
                           (_failure.empty() ? std::string(".") : ": " + _failure));
  }
  return *field;
}

const std::filesystem::path& Paths::tmp() const { return folder(_tmp, "tmp"); }
const std::filesystem::path& Paths::home() const { return folder(_home, "home"); }
const std::filesystem::path& Paths::documents() const { return folder(_documents, "documents"); }
const std::filesystem::path& Paths::downloads() const { return folder(_downloads, "downloads"); }
const std::filesystem::path& Paths::fonts() const { return folder(_fonts, "fonts"); }
const std::filesystem::path& Paths::executable() const { return folder(_executable, "executable"); }

}  // namespace kj
