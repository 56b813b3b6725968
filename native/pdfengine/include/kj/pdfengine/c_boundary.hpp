#pragma once
// Helpers shared by the C interfaces of the engine and the PLOP library: turning C arguments into
// C++ values and the exceptions of a call into the recorded error of the library object.
#include <cstdarg>
#include <string>

namespace kj::pdfengine {

// The text of a C string argument: `len` bytes when positive, else up to the NUL; "" for NULL.
std::string cText(const char* value, int len = 0);

// A pCOS path given printf-style ("pages[%d]/width") expanded with its arguments.
std::string formatPath(const char* format, va_list args);

struct BoundaryError {
  int number;
  std::string message;
  bool expected;  // an expected failure (bad input file ...) rather than a programming error
};

// Describes the exception being handled; call only inside a catch block. `function` prefixes
// messages of exceptions that are not the engine's own.
BoundaryError currentBoundaryError(const char* function);

}  // namespace kj::pdfengine
