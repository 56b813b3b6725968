#include "kj/local_services/sql_query_service.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <signal.h>

#include "kj/core/settings.hpp"
#include "kj/testing/scoped.hpp"

namespace {

using namespace kj;
using kj::testing::ScopedEnv;
using kj::testing::TempDir;
using kj::testing::writeFile;

// A "mono" script on a temporary search path stands in for the runtime; it prints its arguments
// as the real bridge would print its start-up lines.
class SqlQueryServiceTest : public ::testing::Test {
 protected:
  TempDir dir;
  ScopedEnv package{"PKG_SQL_SOCKET_CONNECTION", (dir / "pkg/").string()};
  std::chrono::milliseconds savedWait = SqlQueryService::waitTime;

  void SetUp() override {
    SqlQueryService::waitTime = std::chrono::milliseconds(300);
    Settings settings = Settings::defaults();
    settings.monoSearchPath = (dir / "bin").string();
    settings.bridgePort = 12345;
    Settings::setCurrent(settings);
    SqlQueryService::resetForTesting();
    writeFile(dir / "pkg/bin/macos/ZovuziZav.exe", "");
  }
  void TearDown() override {
    SqlQueryService::resetForTesting();
    Settings::setCurrent(Settings::defaults());
    SqlQueryService::waitTime = savedWait;
  }
  SqlQueryService& serviceWithMono(const std::string& script) {
    writeFile(dir / "bin/mono", "#!/bin/sh\n" + script, true);
    auto& service = SqlQueryService::instance();
    EXPECT_TRUE(service.isPresent());
    return service;
  }
  static bool alive(int pid) { return ::kill(pid, 0) == 0; }
};

TEST_F(SqlQueryServiceTest, BinFolderFromTheVariableWithoutItsTrailingSlash) {
  EXPECT_EQ(SqlQueryService::instance()._findBinFolder(), (dir / "pkg").string());
  ScopedEnv unset("PKG_SQL_SOCKET_CONNECTION", std::nullopt);
  EXPECT_EQ(SqlQueryService::instance()._findBinFolder(), ".");
  ScopedEnv dots("PKG_SQL_SOCKET_CONNECTION", "a/../b/");
  EXPECT_EQ(SqlQueryService::instance()._findBinFolder(), "a/../b");
}

TEST_F(SqlQueryServiceTest, StartRunsTheBridgeWithItsPortAndStopEndsIt) {
  auto& service = serviceWithMono("echo \"bridge $1 port $2\"\nexec sleep 60\n");
  EXPECT_EQ(service.bridgePath(), (dir / "pkg/bin/macos/ZovuziZav.exe").string());
  ::testing::internal::CaptureStdout();
  int pid = service.start();
  ASSERT_GT(pid, 0);
  EXPECT_TRUE(alive(pid));
  EXPECT_EQ(service.start(), pid);  // still running: no second bridge
  // The start does not wait for this bridge's words (it never listens); a busy machine may
  // take a while to run the script up to its echo.
  for (int i = 0; i < 1000 && service.output().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  service.stop();
  std::string echoed = ::testing::internal::GetCapturedStdout();
  EXPECT_FALSE(alive(pid));
  // Stopping waits for the child, so all its output has been collected and echoed by now.
  const std::string expected = "bridge " + service.bridgePath() + " port 12345\n";
  EXPECT_EQ(service.output(), expected);
  EXPECT_EQ(echoed, expected);
}

TEST_F(SqlQueryServiceTest, ForgettingTheServiceEndsItsBridge) {
  auto& service = serviceWithMono("while :; do echo tick; sleep 0.01; done\n");
  ::testing::internal::CaptureStdout();
  int pid = service.start();
  ASSERT_GT(pid, 0);
  SqlQueryService::resetForTesting();  // the output reader is still busy while this runs
  ::testing::internal::GetCapturedStdout();
  EXPECT_FALSE(alive(pid));
}

TEST_F(SqlQueryServiceTest, PortTakenByAnotherBridgeStopsTheNewOne) {
  SqlQueryService::waitTime = std::chrono::hours(1);  // the complaint ends the wait
  for (const char* message :
       {"Unhandled Exception: System.Net.Sockets.SocketException (0x80004005): Address already in use",
        "System.Net.Sockets.SocketException: something else"}) {
    SqlQueryService::resetForTesting();
    auto& service = serviceWithMono(std::string("echo '") + message + "' >&2\nexec sleep 60\n");
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(service.start(), -1);
    EXPECT_NE(::testing::internal::GetCapturedStdout().find(message), std::string::npos);
  }
}

TEST_F(SqlQueryServiceTest, StopWithoutStartDoesNothing) {
  SqlQueryService::waitTime = std::chrono::hours(1);  // a wait here would hang the test
  SqlQueryService::instance().stop();
  EXPECT_EQ(SqlQueryService::instance().output(), "");
}

TEST_F(SqlQueryServiceTest, StartWithoutMonoFailsToTheCaller) {
  auto pending = SqlQueryService::instance().startAsync();
  EXPECT_THROW(pending.get(), ProcessError);
}

TEST_F(SqlQueryServiceTest, BridgeThatEndsByItselfLeavesNoProcess) {
  auto& service = serviceWithMono("echo 'Cannot open assembly' >&2\nexit 2\n");
  ::testing::internal::CaptureStdout();
  int pid = service.start();
  service.stop();
  ::testing::internal::GetCapturedStdout();
  EXPECT_GT(pid, 0);  // the child was started; its end is reported through its output
  EXPECT_EQ(service.output(), "Cannot open assembly\n");
}

}  // namespace
