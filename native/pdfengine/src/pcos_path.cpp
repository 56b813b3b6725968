// The pCOS path language: the grammar of a path and the number text of its answers.
#include "kj/pdfengine/pcos_path.hpp"

#include "kj/pdfengine/error.hpp"

#include <charconv>
#include <cmath>

namespace kj::pdfengine {

// The name at each position belongs to the PcosType with that integer value, so this table must
// follow the enum's order.
const char* pcosTypeName(PcosType type) {
  static const char* names[] = {"null", "boolean", "number", "name", "string", "array", "dict", "stream", "fstream"};
  return names[static_cast<int>(type)];
}

// Integral values under 1e15 in magnitude print as plain integers, so 2.0 gives "2". Other values
// use the shortest round-trip form from std::to_chars, so 0.25 gives "0.25".
std::string formatPcosNumber(double value) {
  if (std::isfinite(value) && value == std::trunc(value) && std::fabs(value) < 1e15)
    return std::to_string(static_cast<long long>(value));
  char buffer[64];
  auto res = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, res.ptr);
}

// Throws a BadPcosPath EngineError naming the path and the reason; it never returns.
void badPcosPath(std::string_view path, const std::string& why) {
  throw EngineError(ErrorCode::BadPcosPath, "Bad pCOS path '" + std::string(path) + "': " + why);
}

namespace {

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// This grammar accepts the pcosid: prefix besides length: and type:. The result is a prefix plus
// steps. A relative path opens with a name, an absolute one with '/', and the path "/" alone gives
// no steps at all.
PcosPath parsePcosPath(std::string_view path) {
  PcosPath out;
  if (path.size() >= 3 && static_cast<unsigned char>(path[0]) == 0xEF && static_cast<unsigned char>(path[1]) == 0xBB &&
      static_cast<unsigned char>(path[2]) == 0xBF)
    path.remove_prefix(3);
  std::string_view rest = path;
  size_t colon = rest.find(':');
  // The colon marks a prefix only if it precedes every '/' and '[', so in "/Info/A:B" it is part
  // of the key "A:B".
  if (colon != std::string_view::npos && rest.substr(0, colon).find_first_of("/[") == std::string_view::npos) {
    out.prefix = std::string(rest.substr(0, colon));
    if (out.prefix != "length" && out.prefix != "type" && out.prefix != "pcosid")
      badPcosPath(path, "unknown prefix '" + out.prefix + ":'");
    rest.remove_prefix(colon + 1);
  }
  if (rest.empty()) badPcosPath(path, "empty path");
  size_t i = 0;
  if (rest[0] == '/') out.absolute = true;
  auto readName = [&](size_t from) {
    std::string name;
    size_t j = from;
    while (j < rest.size() && rest[j] != '/' && rest[j] != '[') {
      if (rest[j] == '#') {
        // '#' must be followed by two hex digits, so "#4" at the end of the path or "#zz" is an
        // error.
        if (j + 2 >= rest.size() + 0 || hexDigit(rest[j + 1]) < 0 || hexDigit(rest[j + 2]) < 0)
          badPcosPath(path, "bad #xx escape");
        name.push_back(static_cast<char>(hexDigit(rest[j + 1]) * 16 + hexDigit(rest[j + 2])));
        j += 3;
        continue;
      }
      name.push_back(rest[j++]);
    }
    i = j;
    return name;
  };
  if (!out.absolute) {
    std::string name = readName(0);
    if (name.empty()) badPcosPath(path, "missing name");
    out.steps.push_back({PcosStep::Key, name});
  }
  while (i < rest.size()) {
    char c = rest[i];
    if (c == '/') {
      std::string name = readName(i + 1);
      if (name.empty()) {
        if (i + 1 == rest.size() && out.steps.empty()) break;  // "/" alone: the trailer
        badPcosPath(path, "empty key");
      }
      out.steps.push_back({PcosStep::Key, name});
    } else if (c == '[') {
      // Only plain non-negative decimal digits are accepted between the brackets, so "[-1]",
      // "[1x]" and "[]" throw.
      size_t close = rest.find(']', i);
      if (close == std::string_view::npos) badPcosPath(path, "missing ']'");
      auto digits = rest.substr(i + 1, close - i - 1);
      long index = 0;
      auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), index);
      if (digits.empty() || ec != std::errc() || ptr != digits.data() + digits.size() || index < 0)
        badPcosPath(path, "bad index '" + std::string(digits) + "'");
      out.steps.push_back({PcosStep::Index, "", index});
      i = close + 1;
      // After i += 4 skips the dot and the three-letter word, any extra letters are rejected by
      // the loop as unexpected characters.
      if (i < rest.size() && rest[i] == '.') {
        auto word = rest.substr(i + 1, 3);
        if (word == "key")
          out.steps.push_back({PcosStep::DotKey, ""});
        else if (word == "val")
          out.steps.push_back({PcosStep::DotVal, ""});
        else
          badPcosPath(path, "expected .key or .val");
        i += 4;
      }
    } else {
      badPcosPath(path, std::string("unexpected '") + c + "'");
    }
  }
  return out;
}

}  // namespace kj::pdfengine
