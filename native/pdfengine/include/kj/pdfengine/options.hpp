// Option lists: "key=value key {value} flag noflag" with nested brace groups.
#pragma once

#include "kj/pdfengine/error.hpp"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kj::pdfengine {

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
