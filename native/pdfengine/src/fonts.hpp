// Loaded fonts: handles into the engine's font table.
#pragma once

#include <string>

namespace kj::pdfengine {

struct Font {
    std::string name, filename, encoding;
};

} // namespace kj::pdfengine
