// Fonts: finding and loading font files.
#include "engine.hpp"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <filesystem>

namespace fs = std::filesystem;

namespace kj::pdfengine {

namespace {

// Options accepted by loadFont, built once on the first call. Of these, loadFont itself reads only
// errorpolicy, and it stores that in callPolicy.
const OptionTable &loadFontTable() {
    static const OptionTable table = {
        {"embedding", OptionType::Boolean},   {"subsetting", OptionType::Boolean},
        {"kerning", OptionType::Boolean},     {"errorpolicy", OptionType::Keyword, kPolicies},
        {"fontstyle", OptionType::Keyword, {"normal", "bold", "italic", "bolditalic"}},
        {"autosubsetting", OptionType::Boolean}, {"unicodemap", OptionType::Boolean},
        {"vertical", OptionType::Boolean},    {"keepnative", OptionType::Boolean},
        {"readfeatures", OptionType::Boolean}, {"readshaping", OptionType::Boolean},
    };
    return table;
}

} // namespace

// Returns a new font handle, which is the font's index in fonts_, so handles count up from 0. The
// file chosen is the first candidate that locate() maps to a regular file. FreeType must then open
// it as an sfnt face before the font is recorded.
int Engine::loadFont(const std::string &name, const std::string &encoding, const std::string &optlist) {
    Options options = parseOptions(optlist, loadFontTable());
    callPolicy = options.keyword("errorpolicy", "");
    if (name.empty()) fail(errnum::argument, currentFunction + ": empty font name");
    // The font file comes from a FontOutline entry, else from a file named after the font.
    std::vector<std::string> candidates;
    // Every FontOutline entry whose alias equals the name exactly counts, and the entries are
    // tried in their stored order.
    for (auto &[alias, file] : fontOutline_)
        if (alias == name) candidates.push_back(file);
    // Without an outline entry, the bare name is tried first and then the name with each
    // extension: "Serif" tries "Serif", "Serif.ttf", "Serif.otf", "Serif.TTF", "Serif.OTF".
    if (candidates.empty())
        for (const char *ext : {"", ".ttf", ".otf", ".TTF", ".OTF"}) candidates.push_back(name + ext);
    std::string found;
    for (auto &candidate : candidates) {
        std::string path = locate(candidate);
        std::error_code ec;
        if (fs::is_regular_file(path, ec)) {
            found = path;
            break;
        }
    }
    // Candidates is never empty here, but the message names only its first entry.
    if (found.empty()) fail(2500, "Font '" + name + "' not found (no font file '" + candidates.front() + "' on the search path)", true);
    FT_Library library = nullptr;
    if (FT_Init_FreeType(&library) != 0) fail(2500, "Font engine could not start");
    FT_Face face = nullptr;
    // The face is opened only to test its format. FT_IS_SFNT holds for TrueType and OpenType
    // containers, and face and library are released before the check can fail.
    int error = FT_New_Face(library, found.c_str(), 0, &face);
    bool sfnt = error == 0 && FT_IS_SFNT(face);
    if (face) FT_Done_Face(face);
    FT_Done_FreeType(library);
    if (!sfnt)
        fail(2502, "Font file '" + found + "' for font '" + name + "' is not a TrueType or OpenType font", true);
    fonts_.push_back({name, found, encoding});
    return static_cast<int>(fonts_.size() - 1);
}

} // namespace kj::pdfengine
