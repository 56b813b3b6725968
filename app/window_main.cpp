// kjrunner-window: the window, started by kjrunner without a command (with the same command line);
// given a command it runs it headless, as kjrunner does.
#include <signal.h>

#include <string>
#include <vector>

#include "kj/app/command_line.hpp"
#include "kj/core/interrupt.hpp"
#include "kj/ui/startup.hpp"

int main(int argc, char** argv) {
  // A write past a file-size limit then fails with an error we report, instead of ending us
  // without a word; children inherit it, so cp reports it too.
  ::signal(SIGXFSZ, SIG_IGN);
  // The window too: a stop signal removes what its operation was half-way writing, and is logged.
  kj::interrupt::installStopHandler();
  return kj::runCommandLine(std::vector<std::string>(argv + 1, argv + argc), [&] {
    return kj::ui::runWindow(argc, argv, [] { return kj::ui::makeWorkflowSession(); });
  });
}
