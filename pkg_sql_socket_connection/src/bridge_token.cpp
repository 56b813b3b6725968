/*
 * Creates random tokens and challenges, proves knowledge of a token with HMAC-SHA256 over a role
 * and a challenge, and compares such proofs. It also keeps the token with the bridge's process id
 * in a per-port file. save writes that file atomically with owner-only rights. load returns the
 * token only while the file is private to the current user and the recorded process may still
 * exist. forget removes the file only if it still holds the given token.
 */
#include "kj/sql/bridge_token.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "kj/core/error.hpp"

namespace kj::bridge_token {
namespace fs = std::filesystem;
namespace {

// Turns each byte into two lowercase hex digits, high nibble first, so 0x3A becomes "3a" and the
// text is twice as long as the input.
std::string hex(const unsigned char* bytes, std::size_t size) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string text;
  text.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    text += digits[bytes[i] >> 4];
    text += digits[bytes[i] & 0xF];
  }
  return text;
}

// getrandom may fill fewer bytes than asked, so the loop continues until all are filled. EINTR is
// retried, and any other failure or a zero return throws. 32 bytes give the 64-character token and
// 16 give the 32-character challenge.
std::string randomHex(std::size_t bytes) {
  std::vector<unsigned char> buffer(bytes);
  std::size_t filled = 0;
  while (filled < bytes) {
    const ssize_t n = ::getrandom(buffer.data() + filled, bytes - filled, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0)
      throw Error(ErrorCategory::Internal,
                  std::string("No random bytes for the bridge token: ") + std::strerror(errno));
    filled += static_cast<std::size_t>(n);
  }
  return hex(buffer.data(), bytes);
}

}  // namespace

std::string make() { return randomHex(32); }

std::string challenge() { return randomHex(16); }

// The token text is the HMAC key and "role:challenge" is the message. Because the role is part of
// the message, the bridge and the client sign different texts for the same challenge. The 32-byte
// SHA-256 digest comes back as 64 hex characters.
std::string proof(std::string_view token, std::string_view role, std::string_view challengeText) {
  const std::string message = std::string(role) + ":" + std::string(challengeText);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (!HMAC(EVP_sha256(), token.data(), static_cast<int>(token.size()),
            reinterpret_cast<const unsigned char*>(message.data()), message.size(), digest, &size)) {
    throw Error(ErrorCategory::Internal, "Cannot compute the bridge proof (HMAC-SHA256)");
  }
  return hex(digest, size);
}

// Texts of different length differ at once. For equal lengths, every byte pair is XORed into one
// accumulator, so the loop runs over the full length wherever the first difference lies.
bool sameProof(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char difference = 0;
  for (std::size_t i = 0; i < a.size(); ++i) difference |= static_cast<unsigned char>(a[i] ^ b[i]);
  return difference == 0;
}

// Uses $XDG_RUNTIME_DIR only when it is an absolute path, then $HOME/.cache, then the current
// directory. Port 10981 gives a file named "bridge-10981.token".
fs::path file(int port) {
  const std::string name = "bridge-" + std::to_string(port) + ".token";
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && *runtime == '/') return fs::path(runtime) / "kjrunner" / name;
  const char* home = std::getenv("HOME");
  return fs::path(home && *home ? home : ".") / ".cache/kjrunner" / name;
}

// The file holds "token\npid\n". Failing to restrict the directory's rights is ignored. O_NOFOLLOW
// refuses a symbolic link at the temporary name. The rename replaces the final file in one step,
// so a reader sees either the old whole file or the new one.
void save(int port, const std::string& token, pid_t bridge) {
  const fs::path path = file(port);
  std::error_code error;
  fs::create_directories(path.parent_path(), error);
  if (error)
    throw Error(ErrorCategory::Io, "Cannot create " + path.parent_path().string() + ": " + error.message(),
                path.parent_path());
  fs::permissions(path.parent_path(), fs::perms::owner_all, error);
  // Written under a temporary name with owner-only rights from the start, then renamed.
  const fs::path partial = path.string() + ".partial";
  const std::string text = token + "\n" + std::to_string(bridge) + "\n";
  const int fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) throw Error(ErrorCategory::Io, "Cannot write " + partial.string() + ": " + std::strerror(errno), partial);
  const bool written =
      ::fchmod(fd, 0600) == 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  const bool closed = ::close(fd) == 0;
  if (!written || !closed || ::rename(partial.c_str(), path.c_str()) != 0) {
    // errno is read before unlink, which could overwrite it.
    const std::string reason = std::strerror(errno);
    ::unlink(partial.c_str());
    throw Error(ErrorCategory::Io, "Cannot write " + path.string() + ": " + reason, path);
  }
}

// lstat does not follow a link, so a symbolic link counts as missing. An empty first line or a
// process id that is absent or not positive also yields nullopt.
std::optional<std::string> load(int port) {
  const fs::path path = file(port);
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  // A token file that someone else owns or could read proves nothing.
  if (info.st_uid != ::geteuid() || (info.st_mode & (S_IRWXG | S_IRWXO)) != 0) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  std::string token;
  long long pid = 0;
  if (!std::getline(in, token) || token.empty() || !(in >> pid) || pid <= 0) return std::nullopt;
  // Left by a bridge that has ended without its starter's clean-up (both killed outright).
  if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) {
    std::error_code ignored;
    fs::remove(path, ignored);
    return std::nullopt;
  }
  return token;
}

// Compares with the current file first, so a file saved later by another bridge on the same port
// stays in place.
void forget(int port, const std::string& token) {
  if (load(port) == token) {
    std::error_code ignored;
    fs::remove(file(port), ignored);
  }
}

}  // namespace kj::bridge_token
