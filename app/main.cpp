// kjrunner: without arguments the window; with a command, the same workflow headless.
#include <string>
#include <vector>

#include "kj/app/command_line.hpp"
#include "kj/ui/startup.hpp"

int main(int argc, char** argv) {
  if (argc == 1) return kj::ui::runWindow(argc, argv, [] { return kj::ui::makeWorkflowSession(); });
  return kj::runCommandLine(std::vector<std::string>(argv + 1, argv + argc));
}
