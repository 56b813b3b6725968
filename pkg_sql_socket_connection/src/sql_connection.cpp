/*
 * Client side of the bridge protocol. open resolves the address, connects a nonblocking TCP socket
 * within the timeout, and runs a challenge-response handshake with the start token. Only after
 * that does it send the open command, with the password appended to SQL Server connection strings.
 * Every command goes through _sendCommand: it echoes the command, resets the FrameReceiver, sends
 * the framed JSON under a deadline and polls until a whole answer has arrived. Failures of the
 * stream clear _connected and close the socket, and error texts leaving the public methods have
 * the password replaced by asterisks.
 */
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
#include "kj/sql/bridge_token.hpp"

namespace kj {
namespace {

using Clock = std::chrono::steady_clock;
// Stands in for passwords both in echoed connection strings and in error texts.
constexpr std::string_view kMask = "********";

// One logger, created on the first call and shared by every connection.
spdlog::logger& log() {
  static const auto instance = logger("SqlConnection");
  return *instance;
}

std::string lower(std::string_view text) {
  std::string result(text);
  for (char& c : result) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return result;
}

// Trims only spaces and tabs; a text made only of them becomes empty.
std::string trim(std::string_view text) {
  const auto begin = text.find_first_not_of(" \t");
  if (begin == std::string_view::npos) return {};
  const auto end = text.find_last_not_of(" \t");
  return std::string(text.substr(begin, end - begin + 1));
}

// The key=value parts of a connection string; a value may be quoted and then hold ";".
struct Part {
  std::string key;  // lower case, trimmed
  // The part's full "key=value" text, a view into the string that was split, so it is valid only
  // while that string lives.
  std::string_view whole;
};

// After a '=', a value that opens with a quote runs to the matching quote, skipping doubled
// quotes, and the part ends at the next ';'. Example: `A=1;PWD="x;""y";B=2` splits into "A=1",
// `PWD="x;""y"` and "B=2". An unclosed quote makes the rest one part, and a trailing ';' adds an
// empty last part.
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
    // The key is the text before the first '=', or the whole part when there is none.
    parts.push_back({lower(trim(whole.substr(0, std::min(whole.find('='), whole.size())))), whole});
    if (end >= text.size()) return parts;
    start = end + 1;
  }
}

// A connection string value, in double quotes (inner ones doubled) when it holds a separator,
// a quote or outer blanks, so that any password survives the bridge's parsing.
std::string quotedValue(const std::string& value) {
  // Example: `a;b"c` becomes `"a;b""c"`. A value with no separator, no quote and no outer blank is
  // used as it is.
  const bool plain = value.find_first_of(";'\"") == std::string::npos && value == trim(value);
  if (plain) return value;
  std::string quoted = "\"";
  for (const char c : value) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
  return quoted + "\"";
}

// Returns 0 once the deadline has passed, so poll returns at once. The cap of 2^30 keeps the value
// within poll's int timeout.
int millisecondsLeft(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 1 << 30));
}

}  // namespace

// The first matching part decides. The data source value is compared trimmed and in lower case, so
// " TCP:host" also counts.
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

// Parts are joined again with ';', keeping each key's original spelling and '='. A bare "PWD" part
// without '=' becomes just the mask.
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

// ordered_json keeps "type" before "text". dump throws type_error for text that is not valid
// UTF-8. The new error names only the command type, so neither SQL nor password text ends up in
// it.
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

SqlConnection::SqlConnection(SqlConnectionOptions options) : _options(std::move(options)) {}

SqlConnection::~SqlConnection() { _disconnect(); }

// The client sends its random challenge in "hello". The peer must answer with type "hello", a
// proof of "bridge:<our challenge>" under the token, and its own challenge. Only then is the
// client's proof of "client:<their challenge>" sent, and "ok" is required in reply. open calls
// this before the open command, so the password reaches only a peer that proved the token.
void SqlConnection::_authenticate() {
  const std::string target = _options.address + ":" + std::to_string(_options.port);
  if (_options.bridgeToken.empty()) {
    throw SqlError("no start token for the SQL bridge on " + target + ": only a bridge started by KJ Runner is used");
  }
  const std::string ours = bridge_token::challenge();
  // The handshake is not echoed: it says nothing about the work.
  const std::string hello = _sendCommand(commandJson("hello", ours), "");
  // Parsing with exceptions off turns bad JSON into a discarded value that is not an object, so
  // every key reads as empty and the check below fails.
  const nlohmann::json answer = nlohmann::json::parse(hello, nullptr, false);
  const auto text = [&answer](const char* key) {
    const auto it = answer.is_object() ? answer.find(key) : answer.end();
    return it != answer.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  if (text("type") != "hello" ||
      !bridge_token::sameProof(text("proof"), bridge_token::proof(_options.bridgeToken, "bridge", ours)) ||
      text("challenge").empty()) {
    throw SqlError("the program on " + target +
                   " is not the SQL bridge started by KJ Runner: it did not prove the start token, so nothing more was "
                   "sent to it");
  }
  const std::string mine = bridge_token::proof(_options.bridgeToken, "client", text("challenge"));
  const SqlResult accepted = _parseResult(_sendCommand(commandJson("auth", mine), ""));
  if (const auto* error = std::get_if<ErrorResult>(&accepted)) throw SqlError(error->error);
  if (!std::holds_alternative<OkResult>(accepted)) throw SqlError("unknown response");
}

// The password is appended only to SQL Server strings, after a ';' if one is missing. For example,
// "DATABASE=d" with password "p;q" is sent as `DATABASE=d;PWD="p;q"`, while the echo shows
// PWD=********. Any SqlError closes the socket and is rethrown without the password.
bool SqlConnection::open() {
  try {
    _connectSocket();
    _authenticate();
    std::string text = _options.connectionString;
    if (!_options.password.empty() && isSqlServerConnectionString(text)) {
      if (!text.empty() && text.back() != ';') text += ';';
      text += "PWD=" + quotedValue(_options.password);
    }
    const SqlResult answer =
        _parseResult(_sendCommand(commandJson("open", text), commandJson("open", maskPassword(text))));
    if (std::holds_alternative<OkResult>(answer)) {
      _connected = true;
      return true;
    }
    if (const auto* error = std::get_if<ErrorResult>(&answer)) throw SqlError(error->error);
    throw SqlError("unknown response");
  } catch (const SqlError& e) {
    _connected = false;
    _disconnect();
    throw SqlError(_scrubbed(e.what()));
  }
}

SqlRows SqlConnection::query(const std::string& sql) {
  if (!_connected) throw SqlError("not connected");
  const std::string json = commandJson("query", sql);  // text that cannot be sent fails here
  std::string text;
  try {
    text = _sendCommand(json, json);
  } catch (const SqlError& e) {
    // The stream is out of step with the commands now: no later answer could be trusted.
    _connected = false;
    _disconnect();
    throw SqlError(_scrubbed(e.what()));
  }
  // A whole answer that does not parse fails this query only; the connection stays usable.
  SqlResult answer = _parseResult(text);
  if (auto* result = std::get_if<QueryResult>(&answer)) return std::move(result->rows);
  // The bridge's error text may quote the SQL, so it is scrubbed like the stream errors.
  if (const auto* error = std::get_if<ErrorResult>(&answer)) throw SqlError(_scrubbed(error->error));
  throw SqlError("unknown response");
}

// _connected ends false on every path. After "ok" the socket is closed only once the bridge has
// ended the stream or the short wait is over.
bool SqlConnection::close() {
  if (!_connected) throw SqlError("not connected");
  SqlResult answer;
  try {
    const std::string json = commandJson("close", "");
    answer = _parseResult(_sendCommand(json, json));
  } catch (const SqlError& e) {
    _connected = false;
    _disconnect();
    throw SqlError(_scrubbed(e.what()));
  }
  _connected = false;
  if (std::holds_alternative<OkResult>(answer)) {
    _awaitEndOfStream();
    return true;
  }
  _disconnect();
  if (const auto* error = std::get_if<ErrorResult>(&answer)) throw SqlError(_scrubbed(error->error));
  throw SqlError("unknown response");
}

// Tries each resolved address in order with a nonblocking connect, under one deadline for all
// attempts, and cause keeps the last failure's text. After EINPROGRESS, poll for writability and
// then SO_ERROR give the connect's outcome, and a poll result of 0 counts as a timeout.
void SqlConnection::_connectSocket() {
  _disconnect();
  const std::string target = _options.address + ":" + std::to_string(_options.port);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(_options.port);
  if (const int rc = getaddrinfo(_options.address.c_str(), service.c_str(), &hints, &found); rc != 0) {
    throw SqlError("can't connect to " + target + " -- " + gai_strerror(rc));
  }
  std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> addresses(found, freeaddrinfo);
  const auto deadline = Clock::now() + _options.timeout;
  std::string cause = "no address";
  for (const addrinfo* address = found; address; address = address->ai_next) {
    const int fd =
        ::socket(address->ai_family, address->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, address->ai_protocol);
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
        if (ready == 0)
          error = ETIMEDOUT;
        else if (ready < 0 || ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0)
          error = errno;
      }
    }
    // TCP_NODELAY keeps small frames from waiting to be coalesced; its result is not checked.
    if (error == 0) {
      const int on = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
      _socket = fd;
      return;
    }
    cause = std::strerror(error);
    ::close(fd);
  }
  throw SqlError("can't connect to " + target + " -- " + cause);
}

// reset is needed because the receiver stays "complete" after the previous answer and would reject
// the first byte of this one.
std::string SqlConnection::_sendCommand(const std::string& json, const std::string& echoJson) {
  if (_socket < 0) throw SqlError("not connected");
  std::ostream& echo = _options.echo ? *_options.echo : std::cout;
  if (!echoJson.empty()) echo << "QUERY: " << echoJson << std::endl;
  _receiveBuffer.reset();
  _sendAll(encodeFrame(json));
  return _awaitAnswer();
}

// MSG_NOSIGNAL makes a closed peer produce an error return instead of SIGPIPE. Partial sends
// continue from where they stopped, and EAGAIN or EINTR wait for writability. The deadline covers
// the whole frame, not each send.
void SqlConnection::_sendAll(const std::string& bytes) {
  const auto deadline = Clock::now() + _options.timeout;
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = ::send(_socket, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EINTR) _onError(std::strerror(errno));
    pollfd waiter{_socket, POLLOUT, 0};
    if (::poll(&waiter, 1, millisecondsLeft(deadline)) == 0) {
      throw SqlError("the bridge at " + _options.address + ":" + std::to_string(_options.port) +
                     " took no command for " + std::to_string(_options.timeout.count()) + " ms");
    }
  }
}

// One deadline covers the whole answer, however many chunks it comes in. Protocol faults thrown by
// the FrameReceiver pass through unchanged. End of stream closes the socket, and the error says
// whether part of an answer had arrived.
std::string SqlConnection::_awaitAnswer() {
  const auto deadline = Clock::now() + _options.timeout;
  char chunk[65536];
  for (;;) {
    pollfd waiter{_socket, POLLIN, 0};
    const int ready = ::poll(&waiter, 1, millisecondsLeft(deadline));
    if (ready == 0) {
      throw SqlError("no complete answer from the bridge at " + _options.address + ":" + std::to_string(_options.port) +
                     " within " + std::to_string(_options.timeout.count()) + " ms");
    }
    if (ready < 0 && errno == EINTR) continue;
    const ssize_t n = ::recv(_socket, chunk, sizeof chunk, 0);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (n < 0) _onError(std::strerror(errno));
    if (n == 0) {
      _onDone();
      _disconnect();
      throw SqlError(_receiveBuffer.inProgress() ? "the bridge closed the connection in the middle of an answer"
                                                 : "the bridge closed the connection without answering");
    }
    if (auto answer = _receiveData(std::string_view(chunk, static_cast<std::size_t>(n)))) {
      return std::move(*answer);
    }
  }
}

// The wait is the shorter of the timeout and two seconds. Bytes that still arrive are read and
// dropped. The loop ends on end of stream, an error or the deadline, and the socket is closed in
// each case.
void SqlConnection::_awaitEndOfStream() {
  // The bridge ends the connection after answering close; wait briefly to see it go.
  const auto deadline = Clock::now() + std::min<std::chrono::milliseconds>(_options.timeout, std::chrono::seconds(2));
  char chunk[4096];
  while (_socket >= 0) {
    pollfd waiter{_socket, POLLIN, 0};
    const int ready = ::poll(&waiter, 1, millisecondsLeft(deadline));
    if (ready == 0) break;
    if (ready < 0 && errno == EINTR) continue;
    const ssize_t n = ::recv(_socket, chunk, sizeof chunk, 0);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (n == 0)
      _onDone();
    else if (n < 0)
      log().error("error occurred: {}", std::strerror(errno));
    if (n <= 0) break;
  }
  _disconnect();
}

void SqlConnection::_onError(const std::string& cause) {
  log().error("error occurred: {}", cause);
  throw SqlError("error occurred: " + cause);
}

void SqlConnection::_onDone() { log().info("onDone()"); }

// Can be called repeatedly; -1 marks the absence of a socket, which _sendCommand checks.
void SqlConnection::_disconnect() {
  if (_socket >= 0) ::close(_socket);
  _socket = -1;
}

// Replaces every occurrence of the password with the mask. The search resumes after the inserted
// mask, so a password made of asterisks cannot match the mask again. Example: password "pw" turns
// "x pw y pw" into "x ******** y ********".
std::string SqlConnection::_scrubbed(std::string_view message) const {
  std::string text(message);
  const std::string& secret = _options.password;
  if (secret.empty()) return text;
  for (auto at = text.find(secret); at != std::string::npos; at = text.find(secret, at + kMask.size())) {
    text.replace(at, secret.size(), kMask);
  }
  return text;
}

}  // namespace kj
