#pragma once

// Arithmetic expressions over named values, as written in token attributes
// ("page_width / 2", "font_Arial_ascender * 12", "x ?? 0").
//
// Values: nothing, bool, integer (int64), double, text. Integer literals stay integers; int op int
// stays int except "/", which gives a double; int op double gives double. An identifier that is
// not in the context is nothing; "??" replaces nothing, "==" and "!=" compare with it, and every
// other operator on nothing is an error. Failures of parsing and evaluation throw ExpressionError
// and nothing else.
//
// Operators, loosest first (binary ones left-associative):
//   c ? a : b (right-associative)   ??   ||   &&   == !=   < <= > >=   |   ^   &   << >>
//   + -   * / % ~/   unary - ! ~
// "~/" divides and truncates toward zero; "%" leaves a remainder that is never negative; "&&",
// "||" and the conditional need booleans; bitwise operators and shifts need integers; "+" also
// joins two texts. Integer overflow and integer division by zero are errors; double division by
// zero gives an infinity.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kj {

// std::monostate is "nothing" (null).
using ExpressionValue = std::variant<std::monostate, bool, std::int64_t, double, std::string>;
using ExpressionContext = std::map<std::string, ExpressionValue, std::less<>>;

// The text form used in log lines: null, true, 12, 12.5, 10.0, 1e+21, Infinity, NaN, or the text.
std::string formatExpressionValue(const ExpressionValue& value);

class ExpressionError final : public std::runtime_error {
 public:
  ExpressionError(const std::string& message, std::size_t column);
  // 1-based column of the offending token in the expression text; 0 when there is none.
  std::size_t column() const noexcept { return _column; }

 private:
  std::size_t _column;
};

class Expression final {
 public:
  // Bound on the nesting of the parsed form and on the parser's recursion (where a parenthesis
  // counts twice): deeper input is refused at parse time, so neither parsing nor evaluation can
  // exhaust even a small thread stack.
  static constexpr std::size_t maxDepth = 256;

  // Throws ExpressionError naming the position and token of a syntax error.
  static Expression parse(std::string_view text);

  // Evaluates against the context; throws ExpressionError for a type error, an operator on
  // nothing, integer division by zero or integer overflow. Safe to call repeatedly and
  // concurrently: an Expression is immutable.
  ExpressionValue evaluate(const ExpressionContext& context) const;

  // Every identifier the expression names, once each, in order of first appearance.
  const std::vector<std::string>& identifiers() const noexcept;

  const std::string& text() const noexcept;

  struct Program;

 private:
  explicit Expression(std::shared_ptr<const Program> program);
  std::shared_ptr<const Program> _program;
};

}  // namespace kj
