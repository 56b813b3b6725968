// kjrunner: with a command, the workflow headless; without one, the window, which is a program of
// its own beside this one (kjrunner-window), so that the commands load no toolkit and no renderer.
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "kj/app/command_line.hpp"
#include "kj/core/interrupt.hpp"
#include "kj/core/paths.hpp"

int main(int argc, char** argv) {
  // A write past a file-size limit then fails with an error we report, instead of ending us
  // without a word; children inherit it, so cp reports it too.
  ::signal(SIGXFSZ, SIG_IGN);
  // A stop signal removes what the command was half-way writing, and is logged.
  kj::interrupt::installStopHandler();
  const auto handOver = [argv] {
    std::string window;
    try {
      window = (kj::executableFolder() / "kjrunner-window").string();
    } catch (const std::exception& e) {
      std::cerr << "kjrunner: the window cannot be opened: " << e.what() << std::endl;
      return static_cast<int>(kj::ExitCode::failed);
    }
    // The same command line, so the window reads the same settings and options.
    ::execv(window.c_str(), argv);
    std::cerr << "kjrunner: the window program " << window << " cannot be started: " << std::strerror(errno)
              << std::endl;
    return static_cast<int>(kj::ExitCode::failed);
  };
  return kj::runCommandLine(std::vector<std::string>(argv + 1, argv + argc), {}, handOver);
}
