#pragma once
// The start token of the SQL bridge. Whoever starts the bridge makes a fresh random token and
// hands it to the bridge on its standard input (never on the command line, which every local
// user can read). On every connection the bridge first proves to the client that it holds the
// token, before the client sends anything that matters (the password), and the client then
// proves the same to the bridge, which serves nothing before. A proof is the HMAC-SHA256 of
// "<role>:<challenge>" keyed with the token, the challenge being fresh random text of the
// other side, so a proof that was overheard is worth nothing on the next connection.
//
// The starter also keeps the token in a file that only its user can read, so that another
// program of that user can use a bridge that already runs.
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kj::bridge_token {

// 32 random bytes from the system's random source as 64 lower-case hex digits.
std::string make();
// 16 random bytes as 32 hex digits.
std::string challenge();
// Lower-case hex HMAC-SHA256 of role + ":" + challenge, keyed with the token.
std::string proof(std::string_view token, std::string_view role, std::string_view challenge);
// Compares two proofs in a time that does not depend on where they differ.
bool sameProof(std::string_view a, std::string_view b);

// Where the starter keeps the token of the bridge on `port`:
// $XDG_RUNTIME_DIR/kjrunner/bridge-<port>.token, else ~/.cache/kjrunner/bridge-<port>.token.
std::filesystem::path file(int port);
// Writes the token and the bridge's process id, readable by its owner alone (folder 0700, file
// 0600); throws std::runtime_error when it cannot.
void save(int port, const std::string& token, pid_t bridge);
// The token of the file when the file is ours, only we can read it and its bridge still runs;
// else nullopt. A file whose bridge has ended is removed.
std::optional<std::string> load(int port);
// Removes the file when it holds `token` (a later starter's token stays).
void forget(int port, const std::string& token);

}  // namespace kj::bridge_token
