// Colour values of option lists ("{rgb 1 0 0}", "{gray 0.5}", "{cmyk 0 0 0 1}", "#RRGGBB", "none")
// and the content stream operators that set them.
#pragma once

#include <array>
#include <string>

namespace kj::pdfengine {

struct ColorValue {
    int components = 1; // 0: none, 1: gray, 3: rgb, 4: cmyk
    std::array<double, 4> values{};
    bool operator==(const ColorValue &other) const = default;
    bool none() const { return components == 0; }
};

// Parses the colour value of option `option`; an unknown form is an error naming the option.
ColorValue parseColorOption(const std::string &value, const std::string &option);

// "0.5 g" or "1 0 0 RG" and so on; empty for none.
std::string colorOperator(const ColorValue &color, bool stroke);

} // namespace kj::pdfengine
