// Graphics state: save and restore, transformations, graphics state objects, line width.
#include "engine.hpp"

#include <cmath>

namespace kj::pdfengine {

namespace {

const OptionTable &gstateTable() {
    static const OptionTable table = {
        {"opacityfill", OptionType::Float, {}, 1, 1, nullptr, true},
        {"opacitystroke", OptionType::Float, {}, 1, 1, nullptr, true},
        {"blendmode", OptionType::Keyword,
         {"normal", "multiply", "screen", "overlay", "darken", "lighten", "colordodge", "colorburn", "hardlight",
          "softlight", "difference", "exclusion", "hue", "saturation", "color", "luminosity", "none"}},
        {"overprintfill", OptionType::Boolean},
        {"overprintstroke", OptionType::Boolean},
        {"overprintmode", OptionType::Keyword, {"0", "1"}},
        {"alphaisshape", OptionType::Boolean},
        {"textknockout", OptionType::Boolean},
        {"strokeadjust", OptionType::Boolean},
        {"renderingintent", OptionType::Keyword,
         {"auto", "absolutecolorimetric", "relativecolorimetric", "saturation", "perceptual"}},
        {"smoothness", OptionType::Float},
        {"flatness", OptionType::Float},
        {"linewidth", OptionType::Float},
        {"linecap", OptionType::Keyword, {"0", "1", "2", "butt", "round", "projecting"}},
        {"linejoin", OptionType::Keyword, {"0", "1", "2", "miter", "round", "bevel"}},
        {"miterlimit", OptionType::Float},
    };
    return table;
}
std::string pdfName(const std::string &keyword) {
    // Blend modes are written in their PDF spelling.
    static const std::map<std::string, std::string> names = {
        {"normal", "/Normal"},         {"multiply", "/Multiply"},     {"screen", "/Screen"},
        {"overlay", "/Overlay"},       {"darken", "/Darken"},         {"lighten", "/Lighten"},
        {"colordodge", "/ColorDodge"}, {"colorburn", "/ColorBurn"},   {"hardlight", "/HardLight"},
        {"softlight", "/SoftLight"},   {"difference", "/Difference"}, {"exclusion", "/Exclusion"},
        {"hue", "/Hue"},               {"saturation", "/Saturation"}, {"color", "/Color"},
        {"luminosity", "/Luminosity"}, {"none", "/Normal"},           {"auto", "/RelativeColorimetric"},
        {"absolutecolorimetric", "/AbsoluteColorimetric"}, {"relativecolorimetric", "/RelativeColorimetric"},
        {"perceptual", "/Perceptual"}};
    return names.at(keyword);
}

} // namespace

void Engine::save() {
    requireScope({Scope::Page});
    doc_->page->saved.push_back(doc_->page->state);
    emit("q\n");
}

void Engine::restore() {
    requireScope({Scope::Page});
    auto &page = *doc_->page;
    if (page.saved.empty()) fail(errnum::scope + 10, currentFunction + ": restore without a matching save");
    page.state = page.saved.back();
    page.saved.pop_back();
    emit("Q\n");
}

void Engine::concat(const Matrix &m) {
    requireScope({Scope::Page});
    for (double v : {m.a, m.b, m.c, m.d, m.e, m.f})
        if (!std::isfinite(v)) fail(errnum::argument, currentFunction + ": transformation is not finite");
    if (!m.inverse()) fail(errnum::argument, currentFunction + ": transformation would make the coordinate system degenerate");
    doc_->page->state.ctm = doc_->page->state.ctm * m;
    emit(matrixText(m));
}

int Engine::createGState(const std::string &optlist) {
    requireScope({Scope::Document, Scope::Page});
    Options options = parseOptions(optlist, gstateTable());
    QPDFObjectHandle dict = QPDFObjectHandle::newDictionary();
    dict.replaceKey("/Type", QPDFObjectHandle::newName("/ExtGState"));
    auto unit = [&](const char *key, const char *pdfKey) {
        if (!options.has(key)) return;
        double v = options.numberOrPercent(key, 1, 1);
        if (!(v >= 0 && v <= 1)) fail(errnum::valueRange, currentFunction + ": option '" + std::string(key) + "' must lie in 0..1");
        dict.replaceKey(pdfKey, QPDFObjectHandle::newReal(v, 4));
    };
    unit("opacityfill", "/ca");
    unit("opacitystroke", "/CA");
    unit("smoothness", "/SM");
    if (options.has("blendmode")) dict.replaceKey("/BM", QPDFObjectHandle::newName(pdfName(options.keyword("blendmode", "none"))));
    if (options.has("overprintfill")) dict.replaceKey("/op", QPDFObjectHandle::newBool(options.boolean("overprintfill", false)));
    if (options.has("overprintstroke")) dict.replaceKey("/OP", QPDFObjectHandle::newBool(options.boolean("overprintstroke", false)));
    if (options.has("overprintmode")) dict.replaceKey("/OPM", QPDFObjectHandle::newInteger(std::stoi(options.keyword("overprintmode", "0"))));
    if (options.has("alphaisshape")) dict.replaceKey("/AIS", QPDFObjectHandle::newBool(options.boolean("alphaisshape", false)));
    if (options.has("textknockout")) dict.replaceKey("/TK", QPDFObjectHandle::newBool(options.boolean("textknockout", true)));
    if (options.has("strokeadjust")) dict.replaceKey("/SA", QPDFObjectHandle::newBool(options.boolean("strokeadjust", false)));
    if (options.has("renderingintent")) dict.replaceKey("/RI", QPDFObjectHandle::newName(pdfName(options.keyword("renderingintent", "auto"))));
    for (auto [key, pdfKey] : {std::pair{"flatness", "/FL"}, {"linewidth", "/LW"}, {"miterlimit", "/ML"}})
        if (options.has(key)) {
            double v = options.number(key, 1);
            if (!(v >= 0)) fail(errnum::valueRange, currentFunction + ": option '" + std::string(key) + "' must not be negative");
            dict.replaceKey(pdfKey, QPDFObjectHandle::newReal(v, 4));
        }
    auto lineStyle = [&](const char *key, const char *pdfKey, std::vector<std::string> words) {
        if (!options.has(key)) return;
        std::string v = options.keyword(key, "0");
        int n = std::isdigit((unsigned char)v[0]) ? std::stoi(v) : static_cast<int>(std::find(words.begin(), words.end(), v) - words.begin());
        dict.replaceKey(pdfKey, QPDFObjectHandle::newInteger(n));
    };
    lineStyle("linecap", "/LC", {"butt", "round", "projecting"});
    lineStyle("linejoin", "/LJ", {"miter", "round", "bevel"});
    int handle = static_cast<int>(doc_->gstates.size());
    doc_->gstates.emplace_back(doc_->pdf.makeIndirectObject(dict), "GS" + std::to_string(handle));
    return handle;
}

void Engine::setGState(int gstate) {
    requireScope({Scope::Page});
    if (gstate < 0 || gstate >= static_cast<int>(doc_->gstates.size()))
        fail(errnum::handle, currentFunction + ": no graphics state with handle " + std::to_string(gstate));
    auto &[object, name] = doc_->gstates[gstate];
    doc_->page->extgstates[name] = object;
    emit("/" + name + " gs\n");
}

void Engine::setLineWidth(double width) {
    requireScope({Scope::Page});
    if (!(width > 0) || !std::isfinite(width)) fail(errnum::valueRange, currentFunction + ": line width must be positive");
    emit(num(width) + " w\n");
}

} // namespace kj::pdfengine
