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

  // Connects and sends the open command; true on "ok".
  bool open();
  // Runs one SQL text; the rows of the "query" answer.
  SqlRows query(const std::string& sql);
  // Sends the close command; true on "ok". The bridge then ends the connection.
  bool close();

  bool connected() const { return connected_; }
  const SqlConnectionOptions& options() const { return options_; }

 private:
  SqlResult sendCommand(std::string_view type, const std::string& text, const std::string& echoText);
  SqlResult awaitAnswer();
  void awaitEndOfStream();
  void disconnect();
  void connectSocket();
  void sendAll(const std::string& bytes);
  std::string scrubbed(std::string_view message) const;

  SqlConnectionOptions options_;
  bool connected_ = false;
  int socket_ = -1;
  FrameReceiver receiver_;
};

}  // namespace kj
