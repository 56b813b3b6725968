#include "kj/core/log.hpp"

#include <gtest/gtest.h>

namespace {

TEST(Log, LevelNamesParseBothWaysAndUnknownIsRejected) {
  for (auto level : {kj::LogLevel::FINEST, kj::LogLevel::INFO, kj::LogLevel::SEVERE}) {
    EXPECT_EQ(kj::parseLogLevel(kj::toString(level)), level);
  }
  EXPECT_EQ(kj::parseLogLevel("finest"), kj::LogLevel::FINEST);
  EXPECT_FALSE(kj::parseLogLevel("DEBUG").has_value());
}

TEST(Log, LevelAppliesToExistingAndNewLoggers) {
  auto before = kj::logger("LogTestBefore");
  kj::setLogLevel(kj::LogLevel::SEVERE);
  auto after = kj::logger("LogTestAfter");
  EXPECT_FALSE(kj::accepts(*before, kj::LogLevel::INFO));
  EXPECT_FALSE(kj::accepts(*after, kj::LogLevel::INFO));
  EXPECT_TRUE(kj::accepts(*after, kj::LogLevel::SEVERE));
  kj::setLogLevel(kj::LogLevel::FINEST);
  EXPECT_TRUE(kj::accepts(*before, kj::LogLevel::FINEST));
  EXPECT_EQ(kj::logger("LogTestBefore"), before);
  kj::setLogLevel(kj::LogLevel::INFO);
}

}  // namespace
