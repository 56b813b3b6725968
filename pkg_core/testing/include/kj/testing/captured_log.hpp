#pragma once
// Test helpers around the named loggers: the lines one logger writes, and a process-wide level
// restored on scope exit.
#include <spdlog/sinks/ostream_sink.h>

#include <algorithm>
#include <memory>
#include <sstream>
#include <string>

#include "kj/core/log.hpp"

namespace kj::testing {

// Copies what the logger `name` writes, formatted with the spdlog `pattern`, while alive.
class CapturedLog {
 public:
  explicit CapturedLog(std::string name, const std::string& pattern = "%v")
      : _name(std::move(name)), _sink(std::make_shared<spdlog::sinks::ostream_sink_mt>(_out)) {
    _sink->set_pattern(pattern);
    kj::logger(_name)->sinks().push_back(_sink);
  }
  ~CapturedLog() {
    auto& sinks = kj::logger(_name)->sinks();
    sinks.erase(std::remove(sinks.begin(), sinks.end(), _sink), sinks.end());
  }
  CapturedLog(const CapturedLog&) = delete;
  CapturedLog& operator=(const CapturedLog&) = delete;
  std::string text() const { return _out.str(); }

 private:
  std::string _name;
  std::ostringstream _out;
  std::shared_ptr<spdlog::sinks::ostream_sink_mt> _sink;
};

// Sets the process-wide log level and puts the old one back.
class ScopedLogLevel {
 public:
  explicit ScopedLogLevel(LogLevel level) : _old(logLevel()) { setLogLevel(level); }
  ~ScopedLogLevel() { setLogLevel(_old); }
  ScopedLogLevel(const ScopedLogLevel&) = delete;
  ScopedLogLevel& operator=(const ScopedLogLevel&) = delete;

 private:
  LogLevel _old;
};

}  // namespace kj::testing
