#include "kj/core/log.hpp"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <stdexcept>
#include <vector>

#include <spdlog/details/null_mutex.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/dist_sink.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>

#include "kj/core/error.hpp"

namespace kj {
namespace {

spdlog::level::level_enum toSpd(LogLevel level) {
  switch (level) {
    case LogLevel::FINEST:
      return spdlog::level::trace;
    case LogLevel::INFO:
      return spdlog::level::info;
    case LogLevel::SEVERE:
      return spdlog::level::err;
  }
  return spdlog::level::info;
}

// Bytes a log file collects before they are written.
constexpr std::size_t fileBufferSize = std::size_t{64} << 10;

std::atomic<LogLevel> g_level{LogLevel::INFO};
std::mutex g_mutex;
std::map<std::string, LogLevel> g_ownLevels;  // guarded by g_mutex

// The level of the named logger; g_mutex held.
LogLevel levelOfLocked(const std::string& name) {
  const auto own = g_ownLevels.find(name);
  return own != g_ownLevels.end() ? own->second : g_level.load();
}

void applyLevelsLocked() {
  spdlog::apply_all([](const std::shared_ptr<spdlog::logger>& l) { l->set_level(toSpd(levelOfLocked(l->name()))); });
}

// Whether the file is not empty and its last byte is not a line feed.
bool endsInsideALine(const std::string& file) {
  std::FILE* in = std::fopen(file.c_str(), "rb");
  if (in == nullptr) return false;
  bool inside = false;
  if (std::fseek(in, -1, SEEK_END) == 0) inside = std::fgetc(in) != '\n';
  std::fclose(in);
  return inside;
}

// The level as the system names it (FINEST, INFO, SEVERE) instead of spdlog's names.
class SystemLevelFlag final : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override {
    const std::string_view name = msg.level >= spdlog::level::err    ? "SEVERE"
                                  : msg.level >= spdlog::level::info ? "INFO"
                                                                     : "FINEST";
    dest.append(name.data(), name.data() + name.size());
  }
  std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<SystemLevelFlag>(); }
};

std::unique_ptr<spdlog::formatter> lineFormatter() {
  auto formatter = std::make_unique<spdlog::pattern_formatter>();
  formatter->add_flag<SystemLevelFlag>('*').set_pattern("[%Y-%m-%d %H:%M:%S.%e] [%n] %*: %v");
  return formatter;
}

// Hands each line to a function; the shared sink's lock already serialises the calls.
class EchoSink final : public spdlog::sinks::base_sink<spdlog::details::null_mutex> {
 public:
  explicit EchoSink(std::function<void(std::string_view)> echo) : _echo(std::move(echo)) {}

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    // What the program printed itself, and the status texts, have been shown already.
    if (msg.logger_name == consoleLoggerName || msg.logger_name == statusLoggerName) return;
    spdlog::memory_buf_t line;
    formatter_->format(msg, line);
    _echo(std::string_view(line.data(), line.size()));
  }
  void flush_() override {}

 private:
  std::function<void(std::string_view)> _echo;
};

// The one sink of every logger; its children are the outputs chosen by configureLogOutput.
std::shared_ptr<spdlog::sinks::dist_sink_mt> sharedSink() {
  static const auto sink = [] {
    auto dist = std::make_shared<spdlog::sinks::dist_sink_mt>();
    auto console = std::make_shared<spdlog::sinks::stderr_color_sink_st>();
    console->set_formatter(lineFormatter());
    dist->add_sink(console);
    return dist;
  }();
  return sink;
}

std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

}  // namespace

std::shared_ptr<spdlog::logger> logger(const std::string& name) {
  std::lock_guard lock(g_mutex);
  if (auto existing = spdlog::get(name)) return existing;
  auto created = std::make_shared<spdlog::logger>(name, sharedSink());
  created->set_level(toSpd(levelOfLocked(name)));
  // A SEVERE line reaches the file at once: it may be the last before the program ends.
  created->flush_on(spdlog::level::err);
  spdlog::register_logger(created);
  return created;
}

void setLogLevel(LogLevel level) {
  std::lock_guard lock(g_mutex);
  g_level = level;
  applyLevelsLocked();
}

LogLevel logLevel() { return g_level.load(); }

void setLoggerLevels(std::map<std::string, LogLevel> levels) {
  std::lock_guard lock(g_mutex);
  g_ownLevels = std::move(levels);
  applyLevelsLocked();
}

LogLevel loggerLevel(const std::string& name) {
  std::lock_guard lock(g_mutex);
  return levelOfLocked(name);
}

std::optional<LogLevel> parseLogLevel(std::string_view text) {
  std::string upper(text);
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  if (upper == "FINEST") return LogLevel::FINEST;
  if (upper == "INFO") return LogLevel::INFO;
  if (upper == "SEVERE") return LogLevel::SEVERE;
  return std::nullopt;
}

std::string_view toString(LogLevel level) {
  switch (level) {
    case LogLevel::FINEST:
      return "FINEST";
    case LogLevel::INFO:
      return "INFO";
    case LogLevel::SEVERE:
      return "SEVERE";
  }
  return "INFO";
}

bool accepts(const spdlog::logger& log, LogLevel level) { return log.should_log(toSpd(level)); }

void configureLogOutput(const LogOutput& output) {
  // What the outputs before hold goes to the file first: a new file output looks at how the
  // file ends.
  sharedSink()->flush();
  std::vector<std::shared_ptr<spdlog::sinks::sink>> sinks;
  if (output.file) {
    std::error_code ec;
    if (output.file->has_parent_path()) std::filesystem::create_directories(output.file->parent_path(), ec);
    if (ec)
      throw Error(ErrorCategory::Io,
                  "Cannot make the log folder " + output.file->parent_path().string() + ": " + ec.message(),
                  output.file->parent_path());
    spdlog::file_event_handlers handlers;
    // Lines are collected in a large buffer and written in blocks, not one write per line.
    handlers.after_open = [](const spdlog::filename_t& name, std::FILE* file) {
      // A run that ended without flushing (killed outright) can leave a line without its end:
      // the first line of this run starts on a line of its own.
      if (endsInsideALine(name)) std::fputc('\n', file);
      std::setvbuf(file, nullptr, _IOFBF, fileBufferSize);
    };
    try {
      auto file = std::make_shared<spdlog::sinks::rotating_file_sink_st>(output.file->string(), output.maxFileSize,
                                                                         output.maxFiles, false, handlers);
      file->set_formatter(lineFormatter());
      sinks.push_back(file);
    } catch (const spdlog::spdlog_ex& e) {
      throw Error(ErrorCategory::Io, "Cannot open the log file " + output.file->string() + ": " + e.what(),
                  *output.file);
    }
  }
  if (output.echo) {
    auto echo = std::make_shared<EchoSink>(output.echo);
    echo->set_formatter(lineFormatter());
    sinks.push_back(echo);
  }
  sharedSink()->set_sinks(std::move(sinks));
  // The window runs for hours: what it logged reaches the file within seconds.
  spdlog::flush_every(output.flushEvery);
}

void flushLog() { sharedSink()->flush(); }

std::filesystem::path logFolder() {
  const std::filesystem::path home = env("HOME").value_or(".");
#if defined(__APPLE__)
  return home / "Library/Logs/kjrunner";
#else
  const auto state = env("XDG_STATE_HOME");
  // A relative value is invalid by the base directory rules and is ignored.
  const std::filesystem::path base =
      state && state->front() == '/' ? std::filesystem::path(*state) : home / ".local/state";
  return base / "kjrunner";
#endif
}

std::filesystem::path defaultLogFile() { return logFolder() / "kjrunner.log"; }

}  // namespace kj
