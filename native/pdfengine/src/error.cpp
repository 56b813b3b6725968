/*
 * Maps error codes to numbers and categories through a table built from the KJ_ENGINE_ERRORS list,
 * and keeps each EngineError's full text in step with its sentence and context. The constructor,
 * addContext and addPrefix each rebuild that text through compose, which appends the file, page
 * and object the sentence does not already mention.
 */
#include "kj/pdfengine/error.hpp"

#include <algorithm>
#include <array>
#include <cstddef>

namespace kj::pdfengine {

namespace {

struct ErrorRow {
  int number;
  ErrorCategory category;
};

constexpr std::array kErrors = {
#define KJ_ENGINE_ERROR_ROW(name, number, category) ErrorRow{number, ErrorCategory::category},
    KJ_ENGINE_ERRORS(KJ_ENGINE_ERROR_ROW)
#undef KJ_ENGINE_ERROR_ROW
};

// Indexes the table by the code's underlying value, so the code at value i gets the i-th row of
// the list.
const ErrorRow& rowOf(ErrorCode code) { return kErrors[static_cast<size_t>(code)]; }

// Case-insensitive substring test that folds only ASCII A to Z.
bool mentions(const std::string& sentence, const std::string& part) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return std::search(sentence.begin(), sentence.end(), part.begin(), part.end(),
                     [&](char a, char b) { return lower(a) == lower(b); }) != sentence.end();
}

}  // namespace

int errorNumber(ErrorCode code) { return rowOf(code).number; }
ErrorCategory errorCategory(ErrorCode code) { return rowOf(code).category; }

EngineError::EngineError(ErrorCode code, const std::string& message, bool expected, ErrorContext context)
    : std::runtime_error(message), code_(code), sentence_(message), expected_(expected), context_(std::move(context)) {
  compose();
}

// Fills only the parts still unset (page 0 counts as unset), so the first context given for a part
// wins.
void EngineError::addContext(const ErrorContext& context) {
  if (context_.file.empty()) context_.file = context.file;
  if (context_.page == 0) context_.page = context.page;
  if (context_.object.empty()) context_.object = context.object;
  compose();
}

void EngineError::addPrefix(const std::string& prefix) {
  sentence_ = prefix + sentence_;
  compose();
}

// Each part of the context is named once: what the sentence already says is not repeated.
void EngineError::compose() {
  std::string where;
  auto add = [&](const std::string& label, const std::string& part) {
    if (mentions(sentence_, part)) return;
    where += (where.empty() ? "" : ", ") + label + part;
  };
  if (!context_.file.empty()) add("file ", "'" + context_.file + "'");
  if (context_.page > 0) add("", "page " + std::to_string(context_.page));
  if (!context_.object.empty()) add("", context_.object);
  // Example: the sentence "cannot open 'a.pdf'" with file a.pdf and page 3 becomes "cannot open
  // 'a.pdf' [page 3]".
  text_ = where.empty() ? sentence_ : sentence_ + " [" + where + "]";
}

}  // namespace kj::pdfengine
