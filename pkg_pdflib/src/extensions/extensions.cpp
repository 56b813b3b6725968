#include "kj/pdflib/extensions.hpp"

#include <charconv>
#include <cmath>

namespace kj {

std::string toStr(const char* native) { return native != nullptr ? std::string(native) : std::string(); }

std::string toOptionNumber(double value) {
  // Fixed notation keeps option lists free of exponents; to_chars gives the shortest round trip.
  char buffer[400];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  std::string text(buffer, ec == std::errc() ? end : buffer);
  if (std::isfinite(value) && text.find('.') == std::string::npos) text += ".0";
  return text;
}

}  // namespace kj
