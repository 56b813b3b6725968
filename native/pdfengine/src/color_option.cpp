/*
 * Turns the colour text of an option into a ColorValue and that value into the content stream
 * operator that sets it. parseColorOption accepts "none", "#RRGGBB" and the lists "{gray g}",
 * "{rgb r g b}" and "{cmyk c m y k}". It names the other colour spaces as unavailable in this
 * build. colorOperator writes one operand per component, so its output follows directly from the
 * parsed component count.
 */
#include "color_option.hpp"

#include "content.hpp"

namespace kj::pdfengine {

ColorValue parseColorOption(const std::string &value, const std::string &option) {
    auto bad = [&](const std::string &why) {
        fail(errnum::badKeyword, "Option '" + option + "' has a bad colour '" + value + "' (" + why + ")");
    };
    // The comparison is case-insensitive, so "None" also yields the empty colour that
    // colorOperator writes as nothing.
    if (toLower(value) == "none") return ColorValue{0, {}};
    if (!value.empty() && value[0] == '#') {
        if (value.size() != 7) bad("#RRGGBB expected");
        ColorValue color{3, {}};
        for (int i = 0; i < 3; ++i) {
            // Each two-digit pair is read through parseOptionInteger with an x prefix and divided
            // by 255: a pair worth 255 gives 1, and 128 gives about 0.502.
            auto part = parseOptionInteger("x" + value.substr(1 + 2 * i, 2));
            if (!part) bad("#RRGGBB expected");
            color.values[i] = *part / 255.0;
        }
        return color;
    }
    auto items = splitOptionElements(value, true);
    if (items.empty()) bad("empty");
    std::string space = toLower(items[0].text);
    struct Space {
        const char *name;
        int components;
    };
    static const Space spaces[] = {{"gray", 1}, {"rgb", 3}, {"cmyk", 4}};
    for (const Space &s : spaces) {
        if (space != s.name) continue;
        // The list must hold exactly the space name plus its components: "{rgb 1 0}" has three
        // items where four are needed.
        if (static_cast<int>(items.size()) != s.components + 1)
            bad(std::to_string(s.components) + " value" + (s.components > 1 ? "s" : "") + " expected after " + s.name);
        ColorValue color{s.components, {}};
        for (int i = 0; i < s.components; ++i) {
            auto v = parseOptionNumber(items[i + 1].text);
            if (!v || *v < 0 || *v > 1) bad("values lie in 0..1");
            color.values[i] = *v;
        }
        return color;
    }
    // A prefix test (rfind at 0), so any keyword starting with iccbased is caught here.
    if (space == "spot" || space == "spotname" || space == "lab" || space == "devicen" || space == "pattern" ||
        space.rfind("iccbased", 0) == 0)
        fail(errnum::unavailable, "Option '" + option + "': colour space '" + space + "' is not available in this engine build");
    fail(errnum::unavailable, "Option '" + option + "': colour '" + value +
                                  "' is not available in this engine build (gray, rgb, cmyk, #RRGGBB or none)");
}

std::string colorOperator(const ColorValue &color, bool stroke) {
    std::string operands;
    // Operands pass through num, so "{gray 0.5}" for stroking becomes "0.5 G\n" and "{rgb 1 0 0}"
    // for filling becomes "1 0 0 rg\n".
    for (int i = 0; i < color.components; ++i) operands += num(color.values[i]) + " ";
    switch (color.components) {
    case 1: return operands + (stroke ? "G\n" : "g\n");
    case 3: return operands + (stroke ? "RG\n" : "rg\n");
    case 4: return operands + (stroke ? "K\n" : "k\n");
    default: return "";
    }
}

} // namespace kj::pdfengine
