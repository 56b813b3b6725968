// kjrunner: without a command the window; with one, the same workflow headless.
#include <string>
#include <vector>

#include "kj/app/command_line.hpp"
#include "kj/ui/startup.hpp"

int main(int argc, char** argv) {
  return kj::runCommandLine(std::vector<std::string>(argv + 1, argv + argc), [&] {
    return kj::ui::runWindow(argc, argv, [] { return kj::ui::makeWorkflowSession(); });
  });
}
