/*
 * Turns one JSON answer text into a typed SqlResult. parseResult parses the text, reads "type" and
 * hands the object to a builder for that kind of answer. The builders copy each row into a map of
 * SqlValue through SqlValue::fromJson. queryResult then rewrites, in place, the cells of columns
 * typed "datetime" into DateTime values through parseIsoDateTime, so its rows must be built first.
 * Any missing or ill-typed piece raises SqlError naming the key.
 */
#include "kj/sql/sql_result.hpp"

#include <algorithm>
#include <charconv>
#include <regex>
#include <sstream>

#include <date/date.h>

#include "kj/sql/frame.hpp"

namespace kj {
namespace {

using Microseconds = std::chrono::microseconds;
using Json = nlohmann::json;

// Quotes the whole original text in the error; being noreturn, callers need no value after calling
// it.
[[noreturn]] void badDateTime(std::string_view text) {
  throw SqlError("not an ISO 8601 date-time: \"" + std::string(text) + "\"");
}

// Parses `text` completely with one date format; nullopt when it does not match to the end.
// GCC 12 sees a false "maybe uninitialized" inside date::parse's seconds field once inlined.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
std::optional<date::sys_time<Microseconds>> parseWhole(const std::string& text, const char* format) {
  std::istringstream in(text);
  date::sys_time<Microseconds> time;
  in >> date::parse(format, time);
  // The parse must use up the text: "2023-12-04T08:30:00x" parses but leaves 'x' to peek, so it
  // gives nullopt.
  if (in.fail() || in.peek() != std::char_traits<char>::eof()) return std::nullopt;
  return time;
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

// to_chars without a format writes the shortest text that reads back to the same double, which
// fits in 32 chars. ".0" is added only when there is no '.', exponent or 'n', so 2.0 printed as
// "2" becomes "2.0", while "1e+20", "nan" and "inf" stay as they are.
std::string shortestDouble(double value) {
  char buffer[32];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  std::string text(buffer, result.ptr);
  if (text.find_first_of(".eEn") == std::string::npos) text += ".0";
  return text;
}

// Returns a reference into object, which is valid only while object lives; a missing key throws
// rather than yielding null.
const Json& member(const Json& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end()) throw SqlError(std::string("answer lacks \"") + key + "\"");
  return *found;
}

std::string textMember(const Json& object, const char* key) {
  const Json& value = member(object, key);
  if (!value.is_string()) throw SqlError(std::string("answer's \"") + key + "\" is not text");
  return value.get<std::string>();
}

// _fixRows: every row copied into a map of its own.
SqlRows _fixRows(const Json& object, const char* key) {
  // Each item must be an object: a null or number in the list throws, so one bad row fails the
  // whole answer.
  const Json& list = member(object, key);
  if (!list.is_array()) throw SqlError(std::string("answer's \"") + key + "\" is not a list");
  SqlRows rows;
  rows.reserve(list.size());
  for (const Json& item : list) {
    if (!item.is_object()) throw SqlError(std::string("answer's \"") + key + "\" holds a non-object");
    SqlRow row;
    for (const auto& [name, value] : item.items()) row.emplace(name, SqlValue::fromJson(value));
    rows.push_back(std::move(row));
  }
  return rows;
}

// _fixColumns: the column descriptions of a "table" answer, each copied into a map of its own.
SqlRows _fixColumns(const Json& object) { return _fixRows(object, "columns"); }

// TypeFixer.fixColumn: the non-null values of a date-time column, which arrive as text, parsed.
struct TypeFixer {
  // Missing or null cells are skipped; a non-text value throws; the parsed DateTime replaces the
  // text under the same column name.
  static void fixColumn(SqlRows& rows, const std::string& name) {
    for (SqlRow& row : rows) {
      const auto cell = row.find(name);
      if (cell == row.end() || cell->second.isNull()) continue;
      const auto text = cell->second.string();
      if (!text) throw SqlError("value of datetime column \"" + name + "\" is not text");
      cell->second = SqlValue(parseIsoDateTime(*text));
    }
  }
};

QueryResult queryResult(const Json& object) {
  QueryResult result;
  result.rows = _fixRows(object, "rows");
  // Here "columns" maps each name to its type text, unlike the list of descriptions a "table"
  // answer carries.
  const Json& columns = member(object, "columns");
  if (!columns.is_object()) throw SqlError("answer's \"columns\" is not an object");
  for (const auto& [name, type] : columns.items()) {
    if (!type.is_string()) throw SqlError("type of column \"" + name + "\" is not text");
    result.columns.emplace(name, type.get<std::string>());
  }
  // For example, with {"OrderDate":"datetime"}, each row's OrderDate text becomes a DateTime;
  // other types are left as they arrived.
  for (const auto& [name, type] : result.columns) {
    if (type == "datetime") TypeFixer::fixColumn(result.rows, name);
  }
  return result;
}

PostBackResult postBackResult(const Json& object) {
  PostBackResult result;
  result.idcolumn = textMember(object, "idcolumn");
  const Json& identities = member(object, "identities");
  if (!identities.is_array()) throw SqlError("answer's \"identities\" is not a list");
  for (const Json& id : identities) {
    // Unsigned values above INT64_MAX are rejected before get<int64_t> could wrap them; floats
    // such as 1.0 fail is_number_integer.
    if (!id.is_number_integer() || (id.is_number_unsigned() && id.get<std::uint64_t>() > INT64_MAX)) {
      throw SqlError("answer's \"identities\" holds a non-integer");
    }
    result.identities.push_back(id.get<std::int64_t>());
  }
  return result;
}

}  // namespace

// With microsecond time, %T prints six fractional digits, as in "2023-12-04T08:30:00.000000"; "Z"
// is added only when utc is set.
std::string DateTime::toIsoString() const { return date::format("%FT%T", time) + (utc ? "Z" : ""); }

DateTime parseIsoDateTime(std::string_view text) {
  // Accepts a date, an optional time after 'T' or a space (hours:minutes, optional seconds, 1 to 9
  // fraction digits after '.' or ','), and an optional zone of Z, z or ±hh with optional [:]mm.
  static const std::regex shape(
      R"((\d{4}-\d{2}-\d{2})(?:[T ](\d{2}:\d{2}(?::\d{2}(?:[.,]\d{1,9})?)?))?(Z|z|[+-]\d{2}(?::?\d{2})?)?)");
  std::match_results<std::string_view::const_iterator> match;
  if (!std::regex_match(text.begin(), text.end(), match, shape)) badDateTime(text);

  // No time means midnight; "08:30" is padded to "08:30:00".
  std::string clock = match[2].matched ? match[2].str() : "00:00:00";
  if (clock.size() == 5) clock += ":00";
  std::replace(clock.begin(), clock.end(), ',', '.');
  // date::parse reads at most microseconds; finer digits are dropped rather than rejected.
  if (const auto dot = clock.find('.'); dot != std::string::npos && clock.size() > dot + 7) {
    clock.resize(dot + 7);
  }
  // Values the regex lets through but date::parse rejects also end in badDateTime.
  const auto local = parseWhole(match[1].str() + "T" + clock, "%FT%T");
  if (!local) badDateTime(text);

  DateTime result{*local, false};
  // Any zone marks the result as UTC. "+02:00" at 10:00 gives 08:00. "-0130" reads hours 1 and
  // minutes 30 from the last two chars. "+02" has minutes 0.
  if (match[3].matched) {
    const std::string zone = match[3].str();
    result.utc = true;
    if (zone != "Z" && zone != "z") {
      const int hours = std::stoi(zone.substr(1, 2));
      const int minutes = zone.size() > 3 ? std::stoi(zone.substr(zone.size() - 2)) : 0;
      if (hours > 23 || minutes > 59) badDateTime(text);
      const auto offset = std::chrono::hours(hours) + std::chrono::minutes(minutes);
      result.time -= zone[0] == '-' ? -offset : offset;
    }
  }
  return result;
}

// Unsigned values up to INT64_MAX become int64; larger ones become double and may lose precision;
// arrays and objects are kept as Json.
SqlValue SqlValue::fromJson(const Json& json) {
  switch (json.type()) {
    case Json::value_t::null:
      return SqlValue();
    case Json::value_t::boolean:
      return SqlValue(json.get<bool>());
    case Json::value_t::number_integer:
      return SqlValue(json.get<std::int64_t>());
    case Json::value_t::number_unsigned: {
      const auto value = json.get<std::uint64_t>();
      if (value <= static_cast<std::uint64_t>(INT64_MAX)) return SqlValue(static_cast<std::int64_t>(value));
      return SqlValue(static_cast<double>(value));
    }
    case Json::value_t::number_float:
      return SqlValue(json.get<double>());
    case Json::value_t::string:
      return SqlValue(json.get<std::string>());
    default:
      return SqlValue(Storage(std::in_place_type<Json>, json));
  }
}

// Returns a copy only when the variant holds exactly this type; string() of a number, for example,
// is nullopt.
std::optional<std::string> SqlValue::string() const {
  if (const auto* text = std::get_if<std::string>(&value_)) return *text;
  return std::nullopt;
}

std::optional<std::int64_t> SqlValue::integer() const {
  if (const auto* number = std::get_if<std::int64_t>(&value_)) return *number;
  return std::nullopt;
}

std::optional<DateTime> SqlValue::dateTime() const {
  if (const auto* time = std::get_if<DateTime>(&value_)) return *time;
  return std::nullopt;
}

// Null prints as "null", doubles through shortestDouble, strings without quotes, Json through
// dump().
std::string SqlValue::toString() const {
  struct Writer {
    std::string operator()(std::monostate) const { return "null"; }
    std::string operator()(bool value) const { return value ? "true" : "false"; }
    std::string operator()(std::int64_t value) const { return std::to_string(value); }
    std::string operator()(double value) const { return shortestDouble(value); }
    std::string operator()(const std::string& value) const { return value; }
    std::string operator()(const DateTime& value) const { return value.toIsoString(); }
    std::string operator()(const Json& value) const { return value.dump(); }
  };
  return std::visit(Writer{}, value_);
}

SqlResult parseResult(std::string_view text) {
  Json object;
  try {
    object = Json::parse(text);
  } catch (const Json::exception& e) {  // parse_error, and out_of_range for huge numbers
    throw SqlError(std::string("answer is not JSON: ") + e.what());
  }
  if (!object.is_object()) throw SqlError("answer is not a JSON object");
  const auto type = object.find("type");
  // A missing or non-text "type" becomes the empty kind and so ends in "unknown response".
  const std::string kind = type != object.end() && type->is_string() ? type->get<std::string>() : "";
  if (kind == "ok") return OkResult{};
  if (kind == "error") return ErrorResult{textMember(object, "error")};
  if (kind == "query") return queryResult(object);
  // Table rows get no datetime conversion, and their "columns" must be a list of objects.
  if (kind == "table")
    return TableResult{textMember(object, "tablename"), _fixRows(object, "rows"), _fixColumns(object)};
  if (kind == "postback") return postBackResult(object);
  throw SqlError("unknown response");
}

}  // namespace kj
