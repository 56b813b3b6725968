#pragma once
// Child processes: an executable with an argument list (never through a shell), its standard
// output and error read as UTF-8 on a background thread.
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "kj/core/error.hpp"

namespace kj {

struct ProcessOptions {
  std::optional<std::filesystem::path> workingDirectory;          // default: ours
  std::optional<std::map<std::string, std::string>> environment;  // replaces ours when set
  // When set, written to the child's standard input, which then stays open until the
  // ChildProcess is destroyed or this process ends (a child that reads to the end learns so);
  // otherwise standard input is /dev/null.
  std::optional<std::string> standardInput;
  // The child writes to our standard output and error itself (so it can tell a terminal);
  // the output handlers then receive nothing.
  bool inheritOutput = false;
};

// Receives pieces of decoded text (invalid UTF-8 becomes U+FFFD) on the reader thread; it must
// not throw and must not destroy the ChildProcess it belongs to.
using OutputHandler = std::function<void(std::string_view text)>;

// The environment of this process as a map, to copy and change for ProcessOptions.
std::map<std::string, std::string> currentEnvironment();

class ChildProcess final {
 public:
  // How long the destructor waits after the terminate signal before it kills a child.
  static inline std::chrono::milliseconds killGrace{2000};

  // Starts the executable (looked up on PATH when it holds no "/") with the arguments; standard
  // input is /dev/null unless options.standardInput is set. Handlers may be empty. Throws ProcessError when it cannot
  // be started.
  static std::unique_ptr<ChildProcess> start(const std::string& executable, const std::vector<std::string>& arguments,
                                             const ProcessOptions& options = {}, OutputHandler onStdout = {},
                                             OutputHandler onStderr = {});
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  // A child still running gets the terminate signal, then after killGrace the kill signal; it
  // is always reaped, what it wrote is delivered, and no handler runs after the destructor
  // returns.
  ~ChildProcess();

  int pid() const;
  // Sends the terminate signal; false when the child has already been reaped.
  bool terminate();
  // Waits for the child to end and for its output to be delivered; the exit code, or minus the
  // signal number when a signal ended it. Safe to call more than once.
  int wait();
  // The exit code when the child has ended (reaping it), otherwise nullopt; never blocks.
  std::optional<int> exitCode();

  struct State;  // defined in the source

 private:
  explicit ChildProcess(std::unique_ptr<State> state);
  std::unique_ptr<State> _state;
};

// Sends the terminate signal to every child started here that has not been reaped yet; for a
// process that is about to end after a stop signal. With a grace period, waits that long for
// them to end and kills those that have not.
//
// Whatever happens to this process, its children do not outlive it: they run in a process group
// that a small watchdog kills when this process has ended (also after kill -9).
void terminateAllChildren(std::chrono::milliseconds grace = std::chrono::milliseconds::zero());

struct ProcessResult {
  int exitCode = 0;
  std::string stdoutText;
  std::string stderrText;
};

// Starts the executable, waits for it and returns its exit code and collected output.
ProcessResult runProcess(const std::string& executable, const std::vector<std::string>& arguments,
                         const ProcessOptions& options = {});

// Decodes UTF-8 arriving in pieces: a sequence cut at the end of a piece is kept for the next
// one; invalid bytes become U+FFFD. flush() returns what is left at the end of the stream.
class Utf8PieceDecoder {
 public:
  std::string decode(std::string_view bytes);
  std::string flush();

 private:
  std::string _carry;
};

}  // namespace kj
