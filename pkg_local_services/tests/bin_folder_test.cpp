// Runs from a folder of its own, so the asset folders it creates beside its executable cannot
// disturb other tests running at the same time.
#include <gtest/gtest.h>

#include "kj/core/paths.hpp"
#include "kj/local_services/sql_query_service.hpp"
#include "kj/testing/scoped.hpp"

namespace {

using kj::SqlQueryService;

TEST(SqlQueryServiceBinFolder, AssetFoldersBesideTheExecutableInOrder) {
  const std::filesystem::path base = kj::executableFolder();
  const std::filesystem::path data = base / "data";
  const std::filesystem::path frameworks = base.parent_path() / "Frameworks";
  auto clean = [&] {
    std::filesystem::remove_all(data);
    std::filesystem::remove_all(frameworks);
  };
  clean();
  kj::testing::ScopedEnv package("PKG_SQL_SOCKET_CONNECTION", "/opt/kj/pkg_sql_socket_connection/");
  auto& service = SqlQueryService::instance();

  EXPECT_EQ(service._findBinFolder(), "/opt/kj/pkg_sql_socket_connection");

  const std::string second =
      base.string() + "/../Frameworks/App.framework/Resources/kestrel_assets/packages/pkg_sql_socket_connection";
  std::filesystem::create_directories(second);
  EXPECT_EQ(service._findBinFolder(), second);  // not normalised

  const std::string first = base.string() + "/data/kestrel_assets/packages/pkg_sql_socket_connection";
  std::filesystem::create_directories(first);
  EXPECT_EQ(service._findBinFolder(), first);

  // A probe that fails for another reason than absence is an error, not a "no".
  std::filesystem::remove_all(data);
  std::filesystem::create_symlink("data", data);  // a link to itself: ELOOP
  try {
    service._findBinFolder();
    ADD_FAILURE() << "expected Exists failed";
  } catch (const std::filesystem::filesystem_error& e) {
    EXPECT_NE(std::string(e.what()).find("Exists failed"), std::string::npos) << e.what();
    EXPECT_EQ(e.path1().string(), first);
  }
  clean();
}

}  // namespace
