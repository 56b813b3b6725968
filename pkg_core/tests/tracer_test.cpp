/*
 * Tests that callerName reduces a function signature to Class.method, and that trace and finest
 * log that name, with any detail in parentheses, only when the logger's level accepts the message.
 * Sample's methods are the callers whose names appear in the output.
 */
#include "kj/core/tracer.hpp"

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include <sstream>

namespace kj::testing_tracer {

struct Sample {
  void run(spdlog::logger& log) { trace(log, "x=1"); }
  void quiet(spdlog::logger& log) { trace(log); }
  void deep(spdlog::logger& log) { finest(log, "detail"); }
};

TEST(Tracer, CallerNameFromSignatures) {
  struct Case {
    const char* signature;
    const char* expected;
  };
  // Return type, parameters and namespaces are dropped; only the innermost class stays, so
  // A::B::get gives B.get.
  for (auto c : {Case{"void kj::PdflibWrapper::fit_pdi_page(int, double, double)", "PdflibWrapper.fit_pdi_page"},
                 Case{"int main()", "main"},
                 Case{"std::vector<std::pair<int, int> > kj::A::B::get(std::function<void(int)>)", "B.get"},
                 Case{"static kj::Paths& kj::Paths::instance()", "Paths.instance"}}) {
    EXPECT_EQ(callerName(c.signature), c.expected) << c.signature;
  }
}

TEST(Tracer, LogsCallerOnlyWhenLevelAccepted) {
  std::ostringstream out;
  auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(out);
  spdlog::logger log("TracerTest", sink);
  // The level name and message alone keep the output exact to compare.
  log.set_pattern("%l %v");
  log.set_level(spdlog::level::info);
  Sample s;
  s.run(log);
  s.quiet(log);
  s.deep(log);  // FINEST is off
  // trace logs at info, and with no detail the parentheses are left out.
  EXPECT_EQ(out.str(), "info Sample.run(x=1)\ninfo Sample.quiet\n");
  // finest maps to spdlog's trace level, which only now passes.
  log.set_level(spdlog::level::trace);
  out.str("");
  s.deep(log);
  EXPECT_EQ(out.str(), "trace Sample.deep(detail)\n");
}

}  // namespace kj::testing_tracer
