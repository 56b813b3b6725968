#pragma once
// Named loggers with the system's three levels on top of spdlog.
//   FINEST -> spdlog trace, INFO -> info, SEVERE -> error.
// Every logger writes to one shared sink, whose outputs configureLogOutput chooses: until it is
// called, standard error (tests and tools); the program sends the lines to a rotated file in the
// user's state folder and echoes them only when asked.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <spdlog/spdlog.h>

namespace kj {

enum class LogLevel { FINEST, INFO, SEVERE };

// The logger with this name, created on first use (thread-safe). All loggers share the outputs
// of configureLogOutput; each takes its own level when it has one, else the process-wide level.
std::shared_ptr<spdlog::logger> logger(const std::string& name);

// Sets the process-wide level of every existing and future logger without a level of its own.
void setLogLevel(LogLevel level);
LogLevel logLevel();
// Replaces the loggers' own levels (logger name -> level); the others follow setLogLevel.
void setLoggerLevels(std::map<std::string, LogLevel> levels);
// The level the named logger logs at now.
LogLevel loggerLevel(const std::string& name);

// "FINEST", "INFO", "SEVERE" (case-insensitive); nullopt for anything else.
std::optional<LogLevel> parseLogLevel(std::string_view text);
std::string_view toString(LogLevel level);

// Whether a logger accepts messages of the level.
bool accepts(const spdlog::logger& log, LogLevel level);

// Lines of this logger are what the program itself printed (captured from its standard output
// and error): they go to the log file but are never echoed, having been shown already.
inline constexpr const char* consoleLoggerName = "Console";
// Lines of this logger are the status texts the operator was shown (in the window's status box
// or printed by a command): in the log file, never echoed.
inline constexpr const char* statusLoggerName = "Status";

struct LogOutput {
  // The log file; rotated to name.1.log, name.2.log, ... when it grows past maxFileSize. Lines
  // are buffered and reach the file when the buffer fills, on a SEVERE line, on flushLog and
  // every few seconds, never line by line.
  std::optional<std::filesystem::path> file;
  std::size_t maxFileSize = std::size_t{10} << 20;
  std::size_t maxFiles = 5;
  // How often buffered lines are written out when no SEVERE line or full buffer does it; zero:
  // only then and on flushLog.
  std::chrono::seconds flushEvery{3};
  // Receives every line (formatted, with its line feed) besides the file; empty: no echo.
  std::function<void(std::string_view line)> echo;
};

// Replaces the outputs of all loggers. Throws std::runtime_error naming the file when the log
// file's folder cannot be made or the file cannot be opened.
void configureLogOutput(const LogOutput& output);
// Writes buffered lines to the log file.
void flushLog();

// Where the program keeps its log: $XDG_STATE_HOME/kjrunner, else ~/.local/state/kjrunner
// (~/Library/Logs/kjrunner on macOS).
std::filesystem::path logFolder();
// logFolder() / "kjrunner.log"
std::filesystem::path defaultLogFile();

}  // namespace kj
