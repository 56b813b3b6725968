#pragma once
// The program's window: which application it shows first, and the whole windowed start-up.
#include <optional>
#include <string>

#include "kj/ui/home_session.hpp"

namespace kj::ui {

struct StartupDecision {
  // The collected install hints when a required service is missing; none: open the main
  // application.
  std::optional<std::string> failure;
};

// LocalServices.require of the SQL bridge and the media volume, in that order. A missing
// service becomes the failure message; any other exception passes through.
StartupDecision decideStartup();

// The windowed program, once the command line has loaded the settings: the toolkit, the service
// checks, then the window with the main or the failure application. Returns the exit code; a start-up error other than
// a missing service is printed and ends the program with 1.
int runWindow(int argc, char** argv, const SessionFactory& sessions);

}  // namespace kj::ui
