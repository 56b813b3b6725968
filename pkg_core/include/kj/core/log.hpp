#pragma once
// Named loggers with the system's three levels on top of spdlog.
//   FINEST -> spdlog trace, INFO -> info, SEVERE -> error.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <spdlog/spdlog.h>

namespace kj {

enum class LogLevel { FINEST, INFO, SEVERE };

// The logger with this name, created on first use (thread-safe). All loggers write to
// standard error and share the process-wide level.
std::shared_ptr<spdlog::logger> logger(const std::string& name);

// Sets the level of every existing and future logger.
void setLogLevel(LogLevel level);
LogLevel logLevel();

// "FINEST", "INFO", "SEVERE" (case-insensitive); nullopt for anything else.
std::optional<LogLevel> parseLogLevel(std::string_view text);
std::string_view toString(LogLevel level);

// Whether a logger accepts messages of the level.
bool accepts(const spdlog::logger& log, LogLevel level);

}  // namespace kj
