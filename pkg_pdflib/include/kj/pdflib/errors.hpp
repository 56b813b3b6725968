#pragma once
// The PDF layer's errors. The native library's own arrive as PdflibException; everything else
// this layer refuses (a token tree it cannot play, a file it cannot open or write, a template,
// block, font or layer that is not there) is a kj::Error of its category, with the file and the
// token's name where there is one.
#include <string>
#include <utility>

#include "kj/core/error.hpp"

namespace kj {

// The category of a native error number, from the library's ranges: 11xx I/O, 14xx option
// lists and 15xx arguments, 2xxx scope and graphics state, 24xx-25xx images and fonts, 4xxx
// imported documents.
constexpr ErrorCategory nativeErrorCategory(int errnum) {
  if (errnum >= 1100 && errnum < 1200) return ErrorCategory::Io;
  if (errnum >= 1400 && errnum < 1600) return ErrorCategory::BadRequest;
  if (errnum >= 2400 && errnum < 2600) return ErrorCategory::BadInput;
  if (errnum == 2900) return ErrorCategory::Unsupported;
  if (errnum >= 4000 && errnum < 5000) return ErrorCategory::BadInput;
  return ErrorCategory::Internal;
}

// An error raised by a native library (PDF engine or PLOP): what() is the library's message.
class PdflibException : public Error {
 public:
  PdflibException(int errnum, const std::string& message, std::string apiname)
      : Error(nativeErrorCategory(errnum), message, {}, apiname), _errnum(errnum), _apiname(std::move(apiname)) {}

  int errnum() const noexcept { return _errnum; }
  // The exported function that failed, such as "PDF_begin_document".
  const std::string& apiname() const noexcept { return _apiname; }

 private:
  int _errnum;
  std::string _apiname;
};

}  // namespace kj
