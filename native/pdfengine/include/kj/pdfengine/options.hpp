// Option lists: "key=value key {value} flag noflag" with nested brace groups.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace kj::pdfengine {

// Error raised by the engine; errnum follows the ranges of the library (14xx option lists,
// 2xxx scope and graphics, 4xxx imported documents).
class EngineError : public std::runtime_error {
 public:
  EngineError(int errnum, const std::string& message, bool expected = false)
      : std::runtime_error(message), errnum_(errnum), expected_(expected) {}
  int errnum() const { return errnum_; }
  // An expected failure (missing file, damaged input) returns -1 under errorpolicy=return;
  // programming errors (bad option list, wrong scope) always raise.
  bool expected() const { return expected_; }

 private:
  int errnum_;
  bool expected_;
};

namespace errnum {
inline constexpr int unknownOption = 1400;
inline constexpr int valueCount = 1402;
inline constexpr int noValue = 1406;
inline constexpr int badBoolean = 1408;
inline constexpr int badInteger = 1410;
inline constexpr int badNumber = 1412;
inline constexpr int badKeyword = 1414;
inline constexpr int valueRange = 1416;
inline constexpr int unbalanced = 1440;
inline constexpr int combination = 1450;
inline constexpr int io = 1100;
inline constexpr int argument = 1500;
inline constexpr int scope = 2100;
inline constexpr int handle = 2110;
inline constexpr int image = 2400;
inline constexpr int unavailable = 2900;
inline constexpr int pdi = 4000;
inline constexpr int pcos = 4100;
}  // namespace errnum

// One element of an option list: its text (outer braces removed, escapes of this level resolved)
// and whether it was braced.
struct OptionElement {
  std::string text;
  bool braced = false;
};

// Splits one level of an option list. At the top level of an option list '=' separates like white
// space; inside a list value (listMode) only white space does.
std::vector<OptionElement> splitOptionElements(std::string_view text, bool listMode);

enum class OptionType {
  Boolean,
  Integer,
  Float,  // also a percentage where the option allows one
  Keyword,
  String,
  FloatList,  // minCount..maxCount numbers
  Position,   // one or two numbers or left/center/right/bottom/top
  KeywordList,
  StringList,
  OptionList,  // a nested option list, checked against its own table
  NamePairs,   // resource category: {name=value ...}
};

struct OptionSpec {
  const char* name;
  OptionType type;
  std::vector<std::string> keywords = {};  // Keyword, KeywordList; Float: keywords accepted instead of a number
  int minCount = 1;
  int maxCount = 1;
  const std::vector<OptionSpec>* nested = nullptr;  // OptionList
  bool percent = false;                             // Float: "50%" allowed
};

using OptionTable = std::vector<OptionSpec>;

// A parsed and type-checked option list. Keys are stored in lower case. Copies are cheap: they
// share the parsed list.
class Options {
 public:
  // Parses `text` against `table`; `function` names the caller in error messages.
  static Options parse(std::string_view text, const OptionTable& table, std::string_view function);

  bool has(const std::string& key) const { return find(key) != nullptr; }
  bool boolean(const std::string& key, bool fallback) const;
  double number(const std::string& key, double fallback) const;
  // A percentage is returned as its fraction of `base`.
  double numberOrPercent(const std::string& key, double fallback, double base) const;
  int integer(const std::string& key, int fallback) const;
  std::string keyword(const std::string& key, const std::string& fallback) const;  // lower case
  std::string string(const std::string& key, const std::string& fallback) const;
  std::vector<double> numbers(const std::string& key) const;
  std::vector<std::string> strings(const std::string& key) const;  // StringList, KeywordList (lower case)
  std::vector<std::pair<std::string, std::string>> pairs(const std::string& key) const;
  Options nested(const std::string& key) const;
  // Position as fractions (0..1) for x and y.
  std::pair<double, double> position(const std::string& key, std::pair<double, double> fallback) const;

 private:
  struct Value {
    const OptionSpec* spec = nullptr;
    std::string raw;
    std::vector<std::string> items;
  };
  // A parsed list never changes, so copies of an Options share it.
  struct Parsed {
    std::map<std::string, Value> values;
    std::string function;
  };
  const Value* find(const std::string& key) const;
  std::shared_ptr<const Parsed> parsed_;
};

// Number parsing of option lists: decimal with '.' or ',' and exponents; integers also as hex.
std::optional<double> parseOptionNumber(std::string_view text);
std::optional<long long> parseOptionInteger(std::string_view text);

std::string toLower(std::string_view text);

}  // namespace kj::pdfengine
