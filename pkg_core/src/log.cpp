#include "kj/core/log.hpp"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <mutex>

#include <spdlog/sinks/stdout_color_sinks.h>

namespace kj {
namespace {

spdlog::level::level_enum toSpd(LogLevel level) {
  switch (level) {
    case LogLevel::FINEST: return spdlog::level::trace;
    case LogLevel::INFO: return spdlog::level::info;
    case LogLevel::SEVERE: return spdlog::level::err;
  }
  return spdlog::level::info;
}

std::atomic<LogLevel> g_level{LogLevel::INFO};
std::mutex g_mutex;

std::shared_ptr<spdlog::sinks::sink> sharedSink() {
  static auto sink = std::make_shared<spdlog::sinks::stderr_color_sink_mt>();
  return sink;
}

}  // namespace

std::shared_ptr<spdlog::logger> logger(const std::string& name) {
  std::lock_guard lock(g_mutex);
  if (auto existing = spdlog::get(name)) return existing;
  auto created = std::make_shared<spdlog::logger>(name, sharedSink());
  created->set_pattern("[%Y-%m-%d %H:%M:%S.%e] [%n] %^%l%$: %v");
  created->set_level(toSpd(g_level.load()));
  spdlog::register_logger(created);
  return created;
}

void setLogLevel(LogLevel level) {
  std::lock_guard lock(g_mutex);
  g_level = level;
  spdlog::apply_all([&](const std::shared_ptr<spdlog::logger>& l) { l->set_level(toSpd(level)); });
}

LogLevel logLevel() { return g_level.load(); }

std::optional<LogLevel> parseLogLevel(std::string_view text) {
  std::string upper(text);
  std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  if (upper == "FINEST") return LogLevel::FINEST;
  if (upper == "INFO") return LogLevel::INFO;
  if (upper == "SEVERE") return LogLevel::SEVERE;
  return std::nullopt;
}

std::string_view toString(LogLevel level) {
  switch (level) {
    case LogLevel::FINEST: return "FINEST";
    case LogLevel::INFO: return "INFO";
    case LogLevel::SEVERE: return "SEVERE";
  }
  return "INFO";
}

bool accepts(const spdlog::logger& log, LogLevel level) { return log.should_log(toSpd(level)); }

}  // namespace kj
