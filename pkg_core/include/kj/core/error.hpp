#pragma once
// The program's errors above the engine: a named category, the message exactly as the operator
// reads it, and where it happened (a file; an object such as a setting, a token or a card) when
// there is one. Each layer's own kinds derive from Error and name their category; a raw
// std::logic_error or std::invalid_argument is left only for a caller's fault that no handler
// can mend.
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace kj {

enum class ErrorCategory {
  Io,           // a file, folder, socket or child process that cannot be used
  BadInput,     // something read from outside (a file, a setting, a token tree, an answer) is malformed
  BadRequest,   // a value the operator or a caller gave is refused (a week, a size, a name)
  Missing,      // something named that does not exist: a service, a folder, a provider, a card
  Busy,         // held by another run
  Stopped,      // the operator stopped the operation
  Unsupported,  // something this program does not do (yet)
  Internal,     // a fault of the program itself
};

constexpr std::string_view toString(ErrorCategory category) {
  switch (category) {
    case ErrorCategory::Io:
      return "io";
    case ErrorCategory::BadInput:
      return "bad input";
    case ErrorCategory::BadRequest:
      return "bad request";
    case ErrorCategory::Missing:
      return "missing";
    case ErrorCategory::Busy:
      return "busy";
    case ErrorCategory::Stopped:
      return "stopped";
    case ErrorCategory::Unsupported:
      return "unsupported";
    case ErrorCategory::Internal:
      return "internal";
  }
  return "internal";
}

class Error : public std::runtime_error {
 public:
  Error(ErrorCategory category, const std::string& message, std::filesystem::path file = {}, std::string object = {})
      : std::runtime_error(message), _category(category), _file(std::move(file)), _object(std::move(object)) {}

  ErrorCategory category() const noexcept { return _category; }
  // Empty when no file is concerned.
  const std::filesystem::path& file() const noexcept { return _file; }
  // The setting, token, card or other object concerned; empty when none.
  const std::string& object() const noexcept { return _object; }

 private:
  ErrorCategory _category;
  std::filesystem::path _file;
  std::string _object;
};

// ---- this layer's kinds

// A child that could not be started; the message names the executable and the reason.
class ProcessError : public Error {
 public:
  explicit ProcessError(const std::string& message, std::filesystem::path executable = {})
      : Error(ErrorCategory::Io, message, std::move(executable)) {}
};

// The run lock is held by another process; the message names it and the lock file.
class RunLockBusy : public Error {
 public:
  RunLockBusy(const std::string& message, int holderPid, std::filesystem::path lockFile = {})
      : Error(ErrorCategory::Busy, message, std::move(lockFile)), holder(holderPid) {}
  int holder;  // 0 when the file does not say
};

// A settings file or variable that cannot be used; the message names the file or variable and
// key, file() and object() hold them when known.
class SettingsError : public Error {
 public:
  explicit SettingsError(const std::string& message, std::filesystem::path file = {}, std::string key = {})
      : Error(ErrorCategory::BadInput, message, std::move(file), std::move(key)) {}
};

}  // namespace kj
