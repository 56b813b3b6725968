/*
 * Converts C inputs and in-flight exceptions into the engine's C boundary forms. cText and
 * formatPath build strings from C arguments, and currentBoundaryError turns the active exception
 * into a BoundaryError.
 */
#include "kj/pdfengine/c_boundary.hpp"

#include <cstdio>
#include <exception>
#include <new>

#include "kj/pdfengine/error.hpp"

namespace kj::pdfengine {

std::string cText(const char* value, int len) {
  if (value == nullptr) return {};
  // A len of zero or less means the text runs to its terminator, so ("abc", 2) gives "ab" and
  // ("abc", 0) gives "abc".
  return len > 0 ? std::string(value, static_cast<size_t>(len)) : std::string(value);
}

std::string formatPath(const char* format, va_list args) {
  if (format == nullptr) return {};
  va_list copy;
  // The first vsnprintf only measures, and it consumes its va_list, so it runs on a copy and keeps
  // args for the second pass.
  va_copy(copy, args);
  int size = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  // If the format cannot be rendered, the raw format text is returned.
  if (size < 0) return format;
  std::string out(static_cast<size_t>(size) + 1, '\0');
  std::vsnprintf(out.data(), out.size(), format, args);
  out.resize(static_cast<size_t>(size));
  return out;
}

BoundaryError currentBoundaryError(const char* function) {
  try {
    // Rethrows the exception being handled, so this must be called inside a catch block. Only an
    // EngineError keeps its expected flag, and every other exception reports false.
    throw;
  } catch (const EngineError& e) {
    return {e.errnum(), e.what(), e.expected()};
  } catch (const std::bad_alloc&) {
    return {errorNumber(ErrorCode::OutOfMemory), std::string(function) + ": out of memory", false};
  } catch (const std::exception& e) {
    return {errorNumber(ErrorCode::Internal), std::string(function) + ": " + e.what(), false};
  } catch (...) {
    return {errorNumber(ErrorCode::Internal), std::string(function) + ": internal error", false};
  }
}

}  // namespace kj::pdfengine
