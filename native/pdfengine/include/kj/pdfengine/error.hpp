// The engine's error: a named code with its number and category, a sentence saying what went
// wrong, and where it happened (file, page, PDF object). Every failure inside the engine is an
// EngineError; the C interfaces return its number and its full message (c_boundary.hpp).
#pragma once

#include <stdexcept>
#include <string>

namespace kj::pdfengine {

// What kind of failure an error is, for callers that react to kinds rather than numbers.
enum class ErrorCategory {
  Internal = 1,  // a fault of the engine itself, or no memory left
  Io,            // a file that cannot be opened, read or written
  BadOptions,    // an option list that is malformed or does not fit the function
  BadArgument,   // an argument or handle that is not valid
  WrongScope,    // a call out of order: wrong scope, no font, no current point, ...
  Missing,       // something named that does not exist: a font, a page, a block
  DamagedInput,  // an input file that is damaged, hostile or not what it claims to be
  Password,      // an input file that needs a password
  Unsupported,   // something this engine does not do
  Conformance,   // output that would break the standard it is made for (PDF/X)
};

// Every error of the engine, one row each: its name, the number the C interfaces return
// (PDF_get_errnum, PLOP_get_errnum) and its category. Callers read the numbers, so a number never
// changes. The ranges are the library's: 1xxx core (memory, I/O, option lists 14xx, arguments),
// 2xxx scope, graphics, images, fonts and PDF/X, 4xxx imported documents and pCOS.
// UnmatchedRestore shares 2110 with BadHandle: callers have seen that number for both.
#define KJ_ENGINE_ERRORS(X)                  \
  X(OutOfMemory, 1000, Internal)             \
  X(Internal, 1900, Internal)                \
  X(FileIo, 1100, Io)                        \
  X(UnknownOption, 1400, BadOptions)         \
  X(OptionValueCount, 1402, BadOptions)      \
  X(OptionWithoutValue, 1406, BadOptions)    \
  X(BadBooleanValue, 1408, BadOptions)       \
  X(BadIntegerValue, 1410, BadOptions)       \
  X(BadNumberValue, 1412, BadOptions)        \
  X(BadKeywordValue, 1414, BadOptions)       \
  X(ValueOutOfRange, 1416, BadOptions)       \
  X(UnbalancedBraces, 1440, BadOptions)      \
  X(OptionConflict, 1450, BadOptions)        \
  X(BadArgument, 1500, BadArgument)          \
  X(WrongScope, 2100, WrongScope)            \
  X(BadHandle, 2110, BadArgument)            \
  X(UnmatchedRestore, 2110, WrongScope)      \
  X(NoCurrentPath, 2111, WrongScope)         \
  X(NoFont, 2120, WrongScope)                \
  X(NoPages, 2150, WrongScope)               \
  X(LayerStillActive, 2160, WrongScope)      \
  X(ImageUnusable, 2400, DamagedInput)       \
  X(GraphicsUnusable, 2450, DamagedInput)    \
  X(FontNotFound, 2500, Missing)             \
  X(FontUnreadable, 2502, DamagedInput)      \
  X(FontNotSubset, 2520, DamagedInput)       \
  X(TooManyType1Glyphs, 2530, Unsupported)   \
  X(PdfxViolation, 2750, Conformance)        \
  X(NotAvailable, 2900, Unsupported)         \
  X(PdfUnreadable, 4000, DamagedInput)       \
  X(PdfWithoutPages, 4002, DamagedInput)     \
  X(PdfRefusedByGuard, 4004, DamagedInput)   \
  X(PdfNeedsPassword, 4008, Password)        \
  X(PageNotFound, 4010, Missing)             \
  X(QueriesOnly, 4012, BadArgument)          \
  X(PageNotImported, 4020, DamagedInput)     \
  X(PageContentTooLarge, 4030, DamagedInput) \
  X(BlockNotFound, 4040, Missing)            \
  X(BlockOfOtherType, 4041, BadArgument)     \
  X(BlockWithoutRect, 4042, DamagedInput)    \
  X(BlockBadProperty, 4043, DamagedInput)    \
  X(BadPcosPath, 4100, BadArgument)

enum class ErrorCode {
#define KJ_ENGINE_ERROR_NAME(name, number, category) name,
  KJ_ENGINE_ERRORS(KJ_ENGINE_ERROR_NAME)
#undef KJ_ENGINE_ERROR_NAME
};

int errorNumber(ErrorCode code);
ErrorCategory errorCategory(ErrorCode code);

// Where an error happened; an empty part is unknown or does not apply.
struct ErrorContext {
  std::string file;    // the file read or written
  int page = 0;        // a page of that file, from 1
  std::string object;  // a PDF object as qpdf names it: "object 12 0"
};

class EngineError : public std::runtime_error {
 public:
  // `expected`: a failure of the input (missing file, damaged PDF) that returns -1 under
  // errorpolicy=return; programming errors (bad option list, wrong scope) always raise.
  EngineError(ErrorCode code, const std::string& message, bool expected = false, ErrorContext context = {});

  ErrorCode code() const { return code_; }
  int errnum() const { return errorNumber(code_); }
  ErrorCategory category() const { return errorCategory(code_); }
  bool expected() const { return expected_; }
  const ErrorContext& context() const { return context_; }
  // The sentence followed by the context it does not name itself:
  // "Couldn't import page 2 of 'a.pdf' (...) [object 12 0]".
  const char* what() const noexcept override { return text_.c_str(); }

  // For callers that rethrow: fills in the parts of the context still unknown, and puts the
  // failing function's name before the sentence ("PDF_pcos_get_number: ...").
  void addContext(const ErrorContext& context);
  void addPrefix(const std::string& prefix);

 private:
  void compose();

  ErrorCode code_;
  std::string sentence_;
  bool expected_;
  ErrorContext context_;
  std::string text_;
};

}  // namespace kj::pdfengine
