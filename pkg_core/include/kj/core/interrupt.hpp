#pragma once
// What a command stopped by a signal (SIGTERM, SIGINT, SIGHUP) leaves behind: nothing half
// written. Work in progress registers the final path it is making; a stop removes that path's
// hidden partial siblings, sends the terminate signal to the children still running and ends
// the process with 128 + the signal number.
#include <filesystem>
#include <functional>
#include <vector>

namespace kj::interrupt {

// The hidden partial files of a final path: every entry of its folder named "." + its file
// name + "." + anything (the engine's ".x.pdf.4242.a1B2c3", ".x.pdf.part", a copy's ".KJ.kj-partial").
// Removed with their contents; missing ones are fine. Never touches the final path itself, nor
// a partial whose name carries the id of another process that still runs (".x.pdf.<pid>.").
void removePartials(const std::filesystem::path& finalPath);

// While it lives, a stop removes the partials of `finalPaths` (one final path may stand for the
// same name in several folders, e.g. the output folder and the temporary folder). Partials
// left by a process that was killed outright are removed when the guard starts, and those of
// work that ends by an exception (a failure, or the operator stopping it) when the guard ends.
class PartialWork {
 public:
  explicit PartialWork(std::vector<std::filesystem::path> finalPaths);
  ~PartialWork();
  PartialWork(const PartialWork&) = delete;
  PartialWork& operator=(const PartialWork&) = delete;

 private:
  std::vector<std::filesystem::path> _finalPaths;
  int _exceptionsAtStart;
};

// Called on a stop, with the signal's number, after the partials are removed and before the
// process ends (e.g. to tell the bridge to go, to log the stop); must not block for long.
void onStop(std::function<void(int signal)> action);

// Blocks SIGTERM, SIGINT and SIGHUP in this thread (so in every thread started after it) and
// handles them on a thread of their own: a line on standard error naming the signal, the partials
// removed, the children and onStop actions told, then _exit(128 + signal). Call it first in
// main, before any thread starts.
void installStopHandler();

// Where the stop line is written: standard error unless the command has redirected that (to
// capture it) and hands over the descriptor the process started with. -1 goes back to
// standard error.
void setStopMessageDescriptor(int fd);

}  // namespace kj::interrupt
