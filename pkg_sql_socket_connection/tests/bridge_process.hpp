#pragma once
// Runs the real bridge under Mono as a child process for tests, its output kept in a file.
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace kj::testing {

// A loopback port that nothing listens on right now.
inline int freeLoopbackPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  // A failed bind leaves port 0, which no test can connect to: the test then fails on it.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0)
    address.sin_port = 0;
  else
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  ::close(fd);
  return ntohs(address.sin_port);
}

inline bool acceptsConnections(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return ok;
}

// The bridge reads its start token from standard input, which this keeps open (as a starter
// does) until closeInput() or the end.
class BridgeProcess {
 public:
  BridgeProcess(int port, std::filesystem::path outputFile, std::string token = std::string(64, 'b'))
      : output_(std::move(outputFile)), token_(std::move(token)) {
    int input[2];
    if (::pipe2(input, O_CLOEXEC) != 0) throw std::runtime_error("cannot make a pipe");
    const std::string line = token_ + "\n";
    if (::write(input[1], line.data(), line.size()) != static_cast<ssize_t>(line.size()))
      throw std::runtime_error("pipe");
    input_ = input[1];
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], 0);
    posix_spawn_file_actions_addopen(&actions, 1, output_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    const std::string portText = std::to_string(port);
    std::string mono = KJ_MONO, exe = KJ_BRIDGE_EXE;
    char* argv[] = {mono.data(), exe.data(), const_cast<char*>(portText.c_str()), nullptr};
    const int rc = posix_spawn(&pid_, mono.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(input[0]);
    if (rc != 0) throw std::runtime_error("cannot start mono");
  }

  const std::string& token() const { return token_; }
  pid_t pid() const { return pid_; }
  // Closes the bridge's standard input, as a starter that ends does.
  void closeInput() {
    if (input_ >= 0) ::close(input_);
    input_ = -1;
  }

  ~BridgeProcess() {
    closeInput();
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  // Waits until the port takes connections; false when the bridge ended or time ran out.
  bool waitUntilListening(int port, std::chrono::seconds limit = std::chrono::seconds(30)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      if (acceptsConnections(port)) return true;
      if (exitCode(std::chrono::milliseconds(100))) return false;
    }
    return false;
  }

  // The exit status once the bridge has ended within the time given.
  std::optional<int> exitCode(std::chrono::milliseconds limit) {
    if (pid_ <= 0) return exit_;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    do {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        exit_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return exit_;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < deadline);
    return std::nullopt;
  }

  std::string output() const {
    std::ifstream in(output_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

 private:
  std::filesystem::path output_;
  std::string token_;
  int input_ = -1;
  pid_t pid_ = -1;
  std::optional<int> exit_;
};

}  // namespace kj::testing
