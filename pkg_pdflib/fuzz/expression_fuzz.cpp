// libFuzzer entry point for the expression parser and evaluator. Any input must either give a
// value or an ExpressionError; a crash, a sanitizer report, another exception or a broken
// invariant is a finding.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string_view>

#include "generator/variables/expression.hpp"

namespace {

const kj::ExpressionContext& fuzzContext() {
  static const kj::ExpressionContext context{
      {"page_width", 595.0},
      {"page_height", 842.0},
      {"zero", 0.0},
      {"nan", std::numeric_limits<double>::quiet_NaN()},
      {"inf", std::numeric_limits<double>::infinity()},
      {"n", std::int64_t{7}},
      {"max", std::numeric_limits<std::int64_t>::max()},
      {"min", std::numeric_limits<std::int64_t>::min()},
      {"flag", true},
      {"font_Arial_familyname", std::string("Arial")},
  };
  return context;
}

void check(bool invariant) {
  if (!invariant) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    const kj::Expression expression = kj::Expression::parse(text);
    check(expression.text() == text);
    for (const auto& name : expression.identifiers()) check(!name.empty() && text.find(name) != text.npos);
    const kj::ExpressionValue first = expression.evaluate(fuzzContext());
    // Evaluation is a pure function of the parsed form and the context.
    const kj::ExpressionValue second = expression.evaluate(fuzzContext());
    check(kj::formatExpressionValue(first) == kj::formatExpressionValue(second));
  } catch (const kj::ExpressionError& error) {
    check(std::string_view(error.what()).size() > 0 && error.column() <= size + 1);
  }
  return 0;
}
