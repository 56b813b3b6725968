#pragma once
// Text helpers shared by the whole system. Texts are UTF-8; indexes are byte offsets and case
// folding covers ASCII letters only (the texts compared are option names, kinds and file names).
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kj::StringExtension {

bool equals(std::string_view s, std::string_view t);               // s == t
bool equalsIgnoreCase(std::string_view s, std::string_view t);     // equal after lower-casing both
bool notEqualsIgnoreCase(std::string_view s, std::string_view t);  // !equalsIgnoreCase
bool containsIgnoreCase(std::string_view s, std::string_view t);   // lower(s) contains lower(t)
bool notContains(std::string_view s, std::string_view t);          // s does not contain t
std::string toLowerCase(std::string_view s);                       // ASCII letters lowered
std::string trimMid(std::string_view s);                           // every run of blanks inside s reduced to one blank
std::string trimAll(std::string_view s);                           // white space trimmed at both ends, then trimMid
bool isBlank(std::string_view s);                                  // trimAll(s) is empty
bool isNotBlank(std::string_view s);                               // !isBlank
std::string beforeFirst(std::string_view s, std::string_view t);   // part before the first t; s when absent
std::string afterFirst(std::string_view s, std::string_view t);    // part after the first t; s when absent
std::string between(std::string_view s, std::string_view a, std::string_view b);  // beforeFirst(afterFirst(s, a), b)
// s from start up to end (cut to the length) or to its end; std::out_of_range when start is
// beyond the text or end is before start.
std::string getRange(std::string_view s, std::size_t start, std::optional<std::size_t> end = std::nullopt);

}  // namespace kj::StringExtension
