// info_font: metrics, names and properties of a loaded font, and glyph lookups.
#include "engine.hpp"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H

namespace kj::pdfengine {

namespace {

const OptionTable& infoFontTable() {
  static const OptionTable table = {
      {"fontsize", OptionType::Float},   {"faked", OptionType::Boolean},   {"api", OptionType::Boolean},
      {"actual", OptionType::Boolean},   {"full", OptionType::Boolean},    {"acrobat", OptionType::Boolean},
      {"unicode", OptionType::String},   {"glyphid", OptionType::Integer}, {"code", OptionType::Integer},
      {"glyphname", OptionType::String}, {"cid", OptionType::Integer},     {"encoding", OptionType::String},
  };
  return table;
}

// Keywords of the library that this engine does not answer; asking them is an error naming them.
const std::vector<std::string> kUnansweredFontKeywords = {
    "kerningpairs",  "maxcode",        "numcids",        "predefcmap",      "supplement",  "singfont", "maingid",
    "keepnative",    "shapingsupport", "unmappedglyphs", "feature",         "featurelist", "selector", "selectorlist",
    "minuvsunicode", "maxuvsunicode",  "codepage",       "numusableglyphs", "usedglyph",   "monospace"};

// A unichar option value: a character, a number of at least 10, or hexadecimal with x, 0x or U+.
std::optional<char32_t> unicharValue(const std::string& text) {
  if (text.empty()) return std::nullopt;
  std::string t = text;
  if (t.size() > 2 && (t[0] == 'U' || t[0] == 'u') && t[1] == '+') t = "x" + t.substr(2);
  if (t.size() > 1) {
    if (auto n = parseOptionInteger(t);
        n && *n >= 0 && *n <= 0x10FFFF && (t[0] == 'x' || t[0] == 'X' || t[0] == '0' || *n >= 10))
      return static_cast<char32_t>(*n);
  }
  std::u32string chars = decodeText(text, "utf8", FontEncoding::Unicode);
  if (chars.size() == 1) return chars[0];
  return std::nullopt;
}

// Code pages a TrueType or OpenType font declares in its OS/2 table.
std::string codepageList(FT_Face face) {
  auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
  if (!os2 || os2->version == 0xFFFF) return "";
  static const std::pair<int, const char*> bits[] = {{0, "cp1252"}, {1, "cp1250"}, {2, "cp1251"}, {3, "cp1253"},
                                                     {4, "cp1254"}, {5, "cp1255"}, {6, "cp1256"}, {7, "cp1257"},
                                                     {8, "cp1258"}, {16, "cp874"}, {17, "cp932"}, {18, "cp936"},
                                                     {19, "cp949"}, {20, "cp950"}, {21, "cp1361"}};
  std::string list;
  for (auto [bit, name] : bits)
    if (os2->ulCodePageRange1 & (1ul << bit)) list += (list.empty() ? "" : " ") + std::string(name);
  return list;
}

}  // namespace

double Engine::infoFont(int handle, const std::string& keyword, const std::string& optlist) {
  Options options = Options::parse(optlist, infoFontTable(), currentFunction);
  const std::string key = toLower(keyword);
  if (std::find(kUnansweredFontKeywords.begin(), kUnansweredFontKeywords.end(), key) != kUnansweredFontKeywords.end())
    fail(ErrorCode::NotAvailable,
         currentFunction + ": keyword '" + keyword + "' is not available in this engine build");
  if (handle == -1)
    fail(ErrorCode::BadHandle, currentFunction + ": keyword '" + keyword + "' needs a font handle, not -1");
  const Font& f = font(handle);
  const FontMetrics& m = f.metrics;
  const double size = options.number("fontsize", 1000);
  auto metric = [&](double value, bool faked) {
    return options.boolean("faked", false) ? (faked ? 1.0 : 0.0) : value * size / 1000.0;
  };
  if (key == "ascender") return metric(m.ascender, false);
  if (key == "descender") return metric(m.descender, false);
  if (key == "capheight") return metric(m.capheight, m.capheightFaked);
  if (key == "xheight") return metric(m.xheight, m.xheightFaked);
  if (key == "linegap") return metric(m.linegap, false);
  if (key == "italicangle") return m.italicAngle;
  if (key == "weight") return m.weight;
  if (key == "fontname") {
    if (options.boolean("api", false)) return stringIndex(f.name);
    if (options.boolean("full", false))
      return stringIndex(f.subset ? f.subsetTag + "+" + f.postscriptName : f.postscriptName);
    return stringIndex(f.postscriptName);
  }
  if (key == "familyname") return stringIndex(f.familyName);
  if (key == "fontstyle") return stringIndex(f.style);
  if (key == "fonttype") return stringIndex(f.fontType());
  if (key == "encoding")
    return stringIndex(options.boolean("api", false) ? f.encodingName
                       : f.encodingName == "cp1252"  ? "winansi"
                                                     : f.encodingName);
  if (key == "fontfile") return stringIndex(f.filename);
  if (key == "metricsfile") return -1;  // metrics come from the font file itself
  if (key == "outlineformat") return stringIndex(f.outlineFormat);
  if (key == "codepagelist") {
    std::string list = f.isCid() ? codepageList(f.program->face()) : "";
    return list.empty() ? -1 : stringIndex(list);
  }
  if (key == "willembed") return f.embed ? 1 : 0;
  if (key == "willsubset") return f.subset ? 1 : 0;
  if (key == "unicodefont") return f.encoding == FontEncoding::Unicode ? 1 : 0;
  if (key == "symbolfont") return m.symbolic ? 1 : 0;
  if (key == "standardfont") return 0;  // every font comes from a font file
  if (key == "hostfont") return f.hostFont ? 1 : 0;
  if (key == "cidfont") return f.isCid() ? 1 : 0;
  if (key == "vertical") return 0;
  if (key == "numglyphs") return f.program->glyphCount();
  if (key == "numusedglyphs") {
    if (!doc_) return 0;
    auto it = doc_->fontUse.find(handle);
    return it == doc_->fontUse.end() ? 0 : static_cast<double>(it->second.glyphs.size());
  }
  if (key == "replacementchar") return f.program->glyphOf(0x00A0) ? 0x00A0 : 0x0020;
  if (key == "fallbackfont") return -1;  // no fallback fonts are configured
  if (key == "glyphid" || key == "cid" || key == "unicode" || key == "code" || key == "glyphname") {
    // The glyph from whichever source option is given.
    std::optional<unsigned> gid;
    if (options.has("glyphid"))
      gid = static_cast<unsigned>(options.integer("glyphid", 0));
    else if (options.has("cid") && f.isCid())
      gid = static_cast<unsigned>(options.integer("cid", 0));
    else if (options.has("unicode")) {
      auto c = unicharValue(options.string("unicode", ""));
      if (!c)
        fail(ErrorCode::BadNumberValue,
             currentFunction + ": bad unicode value '" + options.string("unicode", "") + "'");
      gid = f.program->glyphOf(*c);
    } else if (options.has("code")) {
      unsigned code = static_cast<unsigned>(options.integer("code", 0));
      gid = f.encoding == FontEncoding::Builtin ? f.program->glyphOfCode(code)
            : f.encoding == FontEncoding::WinAnsi && code < 0x100
                ? f.program->glyphOf(winAnsiToUnicode(static_cast<unsigned char>(code)))
                : f.program->glyphOf(code);
    } else if (options.has("glyphname")) {
      FT_UInt index = FT_Get_Name_Index(f.program->face(), options.string("glyphname", "").c_str());
      if (index) gid = index;
    }
    if (!gid || *gid == 0 || *gid >= f.program->glyphCount()) return -1;
    if (key == "glyphid" || key == "cid") return key == "cid" && !f.isCid() ? -1 : *gid;
    if (key == "glyphname") return stringIndex(f.program->glyphName(*gid));
    // unicode and code: the first character the font maps to this glyph.
    FT_Face face = f.program->face();
    FT_UInt index = 0;
    for (FT_ULong c = FT_Get_First_Char(face, &index); index != 0; c = FT_Get_Next_Char(face, c, &index))
      if (index == *gid) {
        if (key == "unicode") return static_cast<double>(c);
        if (f.encoding == FontEncoding::Unicode) return static_cast<double>(c);
        for (unsigned code = 0; code < 0x100; ++code)
          if (winAnsiToUnicode(static_cast<unsigned char>(code)) == c) return code;
        return -1;
      }
    return -1;
  }
  fail(ErrorCode::UnknownOption, currentFunction + ": Unknown keyword '" + keyword + "'");
}

}  // namespace kj::pdfengine
