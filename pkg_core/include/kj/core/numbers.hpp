#pragma once
// Number helpers. Every conversion here is locale-proof (std::to_chars / std::from_chars).
#include <string>

namespace kj {

namespace DoubleExtension {
// x rounded to six decimal places by writing it with exactly six decimals and reading it back.
double toPrecision(double x);
}  // namespace DoubleExtension

// The shortest decimal text that reads back as x, in plain (non-exponent) notation and with at
// least one decimal: 10 -> "10.0", 0.1 -> "0.1", -0.0 -> "-0.0". The form used in option lists
// and box texts. Throws std::invalid_argument for NaN and infinities.
std::string numberText(double x);

}  // namespace kj
