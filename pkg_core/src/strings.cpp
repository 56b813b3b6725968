/*
 * ASCII text helpers that work on string_views and return new strings. Case folding changes only
 * A–Z, and trimming and range helpers build on one another: trimAll uses trimMid, isBlank uses
 * trimAll, and between uses afterFirst and beforeFirst.
 */
#include "kj/core/strings.hpp"

#include <algorithm>
#include <stdexcept>

namespace kj::StringExtension {

bool equals(std::string_view s, std::string_view t) { return s == t; }

// Bytes outside A–Z, UTF-8 letters included, are left as they are, so the IgnoreCase helpers fold
// ASCII only.
std::string toLowerCase(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool equalsIgnoreCase(std::string_view s, std::string_view t) { return toLowerCase(s) == toLowerCase(t); }
bool notEqualsIgnoreCase(std::string_view s, std::string_view t) { return !equalsIgnoreCase(s, t); }
bool containsIgnoreCase(std::string_view s, std::string_view t) {
  return toLowerCase(s).find(toLowerCase(t)) != std::string::npos;
}
bool notContains(std::string_view s, std::string_view t) { return s.find(t) == std::string_view::npos; }

std::string trimMid(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    // Only runs of ' ' collapse, tabs stay: "a   b" gives "a b".
    if (c == ' ' && !out.empty() && out.back() == ' ') continue;
    out += c;
  }
  return out;
}

std::string trimAll(std::string_view s) {
  constexpr std::string_view whiteSpace = " \t\n\r\f\v";
  std::size_t first = s.find_first_not_of(whiteSpace);
  if (first == std::string_view::npos) return {};
  std::size_t last = s.find_last_not_of(whiteSpace);
  // Ends lose every whitespace kind, and inner spaces collapse: " \ta  b\n" gives "a b".
  return trimMid(s.substr(first, last - first + 1));
}

bool isBlank(std::string_view s) { return trimAll(s).empty(); }
bool isNotBlank(std::string_view s) { return !isBlank(s); }

std::string beforeFirst(std::string_view s, std::string_view t) {
  std::size_t at = s.find(t);
  // When t is missing both this and afterFirst return all of s; an empty t is found at 0, so this
  // returns "".
  return std::string(at == std::string_view::npos ? s : s.substr(0, at));
}

std::string afterFirst(std::string_view s, std::string_view t) {
  std::size_t at = s.find(t);
  return std::string(at == std::string_view::npos ? s : s.substr(at + t.size()));
}

std::string between(std::string_view s, std::string_view a, std::string_view b) {
  // When a is missing, b is looked for in the whole of s.
  return beforeFirst(afterFirst(s, a), b);
}

std::string getRange(std::string_view s, std::size_t start, std::optional<std::size_t> end) {
  // end is clamped to the length: getRange("abc", 1) gives "bc", and getRange("abc", 2, 1) throws.
  std::size_t stop = std::min(end.value_or(s.size()), s.size());
  if (start > s.size() || stop < start) {
    throw std::out_of_range("getRange(" + std::to_string(start) + ", " +
                            (end ? std::to_string(*end) : std::string("end")) + ") outside a text of length " +
                            std::to_string(s.size()));
  }
  return std::string(s.substr(start, stop - start));
}

}  // namespace kj::StringExtension
