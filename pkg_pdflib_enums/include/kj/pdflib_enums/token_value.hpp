#pragma once
// The value of the token JSON form: null, bool, integer, double, text, list, map or function.
// The JSON form lives in memory, so an untyped attribute may hold a function that computes its
// value at play time; copies of a value share the function (same identity), which is what lets
// a function pass from a data token through the JSON form into the playable token.
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace kj {

class ScriptController;
class TokenValue;
class TokenMap;

using TokenList = std::vector<TokenValue>;
// Called when the token is played, with the run's controller and the map of named values.
using TokenFunction = std::function<TokenValue(ScriptController&, const TokenMap& context)>;

// A map that keeps its keys in insertion order (the JSON form writes "type" first and
// "children" last). Token maps hold a few dozen keys at most, so lookup is a linear scan.
class TokenMap {
 public:
  struct Entry;

  TokenMap();
  TokenMap(const TokenMap&);
  TokenMap(TokenMap&&) noexcept;
  TokenMap& operator=(const TokenMap&);
  TokenMap& operator=(TokenMap&&) noexcept;
  ~TokenMap();

  // The value under key, or nullptr when the key is absent.
  const TokenValue* find(std::string_view key) const;
  // Adds the key at the end, or replaces the value of an existing key in place; the value as
  // stored, valid until the map changes.
  TokenValue& set(std::string_view key, TokenValue value);
  bool contains(std::string_view key) const { return find(key) != nullptr; }
  std::size_t size() const;
  bool empty() const;
  std::vector<std::string> keys() const;

  const std::vector<Entry>& entries() const { return entries_; }
  std::vector<Entry>& entries() { return entries_; }

  bool operator==(const TokenMap& other) const;

 private:
  std::vector<Entry> entries_;
};

class TokenValue {
 public:
  enum class Kind { Null, Bool, Integer, Double, Text, List, Map, Function };
  using FunctionPtr = std::shared_ptr<const TokenFunction>;

  TokenValue() = default;
  TokenValue(std::nullptr_t) {}
  TokenValue(bool value) : data_(value) {}
  template <std::integral I>
  requires(!std::same_as<I, bool>) TokenValue(I value) : data_(static_cast<std::int64_t>(value)) {}
  TokenValue(double value) : data_(value) {}
  TokenValue(const char* text) : data_(std::string(text)) {}
  TokenValue(std::string text) : data_(std::move(text)) {}
  TokenValue(std::string_view text) : data_(std::string(text)) {}
  TokenValue(TokenList list) : data_(std::move(list)) {}
  TokenValue(TokenMap map) : data_(std::move(map)) {}
  TokenValue(TokenFunction function) : data_(std::make_shared<const TokenFunction>(std::move(function))) {}
  TokenValue(FunctionPtr function) : data_(std::move(function)) {}

  TokenValue(const TokenValue&) = default;
  TokenValue(TokenValue&&) noexcept = default;
  TokenValue& operator=(const TokenValue&) = default;
  TokenValue& operator=(TokenValue&&) noexcept = default;
  // Releases nested lists and maps with a work list instead of recursion, so a value nested
  // arbitrarily deep cannot overflow the stack when it is dropped.
  ~TokenValue();

  Kind kind() const { return static_cast<Kind>(data_.index()); }
  bool isNull() const { return kind() == Kind::Null; }
  bool isNumber() const { return kind() == Kind::Integer || kind() == Kind::Double; }

  // The held value, or nullptr when the value is of another kind.
  const bool* asBool() const { return std::get_if<bool>(&data_); }
  const std::int64_t* asInteger() const { return std::get_if<std::int64_t>(&data_); }
  const double* asDouble() const { return std::get_if<double>(&data_); }
  const std::string* asText() const { return std::get_if<std::string>(&data_); }
  const TokenList* asList() const { return std::get_if<TokenList>(&data_); }
  const TokenMap* asMap() const { return std::get_if<TokenMap>(&data_); }
  TokenList* asList() { return std::get_if<TokenList>(&data_); }
  TokenMap* asMap() { return std::get_if<TokenMap>(&data_); }
  const FunctionPtr* asFunction() const { return std::get_if<FunctionPtr>(&data_); }

  // Functions are equal only when they are the same function.
  bool operator==(const TokenValue& other) const;

  // "null", "a boolean", "an integer", "a number", "a text", "a list", "a map", "a function".
  static std::string_view describe(Kind kind);
  std::string_view describe() const { return describe(kind()); }

 private:
  // Moves every nested list or map out of this value into pending.
  void takeNested(std::vector<TokenValue>& pending);

  std::variant<std::monostate, bool, std::int64_t, double, std::string, TokenList, TokenMap, FunctionPtr> data_;
};

struct TokenMap::Entry {
  std::string key;
  TokenValue value;
  bool operator==(const Entry&) const = default;
};

inline std::size_t TokenMap::size() const { return entries_.size(); }
inline bool TokenMap::empty() const { return entries_.empty(); }

// Conversion to and from nlohmann JSON (kept in key order). Both walk with an explicit stack.
// Reading: integers become integers, other numbers doubles. Writing a function is an error
// (std::invalid_argument) naming where it sits, e.g. "children[0].width".
enum class FunctionsInJson { Refuse, AsPlaceholder };
TokenValue tokenValueFromJson(const nlohmann::ordered_json& json);
nlohmann::ordered_json tokenValueToJson(const TokenValue& value, FunctionsInJson functions = FunctionsInJson::Refuse);

// For logs and test failures: compact JSON with "<function>" where a function sits.
std::string debugText(const TokenValue& value);
void PrintTo(const TokenValue& value, std::ostream* out);
void PrintTo(const TokenMap& map, std::ostream* out);

}  // namespace kj
