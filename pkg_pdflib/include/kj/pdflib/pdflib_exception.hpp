#pragma once
#include <stdexcept>
#include <string>

namespace kj {

// An error raised by a native library (PDF engine or PLOP): what() is the library's message.
class PdflibException : public std::runtime_error {
 public:
  PdflibException(int errnum, const std::string& message, std::string apiname)
      : std::runtime_error(message), _errnum(errnum), _apiname(std::move(apiname)) {}

  int errnum() const noexcept { return _errnum; }
  // The exported function that failed, such as "PDF_begin_document".
  const std::string& apiname() const noexcept { return _apiname; }

 private:
  int _errnum;
  std::string _apiname;
};

}  // namespace kj
