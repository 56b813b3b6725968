#pragma once
// Conversions at the native boundary.
#include <string>

namespace kj {

// A string returned by a native library, copied at once: the library reuses its return buffer
// on the next call. A null pointer reads as "".
std::string toStr(const char* native);

}  // namespace kj
