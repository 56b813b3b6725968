// kjrunner: the headless commands (the window is not part of this build yet).
#include <string>
#include <vector>

#include "kj/app/command_line.hpp"

int main(int argc, char** argv) { return kj::runCommandLine(std::vector<std::string>(argv + 1, argv + argc)); }
