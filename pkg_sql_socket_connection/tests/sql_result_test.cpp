/*
 * Checks parseResult, which turns a bridge's JSON answer into one SqlResult alternative per type,
 * converts datetime columns into DateTime values and refuses anything else with SqlError.
 * parseIsoDateTime is tested on its own for its accepted forms, offset arithmetic and error
 * messages. SqlValue is tested for how each JSON kind prints as text.
 */
#include "kj/sql/sql_result.hpp"

#include <gtest/gtest.h>

#include "kj/sql/frame.hpp"

namespace kj {
namespace {

using namespace std::chrono;

// Returns the SqlError message, or "(no error)"; other exceptions pass through.
std::string errorOf(std::string_view json) {
  try {
    parseResult(json);
  } catch (const SqlError& e) {
    return e.what();
  }
  return "(no error)";
}

TEST(ParseResult, ReadsEveryAnswerKind) {
  EXPECT_EQ(parseResult(R"({"type":"ok"})"), SqlResult(OkResult{}));
  EXPECT_EQ(parseResult(R"({"type":"error","error":"SQLite error\nno such table: Mediaa"})"),
            SqlResult(ErrorResult{"SQLite error\nno such table: Mediaa"}));

  // A table answer lists its columns as an array of objects, whereas a query answer maps column
  // names to type names.
  const auto table = std::get<TableResult>(parseResult(
      R"({"type":"table","tablename":"Media","rows":[{"MediaID":1}],"columns":[{"name":"MediaID","type":"int"}]})"));
  EXPECT_EQ(table.tablename, "Media");
  EXPECT_EQ(table.rows.at(0).at("MediaID").integer(), 1);
  EXPECT_EQ(table.columns.at(0).at("type").string(), "int");

  const auto postback =
      std::get<PostBackResult>(parseResult(R"({"type":"postback","idcolumn":"MediaID","identities":[7001,7002]})"));
  EXPECT_EQ(postback.idcolumn, "MediaID");
  EXPECT_EQ(postback.identities, (std::vector<std::int64_t>{7001, 7002}));
}

TEST(ParseResult, TurnsDatetimeColumnsIntoDateTimesAndKeepsNullsAndOtherColumns) {
  // Only a column typed datetime is converted. OrderName looks like a date but is typed text, so
  // it stays a string; a null stays null.
  const auto result = std::get<QueryResult>(parseResult(R"({"type":"query",
      "rows":[{"OrderID":52001,"OrderDate":"2023-12-04T08:30:00.000","OrderName":"2023-12-04T08:30:00"},
              {"OrderID":52010,"OrderDate":null,"OrderName":"VAST_LAAG"}],
      "columns":{"OrderID":"integer","OrderDate":"datetime","OrderName":"text"}})"));
  ASSERT_EQ(result.rows.size(), 2u);
  const auto date = result.rows[0].at("OrderDate").dateTime();
  ASSERT_TRUE(date);
  EXPECT_EQ(date->time, sys_days(2023y / December / 4) + 8h + 30min);
  // The text has no offset, so the time is kept as given and utc is false.
  EXPECT_FALSE(date->utc);
  EXPECT_TRUE(result.rows[1].at("OrderDate").isNull());
  EXPECT_EQ(result.rows[0].at("OrderName").string(), "2023-12-04T08:30:00");
  EXPECT_EQ(result.rows[0].at("OrderID").integer(), 52001);
  EXPECT_EQ(result.columns.at("OrderDate"), "datetime");
}

TEST(ParseResult, RefusesWhatIsNotAnAnswer) {
  // An unknown, missing or non-numeric-string type gives "unknown response", while the cases below
  // only need to throw some SqlError.
  EXPECT_EQ(errorOf(R"({"type":"tabel"})"), "unknown response");
  EXPECT_EQ(errorOf(R"({"rows":[]})"), "unknown response");
  EXPECT_EQ(errorOf(R"({"type":7})"), "unknown response");
  // These cover a number too large for a double, rows or columns of the wrong shape, a datetime
  // that is a number or unreadable text, a fractional identity, and an identity above the int64
  // range.
  const char* malformed[] = {
      "",
      "[1]",
      "{\"type\":\"ok\"",
      R"({"type":"error"})",
      R"({"type":"query","rows":[{"n":1e999}],"columns":{}})",
      R"({"type":"query","rows":{},"columns":{}})",
      R"({"type":"query","rows":[1],"columns":{}})",
      R"({"type":"query","rows":[],"columns":[]})",
      R"({"type":"query","rows":[{"d":5}],"columns":{"d":"datetime"}})",
      R"({"type":"query","rows":[{"d":"gisteren"}],"columns":{"d":"datetime"}})",
      R"({"type":"table","tablename":1,"rows":[],"columns":[]})",
      R"({"type":"table","tablename":"t","rows":[],"columns":[3]})",
      R"({"type":"postback","idcolumn":"id","identities":[1.5]})",
      R"({"type":"postback","idcolumn":"id","identities":[18446744073709551615]})",
  };
  for (const char* json : malformed) EXPECT_THROW(parseResult(json), SqlError) << json;
}

TEST(ParseIsoDateTime, ReadsTheCommonIso8601Forms) {
  const auto base = sys_days(2023y / December / 11);
  const struct {
    const char* text;
    sys_time<microseconds> time;
    bool utc;
  } cases[] = {
      {"2023-12-11", base, false},
      {"2023-12-11T08:30", base + 8h + 30min, false},
      {"2023-12-11 08:30:15", base + 8h + 30min + 15s, false},
      {"2023-12-11T08:30:15.250", base + 8h + 30min + 15s + 250ms, false},
      {"2023-12-11T08:30:15.1234567", base + 8h + 30min + 15s + 123456us, false},
      {"2023-12-11T08:30:00Z", base + 8h + 30min, true},
      {"2023-12-11T08:30:00+01:00", base + 7h + 30min, true},
      {"2023-12-11T08:30:00-0230", base + 11h, true},
      {"2023-12-11T00:30:00+01", base - 30min, true},
  };
  // Offsets are subtracted to give UTC: 08:30+01:00 becomes 07:30, 08:30-0230 becomes 11:00, and
  // 00:30+01 becomes 23:30 on the previous day. Seven fraction digits are cut to microseconds, so
  // .1234567 gives 123456 µs. A Z or any offset sets utc.
  for (const auto& c : cases) {
    const DateTime parsed = parseIsoDateTime(c.text);
    EXPECT_EQ(parsed.time, c.time) << c.text;
    EXPECT_EQ(parsed.utc, c.utc) << c.text;
  }
  // Printing gives six fraction digits, here followed by Z because the time is UTC.
  EXPECT_EQ(parseIsoDateTime("2023-12-11T08:30:00.5Z").toIsoString(), "2023-12-11T08:30:00.500000Z");
}

TEST(ParseIsoDateTime, RefusesOtherTextNamingIt) {
  // Trailing text or a trailing space, an impossible month, day, hour or offset, and day-first
  // order are all refused.
  for (const char* text : {"", "gisteren", "2023-12-11T08:30:00Zjunk", "2023-12-11T08:30:00 ", "2023-13-01",
                           "2023-02-30", "2023-12-11T25:00", "2023-12-11T08:30:00+25:00", "11-12-2023"}) {
    try {
      parseIsoDateTime(text);
      ADD_FAILURE() << "accepted " << text;
    } catch (const SqlError& e) {
      // The message must contain the refused text in double quotes.
      EXPECT_NE(std::string(e.what()).find(std::string("\"") + text + "\""), std::string::npos) << e.what();
    }
  }
}

TEST(SqlValue, WritesItselfAsText) {
  EXPECT_EQ(SqlValue().toString(), "null");
  EXPECT_EQ(SqlValue::fromJson(42).toString(), "42");
  // A double keeps its .0, so 3.0 prints differently from the integer 3. A string prints without
  // quotes, while an array prints as compact JSON.
  EXPECT_EQ(SqlValue::fromJson(3.0).toString(), "3.0");
  EXPECT_EQ(SqlValue::fromJson(0.1).toString(), "0.1");
  EXPECT_EQ(SqlValue::fromJson("250").toString(), "250");
  EXPECT_EQ(SqlValue::fromJson(true).toString(), "true");
  EXPECT_EQ(SqlValue::fromJson(nlohmann::json::parse("[1,\"a\"]")).toString(), "[1,\"a\"]");
}

}  // namespace
}  // namespace kj
