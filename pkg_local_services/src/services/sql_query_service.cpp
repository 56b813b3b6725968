#include "kj/local_services/sql_query_service.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "kj/core/interrupt.hpp"
#include "kj/core/paths.hpp"
#include "kj/core/settings.hpp"
#include "kj/sql/bridge_token.hpp"

namespace kj {
namespace {

void replaceAll(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

bool fileExists(const std::string& path) {
  std::error_code ec;
  return !path.empty() && std::filesystem::exists(path, ec);
}

// Whether a server accepts connections on the loopback port now.
bool loopbackPortAnswers(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  const bool answers = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return answers;
}

// Writes a piece of the bridge's output to our standard output as a line.
void echo(std::string_view text) {
  static std::mutex stdoutMutex;
  std::lock_guard lock(stdoutMutex);
  std::fwrite(text.data(), 1, text.size(), stdout);
  if (text.empty() || text.back() != '\n') std::fputc('\n', stdout);
  std::fflush(stdout);
}

}  // namespace

bool SqlQueryService::isPresent() {
  if (_present) return *_present;
  auto mono = findExecutable("mono", Settings::current().monoSearchPath);
  if (!mono) throw LocalServiceNotPresentException(std::string(monoHint));
  _monoPath = *mono;
  _present = fileExists(_monoPath);
  if (!*_present) return false;
  _bridgePath = _findBinFolder() + std::string(bridgeFile);
  _present = fileExists(_bridgePath);
  return *_present;
}

std::string SqlQueryService::_findBinFolder() const {
  const std::string base = executableFolder().string();
  std::string result;
  for (std::string_view folder : assetFolders) {
    std::string candidate = base + "/" + std::string(folder);
    replaceAll(candidate, "\\", "/");
    replaceAll(candidate, "//", "/");
    std::error_code ec;
    bool exists = std::filesystem::is_directory(candidate, ec);
    if (ec && ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory) {
      throw std::filesystem::filesystem_error("Exists failed", candidate, ec);
    }
    if (exists) {
      result = candidate;
      break;
    }
  }
  if (result.empty()) {
    result = ".";
    if (const char* package = std::getenv(std::string(packageVariable).c_str())) result = package;
  }
  if (!result.empty() && result.back() == '/') result.pop_back();
  return result;
}

void SqlQueryService::collect(std::string_view text) {
  {
    std::lock_guard lock(_mutex);
    _output += text;
  }
  echo(text);
}

int SqlQueryService::start() {
  const int port = Settings::current().bridgePort;
  // When something answers on the port already, an answer there is not our bridge's: then only
  // its output or its end tells how it went.
  bool answerIsOurs = false;
  {
    std::lock_guard lock(_mutex);
    // A bridge this service started and that still runs keeps serving; a second one would only
    // find the port taken.
    if (_process && !_process->exitCode()) return _process->pid();
    _port = port;
    answerIsOurs = !loopbackPortAnswers(port);
    _token = bridge_token::make();
    auto handler = [this](std::string_view text) { collect(text); };
    // The token goes on the bridge's standard input, which stays open while we run: the bridge
    // ends when it closes, also when we are killed outright.
    ProcessOptions options;
    options.standardInput = _token + "\n";
    _process = ChildProcess::start(_monoPath, {_bridgePath, std::to_string(port)}, options, handler, handler);
  }
  // Until the bridge answers on its port, says it cannot have it, or ends; at most waitTime.
  const auto deadline = std::chrono::steady_clock::now() + waitTime;
  bool portTaken = false;
  while (true) {
    const std::string seen = output();
    portTaken = seen.find("Address already in use") != std::string::npos ||
                seen.find("System.Net.Sockets.SocketException") != std::string::npos;
    if (portTaken || std::chrono::steady_clock::now() >= deadline) break;
    {
      std::lock_guard lock(_mutex);
      if (!_process || _process->exitCode()) break;
    }
    if (answerIsOurs && loopbackPortAnswers(port)) break;
    std::this_thread::sleep_for(pollInterval);
  }
  if (portTaken) stop();
  std::lock_guard lock(_mutex);
  if (!_process) return -1;
  // Kept for our other programs only once the port is known to be ours, and removed again on
  // every way out that we see: stop(), and a stop signal, which ends us without destructors.
  bridge_token::save(_port, _token, _process->pid());
  static const bool forgetOnStop = [this] {
    interrupt::onStop([this](int) {
      std::unique_lock held(_mutex, std::try_to_lock);
      if (held.owns_lock() && !_token.empty()) bridge_token::forget(_port, _token);
    });
    return true;
  }();
  (void)forgetOnStop;
  return _process->pid();
}

std::string SqlQueryService::bridgeToken(int port) const {
  {
    std::lock_guard lock(_mutex);
    if (_process && _port == port && !_token.empty()) return _token;
  }
  return bridge_token::load(port).value_or("");
}

std::future<int> SqlQueryService::startAsync() {
  return std::async(std::launch::async, [this] { return start(); });
}

void SqlQueryService::stop() {
  std::unique_ptr<ChildProcess> stopping;
  {
    std::lock_guard lock(_mutex);
    if (!_process || _process->pid() == -1) return;
    _process->terminate();
    stopping = std::move(_process);
    bridge_token::forget(_port, _token);
    _token.clear();
  }
  // Waits for the child to end, at most ChildProcess::killGrace, and kills it when it has not.
  stopping.reset();
}

std::string SqlQueryService::output() const {
  std::lock_guard lock(_mutex);
  return _output;
}

}  // namespace kj
