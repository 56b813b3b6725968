/*
 * Turns a possibly null C string into a std::string, empty for null.
 */
#include "kj/pdflib/extensions.hpp"

namespace kj {

std::string toStr(const char* native) { return native != nullptr ? std::string(native) : std::string(); }

}  // namespace kj
