#include "kj/app/step_reporter.hpp"

#include <string_view>

#include "kj/app/workflow_error.hpp"
#include "kj/core/log.hpp"

namespace kj {
namespace {

// What a stop leaves, as the stop signal of a command leaves it.
constexpr const char* stoppedText =
    "Gestopt: wat half af was is verwijderd, wat klaar was is bewaard, en de bridge is gestopt.";

// What the operator is shown goes into the log too, a line each.
void logStatus(std::string_view text) {
  static const auto log = logger(statusLoggerName);
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    if (end > start) log->info("{}", text.substr(start, end - start));
    start = end + 1;
  }
}

}  // namespace

void StepReporter::setStatus(const std::string& text) {
  _statusText = text;
  logStatus(text);
  if (_observer) _observer->statusSet(text);
}

void StepReporter::appendStatus(const std::string& text) {
  _statusText += text;
  logStatus(text);
  if (_observer) _observer->statusAppended(text);
}

void StepReporter::progress(const std::string& what, int n, int of) {
  if (_observer) _observer->progress(what, n, of);
}

void StepReporter::overall(int done, int total, const std::string& text) {
  if (_observer) _observer->overallProgress(done, total, text);
}

void StepReporter::throwIfStopped() const {
  if (_stopRequested) throw WorkflowStopped(stoppedText);
}

void StepReporter::warn(const std::string& line) {
  _warnings.push_back(line);
  appendStatus("\n" + line);
}

}  // namespace kj
