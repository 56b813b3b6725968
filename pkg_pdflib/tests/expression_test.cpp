/*
 * Tests the expression language: parsing, evaluating against a fixed context, typed results, the
 * "nothing" value, errors with their columns, limits on nesting and the text form of values.
 * Table-driven cases go through expectValue, which checks the result type before the value. Error
 * cases check the exact message and the 1-based column of the operator or token at fault.
 */
#include "generator/variables/expression.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace kj {
namespace {

using I = std::int64_t;
constexpr I kMax = std::numeric_limits<I>::max();
constexpr I kMin = std::numeric_limits<I>::min();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Built once and shared by all tests. max and min hold the int64 limits, so overflow cases can
// reach them by name.
const ExpressionContext& context() {
  static const ExpressionContext values{
      {"page_width", 595.0},
      {"page_height", 842.0},
      {"points_per_mm", 2.834645669291339},
      {"font_Arial_ascender", 0.905},
      {"font_Arial_familyname", std::string("Arial")},
      {"n", I{7}},
      {"max", kMax},
      {"min", kMin},
  };
  return values;
}

struct Case {
  const char* text;
  ExpressionValue expected;
};

// Results compare by type and value: 2 (integer) and 2.0 (double) are different answers.
void expectValue(const Case& c) {
  SCOPED_TRACE(c.text);
  ExpressionValue actual;
  ASSERT_NO_THROW(actual = Expression::parse(c.text).evaluate(context()));
  // Comparing variant indexes first is what tells an integer 2 from a double 2.0.
  ASSERT_EQ(actual.index(), c.expected.index()) << "got " << formatExpressionValue(actual);
  if (const auto* expected = std::get_if<double>(&c.expected)) {
    const double got = std::get<double>(actual);
    // NaN never equals itself, so an expected NaN is checked with isnan.
    if (std::isnan(*expected)) {
      EXPECT_TRUE(std::isnan(got)) << got;
    } else {
      EXPECT_DOUBLE_EQ(got, *expected);
    }
  } else {
    // Non-double values compare through their text form, which also covers nothing, booleans and
    // strings.
    EXPECT_EQ(formatExpressionValue(actual), formatExpressionValue(c.expected));
  }
}

TEST(Expression, LiteralsAndIdentifiers) {
  for (const Case& c : std::vector<Case>{
           {"12", I{12}},
           {"12.5", 12.5},
           {"1e3", 1000.0},
           {"2.5E-1", 0.25},
           {".5", 0.5},
           {"  42\t\n", I{42}},
           {"page_width", 595.0},
           {"font_Arial_familyname", std::string("Arial")},
           {"page_widht", ExpressionValue{}},
           {"_x1", ExpressionValue{}},
       }) {
    expectValue(c);
  }
}

TEST(Expression, PrecedenceAndAssociativity) {
  for (const Case& c : std::vector<Case>{
           {"1 + 2 * 3", I{7}},
           {"(1 + 2) * 3", I{9}},
           {"10 - 4 - 3", I{3}},
           {"2 * 3 % 4", I{2}},
           {"-2 * 3", I{-6}},
           {"- -2", I{2}},
           {"1 + 2 << 1", I{6}},
           {"1 << 2 + 1", I{8}},
           {"6 & 3 | 8", I{10}},
           {"1 | 6 ^ 5", I{3}},
           {"6 ^ 5 & 3", I{7}},
           {"1 < 2 == 2 < 3", true},
           {"1 + 1 == 2 && 3 > 2", true},
           {"1 == 2 || 2 == 2 && 1 == 3", false},
           {"!(1 < 2) || 3 >= 3", true},
           {"~5 & 7", I{2}},
           {"page_width / 2", 297.5},
           {"10 * points_per_mm", 28.34645669291339},
           {"font_Arial_ascender * 12", 10.86},
       }) {
    expectValue(c);
  }
}

TEST(Expression, IntegerAndDoubleArithmetic) {
  for (const Case& c : std::vector<Case>{
           {"7 / 2", 3.5},       {"6 / 3", 2.0},          {"1 / 0", kInf},
           {"-1 / 0.0", -kInf},  {"0 / 0", std::nan("")}, {"n + 0.5", 7.5},
           {"7 ~/ 2", I{3}},     {"-7 ~/ 2", I{-3}},      {"7 ~/ -2", I{-3}},
           {"7.9 ~/ 2", I{3}},   {"-7.5 ~/ 1", I{-7}},    {"7 % 3", I{1}},
           {"-7 % 3", I{2}},     {"7 % -3", I{1}},        {"-7 % -3", I{2}},
           {"min % -1", I{0}},   {"-7.5 % 2", 0.5},       {"5.0 % 0", std::nan("")},
           {"1 << 63", kMin},    {"1 << 64", I{0}},       {"-8 >> 1", I{-4}},
           {"min >> 70", I{-1}}, {"max + -1", kMax - 1},  {"2 < 2.5", true},
           {"3 >= 3.0", true},
       }) {
    expectValue(c);
  }
}

TEST(Expression, NothingEqualityAndShortCircuit) {
  for (const Case& c : std::vector<Case>{
           {"missing ?? 3", I{3}},
           {"page_width ?? 3", 595.0},
           {"missing ?? other ?? 4.5", 4.5},
           {"missing ?? 2 + 1", I{3}},  // ?? binds looser than +
           {"missing == missing", true},
           {"missing != 0", true},
           {"missing == 0", false},
           {"0 == missing", false},
           {"2 == 2.0", true},
           {"font_Arial_familyname == font_Arial_familyname", true},
           {"font_Arial_familyname == 5", false},
           {"font_Arial_familyname + font_Arial_familyname", std::string("ArialArial")},
           {"page_width ?? 1 ~/ 0", 595.0},  // right side never evaluated
           {"1 > 2 && missing > 1", false},
           {"1 < 2 || missing > 1", true},
           {"1 < 2 ? 10 : missing * 2", I{10}},
       }) {
    expectValue(c);
  }
}

TEST(Expression, Conditional) {
  for (const Case& c : std::vector<Case>{
           {"page_width > page_height ? 1 : 2", I{2}},
           {"1 < 2 ? 1 > 2 ? 10 : 20 : 30", I{20}},
           {"1 > 2 ? 10 : 1 > 2 ? 20 : 30", I{30}},  // right-associative
           {"missing ?? 0 == 0 ? -1 : 1", I{-1}},
           {"(1 < 2 ? 3 : 4) * 2", I{6}},
           {"1<2?-1:-2", I{-1}},
       }) {
    expectValue(c);
  }
}

struct ErrorCase {
  const char* text;
  const char* message;
  std::size_t column;
};

// Columns count from 1 and point at the operator or token at fault. The empty cases use 0, and an
// expression that ends too early points one past its last character.
std::vector<ErrorCase> failures() {
  return {
      // Operators outside the language.
      {"a = b", "Unknown operator = in expression", 3},
      {"2 ! 3", "Unknown operator ! in expression", 3},
      {"2 ~ 3", "Unknown operator ~ in expression", 3},
      {"+1", "Unknown unary operator + in expression", 1},
      {"2 * *3", "Unknown unary operator * in expression", 5},
      {"1 === 1", "Unknown unary operator = in expression", 5},
      // Syntax.
      {"", "Empty expression", 0},
      {"   ", "Empty expression", 0},
      {"1 +", "Expression ends where a value is expected", 4},
      {"(1 + 2", "Missing ')' for '(' at column 1, found end of expression", 7},
      {"1 + 2)", "Unmatched ')' at column 6", 6},
      {"()", "Expected a value, found ')' at column 2", 2},
      {"1 2", "Expected an operator before '2' at column 3", 3},
      {"page_width (2)", "Expected an operator before '(' at column 12", 12},
      {"1 ? 2", "Expected ':' of the conditional at column 3, found end of expression", 6},
      {"1 : 2", "Unexpected ':' at column 3", 3},
      {"10mm", "Malformed number '10mm' at column 1", 1},
      {"1.2.3", "Malformed number '1.2.3' at column 1", 1},
      {"1e+", "Malformed number '1e+' at column 1", 1},
      {"2.", "Malformed number '2.' at column 1", 1},
      {"9223372036854775808", "Number '9223372036854775808' at column 1 is out of range", 1},
      {"1e999", "Number '1e999' at column 1 is out of range", 1},
      {"a.b", "Unexpected character '.' at column 2 of expression", 2},
      {"a\x01", "Unexpected character byte 0x01 at column 2 of expression", 2},
      // Nothing and types.
      {"page_widht / 2", "Operator / at column 12 cannot be applied to nothing (page_widht is not in the context)", 12},
      {"-missing", "Operator - at column 1 cannot be applied to nothing (missing is not in the context)", 1},
      {"(a ?? b) + 1", "Operator + at column 10 cannot be applied to nothing", 10},
      {"missing < 1", "Operator < at column 9 cannot be applied to nothing (missing is not in the context)", 9},
      {"missing ? 1 : 2", "Operator ?: at column 9 cannot be applied to nothing (missing is not in the context)", 9},
      {"1 && 1 < 2", "Operator && at column 3 needs a boolean, not an integer", 3},
      {"!1", "Operator ! at column 1 cannot be applied to an integer", 1},
      {"~1.5", "Operator ~ at column 1 cannot be applied to a double", 1},
      {"1.5 & 1", "Operator & at column 5 needs integers, not a double and an integer", 5},
      {"font_Arial_familyname * 2", "Operator * at column 23 cannot be applied to a text and an integer", 23},
      {"1 < 2 + 1 > 0", "Operator > at column 11 cannot be applied to a boolean and an integer", 11},
      // Integer faults.
      {"1 ~/ 0", "Operator ~/ at column 3 divides by zero", 3},
      {"1 % 0", "Operator % at column 3 divides by zero", 3},
      {"min ~/ -1", "Operator ~/ at column 5 overflows the integer range", 5},
      {"max + 1", "Operator + at column 5 overflows the integer range", 5},
      {"min - 1", "Operator - at column 5 overflows the integer range", 5},
      {"max * 2", "Operator * at column 5 overflows the integer range", 5},
      {"-min", "Operator - at column 1 overflows the integer range", 1},
      {"1 << -1", "Operator << at column 3 needs a non-negative shift count", 3},
      {"1 ~/ 0.0", "Operator ~/ at column 3 gives Infinity, which is not an integer", 3},
      {"1e300 ~/ 1", "Operator ~/ at column 7 overflows the integer range", 7},
  };
}

TEST(Expression, ErrorsNameTheFaultAndItsPlace) {
  for (const ErrorCase& c : failures()) {
    SCOPED_TRACE(c.text);
    try {
      const ExpressionValue value = Expression::parse(c.text).evaluate(context());
      ADD_FAILURE() << "no error, got " << formatExpressionValue(value);
    } catch (const ExpressionError& error) {
      EXPECT_EQ(std::string(error.what()), c.message);
      EXPECT_EQ(error.column(), c.column);
    }
  }
}

std::string repeat(std::string_view piece, std::size_t times) {
  std::string text;
  for (std::size_t i = 0; i < times; ++i) text += piece;
  return text;
}

// Each hostile text is refused while parsing, with no evaluation, so deep nesting cannot exhaust
// the stack.
TEST(Expression, HostileNestingFailsCleanly) {
  const std::size_t tooDeep = 20000;
  for (const std::string& text : {
           repeat("(", tooDeep) + "1" + repeat(")", tooDeep),
           repeat("-", tooDeep) + "1",
           "1" + repeat("+1", tooDeep),
           repeat("n>0?1:", tooDeep) + "0",
           // Every precedence level at once on each parenthesis: the parser's deepest stack.
           repeat("1??1||1&&1==1<1|1^1&1<<1+1*-(", 255) + "1" + repeat(")", 255),
       }) {
    SCOPED_TRACE(text.substr(0, 30));
    try {
      Expression::parse(text);
      ADD_FAILURE() << "accepted";
    } catch (const ExpressionError& error) {
      EXPECT_NE(std::string(error.what()).find("Expression is nested too deeply at column "), std::string::npos)
          << error.what();
    }
  }
  // Nesting far beyond what attributes need still works.
  EXPECT_EQ(Expression::parse(repeat("(", 100) + "n" + repeat(")", 100)).evaluate(context()), ExpressionValue{I{7}});
  EXPECT_EQ(Expression::parse("1" + repeat("+1", 199)).evaluate(context()), ExpressionValue{I{200}});
  EXPECT_EQ(Expression::parse(repeat("-", 100) + "n").evaluate(context()), ExpressionValue{I{7}});
}

TEST(Expression, IdentifiersAreListedOnceInOrder) {
  const Expression expression = Expression::parse("page_width / 2 + font_Arial_ascender * page_width ?? x1");
  EXPECT_EQ(expression.identifiers(), (std::vector<std::string>{"page_width", "font_Arial_ascender", "x1"}));
  EXPECT_TRUE(Expression::parse("1 + 2.5").identifiers().empty());
  // text() returns the source exactly as given, blanks included.
  EXPECT_EQ(expression.text(), "page_width / 2 + font_Arial_ascender * page_width ?? x1");
}

TEST(Expression, ParsedFormIsReusedAcrossContexts) {
  const Expression expression = Expression::parse("page_width / 2");
  const Expression copy = expression;  // NOLINT(performance-unnecessary-copy-initialization): the copy is tested
  // A copy evaluates independently of the original, and each evaluation takes its own context.
  EXPECT_EQ(copy.evaluate({{"page_width", 100.0}}), ExpressionValue{50.0});
  EXPECT_EQ(expression.evaluate(context()), ExpressionValue{297.5});
  // With an empty context, page_width is nothing, and "/" on nothing throws.
  EXPECT_THROW(expression.evaluate({}), ExpressionError);
}

TEST(Expression, ValuesFormatAsTheLogShowsThem) {
  EXPECT_EQ(formatExpressionValue(ExpressionValue{}), "null");
  EXPECT_EQ(formatExpressionValue(true), "true");
  EXPECT_EQ(formatExpressionValue(I{-12}), "-12");
  EXPECT_EQ(formatExpressionValue(std::string("Arial")), "Arial");
  const std::vector<std::pair<double, std::string>> doubles{
      {10.0, "10.0"},
      {297.5, "297.5"},
      {28.34645669291339, "28.34645669291339"},
      {0.1 + 0.2, "0.30000000000000004"},
      {-0.0, "-0.0"},
      {1e21, "1e+21"},
      {123456789012345680000.0, "123456789012345680000.0"},
      {1.5e-7, "1.5e-7"},
      {0.000001, "0.000001"},
      {-kInf, "-Infinity"},
      {std::nan(""), "NaN"},
  };
  for (const auto& [value, text] : doubles) EXPECT_EQ(formatExpressionValue(value), text);
}

}  // namespace
}  // namespace kj
