/*
 * Checks the option-list parser by parsing short texts against one fixed table of option names and
 * types. The table, the text and the function name "PDF_test" go to Options::parse, and the result
 * is read back through typed accessors that take a default. Each test either compares the values
 * read back or expects an EngineError, checking its code and the start of its message. The table
 * is built once in function-local statics, so every parse in every test sees the same definitions.
 */
#include "kj/pdfengine/options.hpp"

#include <gtest/gtest.h>

using namespace kj::pdfengine;

namespace {

// Returns the shared option table. The last two fields shown for list types are the minimum and
// maximum number of values: box takes exactly 4, boxsize exactly 2, scale and position 1 or 2. The
// boxsize error "needs 2 values, not 3" relies on this.
const OptionTable& table() {
  // Declared before t because the matchbox entry stores &nested; as a static it outlives every
  // parse that follows that pointer.
  static const OptionTable nested = {{"name", OptionType::String}, {"margin", OptionType::Float}};
  static const OptionTable t = {
      {"adjustpage", OptionType::Boolean},
      {"count", OptionType::Integer},
      {"opacity", OptionType::Float, {}, 1, 1, nullptr, true},
      {"fitmethod", OptionType::Keyword, {"nofit", "meet", "slice"}},
      {"password", OptionType::String},
      {"box", OptionType::FloatList, {}, 4, 4},
      {"boxsize", OptionType::FloatList, {}, 2, 2},
      {"scale", OptionType::FloatList, {}, 1, 2},
      {"position", OptionType::Position, {}, 1, 2},
      {"objectstreams", OptionType::KeywordList, {"other", "none", "nodocinfo"}, 1, 8},
      {"searchpath", OptionType::StringList},
      {"matchbox", OptionType::OptionList, {}, 1, 1, &nested},
      {"fontoutline", OptionType::NamePairs},
  };
  return t;
}

// Every error message in these tests starts with the function name passed here, "PDF_test".
Options parse(const std::string& text) { return Options::parse(text, table(), "PDF_test"); }

TEST(OptionList, SeparatorsBracesAndLastValueWins) {
  // Uses "=", spaces around "=", a tab and a bare space as separators in one text; braces keep the
  // spaced password together. fitmethod is given twice, and the later "slice" replaces "meet".
  auto o = parse("fitmethod=meet  password = {secret string}\tcount 3 fitmethod slice");
  EXPECT_EQ(o.keyword("fitmethod", ""), "slice");
  EXPECT_EQ(o.string("password", ""), "secret string");
  EXPECT_EQ(o.integer("count", 0), 3);
  EXPECT_FALSE(o.has("box"));
  // Empty text parses to an empty set of options, not an error.
  EXPECT_EQ(parse("").has("count"), false);
}

TEST(OptionList, BooleansAloneNegatedAndExplicit) {
  EXPECT_TRUE(parse("adjustpage").boolean("adjustpage", false));
  // The "no" prefix on a boolean option's name sets it to false.
  EXPECT_FALSE(parse("noadjustpage").boolean("adjustpage", true));
  EXPECT_FALSE(parse("adjustpage=false count=1").boolean("adjustpage", true));
  // A boolean with no value must not swallow the next option: count=2 still parses as its own
  // option.
  auto o = parse("adjustpage count=2");
  EXPECT_TRUE(o.boolean("adjustpage", false));
  EXPECT_EQ(o.integer("count", 0), 2);
  EXPECT_TRUE(parse("AdjustPage=TRUE").boolean("adjustpage", false));  // keys and keywords ignore case
}

TEST(OptionList, NumbersListsAndRelativeRectangles) {
  // A comma is read as the decimal separator, so -123,45 gives -123.45, the same value as the
  // exponent form on the next line.
  EXPECT_DOUBLE_EQ(parse("opacity=-123,45").number("opacity", 0), -123.45);
  EXPECT_DOUBLE_EQ(parse("opacity=-1.2345e+2").number("opacity", 0), -123.45);
  EXPECT_DOUBLE_EQ(parse("opacity=50%").numberOrPercent("opacity", 0, 1), 0.5);
  // The 0x prefix is read as hexadecimal, so 0x1F gives 31.
  EXPECT_EQ(parse("count=0x1F").integer("count", 0), 31);
  // An "r" suffix makes a coordinate relative to the one two places before it: 56r becomes 12 + 56
  // = 68 and 78r becomes 34 + 78 = 112.
  EXPECT_EQ(parse("box={12 34 56r 78r}").numbers("box"), (std::vector<double>{12, 34, 68, 112}));
  EXPECT_EQ(parse("scale=2").numbers("scale"), (std::vector<double>{2}));
  EXPECT_EQ(parse("boxsize={396.85039370078744 249.4488188976378}").numbers("boxsize"),
            (std::vector<double>{396.85039370078744, 249.4488188976378}));
}

TEST(OptionList, NestedListsEscapesAndLengthPrefix) {
  // The outer braces make a list and the inner braces make each item, so the spaces inside an item
  // are kept.
  EXPECT_EQ(parse("searchpath={{/dir with space} {/b}}").strings("searchpath"),
            (std::vector<std::string>{"/dir with space", "/b"}));
  EXPECT_EQ(parse("searchpath={/a}").strings("searchpath"), (std::vector<std::string>{"/a"}));
  // {{}} gives one empty string, not an empty list.
  EXPECT_EQ(parse("searchpath={{}}").strings("searchpath"), (std::vector<std::string>{""}));
  // A backslash before a brace makes it a literal character inside a braced value.
  EXPECT_EQ(parse("password={a\\{b\\}c}").string("password", ""), "a{b}c");
  // A doubled backslash gives one backslash, so the closing brace after it still ends the value.
  EXPECT_EQ(parse("password={ends with\\\\}").string("password", ""), "ends with\\");
  // The [7] prefix takes exactly seven characters after "={", so the unbalanced braces inside are
  // kept as text and count=1 is still parsed after the value.
  EXPECT_EQ(parse("password[7]={a }b{ c} count=1").string("password", ""), "a }b{ c");
  // A name and its value are joined by "=", and either side may be braced to hold spaces.
  auto pairs = parse("fontoutline={{My Font}={/path with space/x.ttf} f1=/a.ttf}").pairs("fontoutline");
  ASSERT_EQ(pairs.size(), 2u);
  EXPECT_EQ(pairs[0], (std::pair<std::string, std::string>{"My Font", "/path with space/x.ttf"}));
  EXPECT_EQ(pairs[1], (std::pair<std::string, std::string>{"f1", "/a.ttf"}));
  // nested() parses the braced value against the table of the matchbox entry.
  auto matchbox = parse("matchbox={name={a b} margin=2}").nested("matchbox");
  EXPECT_EQ(matchbox.string("name", ""), "a b");
  EXPECT_EQ(parse("objectstreams={other nodocinfo}").strings("objectstreams"),
            (std::vector<std::string>{"other", "nodocinfo"}));
}

// Numbers are percentages (50 gives .5), and the keywords left/top/right/center map to 0, 1, 1 and
// .5. A single value, numeric or keyword, applies to both axes.
TEST(OptionList, Positions) {
  struct Case {
    const char* text;
    double x, y;
  } cases[] = {{"position={50 50}", .5, .5}, {"position=center", .5, .5}, {"position={left top}", 0, 1},
               {"position={100 0}", 1, 0},   {"position=25", .25, .25},   {"position={right center}", 1, .5}};
  for (auto& c : cases) {
    auto p = parse(c.text).position("position", {0, 0});
    EXPECT_DOUBLE_EQ(p.first, c.x) << c.text;
    EXPECT_DOUBLE_EQ(p.second, c.y) << c.text;
  }
}

// Each text must throw. Message strings are prefixes, so some cases check only the start of a
// longer message.
TEST(OptionList, ErrorsNameTheFunctionAndTheOption) {
  struct Case {
    const char* text;
    ErrorCode code;
    const char* message;
  } cases[] = {
      {"bogus=1", ErrorCode::UnknownOption, "PDF_test: Unknown option 'bogus'"},
      {"count {1}bogus {2}", ErrorCode::UnknownOption, "PDF_test: Separator missing after"},
      {"password{x}", ErrorCode::UnknownOption, "PDF_test: Separator missing between 'password' and '{'"},
      {"password={x", ErrorCode::UnbalancedBraces, "PDF_test: Braces aren't balanced in option list 'password={x'"},
      {"password=x}", ErrorCode::UnbalancedBraces, "PDF_test: Braces aren't balanced"},
      {"count", ErrorCode::OptionWithoutValue, "PDF_test: Option 'count' has no value"},
      {"count=1.5", ErrorCode::BadIntegerValue, "PDF_test: Option 'count' has a bad integer value '1.5'"},
      {"opacity=abc", ErrorCode::BadNumberValue, "PDF_test: Option 'opacity' has a bad number 'abc'"},
      {"fitmethod=fill", ErrorCode::BadKeywordValue,
       "PDF_test: Option 'fitmethod' has bad keyword 'fill' (allowed: nofit meet slice)"},
      {"boxsize={1 2 3}", ErrorCode::OptionValueCount, "PDF_test: Option 'boxsize' needs 2 values, not 3"},
      {"box={1 2 x 4}", ErrorCode::BadNumberValue, "PDF_test: Option 'box' has a bad number in"},
      {"position={middle 3}", ErrorCode::BadKeywordValue, "PDF_test: Option 'position' has a bad position value"},
      {"objectstreams={other all}", ErrorCode::BadKeywordValue,
       "PDF_test: Option 'objectstreams' has bad keyword 'all'"},
      {"matchbox={size=3}", ErrorCode::UnknownOption, "PDF_test option 'matchbox': Unknown option 'size'"},
      {"fontoutline={a}", ErrorCode::OptionValueCount, "PDF_test: Option 'fontoutline' has a name without a value"},
      {"{count}=1", ErrorCode::UnknownOption, "PDF_test: Unknown option 'count'"},
  };
  for (auto& c : cases) {
    try {
      parse(c.text);
      ADD_FAILURE() << "accepted: " << c.text;
    } catch (const EngineError& e) {
      EXPECT_EQ(e.code(), c.code) << c.text;
      // rfind with a start position of 0 only matches at the beginning of the message, so this is
      // a prefix test.
      EXPECT_EQ(std::string(e.what()).rfind(c.message, 0), 0u) << c.text << " -> " << e.what();
      // Malformed option lists are reported as not expected(), unlike the open failures in the
      // pCOS tests.
      EXPECT_FALSE(e.expected());
    }
  }
}

}  // namespace
