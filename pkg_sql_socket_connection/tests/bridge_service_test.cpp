// The bridge process service with the real bridge under Mono: start, serve, stop, and the
// port-in-use rule against a bridge that already holds the port.
#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "bridge_process.hpp"
#include "kj/core/settings.hpp"
#include "kj/local_services/sql_query_service.hpp"
#include "kj/sql/bridge_token.hpp"
#include "kj/sql/sql_connection.hpp"
#include "kj/testing/scoped.hpp"

namespace kj {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

class BridgeServiceTest : public ::testing::Test {
 protected:
  kj::testing::TempDir dir;
  // The staged package folder that holds bin/macos/ZovuziZav.exe.
  kj::testing::ScopedEnv package{"PKG_SQL_SOCKET_CONNECTION",
                                 fs::path(KJ_BRIDGE_EXE).parent_path().parent_path().parent_path().string()};
  int port = kj::testing::freeLoopbackPort();
  // The token file of the bridge goes below the test's own folder.
  kj::testing::ScopedEnv runtime{"XDG_RUNTIME_DIR", dir.path().string()};

  void SetUp() override {
    fs::copy_file(KJ_DEMO_DB, dir / "demo.sqlite");
    Settings settings = Settings::defaults();
    settings.monoSearchPath = fs::path(KJ_MONO).parent_path().string();
    settings.bridgePort = port;
    Settings::setCurrent(settings);
    SqlQueryService::resetForTesting();
    ASSERT_TRUE(SqlQueryService::instance().isPresent());
    // start() waits for the bridge's answer or complaint, never for a fixed time: with an hour
    // as its limit, a test that ends at all shows it.
    SqlQueryService::waitTime = std::chrono::hours(1);
  }
  void TearDown() override {
    SqlQueryService::instance().stop();
    SqlQueryService::resetForTesting();
    SqlQueryService::waitTime = savedWait;
    Settings::setCurrent(Settings::defaults());
  }
  std::chrono::milliseconds savedWait = SqlQueryService::waitTime;

  std::int64_t orderCount() {
    SqlConnectionOptions options;
    options.port = port;
    options.bridgeToken = SqlQueryService::instance().bridgeToken(port);
    options.connectionString = "Data Source=" + (dir / "demo.sqlite").string();
    std::ostringstream echo;
    options.echo = &echo;
    SqlConnection connection(options);
    connection.open();
    const auto count = connection.query("SELECT COUNT(*) AS n FROM Orders").at(0).at("n").integer();
    connection.close();
    return count.value_or(-1);
  }
};

TEST_F(BridgeServiceTest, StartedBridgeServesUntilStopped) {
  auto& service = SqlQueryService::instance();
  ::testing::internal::CaptureStdout();
  const int pid = service.start();
  ASSERT_GT(pid, 0) << ::testing::internal::GetCapturedStdout();
  EXPECT_TRUE(kj::testing::acceptsConnections(port));  // ready when start returns
  EXPECT_EQ(orderCount(), 6);
  // The token is kept for the user's other programs while the bridge runs.
  EXPECT_EQ(bridge_token::load(port), service.bridgeToken(port));
  service.stop();
  EXPECT_FALSE(fs::exists(bridge_token::file(port)));
  const std::string echoed = ::testing::internal::GetCapturedStdout();
  EXPECT_THAT(echoed, HasSubstr("ZovuziZav: listening on 127.0.0.1:" + std::to_string(port)));
  EXPECT_FALSE(kj::testing::acceptsConnections(port));
}

// The bridge of another of our programs already holds the port: ours gives way and the
// client uses that one with the token its starter keeps.
TEST_F(BridgeServiceTest, SecondBridgeOnTheSamePortEndsWithMinusOneWhileTheFirstKeepsServing) {
  kj::testing::BridgeProcess first(port, dir / "first.out", bridge_token::make());
  ASSERT_TRUE(first.waitUntilListening(port)) << first.output();
  bridge_token::save(port, first.token(), first.pid());

  ::testing::internal::CaptureStdout();
  EXPECT_EQ(SqlQueryService::instance().start(), -1);
  const std::string echoed = ::testing::internal::GetCapturedStdout();
  EXPECT_THAT(echoed, HasSubstr("Address already in use"));
  EXPECT_THAT(SqlQueryService::instance().output(), HasSubstr("Address already in use"));

  EXPECT_FALSE(first.exitCode(std::chrono::milliseconds(0)));
  EXPECT_EQ(orderCount(), 6);
  EXPECT_EQ(bridge_token::load(port), first.token());  // giving way left the first one's token alone
}

}  // namespace
}  // namespace kj
