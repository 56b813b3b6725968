#pragma once
// The registry: checks a list of services and reports every missing one in one message.
#include <vector>

#include "kj/local_services/local_service.hpp"

namespace kj::LocalServices {

// Calls isPresent on the service of each value in order. True when none threw; otherwise throws
// one LocalServiceNotPresentException with all hints, each followed by an empty line, every
// distinct line kept once at its first position. Other exceptions pass through at once.
bool require(const std::vector<LocalService>& services);

// The process-wide service object that checks the value (pdfToJpg and pdfToPng share one).
AbstractService& serviceFor(LocalService service);

// Forgets every service instance (tests).
void resetForTesting();

}  // namespace kj::LocalServices
