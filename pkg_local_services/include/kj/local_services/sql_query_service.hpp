#pragma once
// The SQL bridge: the Mono runtime with the bridge program, and the bridge child process.
#include <array>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "kj/core/process.hpp"
#include "kj/local_services/local_service.hpp"

namespace kj {

class SqlQueryService final : public AbstractService, public Singleton<SqlQueryService> {
 public:
  // The bridge file below the package folder.
  static constexpr std::string_view bridgeFile = "/bin/macos/ZovuziZav.exe";
  // Package asset folders below the executable's folder, in the order they are tried.
  static constexpr std::array<std::string_view, 2> assetFolders{
      "data\\kestrel_assets\\packages\\pkg_sql_socket_connection",
      "../Frameworks/App.framework/Resources/kestrel_assets/packages/pkg_sql_socket_connection"};
  static constexpr std::string_view packageVariable = "PKG_SQL_SOCKET_CONNECTION";
  static constexpr std::string_view monoHint =
      "Go to 'https://www.mono-project.com/download/stable/' and follow the directions to install the Mono .NET "
      "framework.";
  // The longest start() waits for the bridge to answer on its port; tests shorten it. It returns
  // as soon as the bridge answers (well under a second when the machine is idle), but Mono may
  // take several seconds to start on a busy machine, and a client that comes too early finds
  // the port closed. stop() waits for the end at most ChildProcess::killGrace (2 seconds).
  static inline std::chrono::milliseconds waitTime{15000};
  // How often start() looks at the port, the output and the child while it waits.
  static constexpr std::chrono::milliseconds pollInterval{10};

  // Looks "mono" up on the setting monoSearchPath only (throws the Mono hint when absent), then
  // the bridge file; false without a hint when the bridge file is missing. Caches true or false.
  bool isPresent() override;
  // The package folder of the bridge files: the first asset folder that exists, else
  // $PKG_SQL_SOCKET_CONNECTION, else "."; one trailing "/" dropped; not cached. A failing
  // existence probe throws std::filesystem::filesystem_error "Exists failed".
  std::string _findBinFolder() const;

  // Starts `monoPath bridgePath <bridgePort>` with a fresh start token on its standard input
  // (kept in the user's token file once the port is ours) and echoes its output to standard
  // output. Waits until the bridge answers on the loopback port, reports that another program
  // holds the port (then it is stopped again), or ends; at most waitTime. Returns the child's
  // process id or -1 when none runs afterwards. Blocking: call it off the UI thread (or use
  // startAsync). Throws ProcessError when the child cannot be started (e.g. isPresent never
  // found Mono).
  int start();
  std::future<int> startAsync();
  // Sends the terminate signal to the bridge this service started and waits for it to end (at
  // most ChildProcess::killGrace, then it is killed); does nothing (and does not wait) when none
  // was started.
  void stop();

  // The start token of the bridge on `port`: ours when this service started it there, else
  // the one its starter keeps for the user (bridge_token::load); empty when there is none.
  std::string bridgeToken(int port) const;

  const std::string& monoPath() const { return _monoPath; }
  const std::string& bridgePath() const { return _bridgePath; }
  // Everything the bridge wrote so far on either stream.
  std::string output() const;

 private:
  friend class Singleton<SqlQueryService>;
  SqlQueryService() = default;
  void collect(std::string_view text);

  std::string _monoPath;
  std::string _bridgePath;
  mutable std::mutex _mutex;  // guards _process and _output
  std::string _output;
  int _port = 0;       // of the bridge started last
  std::string _token;  // its start token, while it runs
  // Declared last so it is destroyed first: its reader thread writes into _output until then.
  std::unique_ptr<ChildProcess> _process;
};

}  // namespace kj
