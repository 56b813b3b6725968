/*
 * Formats doubles for output. toPrecision rounds to six decimals by printing in fixed notation and
 * parsing the text back. numberText prints the shortest fixed text that reads back as the same
 * value, and marks whole numbers as decimals.
 */
#include "kj/core/numbers.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <stdexcept>
#include <system_error>

namespace kj {

double DoubleExtension::toPrecision(double x) {
  if (!std::isfinite(x)) return x;
  // 309 integer digits + sign + point + 6 decimals fit comfortably.
  std::array<char, 400> buffer{};
  // Rounds to six decimals: 0.1234567 is printed as "0.123457" and read back as 0.123457.
  auto written = std::to_chars(buffer.data(), buffer.data() + buffer.size(), x, std::chars_format::fixed, 6);
  double result = 0.0;
  std::from_chars(buffer.data(), written.ptr, result);
  return result;
}

std::string numberText(double x) {
  if (!std::isfinite(x)) {
    throw std::invalid_argument(std::string("not a finite number: ") +
                                (std::isnan(x) ? "NaN" : (x > 0 ? "Infinity" : "-Infinity")));
  }
  std::array<char, 400> buffer{};
  auto written = std::to_chars(buffer.data(), buffer.data() + buffer.size(), x, std::chars_format::fixed);
  std::string text(buffer.data(), written.ptr);
  // Whole numbers get ".0", so 2 gives "2.0"; 0.5 stays "0.5".
  if (text.find('.') == std::string::npos) text += ".0";
  return text;
}

}  // namespace kj
