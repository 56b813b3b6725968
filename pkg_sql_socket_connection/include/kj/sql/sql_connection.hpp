#pragma once
// Client of the SQL bridge: framed JSON commands over a TCP connection to the local machine.
//
// Calls block the calling thread (run them off the window's thread) and are strictly
// sequential: open, any number of query calls, close. Each waits at most `timeout` for its
// answer. Every failure throws SqlError with one of the texts "can't connect to <address>:<port>
// -- <cause>", "not connected", "unknown response", the bridge's own error text, or a protocol
// or timeout text of our own.
#include <chrono>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string_view>
#include <string>

#include "kj/sql/frame.hpp"
#include "kj/sql/sql_result.hpp"

namespace kj {

struct SqlConnectionOptions {
  std::string address = "localhost";
  int port = 10981;
  // The SQL Server form ("DATA SOURCE=tcp:host;DATABASE=doraziriv;UID=user") or a SQLite one
  // ("Data Source=/path/file.sqlite"), without a password.
  std::string connectionString;
  // Appended as ";PWD=<password>" to a SQL Server connection string when opened; never echoed,
  // logged or put into an error text.
  std::string password;
  // The start token of the bridge (bridge_token.hpp): the bridge must prove it before the
  // open command (with the password) is sent. Without one, open() refuses to connect.
  std::string bridgeToken;
  std::chrono::milliseconds timeout = std::chrono::seconds(120);
  // Where the "QUERY: " lines go.
  std::ostream* echo = nullptr;  // nullptr: standard output
};

// True for the SQL Server form: a "DATA SOURCE" of "tcp:..." or a DATABASE, UID or USER ID key.
bool isSqlServerConnectionString(std::string_view connectionString);

// The JSON text of a command, keys "type" then "text".
std::string commandJson(std::string_view type, std::string_view text);

// The connection string with the value of every PWD (or PASSWORD) part written as asterisks.
std::string maskPassword(std::string_view connectionString);

class SqlConnection {
 public:
  explicit SqlConnection(SqlConnectionOptions options = {});
  ~SqlConnection();
  SqlConnection(const SqlConnection&) = delete;
  SqlConnection& operator=(const SqlConnection&) = delete;

  // Connects, proves the bridge and ourselves with the start token (the "hello" and "auth"
  // commands) and sends the open command; true on "ok".
  bool open();
  // Runs one SQL text; the rows of the "query" answer.
  SqlRows query(const std::string& sql);
  // Sends the close command; true on "ok". The bridge then ends the connection.
  bool close();

  bool connected() const { return _connected; }
  // The answer parser (parseResult).
  static SqlResult _parseResult(std::string_view text) { return parseResult(text); }
  const SqlConnectionOptions& options() const { return _options; }

 private:
  // Echoes the command (echoJson, the password masked; nothing when empty), frames and sends
  // json; the answer's text.
  std::string _sendCommand(const std::string& json, const std::string& echoJson);
  std::string _awaitAnswer();
  void _awaitEndOfStream();
  void _disconnect();
  void _connectSocket();
  // The start-token handshake; throws SqlError when the peer does not prove itself.
  void _authenticate();
  void _sendAll(const std::string& bytes);
  // Feeds one chunk of the socket's bytes to the receive buffer; the answer once complete.
  std::optional<std::string> _receiveData(std::string_view chunk) { return _receiveBuffer.receive(chunk); }
  // A stream error: logged at SEVERE, then thrown.
  [[noreturn]] void _onError(const std::string& cause);
  // The end of the stream: logged at INFO.
  void _onDone();
  std::string _scrubbed(std::string_view message) const;

  SqlConnectionOptions _options;
  bool _connected = false;
  int _socket = -1;
  FrameReceiver _receiveBuffer;
};

}  // namespace kj
