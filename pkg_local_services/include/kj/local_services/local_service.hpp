#pragma once
// Local services: things outside the program (a runtime, a mounted volume, command-line tools)
// that can tell whether they are present and carry an install hint when they are not.
#include <array>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "kj/core/error.hpp"

namespace kj {

// The 18 services in index order (alphabetical, as the system numbers them).
// clang-format off
#define KJ_LOCAL_SERVICE_VALUES(X)                                                                       \
  X(brew) X(crash) X(exif) X(fileToPreview) X(fileToThumbnail) X(fontInfo) X(imageInfo) X(imagesToMovie) \
  X(dorazirivMount) X(pdfCustomColors) X(pdfInfo) X(pdfToJpg) X(pdfToPng) X(pdfToText) X(pngOptimize)     \
  X(removeBackground) X(spreadsheet) X(sqlQuery)
// clang-format on

enum class LocalService {
#define KJ_ENUM_VALUE(name) name,
  KJ_LOCAL_SERVICE_VALUES(KJ_ENUM_VALUE)
#undef KJ_ENUM_VALUE
};

inline constexpr std::array<std::string_view, 18> localServiceNames{
#define KJ_ENUM_NAME(name) #name,
    KJ_LOCAL_SERVICE_VALUES(KJ_ENUM_NAME)
#undef KJ_ENUM_NAME
};

// "LocalService." + the value's name.
std::string toString(LocalService service);

// A service that is missing; message() is the operator's hint, possibly of several lines.
class LocalServiceNotPresentException : public Error {
 public:
  explicit LocalServiceNotPresentException(const std::string& message) : Error(ErrorCategory::Missing, message) {}
  std::string message() const { return what(); }
};

// Every service class implements this; each has one instance per process.
class AbstractService {
 public:
  virtual ~AbstractService() = default;
  // True or false, or throws LocalServiceNotPresentException with the hint. Synchronous.
  virtual bool isPresent() = 0;
  // The cached result: none, true or false (each service says when it is set).
  std::optional<bool> present() const { return _present; }

 protected:
  std::optional<bool> _present;
};

// The one instance of a service class T, created on first use; resetForTesting() forgets it so
// the next instance() checks afresh (and reads the current settings again).
template <class T>
class Singleton {
 public:
  static T& instance() {
    std::lock_guard lock(_mutex);
    if (!_singleton) _singleton.reset(new T());
    return *_singleton;
  }
  static void resetForTesting() {
    std::lock_guard lock(_mutex);
    _singleton.reset();
  }

 private:
  static inline std::unique_ptr<T> _singleton;
  static inline std::mutex _mutex;
};

// The first file named `name` in the folders of the search path (separated by ":"), as
// folder + "/" + name; the process's PATH when no search path is given. Only executable
// regular files count.
std::optional<std::string> findExecutable(std::string_view name,
                                          std::optional<std::string_view> searchPath = std::nullopt);

}  // namespace kj
