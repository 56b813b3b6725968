// Colour: fill and stroke colours in the device colour spaces.
#include "engine.hpp"

#include <map>

namespace kj::pdfengine {

void Engine::setColor(const std::string &fstype, const std::string &colorspace, double c1, double c2, double c3, double c4) {
    requireScope({Scope::Page, Scope::Document});
    std::string type = toLower(fstype);
    if (type != "fill" && type != "stroke" && type != "fillstroke" && type != "both")
        fail(errnum::argument, currentFunction + ": fstype must be fill, stroke or fillstroke, not '" + fstype + "'");
    std::string space = toLower(colorspace);
    struct Space {
        int components;
        const char *fillOp, *strokeOp;
    };
    static const std::map<std::string, Space> spaces = {{"gray", {1, "g", "G"}}, {"rgb", {3, "rg", "RG"}}, {"cmyk", {4, "k", "K"}}};
    auto it = spaces.find(space);
    if (it == spaces.end())
        fail(errnum::unavailable, currentFunction + ": colour space '" + colorspace + "' is not available in this engine build");
    const double values[] = {c1, c2, c3, c4};
    std::string operands;
    for (int i = 0; i < it->second.components; ++i) {
        if (!(values[i] >= 0 && values[i] <= 1))
            fail(errnum::valueRange, currentFunction + ": colour value " + num(values[i]) + " is outside 0..1");
        operands += num(values[i]) + " ";
    }
    if (scope() == Scope::Document) return; // remembered by the library only for spot colours, which come later
    if (type != "stroke") emit(operands + it->second.fillOp + "\n");
    if (type != "fill") emit(operands + it->second.strokeOp + "\n");
}

} // namespace kj::pdfengine
