#include "kj/sql/sql_connection.hpp"

#include <cerrno>
#include <cstring>
#include <iostream>

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "kj/core/log.hpp"

namespace kj {
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::string_view kMask = "********";

spdlog::logger& log() {
  static const auto instance = logger("SqlConnection");
  return *instance;
}

std::string lower(std::string_view text) {
  std::string result(text);
  for (char& c : result) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return result;
}

std::string trim(std::string_view text) {
  const auto begin = text.find_first_not_of(" \t");
  if (begin == std::string_view::npos) return {};
  const auto end = text.find_last_not_of(" \t");
  return std::string(text.substr(begin, end - begin + 1));
}

// The key=value parts of a connection string; a value may be quoted and then hold ";".
struct Part {
  std::string key;    // lower case, trimmed
  std::string_view whole;
};

std::vector<Part> splitConnectionString(std::string_view text) {
  constexpr auto npos = std::string_view::npos;
  std::vector<Part> parts;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = text.find_first_of("=;", start);
    if (end != npos && text[end] == '=') {
      const std::size_t value = text.find_first_not_of(" \t", end + 1);
      if (value != npos && (text[value] == '\'' || text[value] == '"')) {
        // A doubled quote inside stands for one quote.
        std::size_t closing = text.find(text[value], value + 1);
        while (closing != npos && closing + 1 < text.size() && text[closing + 1] == text[value]) {
          closing = text.find(text[value], closing + 2);
        }
        end = closing == npos ? npos : text.find(';', closing + 1);
      } else {
        end = text.find(';', end + 1);
      }
    }
    if (end == npos) end = text.size();
    const std::string_view whole = text.substr(start, end - start);
    parts.push_back({lower(trim(whole.substr(0, std::min(whole.find('='), whole.size())))), whole});
    if (end >= text.size()) return parts;
    start = end + 1;
  }
}

// A connection string value, in double quotes (inner ones doubled) when it holds a separator,
// a quote or outer blanks, so that any password survives the bridge's parsing.
std::string quotedValue(const std::string& value) {
  const bool plain = value.find_first_of(";'\"") == std::string::npos && value == trim(value);
  if (plain) return value;
  std::string quoted = "\"";
  for (const char c : value) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
  return quoted + "\"";
}

int millisecondsLeft(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 1 << 30));
}

}  // namespace

bool isSqlServerConnectionString(std::string_view connectionString) {
  for (const Part& part : splitConnectionString(connectionString)) {
    if (part.key == "database" || part.key == "uid" || part.key == "user id") return true;
    if (part.key == "data source") {
      const auto value = lower(trim(part.whole.substr(part.whole.find('=') + 1)));
      if (value.starts_with("tcp:")) return true;
    }
  }
  return false;
}

std::string maskPassword(std::string_view connectionString) {
  std::string masked;
  const auto parts = splitConnectionString(connectionString);
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const Part& part = parts[i];
    if (i > 0) masked += ';';
    if (part.key == "pwd" || part.key == "password") {
      masked += part.whole.substr(0, part.whole.find('=') + 1);
      masked += kMask;
    } else {
      masked += part.whole;
    }
  }
  return masked;
}

std::string commandJson(std::string_view type, std::string_view text) {
  nlohmann::ordered_json command;
  command["type"] = std::string(type);
  command["text"] = std::string(text);
  try {
    return command.dump();
  } catch (const nlohmann::json::type_error&) {
    throw SqlError(std::string("the ") + std::string(type) + " command's text is not valid UTF-8");
  }
}

SqlConnection::SqlConnection(SqlConnectionOptions options) : options_(std::move(options)) {}

SqlConnection::~SqlConnection() { disconnect(); }

bool SqlConnection::open() {
  try {
    connectSocket();
    std::string text = options_.connectionString;
    if (!options_.password.empty() && isSqlServerConnectionString(text)) {
      if (!text.empty() && text.back() != ';') text += ';';
      text += "PWD=" + quotedValue(options_.password);
    }
    const SqlResult answer = sendCommand("open", text, maskPassword(text));
    if (std::holds_alternative<OkResult>(answer)) {
      connected_ = true;
      return true;
    }
    if (const auto* error = std::get_if<ErrorResult>(&answer)) throw SqlError(error->error);
    throw SqlError("unknown response");
  } catch (const SqlError& e) {
    connected_ = false;
    disconnect();
    throw SqlError(scrubbed(e.what()));
  }
}

SqlRows SqlConnection::query(const std::string& sql) {
  if (!connected_) throw SqlError("not connected");
  SqlResult answer;
  try {
    answer = sendCommand("query", sql, sql);
  } catch (const SqlError& e) {
    // The stream is out of step with the commands now: no later answer could be trusted.
    connected_ = false;
    disconnect();
    throw SqlError(scrubbed(e.what()));
  }
  if (auto* result = std::get_if<QueryResult>(&answer)) return std::move(result->rows);
  if (const auto* error = std::get_if<ErrorResult>(&answer)) throw SqlError(scrubbed(error->error));
  throw SqlError("unknown response");
}

bool SqlConnection::close() {
  if (!connected_) throw SqlError("not connected");
  SqlResult answer;
  try {
    answer = sendCommand("close", "", "");
  } catch (const SqlError& e) {
    connected_ = false;
    disconnect();
    throw SqlError(scrubbed(e.what()));
  }
  connected_ = false;
  if (std::holds_alternative<OkResult>(answer)) {
    awaitEndOfStream();
    return true;
  }
  disconnect();
  if (const auto* error = std::get_if<ErrorResult>(&answer)) throw SqlError(scrubbed(error->error));
  throw SqlError("unknown response");
}

void SqlConnection::connectSocket() {
  disconnect();
  const std::string target = options_.address + ":" + std::to_string(options_.port);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(options_.port);
  if (const int rc = getaddrinfo(options_.address.c_str(), service.c_str(), &hints, &found); rc != 0) {
    throw SqlError("can't connect to " + target + " -- " + gai_strerror(rc));
  }
  std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> addresses(found, freeaddrinfo);
  const auto deadline = Clock::now() + options_.timeout;
  std::string cause = "no address";
  for (const addrinfo* address = found; address; address = address->ai_next) {
    const int fd = ::socket(address->ai_family, address->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                            address->ai_protocol);
    if (fd < 0) {
      cause = std::strerror(errno);
      continue;
    }
    int error = 0;
    if (::connect(fd, address->ai_addr, address->ai_addrlen) != 0) {
      error = errno;
      if (error == EINPROGRESS) {
        pollfd waiter{fd, POLLOUT, 0};
        const int ready = ::poll(&waiter, 1, millisecondsLeft(deadline));
        socklen_t size = sizeof error;
        if (ready == 0) error = ETIMEDOUT;
        else if (ready < 0 || ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) error = errno;
      }
    }
    if (error == 0) {
      const int on = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
      socket_ = fd;
      return;
    }
    cause = std::strerror(error);
    ::close(fd);
  }
  throw SqlError("can't connect to " + target + " -- " + cause);
}

SqlResult SqlConnection::sendCommand(std::string_view type, const std::string& text,
                                     const std::string& echoText) {
  if (socket_ < 0) throw SqlError("not connected");
  const std::string json = commandJson(type, text);
  std::ostream& echo = options_.echo ? *options_.echo : std::cout;
  echo << "QUERY: " << commandJson(type, echoText) << std::endl;
  receiver_.reset();
  sendAll(encodeFrame(json));
  return awaitAnswer();
}

void SqlConnection::sendAll(const std::string& bytes) {
  const auto deadline = Clock::now() + options_.timeout;
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = ::send(socket_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EINTR) {
      const std::string cause = std::strerror(errno);
      log().error("error occurred: {}", cause);
      throw SqlError("error occurred: " + cause);
    }
    pollfd waiter{socket_, POLLOUT, 0};
    if (::poll(&waiter, 1, millisecondsLeft(deadline)) == 0) {
      throw SqlError("the bridge at " + options_.address + ":" + std::to_string(options_.port) +
                     " took no command for " + std::to_string(options_.timeout.count()) + " ms");
    }
  }
}

SqlResult SqlConnection::awaitAnswer() {
  const auto deadline = Clock::now() + options_.timeout;
  char chunk[65536];
  for (;;) {
    pollfd waiter{socket_, POLLIN, 0};
    const int ready = ::poll(&waiter, 1, millisecondsLeft(deadline));
    if (ready == 0) {
      throw SqlError("no complete answer from the bridge at " + options_.address + ":" +
                     std::to_string(options_.port) + " within " +
                     std::to_string(options_.timeout.count()) + " ms");
    }
    if (ready < 0 && errno == EINTR) continue;
    const ssize_t n = ::recv(socket_, chunk, sizeof chunk, 0);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (n < 0) {
      const std::string cause = std::strerror(errno);
      log().error("error occurred: {}", cause);
      throw SqlError("error occurred: " + cause);
    }
    if (n == 0) {
      log().info("onDone()");
      disconnect();
      throw SqlError(receiver_.inProgress() ? "the bridge closed the connection in the middle of an answer"
                                            : "the bridge closed the connection without answering");
    }
    if (auto answer = receiver_.receive(std::string_view(chunk, static_cast<std::size_t>(n)))) {
      return parseResult(*answer);
    }
  }
}

void SqlConnection::awaitEndOfStream() {
  // The bridge ends the connection after answering close; wait briefly to see it go.
  const auto deadline = Clock::now() + std::min<std::chrono::milliseconds>(options_.timeout, std::chrono::seconds(2));
  char chunk[4096];
  while (socket_ >= 0) {
    pollfd waiter{socket_, POLLIN, 0};
    const int ready = ::poll(&waiter, 1, millisecondsLeft(deadline));
    if (ready == 0) break;
    if (ready < 0 && errno == EINTR) continue;
    const ssize_t n = ::recv(socket_, chunk, sizeof chunk, 0);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (n == 0) log().info("onDone()");
    else if (n < 0) log().error("error occurred: {}", std::strerror(errno));
    if (n <= 0) break;
  }
  disconnect();
}

void SqlConnection::disconnect() {
  if (socket_ >= 0) ::close(socket_);
  socket_ = -1;
}

std::string SqlConnection::scrubbed(std::string_view message) const {
  std::string text(message);
  const std::string& secret = options_.password;
  if (secret.empty()) return text;
  for (auto at = text.find(secret); at != std::string::npos; at = text.find(secret, at + kMask.size())) {
    text.replace(at, secret.size(), kMask);
  }
  return text;
}

}  // namespace kj
