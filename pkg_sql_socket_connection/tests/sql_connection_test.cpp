#include "kj/sql/bridge_token.hpp"
#include "kj/sql/sql_connection.hpp"
#include "kj/testing/scoped.hpp"

#include <atomic>
#include <mutex>
#include <sstream>
#include <thread>

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "kj/core/log.hpp"

namespace kj {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// A bridge stand-in on a loopback port: accepts one client, reads each command frame and
// answers it as scripted.
class ScriptedBridge {
 public:
  // One scripted reaction to one command. silent takes precedence over chunks and hangUp, because
  // the loop stops right after recording the command.
  struct Reply {
    std::vector<std::string> chunks;  // sent one by one
    bool hangUp = false;              // end the connection after the chunks
    bool silent = false;              // send nothing and keep the connection open
  };

  // Cuts the frame into pieces of chunkSize bytes, with a shorter last piece; zero means a single
  // chunk. For example, a 17-byte frame with chunkSize 3 gives five chunks of 3 and one of 2.
  static Reply answer(const std::string& json, std::size_t chunkSize = 0) {
    const std::string frame = encodeFrame(json);
    Reply reply;
    const std::size_t step = chunkSize ? chunkSize : frame.size();
    for (std::size_t at = 0; at < frame.size(); at += step) reply.chunks.push_back(frame.substr(at, step));
    return reply;
  }

  // The start token the client is given; the stand-in proves it (or, as an impostor, cannot).
  static constexpr const char* token = "5f0c2a9d7e6b4c3a1f8e0d9c7b6a5f4e3d2c1b0a9f8e7d6c5b4a3f2e1d0c9b8a";
  enum class Peer { bridge, impostor };

  // Binding to port zero lets the system pick a free loopback port, which getsockname then reads
  // back. The serving thread starts only after port_ is set.
  explicit ScriptedBridge(std::vector<Reply> replies, Peer peer = Peer::bridge)
      : replies_(std::move(replies)), peer_(peer) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(listener_, 1) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      throw std::runtime_error("cannot listen on loopback");
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }

  // Shutting down the listener wakes a blocked accept, and shutting down the client wakes a
  // blocked recv. Together they keep the join from waiting forever on a client that stays
  // connected.
  ~ScriptedBridge() {
    ::shutdown(listener_, SHUT_RDWR);
    if (const int client = client_.load(); client >= 0) ::shutdown(client, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
  }

  int port() const { return port_; }

  // Returns a copy taken under the lock, since the serving thread may still be appending.
  std::vector<std::string> commands() const {
    std::lock_guard lock(mutex_);
    return commands_;
  }

 private:
  void serve() {
    // Only one client is accepted. A failed accept, as after the destructor's shutdown, ends the
    // thread.
    const int client = ::accept(listener_, nullptr, nullptr);
    if (client < 0) return;
    // Published so that the destructor, running on the test thread, can shut this descriptor down.
    client_ = client;
    FrameReceiver receiver;
    char buffer[4096];
    // Reads until one whole frame has arrived, resetting the receiver first so each command starts
    // fresh. Returns null when the client closes or the read fails.
    const auto next = [&]() -> std::optional<std::string> {
      receiver.reset();
      std::optional<std::string> command;
      while (!command) {
        const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
        if (n <= 0) return std::nullopt;
        command = receiver.receive(std::string_view(buffer, static_cast<std::size_t>(n)));
      }
      return command;
    };
    const auto send = [&](const std::string& json) {
      const std::string frame = encodeFrame(json);
      ::send(client, frame.data(), frame.size(), MSG_NOSIGNAL);
    };
    // The handshake: the client's challenge, our proof and challenge, the client's proof.
    const auto hello = next();
    if (!hello) return finish(client);
    // The client's challenge is the text of its hello; a missing text becomes empty.
    const std::string theirs = nlohmann::json::parse(*hello).value("text", "");
    const std::string ours = "00112233445566778899aabbccddeeff";
    const std::string proof =
        peer_ == Peer::bridge ? bridge_token::proof(token, "bridge", theirs) : std::string(64, '0');
    send(nlohmann::json{{"type", "hello"}, {"proof", proof}, {"challenge", ours}}.dump());
    // Only the real bridge reads the client's proof. Handshake frames are never recorded, so
    // commands() holds only what comes after the handshake.
    if (peer_ == Peer::bridge) {
      const auto auth = next();
      if (!auth) return finish(client);
      // The client proves itself with the same token, using the role client and our challenge; the
      // bridge's own proof used the role bridge and the client's challenge.
      const bool proved = nlohmann::json::parse(*auth).value("text", "") == bridge_token::proof(token, "client", ours);
      send(proved ? R"({"type":"ok"})" : R"({"type":"error","error":"not authenticated"})");
    }
    // Each reply consumes exactly one command, in order. Commands beyond the script fall through
    // to the wait loop below.
    for (const Reply& reply : replies_) {
      receiver.reset();
      std::optional<std::string> command;
      while (!command) {
        const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
        if (n <= 0) return finish(client);
        command = receiver.receive(std::string_view(buffer, static_cast<std::size_t>(n)));
      }
      {
        std::lock_guard lock(mutex_);
        commands_.push_back(*command);
      }
      // The command is recorded but never answered, and the connection stays open until the client
      // leaves.
      if (reply.silent) break;
      for (const std::string& chunk : reply.chunks) {
        ::send(client, chunk.data(), chunk.size(), MSG_NOSIGNAL);
        // Spaces the chunks out so the client tends to receive them in separate reads.
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
      if (reply.hangUp) return finish(client);
    }
    // Wait for the client to go.
    while (::recv(client, buffer, sizeof buffer, 0) > 0) {
    }
    finish(client);
  }

  void finish(int client) {
    // Cleared before closing so the destructor no longer shuts down this descriptor.
    client_ = -1;
    ::close(client);
  }

  std::vector<Reply> replies_;
  Peer peer_;
  int listener_ = -1;
  int port_ = 0;
  // Atomic because serve writes it while the destructor reads it from the test thread; -1 means no
  // open client.
  std::atomic<int> client_{-1};
  mutable std::mutex mutex_;
  std::vector<std::string> commands_;
  std::thread thread_;
};

const std::string kOk = R"({"type":"ok"})";

// The echo stream receives one "QUERY: " line per command sent. The ten-second timeout only serves
// to end a test that would otherwise hang.
SqlConnectionOptions optionsFor(const ScriptedBridge& bridge, std::ostream& echo) {
  SqlConnectionOptions options;
  options.port = bridge.port();
  options.bridgeToken = ScriptedBridge::token;
  options.connectionString = "Data Source=/srv/kj/demo.sqlite";
  options.echo = &echo;
  options.timeout = std::chrono::seconds(10);
  return options;
}

// Returns the SqlError message, or "(no failure)" when nothing is thrown. Any other exception
// passes through and fails the test.
std::string failureOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const SqlError& e) {
    return e.what();
  }
  return "(no failure)";
}

// Default options with no call to open leave no socket, so query and close fail immediately.
TEST(SqlConnection, StartsWithTheDefaultsAndNoNetwork) {
  SqlConnection connection;
  EXPECT_EQ(connection.options().address, "localhost");
  EXPECT_EQ(connection.options().port, 10981);
  EXPECT_FALSE(connection.connected());
  EXPECT_EQ(failureOf([&] { connection.query("SELECT 1"); }), "not connected");
  EXPECT_EQ(failureOf([&] { connection.close(); }), "not connected");
}

TEST(SqlConnection, OpensQueriesAndClosesWithAnswersInSmallChunks) {
  const std::string rows =
      R"({"type":"query","rows":[{"MediaID":7009,"MediaFilename":"KJ_W50_Wobbler_Handcrème_€2_korting.pdf",)"
      R"("MediaCreated":"2023-11-29T08:03:00.000"},{"MediaID":7010,"MediaFilename":"😀","MediaCreated":null}],)"
      R"("columns":{"MediaID":"integer","MediaFilename":"text","MediaCreated":"datetime"}})";
  // Open's ok arrives one byte at a time and the rows three bytes at a time, so chunk boundaries
  // fall inside the length digits, the CR LF and multi-byte characters. The bridge hangs up after
  // answering close.
  ScriptedBridge bridge({ScriptedBridge::answer(kOk, 1), ScriptedBridge::answer(rows, 3), [] {
                           auto reply = ScriptedBridge::answer(kOk);
                           reply.hangUp = true;
                           return reply;
                         }()});
  std::ostringstream echo;
  SqlConnection connection(optionsFor(bridge, echo));

  EXPECT_TRUE(connection.open());
  EXPECT_TRUE(connection.connected());
  const SqlRows result = connection.query("SELECT MediaID FROM Media WHERE MediaFilename LIKE '%crème%'");
  ASSERT_EQ(result.size(), 2u);
  EXPECT_EQ(result[0].at("MediaFilename").string(), "KJ_W50_Wobbler_Handcrème_€2_korting.pdf");
  // A datetime without an offset prints with six fraction digits and no Z.
  EXPECT_EQ(result[0].at("MediaCreated").dateTime()->toIsoString(), "2023-11-29T08:03:00.000000");
  EXPECT_TRUE(result[1].at("MediaCreated").isNull());
  EXPECT_TRUE(connection.close());
  EXPECT_FALSE(connection.connected());
  EXPECT_EQ(failureOf([&] { connection.query("SELECT 1"); }), "not connected");

  // Close is sent with an empty text.
  const std::vector<std::string> expected = {
      R"({"type":"open","text":"Data Source=/srv/kj/demo.sqlite"})",
      R"({"type":"query","text":"SELECT MediaID FROM Media WHERE MediaFilename LIKE '%crème%'"})",
      R"({"type":"close","text":""})",
  };
  EXPECT_EQ(bridge.commands(), expected);
  EXPECT_EQ(echo.str(), "QUERY: " + expected[0] + "\nQUERY: " + expected[1] + "\nQUERY: " + expected[2] + "\n");
}

TEST(SqlConnection, AnswersOfTheWrongKindFailButTheConnectionStaysUsable) {
  // Replies are consumed in command order: the table answers the first query, the error the
  // second, gisteren the fourth and Sum the fifth. The invalid UTF-8 query is refused before
  // sending and so takes no reply. The postback answers close.
  ScriptedBridge bridge({
      ScriptedBridge::answer(kOk),
      ScriptedBridge::answer(R"({"type":"table","tablename":"Media","rows":[],"columns":[]})"),
      ScriptedBridge::answer(R"({"type":"error","error":"SQLite error\nno such table: Mediaa"})"),
      ScriptedBridge::answer(R"({"type":"query","rows":[{"d":"gisteren"}],"columns":{"d":"datetime"}})"),
      ScriptedBridge::answer(R"({"type":"query","rows":[{"Sum":1411}],"columns":{"Sum":"integer"}})"),
      ScriptedBridge::answer(R"({"type":"postback","idcolumn":"id","identities":[]})"),
  });
  std::ostringstream echo;
  SqlConnection connection(optionsFor(bridge, echo));
  connection.open();
  // A table answer is not a query answer, so the query reports it as unknown.
  EXPECT_EQ(failureOf([&] { connection.query("SELECT * FROM Media"); }), "unknown response");
  EXPECT_EQ(failureOf([&] { connection.query("SELECT * FROM Mediaa"); }), "SQLite error\nno such table: Mediaa");
  EXPECT_EQ(failureOf([&] { connection.query("SELECT '\xff'"); }), "the query command's text is not valid UTF-8");
  EXPECT_EQ(failureOf([&] { connection.query("SELECT d"); }), "not an ISO 8601 date-time: \"gisteren\"");
  EXPECT_EQ(connection.query("SELECT 1").at(0).at("Sum").integer(), 1411);
  // Close fails on its wrong answer but still leaves the connection closed.
  EXPECT_EQ(failureOf([&] { connection.close(); }), "unknown response");
  EXPECT_FALSE(connection.connected());
}

TEST(SqlConnection, OpenFailsWithTheBridgesErrorOrUnknownResponse) {
  const struct {
    std::string answer;
    std::string failure;
  } cases[] = {
      {R"({"type":"error","error":"SQLite database file not found: /srv/kj/demo.sqlite"})",
       "SQLite database file not found: /srv/kj/demo.sqlite"},
      {R"({"type":"query","rows":[],"columns":{}})", "unknown response"},
      {R"({"type":"nonsense"})", "unknown response"},
      {"[]", "answer is not a JSON object"},
  };
  // Open accepts only an ok answer. An error answer's text becomes the failure message as it
  // stands.
  for (const auto& c : cases) {
    ScriptedBridge bridge({ScriptedBridge::answer(c.answer)});
    std::ostringstream echo;
    SqlConnection connection(optionsFor(bridge, echo));
    EXPECT_EQ(failureOf([&] { connection.open(); }), c.failure);
    EXPECT_FALSE(connection.connected());
  }
}

TEST(SqlConnection, NamesAddressPortAndCauseWhenNoBridgeListens) {
  // A port that was free a moment ago and has no listener now.
  int port;
  {
    // Creating and destroying a bridge frees a port that just had a listener and now has none.
    ScriptedBridge gone({});
    port = gone.port();
  }
  SqlConnectionOptions options;
  options.port = port;
  SqlConnection connection(options);
  const std::string failure = failureOf([&] { connection.open(); });
  // The message names the address and port, and ends with the system's reason after the two
  // dashes.
  EXPECT_EQ(failure, "can't connect to localhost:" + std::to_string(port) + " -- Connection refused");
  EXPECT_FALSE(connection.connected());
}

TEST(SqlConnection, FailsInsteadOfHangingWhenTheBridgeFallsSilentOrHangsUp) {
  ScriptedBridge::Reply silent;
  silent.silent = true;
  ScriptedBridge::Reply halfAnswer;
  // Fifty units are announced, but only seven are sent before the hang-up.
  halfAnswer.chunks = {"50\r\n{\"type\""};
  halfAnswer.hangUp = true;
  ScriptedBridge::Reply nothing;
  nothing.hangUp = true;
  ScriptedBridge::Reply tooMuch;
  // Three units arrive against two announced.
  tooMuch.chunks = {"2\r\n{}}"};
  const struct {
    ScriptedBridge::Reply reply;
    std::string failure;
  } cases[] = {
      {silent, "no complete answer from the bridge at localhost:"},
      {halfAnswer, "the bridge closed the connection in the middle of an answer"},
      {nothing, "the bridge closed the connection without answering"},
      {tooMuch, "more text than announced"},
  };
  // Each case opens successfully on the first reply and then meets the scripted trouble on its
  // query. The 300-millisecond timeout lets the silent case fail quickly.
  for (const auto& c : cases) {
    ScriptedBridge bridge({ScriptedBridge::answer(kOk), c.reply});
    std::ostringstream echo;
    auto options = optionsFor(bridge, echo);
    options.timeout = std::chrono::milliseconds(300);
    SqlConnection connection(options);
    connection.open();
    // A substring match, since the timeout message continues after the address.
    EXPECT_THAT(failureOf([&] { connection.query("SELECT 1"); }), HasSubstr(c.failure));
    // The stream is out of step: the connection is not used again.
    EXPECT_FALSE(connection.connected());
  }
}

TEST(SqlConnection, NeverShowsThePassword) {
  // The quote, the semicolon and the trailing space all need quoting inside a connection string.
  const std::string password = "Gehe\"im;42 ";
  const std::string connectionString = "DATA SOURCE=tcp:10.1.2.3;DATABASE=doraziriv;UID=kj_runner";
  // A careless bridge that repeats the password in its error text.
  ScriptedBridge bridge({ScriptedBridge::answer(
      nlohmann::json{{"type", "error"}, {"error", "Login failed for user 'kj_runner' with " + password}}.dump())});
  std::ostringstream echo;
  auto options = optionsFor(bridge, echo);
  options.connectionString = connectionString;
  options.password = password;
  // Turns on the most detailed logging and captures stdout and stderr, so any log line carrying
  // the password would be caught; the level is restored right afterwards.
  setLogLevel(LogLevel::FINEST);
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  SqlConnection connection(options);
  const std::string failure = failureOf([&] { connection.open(); });
  const std::string out = ::testing::internal::GetCapturedStdout();
  const std::string err = ::testing::internal::GetCapturedStderr();
  setLogLevel(LogLevel::INFO);

  // The password repeated by the bridge is masked in the error text too.
  EXPECT_EQ(failure, "Login failed for user 'kj_runner' with ********");
  // The echo shows the password appended as PWD, already masked.
  EXPECT_EQ(echo.str(), "QUERY: {\"type\":\"open\",\"text\":\"" + connectionString + ";PWD=********\"}\n");
  for (const std::string& shown : {failure, echo.str(), out, err}) EXPECT_THAT(shown, Not(HasSubstr("Gehe")));
  // The bridge itself does get it, quoted so that the ";" stays inside the value.
  ASSERT_EQ(bridge.commands().size(), 1u);
  // Double quotes surround the value and the inner quote is doubled, which also keeps the trailing
  // space.
  EXPECT_EQ(nlohmann::json::parse(bridge.commands()[0])["text"], connectionString + ";PWD=\"Gehe\"\"im;42 \"");
}

// Something else on the bridge port (a program that took it first) gets nothing of the open
// command; a client without the token is not even tried.
TEST(SqlConnection, AnImpostorOnTheBridgePortNeverReceivesThePassword) {
  // true is the impostor case, which fails on the proof in its hello; false clears the token on
  // the client side.
  for (const bool withToken : {true, false}) {
    SCOPED_TRACE(withToken ? "impostor" : "no token");
    ScriptedBridge impostor({ScriptedBridge::answer(kOk), ScriptedBridge::answer(kOk)}, ScriptedBridge::Peer::impostor);
    std::ostringstream echo;
    auto options = optionsFor(impostor, echo);
    options.connectionString = "DATA SOURCE=tcp:10.1.2.3;DATABASE=doraziriv;UID=kj_runner";
    options.password = "Geheim42";
    if (!withToken) options.bridgeToken.clear();
    SqlConnection connection(options);
    const std::string failure = failureOf([&] { connection.open(); });
    EXPECT_THAT(failure,
                HasSubstr(withToken ? "is not the SQL bridge started by KJ Runner: it did not prove the start token"
                                    : "no start token for the SQL bridge on localhost:"));
    EXPECT_FALSE(connection.connected());
    // Nothing was echoed, so the open command never went out.
    EXPECT_EQ(echo.str(), "");
    // The impostor got the challenge at most.
    for (const std::string& command : impostor.commands()) EXPECT_THAT(command, Not(HasSubstr("Geheim42")));
    // Handshake frames are not recorded, so an empty list means nothing at all was sent after the
    // handshake.
    EXPECT_TRUE(impostor.commands().empty());
  }
}

TEST(BridgeToken, ProofsDependOnTokenRoleAndChallengeAndTheFileIsTheOwnersAlone) {
  // make returns 64 characters and a new token on each call. Proofs are also 64 characters long,
  // and they change with the token, the role and the challenge.
  const std::string token = bridge_token::make();
  EXPECT_EQ(token.size(), 64u);
  EXPECT_NE(token, bridge_token::make());
  const std::string proof = bridge_token::proof(token, "bridge", "abc");
  EXPECT_EQ(proof.size(), 64u);
  EXPECT_TRUE(bridge_token::sameProof(proof, bridge_token::proof(token, "bridge", "abc")));
  for (const std::string& other :
       {bridge_token::proof(token, "client", "abc"), bridge_token::proof(token, "bridge", "abd"),
        bridge_token::proof(bridge_token::make(), "bridge", "abc")}) {
    EXPECT_FALSE(bridge_token::sameProof(proof, other));
  }
  // HMAC-SHA256 keyed "Jefe" of "bridge:what do ya want for nothing?", as Python's hmac module makes it.
  EXPECT_EQ(bridge_token::proof("Jefe", "bridge", "what do ya want for nothing?"),
            "3553255b5d0580198cce994aee71f2d17f0f2d1711489c49c597d833f9c0c05d");

  kj::testing::TempDir dir;
  // The token file lives under XDG_RUNTIME_DIR, pointed here at a temporary directory; the number
  // passed to save appears in the file name.
  kj::testing::ScopedEnv runtime("XDG_RUNTIME_DIR", dir.path().string());
  bridge_token::save(4711, token, ::getpid());
  const auto file = bridge_token::file(4711);
  EXPECT_EQ(file, dir / "kjrunner/bridge-4711.token");
  // The file is readable by its owner alone. Once it becomes readable by others, load refuses the
  // token.
  EXPECT_EQ(std::filesystem::status(file).permissions(), std::filesystem::perms(0600));
  EXPECT_EQ(bridge_token::load(4711), token);
  std::filesystem::permissions(file, std::filesystem::perms(0644));
  EXPECT_EQ(bridge_token::load(4711), std::nullopt);  // others could read it: worth nothing
  // forget removes the file only when the token matches, so this call leaves it in place.
  bridge_token::forget(4711, "another token");
  std::filesystem::permissions(file, std::filesystem::perms(0600));
  EXPECT_TRUE(std::filesystem::exists(file));
  bridge_token::forget(4711, token);
  EXPECT_FALSE(std::filesystem::exists(file));

  // The file of a bridge that no longer runs (both it and its starter killed outright) is
  // ignored and removed.
  const pid_t ended = ::fork();
  if (ended == 0) ::_exit(0);
  ::waitpid(ended, nullptr, 0);
  bridge_token::save(4711, token, ended);
  EXPECT_EQ(bridge_token::load(4711), std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(file));
}

// Masking replaces the whole value, including quotes and surrounding spaces, up to the next
// unquoted semicolon. In 'a;b''c' the doubled quote keeps the string open, so the inner semicolon
// does not end the value. In these cases a tcp: data source or a uid key marks the SQL Server
// form, while a file path or a password alone does not.
TEST(ConnectionString, MasksPasswordsAndTellsTheSqlServerForm) {
  const struct {
    const char* text;
    const char* masked;
    bool sqlServer;
  } cases[] = {
      {"DATA SOURCE=tcp:10.1.2.3;DATABASE=doraziriv;UID=kj;PWD=secret",
       "DATA SOURCE=tcp:10.1.2.3;DATABASE=doraziriv;UID=kj;PWD=********", true},
      {"Data Source=tcp:db.local", "Data Source=tcp:db.local", true},
      {"uid=kj; pwd = 'a;b''c' ;x=1", "uid=kj; pwd =********;x=1", true},
      {"Password=\"x\"\";y\"", "Password=********", false},
      {"Data Source=/srv/kj/demo.sqlite", "Data Source=/srv/kj/demo.sqlite", false},
      {"", "", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(maskPassword(c.text), c.masked) << c.text;
    EXPECT_EQ(isSqlServerConnectionString(c.text), c.sqlServer) << c.text;
  }
}

}  // namespace
}  // namespace kj
