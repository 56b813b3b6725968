// The cost of a log line, side by side: one no logger accepts, one written to the program's
// log file (buffered, rotated), and the same line to a file flushed after every line.
// Compare the times as ratios; the unread line should cost next to nothing.
#include <benchmark/benchmark.h>

#include <spdlog/sinks/basic_file_sink.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "kj/core/log.hpp"
#include "kj/core/tracer.hpp"

namespace {

std::filesystem::path scratch(const char* name) {
  const auto folder = std::filesystem::temp_directory_path() / "kj-log-bench";
  std::filesystem::create_directories(folder);
  return folder / name;
}

// What the wrapper does for every native call: trace(logger).
void traceCall(spdlog::logger& log) { kj::trace(log); }

void BM_LineNobodyReads(benchmark::State& state) {
  kj::configureLogOutput({.file = scratch("unread.log"), .flushEvery = std::chrono::seconds(0)});
  kj::setLogLevel(kj::LogLevel::SEVERE);
  auto log = kj::logger("BenchWrapper");
  for (auto _ : state) traceCall(*log);
  kj::setLogLevel(kj::LogLevel::INFO);
}
BENCHMARK(BM_LineNobodyReads);

void BM_LineToTheLogFile(benchmark::State& state) {
  kj::configureLogOutput(
      {.file = scratch("kjrunner.log"), .maxFileSize = std::size_t{64} << 20, .flushEvery = std::chrono::seconds(0)});
  kj::setLogLevel(kj::LogLevel::INFO);
  auto log = kj::logger("BenchWrapper");
  for (auto _ : state) traceCall(*log);
  kj::flushLog();
}
BENCHMARK(BM_LineToTheLogFile);

void BM_LineFlushedPerLine(benchmark::State& state) {
  // The same line through a file sink that writes every line out at once.
  auto sink = std::make_shared<spdlog::sinks::basic_file_sink_mt>(scratch("flushed.log").string(), true);
  spdlog::logger log("BenchFlushed", sink);
  log.set_level(spdlog::level::info);
  log.flush_on(spdlog::level::info);
  for (auto _ : state) traceCall(log);
}
BENCHMARK(BM_LineFlushedPerLine);

}  // namespace

BENCHMARK_MAIN();
