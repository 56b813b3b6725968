#pragma once
// The answers of the SQL bridge and the values their rows hold.
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace kj {

// A date-time read from an ISO 8601 text. A text with "Z" or an offset is an instant (`utc`
// true, `time` in UTC); a text without one is a wall-clock reading of no particular zone
// (`utc` false, `time` holds its fields as given), as database "datetime" values are.
struct DateTime {
  std::chrono::sys_time<std::chrono::microseconds> time;
  bool utc = false;

  // "YYYY-MM-DDTHH:MM:SS.ffffff", followed by "Z" when utc.
  std::string toIsoString() const;
  bool operator==(const DateTime&) const = default;
};

// Parses an ISO 8601 date or date-time: "2023-12-11", "2023-12-11T08:30", "2023-12-11 08:30:00",
// fractions of a second, "Z", "+01:00", "+0100", "+01". Anything else (trailing text included)
// throws SqlError naming the text.
DateTime parseIsoDateTime(std::string_view text);

// One value of a row: null, a JSON scalar, a date-time (columns the bridge declares
// "datetime"), or a nested list or object kept as JSON.
class SqlValue {
 public:
  using Storage = std::variant<std::monostate, bool, std::int64_t, double, std::string, DateTime, nlohmann::json>;

  SqlValue() = default;
  explicit SqlValue(Storage value) : value_(std::move(value)) {}
  static SqlValue fromJson(const nlohmann::json& json);

  bool isNull() const { return std::holds_alternative<std::monostate>(value_); }
  const Storage& storage() const { return value_; }

  // The text when the value is text, else nullopt.
  std::optional<std::string> string() const;
  // The number when the value is an integer, else nullopt.
  std::optional<std::int64_t> integer() const;
  // The date-time when the value is one, else nullopt.
  std::optional<DateTime> dateTime() const;

  // The value written as text: null as "null", text as itself, numbers in their shortest
  // form, date-times in ISO 8601, lists and objects as JSON.
  std::string toString() const;

  bool operator==(const SqlValue&) const = default;

 private:
  Storage value_;
};

// A row maps column names to values; query rows are a list of rows.
using SqlRow = std::map<std::string, SqlValue>;
using SqlRows = std::vector<SqlRow>;

struct OkResult {
  bool operator==(const OkResult&) const = default;
};
struct ErrorResult {
  std::string error;
  bool operator==(const ErrorResult&) const = default;
};
struct QueryResult {
  SqlRows rows;
  std::map<std::string, std::string> columns;  // column name -> type name
  bool operator==(const QueryResult&) const = default;
};
struct TableResult {
  std::string tablename;
  SqlRows rows;
  SqlRows columns;  // column descriptions
  bool operator==(const TableResult&) const = default;
};
struct PostBackResult {
  std::string idcolumn;
  std::vector<std::int64_t> identities;
  bool operator==(const PostBackResult&) const = default;
};
using SqlResult = std::variant<OkResult, ErrorResult, QueryResult, TableResult, PostBackResult>;

// Reads one answer of the bridge. Values of "datetime" columns that are not null become
// DateTime. Throws SqlError for text that is not a JSON object, for keys of the wrong shape,
// and "unknown response" for an unknown "type".
SqlResult parseResult(std::string_view json);

}  // namespace kj
