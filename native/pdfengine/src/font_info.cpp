// info_font: metrics, names and properties of a loaded font, and glyph lookups.
#include "engine.hpp"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H
#include FT_TRUETYPE_TAGS_H

#include <hb-ot.h>
#include <hb.h>

#include <cmath>
#include <set>
#include <unordered_set>

namespace kj::pdfengine {

namespace {

// Lists the option names and types that infoFont accepts, and parses its option list against them.
const OptionTable& infoFontTable() {
  static const OptionTable table = {
      {"fontsize", OptionType::Float},   {"faked", OptionType::Boolean},   {"api", OptionType::Boolean},
      {"actual", OptionType::Boolean},   {"full", OptionType::Boolean},    {"acrobat", OptionType::Boolean},
      {"unicode", OptionType::String},   {"glyphid", OptionType::Integer}, {"code", OptionType::Integer},
      {"glyphname", OptionType::String}, {"cid", OptionType::Integer},     {"encoding", OptionType::String},
      {"name", OptionType::String},      {"selector", OptionType::String},
  };
  return table;
}

// A unichar option value: a character, a number of at least 10, or hexadecimal with x, 0x or U+.
std::optional<char32_t> unicharValue(const std::string& text) {
  if (text.empty()) return std::nullopt;
  std::string t = text;
  // "U+0041" is rewritten to "x0041", so it goes through the same hex path as "x0041". Plain
  // numbers are accepted only from 10 up. A single character, such as "7", is taken as that
  // character.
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

// The code pages of the OS/2 table's ulCodePageRange1, by bit.
const std::pair<int, const char*> kCodePageBits[] = {{0, "cp1252"}, {1, "cp1250"}, {2, "cp1251"}, {3, "cp1253"},
                                                     {4, "cp1254"}, {5, "cp1255"}, {6, "cp1256"}, {7, "cp1257"},
                                                     {8, "cp1258"}, {16, "cp874"}, {17, "cp932"}, {18, "cp936"},
                                                     {19, "cp949"}, {20, "cp950"}, {21, "cp1361"}};

// Gives the OS/2 code page bit for a name; "winansi" is treated as an alias for bit 0, like
// cp1252.
std::optional<int> codepageBit(const std::string& name) {
  for (auto [bit, known] : kCodePageBits)
    if (name == known || (name == "winansi" && bit == 0)) return bit;
  return std::nullopt;
}

// Code pages a TrueType or OpenType font declares in its OS/2 table.
std::string codepageList(FT_Face face) {
  auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
  // A version of 0xFFFF is FreeType's mark for a face without a usable OS/2 table. Set bits are
  // listed in table order, so bits 0 and 1 give "cp1252 cp1250".
  if (!os2 || os2->version == 0xFFFF) return "";
  std::string list;
  for (auto [bit, name] : kCodePageBits)
    if (os2->ulCodePageRange1 & (1ul << bit)) list += (list.empty() ? "" : " ") + std::string(name);
  return list;
}

// An sfnt table of the face, read whole; empty when the font has none.
std::string sfntTable(FT_Face face, FT_ULong tag) {
  if (!FT_IS_SFNT(face)) return "";
  FT_ULong length = 0;
  // The first call, with a null buffer, only asks for the length. The second call reads the table
  // into a string of that size.
  if (FT_Load_Sfnt_Table(face, tag, 0, nullptr, &length) != 0 || length == 0) return "";
  std::string bytes(length, '\0');
  if (FT_Load_Sfnt_Table(face, tag, 0, reinterpret_cast<FT_Byte*>(bytes.data()), &length) != 0) return "";
  return bytes;
}

// Big-endian reads that give 0 past the end, so that a damaged table yields fewer entries, not a crash.
struct TableReader {
  // Holds a reference only, so the table string must outlive the reader. u32 joins two 16-bit
  // reads, high half first.
  const std::string& bytes;
  unsigned u16(size_t at) const {
    return at + 2 <= bytes.size() ? static_cast<unsigned>(static_cast<unsigned char>(bytes[at]) << 8 |
                                                          static_cast<unsigned char>(bytes[at + 1]))
                                  : 0;
  }
  int s16(size_t at) const { return static_cast<int16_t>(u16(at)); }
  size_t u32(size_t at) const { return static_cast<size_t>(u16(at)) << 16 | u16(at + 2); }
};

// The glyphs of an OpenType coverage table, in coverage order.
std::vector<unsigned> coverageGlyphs(const TableReader& r, size_t at) {
  std::vector<unsigned> glyphs;
  const unsigned format = r.u16(at), count = r.u16(at + 2);
  // Format 1 lists glyphs one by one. Format 2 lists ranges (first, last, start index in 6 bytes),
  // so range 10 to 12 gives 10, 11, 12. Expansion stops at 0x10000 glyphs, so a damaged range
  // cannot grow without bound.
  if (format == 1) {
    for (unsigned i = 0; i < count; ++i) glyphs.push_back(r.u16(at + 4 + 2 * i));
  } else if (format == 2) {
    for (unsigned i = 0; i < count; ++i) {
      const unsigned first = r.u16(at + 4 + 6 * i), last = r.u16(at + 6 + 6 * i);
      for (unsigned g = first; g <= last && glyphs.size() < 0x10000; ++g) glyphs.push_back(g);
    }
  }
  return glyphs;
}

// Glyph -> class of an OpenType class definition table (glyphs not listed are class 0).
std::map<unsigned, unsigned> classesOf(const TableReader& r, size_t at) {
  std::map<unsigned, unsigned> classes;
  const unsigned format = r.u16(at);
  // Format 1 gives a start glyph and then one class per consecutive glyph. Format 2 gives ranges
  // of first, last and class, 6 bytes each.
  if (format == 1) {
    const unsigned start = r.u16(at + 2), count = r.u16(at + 4);
    for (unsigned i = 0; i < count; ++i) classes[start + i] = r.u16(at + 6 + 2 * i);
  } else if (format == 2) {
    const unsigned count = r.u16(at + 2);
    for (unsigned i = 0; i < count; ++i) {
      const unsigned first = r.u16(at + 4 + 6 * i), last = r.u16(at + 6 + 6 * i), value = r.u16(at + 8 + 6 * i);
      for (unsigned g = first; g <= last && classes.size() < 0x10000; ++g) classes[g] = value;
    }
  }
  return classes;
}

// Whether a GPOS value record moves anything (placement or advance; device tables aside).
bool valueMoves(const TableReader& r, size_t at, unsigned format) {
  size_t offset = at;
  // The low four format bits are XPlacement, YPlacement, XAdvance and YAdvance, each an int16 in
  // that order when present. The offset moves only past the fields that are present.
  for (unsigned bit = 0; bit < 4; ++bit)
    if (format & (1u << bit)) {
      if (r.s16(offset) != 0) return true;
      offset += 2;
    }
  return false;
}

// Each set bit in the low eight format bits is one 2-byte field. For example, format 0x0004 takes
// 2 bytes and format 0x0005 takes 4.
size_t valueSize(unsigned format) { return 2 * static_cast<size_t>(__builtin_popcount(format & 0xFF)); }

// The glyph pairs that kerning adjusts: those of the GPOS 'kern' feature when the font has one
// (what the shaper applies), else those of the 'kern' table; pairs with a zero value are not
// counted. Class-based pairs count each glyph pair of their classes; class 0 of the second glyph
// (every glyph not classed) is left out.
size_t kerningPairCount(const FontProgram& program) {
  std::unordered_set<uint32_t> pairs;
  // The first glyph goes in the high 16 bits and the second in the low 16 bits, so a pair found by
  // several lookups is counted once.
  auto add = [&](unsigned first, unsigned second) { pairs.insert(static_cast<uint32_t>(first) << 16 | second); };
  FT_Face face = program.face();
  const std::string gpos = sfntTable(face, TTAG_GPOS);
  // HarfBuzz supplies the indices of the lookups behind the kern feature. The subtables themselves
  // are read here byte by byte.
  if (!gpos.empty() && program.shaper()) {
    hb_face_t* hbFace = hb_font_get_face(program.shaper());
    hb_set_t* lookups = hb_set_create();
    const hb_tag_t features[] = {HB_TAG('k', 'e', 'r', 'n'), HB_TAG_NONE};
    hb_ot_layout_collect_lookups(hbFace, HB_OT_TAG_GPOS, nullptr, nullptr, features, lookups);
    const TableReader r{gpos};
    // The GPOS header is major version, minor version, ScriptList, FeatureList and LookupList, 2
    // bytes each, so the LookupList offset is at byte 8.
    const size_t lookupList = r.u16(8);
    for (hb_codepoint_t index = HB_SET_VALUE_INVALID; hb_set_next(lookups, &index);) {
      // Each lookup holds its type at byte 0, its subtable count at byte 4, and subtable offsets
      // from byte 6.
      const size_t lookup = lookupList + r.u16(lookupList + 2 + 2 * index);
      unsigned type = r.u16(lookup);
      const unsigned subtables = r.u16(lookup + 4);
      for (unsigned s = 0; s < subtables; ++s) {
        size_t sub = lookup + r.u16(lookup + 6 + 2 * s);
        if (type == 9) {  // extension: the real subtable further on
          // An extension subtable has format, wrapped lookup type and a 32-bit offset. Only
          // wrapped type 2, pair adjustment, is followed.
          if (r.u16(sub + 2) != 2) continue;
          sub += r.u32(sub + 4);
        } else if (type != 2) {
          continue;
        }
        // A PairPos subtable starts with format, coverage offset, valueFormat1 and valueFormat2.
        // Format 1 then gives the pair set count at byte 8 and the pair set offsets from byte 10.
        const unsigned format = r.u16(sub), format1 = r.u16(sub + 4), format2 = r.u16(sub + 6);
        const std::vector<unsigned> firsts = coverageGlyphs(r, sub + r.u16(sub + 2));
        // A pair value record is the second glyph followed by both value records. With format1 = 4
        // and format2 = 0 a record is 4 bytes.
        const size_t size1 = valueSize(format1), record = 2 + size1 + valueSize(format2);
        if (format == 1) {
          for (size_t i = 0; i < firsts.size() && i < r.u16(sub + 8); ++i) {
            const size_t set = sub + r.u16(sub + 10 + 2 * i);
            const unsigned count = r.u16(set);
            for (unsigned k = 0; k < count; ++k) {
              const size_t at = set + 2 + k * record;
              if (valueMoves(r, at + 2, format1) || valueMoves(r, at + 2 + size1, format2)) add(firsts[i], r.u16(at));
            }
          }
        } else if (format == 2) {
          const auto classes1 = classesOf(r, sub + r.u16(sub + 8));
          const auto classes2 = classesOf(r, sub + r.u16(sub + 10));
          const unsigned count1 = r.u16(sub + 12), count2 = r.u16(sub + 14);
          // Inverts the second class definition into glyph lists per class. Class 0 is skipped
          // below, because it stands for every glyph that has no class.
          std::vector<std::vector<unsigned>> seconds(count2);
          for (auto [glyph, c] : classes2)
            if (c < count2) seconds[c].push_back(glyph);
          for (unsigned first : firsts) {
            auto found = classes1.find(first);
            const unsigned c1 = found == classes1.end() ? 0 : found->second;
            if (c1 >= count1) continue;
            for (unsigned c2 = 1; c2 < count2; ++c2) {
              // Class records follow byte 16 and are count2 × (record - 2) bytes per first class.
              // For example, c1 = 2, count2 = 5, c2 = 3 and 4-byte values give sub + 16 + 13 × 4.
              const size_t at = sub + 16 + (static_cast<size_t>(c1) * count2 + c2) * (record - 2);
              if (!valueMoves(r, at, format1) && !valueMoves(r, at + size1, format2)) continue;
              for (unsigned second : seconds[c2]) add(first, second);
            }
          }
        }
      }
    }
    hb_set_destroy(lookups);
    // The kern table is read only when GPOS yields no nonzero pair.
    if (!pairs.empty()) return pairs.size();
  }
  // The 'kern' table (version 0): horizontal format 0 subtables.
  const std::string kern = sfntTable(face, TTAG_kern);
  const TableReader r{kern};
  // Only version 0 is read. Its header is version and table count, and each subtable starts with
  // version, length and coverage.
  if (kern.size() < 4 || r.u16(0) != 0) return pairs.size();
  size_t at = 4;
  for (unsigned t = 0, tables = r.u16(2); t < tables && at + 6 <= kern.size(); ++t) {
    const unsigned length = r.u16(at + 2), coverage = r.u16(at + 4);
    // The format is the high byte of coverage and must be 0; bit 0 marks horizontal kerning. Pairs
    // start at byte 14, after nPairs and the three search fields, and each is left, right and
    // value in 6 bytes.
    if ((coverage >> 8) == 0 && (coverage & 1)) {
      const unsigned count = r.u16(at + 6);
      for (unsigned k = 0; k < count; ++k) {
        const size_t pair = at + 14 + 6 * static_cast<size_t>(k);
        if (r.s16(pair + 4) != 0) add(r.u16(pair), r.u16(pair + 2));
      }
    }
    // A zero length would never move on, so the walk stops there.
    if (length == 0) break;
    at += length;
  }
  return pairs.size();
}

// The OpenType layout feature tags of the font (GSUB, then GPOS), each once.
std::vector<std::string> featureTags(const FontProgram& program) {
  std::vector<std::string> tags;
  if (!program.shaper()) return tags;
  hb_face_t* face = hb_font_get_face(program.shaper());
  for (hb_tag_t table : {HB_OT_TAG_GSUB, HB_OT_TAG_GPOS}) {
    hb_tag_t found[64];
    for (unsigned start = 0;;) {
      unsigned count = 64;
      // Tags are fetched 64 at a time. total is the table's full count, so start moves on until it
      // reaches total.
      const unsigned total = hb_ot_layout_table_get_feature_tags(face, table, start, &count, found);
      for (unsigned i = 0; i < count; ++i) {
        char text[5] = {0};
        hb_tag_to_string(found[i], text);
        std::string tag = text;
        // Tags are padded with blanks; a list separated by blanks shows them without.
        tag.erase(0, tag.find_first_not_of(" "));
        // Feature tags are four characters padded with blanks, so a short tag such as "ss1 " is
        // listed as "ss1".
        tag.erase(tag.find_last_not_of(" ") + 1);
        if (std::find(tags.begin(), tags.end(), tag) == tags.end()) tags.push_back(tag);
      }
      start += count;
      if (count == 0 || start >= total) break;
    }
  }
  return tags;
}

// Characters of the font's Unicode map with their glyphs.
std::vector<std::pair<char32_t, unsigned>> mappedCharacters(FT_Face face) {
  std::vector<std::pair<char32_t, unsigned>> chars;
  FT_UInt index = 0;
  // FreeType ends the walk by returning glyph index 0. Characters that map to glyph 0 are never
  // listed.
  for (FT_ULong c = FT_Get_First_Char(face, &index); index != 0; c = FT_Get_Next_Char(face, c, &index))
    chars.emplace_back(static_cast<char32_t>(c), index);
  return chars;
}

// Every code of an 8-bit or multi-byte encoding, ascending.
std::vector<unsigned> codesOf(FontEncoding encoding) {
  std::vector<unsigned> codes;
  // Codes 0 to 255 always come first, then the multi-byte codes of the code page in the order its
  // wide table holds them.
  for (unsigned code = 0; code < 0x100; ++code) codes.push_back(code);
  if (const CodePage* page = codePageOf(encoding))
    for (auto& [code, c] : page->wide) codes.push_back(code);
  return codes;
}

std::vector<char32_t> zeroTerminated(const FT_UInt32* list) {
  std::vector<char32_t> values;
  // FreeType's variation lists end with a zero, and a null list gives no values.
  for (; list && *list; ++list) values.push_back(*list);
  return values;
}

std::string hexUnicode(char32_t c) {
  char text[16];
  // For example, 0xFE0F gives "U+FE0F".
  std::snprintf(text, sizeof text, "U+%04X", static_cast<unsigned>(c));
  return text;
}

}  // namespace

// Answers one keyword about a font, or about an encoding when the handle is -1. The keyword is
// matched case-insensitively. String results are returned through stringIndex. Numbers are
// returned directly, with -1 for "none" in most keywords.
double Engine::infoFont(int handle, const std::string& keyword, const std::string& optlist) {
  Options options = Options::parse(optlist, infoFontTable(), currentFunction);
  const std::string key = toLower(keyword);
  std::optional<FontEncoding> askedEncoding;
  if (options.has("encoding")) {
    askedEncoding = encodingOfName(options.string("encoding", ""));
    if (!askedEncoding)
      fail(ErrorCode::BadArgument, currentFunction + ": unknown encoding '" + options.string("encoding", "") + "'");
  }
  // The option is read only when a keyword needs it, so a bad unicode value fails only for those
  // keywords.
  auto unicodeOption = [&] {
    auto c = unicharValue(options.string("unicode", ""));
    if (!c)
      fail(ErrorCode::BadNumberValue, currentFunction + ": bad unicode value '" + options.string("unicode", "") + "'");
    return *c;
  };
  // With handle -1, only unicode with code, or code with unicode, is allowed. With the Unicode
  // encoding the value passes through unchanged, since there is no code page.
  if (handle == -1) {
    // Without a font: the character of a code, or the code of a character, in an encoding.
    const bool toUnicode = key == "unicode" && options.has("code"), toCode = key == "code" && options.has("unicode");
    if (!toUnicode && !toCode)
      fail(ErrorCode::BadHandle, currentFunction + ": keyword '" + keyword + "' needs a font handle, not -1");
    if (!askedEncoding)
      fail(ErrorCode::BadArgument,
           currentFunction + ": keyword '" + keyword + "' without a font needs the option encoding");
    const CodePage* page = codePageOf(*askedEncoding);
    if (*askedEncoding != FontEncoding::Unicode && !page)
      fail(ErrorCode::BadArgument, currentFunction + ": encoding '" + options.string("encoding", "") +
                                       "' has no characters of its own without a font");
    if (toUnicode) {
      const long long code = options.integer("code", 0);
      if (!page) return static_cast<double>(code);
      const char32_t c = code >= 0 && code <= 0xFFFF ? page->charOf(static_cast<unsigned>(code)) : 0;
      // No character gives -1, except that code 0 returns 0.
      return c || code == 0 ? static_cast<double>(c) : -1;
    }
    const char32_t c = unicodeOption();
    if (!page) return c;
    auto code = page->code(c);
    return code ? static_cast<double>(*code) : -1;
  }
  const Font& f = font(handle);
  const FontMetrics& m = f.metrics;
  const double size = options.number("fontsize", 1000);
  auto metric = [&](double value, bool faked) {
    // Values are in thousandths scaled to fontsize, so an ascender of 800 at size 12 gives 9.6.
    // With faked, the result is instead 1 or 0, telling whether the value was made up.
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
    // Only CID fonts look at the OS/2 code pages; any other font gets -1.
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
  // Returns 0x00A0 when the font has a glyph for it, otherwise 0x0020.
  if (key == "replacementchar") return f.program->glyphOf(0x00A0) ? 0x00A0 : 0x0020;
  if (key == "fallbackfont") return -1;  // no fallback fonts are configured
  FT_Face face = f.program->face();
  if (key == "kerningpairs") return static_cast<double>(kerningPairCount(*f.program));
  if (key == "maxcode") {
    // The highest code that shows a glyph of this font through its encoding.
    if (f.encoding == FontEncoding::Unicode) {
      char32_t highest = 0;
      for (auto [c, gid] : mappedCharacters(face)) highest = std::max(highest, c);
      return highest;
    }
    std::optional<unsigned> highest;
    for (unsigned code : codesOf(f.encoding))
      if (glyphOfCode(*f.program, f.encoding, code)) highest = code;
    return highest ? static_cast<double>(*highest) : -1;
  }
  if (key == "numcids")
    return f.isCid() ? static_cast<double>(f.program->glyphCount()) : -1;  // Identity: a CID per glyph
  if (key == "supplement") return f.isCid() ? 0 : -1;                      // of Adobe-Identity
  if (key == "predefcmap") return f.isCid() ? stringIndex("Identity-H") : -1;
  // A font counts as a glyphlet when it has a SING table.
  const bool sing = !sfntTable(face, FT_MAKE_TAG('S', 'I', 'N', 'G')).empty();
  if (key == "singfont") return sing ? 1 : 0;
  if (key == "maingid") {
    // A glyphlet maps its one character to its main glyph.
    if (!sing) return -1;
    auto chars = mappedCharacters(face);
    return chars.empty() ? -1 : static_cast<double>(chars.front().second);
  }
  if (key == "keepnative") return f.embed ? 1 : 0;  // programs are embedded in their own format, never converted
  if (key == "shapingsupport") {
    for (FT_ULong tag : {TTAG_GSUB, TTAG_GPOS, TTAG_morx})
      if (!sfntTable(face, tag).empty()) return 1;
    return 0;
  }
  if (key == "unmappedglyphs" || key == "numusableglyphs") {
    std::set<unsigned> reached;
    // numusableglyphs counts the glyphs the font's encoding can reach, not counting glyph 0.
    // unmappedglyphs instead counts the glyphs outside the Unicode map: 100 glyphs with 90 mapped
    // give 100 - 1 - 90 = 9.
    if (f.encoding == FontEncoding::Unicode) {
      for (auto [c, gid] : mappedCharacters(face)) reached.insert(gid);
    } else if (f.encoding == FontEncoding::GlyphId) {
      for (unsigned gid = 1; gid < f.program->glyphCount(); ++gid) reached.insert(gid);
    } else {
      for (unsigned code : codesOf(f.encoding))
        if (unsigned gid = glyphOfCode(*f.program, f.encoding, code)) reached.insert(gid);
    }
    reached.erase(0);
    if (key == "numusableglyphs") return static_cast<double>(reached.size());
    std::set<unsigned> mapped;
    for (auto [c, gid] : mappedCharacters(face)) mapped.insert(gid);
    mapped.erase(0);
    return static_cast<double>(f.program->glyphCount() - 1 - mapped.size());
  }
  if (key == "feature") {
    if (!options.has("name"))
      fail(ErrorCode::BadArgument, currentFunction + ": keyword 'feature' needs the option name");
    if (!f.program->shaper()) return -1;
    auto tags = featureTags(*f.program);
    return std::find(tags.begin(), tags.end(), options.string("name", "")) != tags.end() ? 1 : 0;
  }
  if (key == "featurelist") {
    std::string list;
    for (auto& tag : featureTags(*f.program)) list += (list.empty() ? "" : " ") + tag;
    return list.empty() ? -1 : stringIndex(list);
  }
  // Unicode variation sequences (cmap format 14).
  const std::vector<char32_t> selectors = zeroTerminated(FT_Face_GetVariantSelectors(face));
  if (key == "selectorlist") {
    std::string list;
    for (char32_t vs : selectors) list += (list.empty() ? "" : " ") + hexUnicode(vs);
    return list.empty() ? -1 : stringIndex(list);
  }
  if (key == "minuvsunicode" || key == "maxuvsunicode") {
    std::optional<char32_t> low, high;
    for (char32_t vs : selectors)
      for (char32_t c : zeroTerminated(FT_Face_GetCharsOfVariant(face, vs))) {
        low = std::min(low.value_or(c), c);
        high = std::max(high.value_or(c), c);
      }
    if (!low) return -1;
    return key == "minuvsunicode" ? *low : *high;
  }
  if (key == "codepage") {
    if (!options.has("name"))
      fail(ErrorCode::BadArgument, currentFunction + ": keyword 'codepage' needs the option name (e.g. name=cp1250)");
    const std::string wanted = toLower(options.string("name", ""));
    auto bit = codepageBit(wanted);
    if (!bit)
      fail(ErrorCode::BadArgument, currentFunction + ": unknown code page '" + options.string("name", "") + "'");
    auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
    // OS/2 version 0 has no ulCodePageRange1, so the answer is -1 there too.
    if (!os2 || os2->version == 0xFFFF || os2->version < 1) return -1;  // the font does not say
    return (os2->ulCodePageRange1 & (1ul << *bit)) ? 1 : 0;
  }
  if (key == "usedglyph") {
    if (!options.has("glyphid"))
      fail(ErrorCode::BadArgument, currentFunction + ": keyword 'usedglyph' needs the option glyphid");
    if (!doc_) return 0;
    auto it = doc_->fontUse.find(handle);
    return it != doc_->fontUse.end() && it->second.glyphs.count(static_cast<unsigned>(options.integer("glyphid", 0)))
               ? 1
               : 0;
  }
  if (key == "monospace") {
    // The one advance width of a fixed-pitch font (thousandths of the size), -1 for proportional ones.
    std::optional<int> width;
    // Characters that map to the same glyph are checked again but agree. For example, 1229 units
    // at 2048 per em gives round(600.09) = 600.
    for (auto [c, gid] : mappedCharacters(face)) {
      const int advance = f.program->advance(gid);
      if (advance == 0) continue;  // combining marks take no room
      if (width && *width != advance) return -1;
      width = advance;
    }
    return width ? std::round(*width * 1000.0 / f.program->unitsPerEm()) : -1;
  }
  if (key == "selector") {
    // The variation selector through which a character (unicode=) or glyph (glyphid=) is reached.
    if (options.has("unicode")) {
      auto variants = zeroTerminated(FT_Face_GetVariantsOfChar(face, unicodeOption()));
      // When a character has several selectors, the first one in FreeType's list is returned.
      return variants.empty() ? -1 : static_cast<double>(variants.front());
    }
    if (options.has("glyphid")) {
      const auto gid = static_cast<unsigned>(options.integer("glyphid", 0));
      // A glyph counts only when it is reached through a non-default variation sequence. A default
      // sequence gives the glyph the character already has.
      for (char32_t vs : selectors)
        for (char32_t c : zeroTerminated(FT_Face_GetCharsOfVariant(face, vs)))
          if (FT_Face_GetCharVariantIndex(face, c, vs) == gid && FT_Face_GetCharVariantIsDefault(face, c, vs) == 0)
            return vs;
      return -1;
    }
    fail(ErrorCode::BadArgument, currentFunction + ": keyword 'selector' needs the option unicode or glyphid");
  }
  if (key == "glyphid" || key == "cid" || key == "unicode" || key == "code" || key == "glyphname") {
    // The encoding option overrides the font's own encoding for these keywords.
    const FontEncoding encoding = askedEncoding.value_or(f.encoding);
    const CodePage* page = codePageOf(encoding);
    // The glyph from whichever source option is given.
    std::optional<unsigned> gid;
    std::optional<unsigned> sourceCode;
    // Only the first source present is used, in this order: glyphid, cid (CID fonts only), unicode
    // (with an optional selector), code, glyphname.
    if (options.has("glyphid"))
      gid = static_cast<unsigned>(options.integer("glyphid", 0));
    else if (options.has("cid") && f.isCid())
      gid = static_cast<unsigned>(options.integer("cid", 0));
    else if (options.has("unicode")) {
      const char32_t c = unicodeOption();
      if (options.has("selector")) {  // the glyph of a variation sequence
        auto vs = unicharValue(options.string("selector", ""));
        if (!vs)
          fail(ErrorCode::BadNumberValue,
               currentFunction + ": bad selector value '" + options.string("selector", "") + "'");
        gid = FT_Face_GetCharVariantIndex(face, c, *vs);
      } else {
        gid = f.program->glyphOf(c);
      }
    } else if (options.has("code")) {
      sourceCode = static_cast<unsigned>(options.integer("code", 0));
      gid = glyphOfCode(*f.program, encoding, *sourceCode);
    } else if (options.has("glyphname")) {
      FT_UInt index = FT_Get_Name_Index(f.program->face(), options.string("glyphname", "").c_str());
      if (index) gid = index;
    }
    // No glyph, glyph 0, or an id past the glyph count all give -1.
    if (!gid || *gid == 0 || *gid >= f.program->glyphCount()) return -1;
    if (key == "glyphid" || key == "cid") return key == "cid" && !f.isCid() ? -1 : static_cast<double>(*gid);
    if (key == "glyphname") return stringIndex(f.program->glyphName(*gid));
    if (key == "unicode") {
      // When the glyph came from a code of a code-page encoding, the character comes from the code
      // page, not from the font's Unicode map.
      if (sourceCode && page) return page->charOf(*sourceCode) ? static_cast<double>(page->charOf(*sourceCode)) : -1;
      const char32_t c = f.program->unicodeOf(*gid);
      return c ? static_cast<double>(c) : -1;
    }
    // code: the code of the encoding that shows this glyph.
    if (encoding == FontEncoding::GlyphId) return *gid;
    if (encoding == FontEncoding::Unicode) {
      const char32_t c = f.program->unicodeOf(*gid);
      return c ? static_cast<double>(c) : -1;
    }
    // The lowest code in codesOf order that maps to the glyph is returned.
    for (unsigned code : codesOf(encoding))
      if (glyphOfCode(*f.program, encoding, code) == *gid) return code;
    return -1;
  }
  fail(ErrorCode::UnknownOption, currentFunction + ": Unknown keyword '" + keyword + "'");
}

}  // namespace kj::pdfengine
