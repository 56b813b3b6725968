#pragma once
// Conversions at the native boundary.
#include <string>

namespace kj {

// A string returned by a native library, copied at once: the library reuses its return buffer
// on the next call. A null pointer reads as "".
std::string toStr(const char* native);

// A number as option lists take it: the shortest decimal form that reads back as the same double,
// with at least one decimal place (4 -> "4.0", 0.25 -> "0.25").
std::string toOptionNumber(double value);

}  // namespace kj
