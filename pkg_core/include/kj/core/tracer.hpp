#pragma once
// Tracing helpers that log the calling operation as Class.method.
// The caller's name comes from std::source_location and is only formatted when the logger
// accepts the level, so a disabled trace costs one level check.
#include <optional>
#include <source_location>
#include <string>
#include <string_view>

#include <spdlog/spdlog.h>

#include "kj/core/log.hpp"

namespace kj {

// "Class.method" from a compiler function signature such as
// "void kj::PdflibWrapper::fit_pdi_page(int, double)" -> "PdflibWrapper.fit_pdi_page".
// A free function gives just its name.
std::string callerName(std::string_view functionSignature);

// At INFO: the calling operation, followed by "(" + message + ")" when a message is given.
void trace(spdlog::logger& log, std::optional<std::string_view> message = std::nullopt,
           std::source_location where = std::source_location::current());

// At FINEST: the calling operation followed by "(" + text + ")".
void finest(spdlog::logger& log, std::string_view text, std::source_location where = std::source_location::current());

}  // namespace kj
