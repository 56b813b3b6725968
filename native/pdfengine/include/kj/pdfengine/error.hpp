// The engine's error type and its error numbers.
#pragma once

#include <stdexcept>
#include <string>

namespace kj::pdfengine {

// Error raised by the engine; errnum follows the ranges of the library (14xx option lists,
// 2xxx scope and graphics, 4xxx imported documents).
class EngineError : public std::runtime_error {
 public:
  EngineError(int errnum, const std::string& message, bool expected = false)
      : std::runtime_error(message), errnum_(errnum), expected_(expected) {}
  int errnum() const { return errnum_; }
  // An expected failure (missing file, damaged input) returns -1 under errorpolicy=return;
  // programming errors (bad option list, wrong scope) always raise.
  bool expected() const { return expected_; }

 private:
  int errnum_;
  bool expected_;
};

namespace errnum {
inline constexpr int unknownOption = 1400;
inline constexpr int valueCount = 1402;
inline constexpr int noValue = 1406;
inline constexpr int badBoolean = 1408;
inline constexpr int badInteger = 1410;
inline constexpr int badNumber = 1412;
inline constexpr int badKeyword = 1414;
inline constexpr int valueRange = 1416;
inline constexpr int unbalanced = 1440;
inline constexpr int combination = 1450;
inline constexpr int io = 1100;
inline constexpr int argument = 1500;
inline constexpr int scope = 2100;
inline constexpr int handle = 2110;
inline constexpr int image = 2400;
inline constexpr int unavailable = 2900;
inline constexpr int pdi = 4000;
inline constexpr int pcos = 4100;
}  // namespace errnum

}  // namespace kj::pdfengine
