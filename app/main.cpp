// kjrunner: the headless commands; the window is not part of this build yet.
#include <iostream>
#include <string>
#include <vector>

#include "kj/app/command_line.hpp"

int main(int argc, char** argv) {
  if (argc == 1) std::cerr << "kjrunner: the window is not part of this build yet; run one of the commands below.\n";
  return kj::runCommandLine(std::vector<std::string>(argv + 1, argv + argc));
}
