#pragma once
// The headless commands of kjrunner:
//   fetch --week W     order lookup and transfer
//   run   --week W     lookup and transfer, then the counts report and the stacks
//   play  TREE.json    play a token tree kept as JSON
//   demo  [DIR]        build the self-contained demo in DIR (default ./kj-demo) and run its week
// each with an optional --settings FILE.
#include <iosfwd>
#include <string>
#include <vector>

namespace kj {

// Runs the command of `args` (without the program name), printing status texts and progress to
// `out` and errors to `err`. Returns 0 on success, 1 after printing the error's message, 2 for
// wrong usage, 3 when play wrote documents with files missing (each printed as a warning).
// Empty args print the usage and return 2 (the window's main handles no arguments itself).
int runCommandLine(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
int runCommandLine(const std::vector<std::string>& args);  // std::cout, std::cerr

}  // namespace kj
