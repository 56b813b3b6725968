#pragma once
// The command line of kjrunner (see --help):
//   kjrunner                  the window
//   kjrunner fetch --week W   order lookup and transfer
//   kjrunner run   --week W [--replace]   lookup and transfer, then the counts report and the stacks
//   kjrunner play  TREE.json  play a token tree kept as JSON
//   kjrunner demo  [DIR]      build the self-contained demo in DIR (default ./kj-demo) and run its week
// each with --settings FILE, -v/--verbose and --log-level LEVEL.
#include <functional>
#include <string>
#include <vector>

namespace kj {

// The exit statuses of kjrunner (the README lists them).
enum class ExitCode : int {
  ok = 0,
  failed = 1,                   // the command stopped at an error, printed on standard error
  usage = 2,                    // the command line is wrong
  serviceMissing = 3,           // the Mono runtime with the SQL bridge, or the media volume, is missing
  writtenWithMissingFiles = 4,  // play wrote its documents, but a file they name was missing
  busy = 5,                     // another run works on the same week in the same Downloads folder
  noOrders = 6,                 // fetch or run: the week has no orders; nothing was copied or written
};

// Opens the window once the settings and the log are set up; returns the exit status.
using WindowLauncher = std::function<int()>;

// Replaces the process by the window's own program (which reads the settings and sets up the log
// itself); returns only when that failed, with the exit status.
using WindowHandOver = std::function<int()>;

// Runs the command of `args` (without the program name). Without a command it calls `handOver`
// right after the command line is read, or, without one, `window` once settings and log are set up.
int runCommandLine(const std::vector<std::string>& args, const WindowLauncher& window,
                   const WindowHandOver& handOver = {});

}  // namespace kj
