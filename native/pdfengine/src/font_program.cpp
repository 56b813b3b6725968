// The font program: reading a font file with FreeType (TrueType, OpenType with CFF outlines,
// Type 1) and HarfBuzz, glyph lookup and advances, and turning text into glyphs.
#include "fonts.hpp"

#include "content.hpp"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_FONT_FORMATS_H
#include FT_ADVANCES_H

#include <hb-ot.h>
#include <hb.h>

#include <cstring>

namespace kj::pdfengine {

// Takes ownership of the file bytes. FreeType and HarfBuzz read the face directly from bytes_
// without copying, so bytes_ must outlive both and is never changed afterwards.
FontProgram::FontProgram(std::string bytes, int faceIndex, const std::string& path)
    : bytes_(std::move(bytes)), faceIndex_(faceIndex) {
  // Each program has a FreeType library of its own, so that engines in different threads never
  // share one.
  if (FT_Init_FreeType(&library_) != 0) fail(ErrorCode::FontNotFound, "The font engine could not start");
  FT_Face face = nullptr;
  // faceIndex selects a face within a collection. On failure, the library created above is
  // released before failing.
  if (FT_New_Memory_Face(library_, reinterpret_cast<const FT_Byte*>(bytes_.data()), static_cast<FT_Long>(bytes_.size()),
                         faceIndex, &face) != 0) {
    release();
    fail(ErrorCode::FontUnreadable, "Font file '" + path + "' is not a font file that can be read", true, {path});
  }
  face_ = face;
  // FreeType's format name is checked together with the SFNT wrapper. TrueType and CFF outlines
  // count only inside an SFNT file, so a bare CFF file is refused; Type 1 needs no wrapper.
  std::string kind = FT_Get_Font_Format(face) ? FT_Get_Font_Format(face) : "";
  bool sfnt = FT_IS_SFNT(face);
  if (kind == "TrueType" && sfnt)
    format_ = FontFormat::TrueType;
  else if (kind == "CFF" && sfnt)
    format_ = FontFormat::OpenTypeCff;
  else if (kind == "Type 1")
    format_ = FontFormat::Type1;
  else {
    release();
    fail(ErrorCode::FontUnreadable,
         "Font file '" + path + "' holds a " + (kind.empty() ? std::string("font") : kind) + (sfnt ? "" : " outline") +
             " face; only TrueType, OpenType and Type 1 fonts can be used",
         true, {path});
  }
  // Bitmap-only fonts are refused, as are fonts with a zero em size, which would make the metrics
  // scale divide by zero.
  if (!FT_IS_SCALABLE(face) || face->units_per_EM == 0) {
    release();
    fail(ErrorCode::FontUnreadable, "Font file '" + path + "' has no scalable outlines", true, {path});
  }
  unitsPerEm_ = face->units_per_EM;
  // Makes Unicode the active charmap when the face has one; the result is ignored, so a face
  // without one keeps its default map.
  FT_Select_Charmap(face, FT_ENCODING_UNICODE);
  // Type 1 faces get no shaper; their glyph lookup and advances then go through FreeType, and
  // shapeText lays them out one glyph per character.
  if (format_ != FontFormat::Type1) {
    // The blob refers to bytes_ read-only. The HarfBuzz font holds its own references to face and
    // blob, so both local references are dropped right away.
    hb_blob_t* blob =
        hb_blob_create(bytes_.data(), static_cast<unsigned>(bytes_.size()), HB_MEMORY_MODE_READONLY, nullptr, nullptr);
    hb_face_t* hbFace = hb_face_create(blob, static_cast<unsigned>(faceIndex));
    shaper_ = hb_font_create(hbFace);
    hb_face_destroy(hbFace);
    hb_blob_destroy(blob);
  }
  // -1 marks an advance not yet measured; advance() fills each entry on first use.
  advances_.assign(glyphCount(), -1);
}

FontProgram::~FontProgram() { release(); }

// Frees shaper, face and library in that order, the face before the library it came from, and
// nulls each. A second call, such as the destructor after a constructor failure, therefore does
// nothing.
void FontProgram::release() {
  if (shaper_) hb_font_destroy(shaper_);
  shaper_ = nullptr;
  if (face_) FT_Done_Face(face_);
  face_ = nullptr;
  if (library_) FT_Done_FreeType(library_);
  library_ = nullptr;
}

unsigned FontProgram::glyphCount() const { return static_cast<unsigned>(face_->num_glyphs); }

// Horizontal advance in font units, cached per glyph; a glyph id past the glyph count gives 0. The
// shaper's default scale equals units per em, so both branches give unscaled values. A failed
// FreeType lookup caches 0.
int FontProgram::advance(unsigned gid) const {
  if (gid >= advances_.size()) return 0;
  int& cached = advances_[gid];
  if (cached < 0) {
    if (shaper_) {
      cached = hb_font_get_glyph_h_advance(shaper_, gid);
    } else {
      FT_Fixed value = 0;
      cached = FT_Get_Advance(face_, gid, FT_LOAD_NO_SCALE, &value) == 0 ? static_cast<int>(value) : 0;
    }
  }
  return cached;
}

// Character to glyph id; 0 means the font has no glyph for it.
unsigned FontProgram::glyphOf(char32_t c) const {
  if (shaper_) {
    hb_codepoint_t gid = 0;
    if (hb_font_get_nominal_glyph(shaper_, c, &gid)) return gid;
    // Symbol fonts put their glyphs at U+F000 + code.
    if (c < 0x100 && hb_font_get_nominal_glyph(shaper_, 0xF000 + c, &gid)) return gid;
    return 0;
  }
  // Without a shaper, the lookup uses the face's active charmap, which the constructor set to
  // Unicode when present.
  return FT_Get_Char_Index(face_, c);
}

// Glyph for a one-byte code in the font's own encoding; codes above 0xFF give 0. Each Adobe,
// symbol or Mac Roman charmap is tried in turn until one yields a glyph. A symbol map also tries
// 0xF000 + code, so code 0x41 also tries 0xF041.
unsigned FontProgram::glyphOfCode(unsigned code) const {
  if (code > 0xff) return 0;
  FT_CharMap unicode = face_->charmap;
  unsigned gid = 0;
  for (int i = 0; i < face_->num_charmaps && gid == 0; ++i) {
    FT_CharMap map = face_->charmaps[i];
    bool own = map->encoding == FT_ENCODING_ADOBE_CUSTOM || map->encoding == FT_ENCODING_ADOBE_STANDARD ||
               map->encoding == FT_ENCODING_MS_SYMBOL || map->encoding == FT_ENCODING_APPLE_ROMAN;
    if (!own) continue;
    // Switching maps changes the face's shared state, so the map active before the loop is
    // restored after it for later FreeType lookups.
    FT_Set_Charmap(face_, map);
    gid = FT_Get_Char_Index(face_, code);
    if (gid == 0 && map->encoding == FT_ENCODING_MS_SYMBOL) gid = FT_Get_Char_Index(face_, 0xF000 + code);
  }
  if (unicode) FT_Set_Charmap(face_, unicode);
  return gid;
}

// Uses the font's own glyph name when it has one; otherwise builds a name such as "g37" for glyph
// 37.
std::string FontProgram::glyphName(unsigned gid) const {
  char name[128] = {0};
  if (FT_HAS_GLYPH_NAMES(face_) && FT_Get_Glyph_Name(face_, gid, name, sizeof name) == 0 && name[0]) return name;
  return "g" + std::to_string(gid);
}

// The reverse map is built on the first call by walking the active charmap in ascending character
// order. A glyph reached by several characters keeps the lowest, and a glyph reached by none gives
// 0.
char32_t FontProgram::unicodeOf(unsigned gid) const {
  if (unicodes_.empty()) {
    unicodes_.assign(glyphCount() + 1, 0);
    FT_UInt index = 0;
    for (FT_ULong c = FT_Get_First_Char(face_, &index); index != 0; c = FT_Get_Next_Char(face_, c, &index))
      if (index < glyphCount() && unicodes_[index] == 0) unicodes_[index] = static_cast<char32_t>(c);
  }
  return gid < glyphCount() ? unicodes_[gid] : 0;
}

// Unicode codes are characters, builtin codes go through the font's own maps, and glyphid codes
// are glyph ids checked against the count. Any other encoding goes through its code page to a
// character first. Any miss gives 0.
unsigned glyphOfCode(const FontProgram& program, FontEncoding encoding, unsigned code) {
  if (encoding == FontEncoding::Unicode) return program.glyphOf(code);
  if (encoding == FontEncoding::Builtin) return program.glyphOfCode(code);
  if (encoding == FontEncoding::GlyphId) return code < program.glyphCount() ? code : 0;
  const CodePage* page = codePageOf(encoding);
  const char32_t c = page ? page->charOf(code) : 0;
  return c ? program.glyphOf(c) : 0;
}

// ---- characters to glyphs ------------------------------------------------------------------

namespace {

// Windows-1252 0x80..0x9f; 0 where the code is unassigned.
constexpr char32_t kWinAnsiHigh[32] = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                       0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                                       0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                       0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// The glyph shown for a character the font lacks: a no-break space when the font has one,
// else a space (the library's automatic replacement character).
unsigned replacementGlyph(const FontProgram& program) {
  // Gives 0 when the font has neither character.
  unsigned gid = program.glyphOf(0x00A0);
  return gid ? gid : program.glyphOf(0x0020);
}

// Strict UTF-8 decoding that returns false at the first bad sequence, leaving out partly filled.
// Lead bytes 0xC0, 0xC1 and 0xF5 and above are rejected outright.
bool decodeUtf8(const std::string& bytes, std::u32string& out) {
  out.clear();
  out.reserve(bytes.size());
  size_t i = 0;
  while (i < bytes.size()) {
    auto lead = static_cast<unsigned char>(bytes[i]);
    int extra = lead < 0x80                    ? 0
                : lead >= 0xC2 && lead <= 0xDF ? 1
                : lead >= 0xE0 && lead <= 0xEF ? 2
                : lead >= 0xF0 && lead <= 0xF4 ? 3
                                               : -1;
    // Every continuation byte must lie inside the string: "\xE2\x82" at i = 0 needs 0 + 2 < 2 and
    // fails. For a one-byte character, the added 1 makes the test always pass.
    if (extra < 0 || i + static_cast<size_t>(extra) >= bytes.size() + (extra == 0 ? 1 : 0)) return false;
    char32_t c = extra == 0 ? lead : extra == 1 ? (lead & 0x1F) : extra == 2 ? (lead & 0x0F) : (lead & 0x07);
    for (size_t k = 1; k <= static_cast<size_t>(extra); ++k) {
      auto next = static_cast<unsigned char>(bytes[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      c = (c << 6) | (next & 0x3F);
    }
    // Rejects three-byte values below U+0800 and surrogates, and four-byte values outside
    // U+10000..U+10FFFF.
    if ((extra == 2 && (c < 0x800 || (c >= 0xD800 && c <= 0xDFFF))) || (extra == 3 && (c < 0x10000 || c > 0x10FFFF)))
      return false;
    out.push_back(c);
    i += static_cast<size_t>(extra) + 1;
  }
  return true;
}

// A leading byte order mark overrides bigEndian and is skipped; the byte count after it must be
// even.
std::u32string decodeUtf16(const std::string& bytes, bool bigEndian) {
  std::u32string out;
  size_t i = 0;
  if (bytes.size() >= 2) {  // a byte order mark decides
    auto b0 = static_cast<unsigned char>(bytes[0]), b1 = static_cast<unsigned char>(bytes[1]);
    if (b0 == 0xFE && b1 == 0xFF)
      bigEndian = true, i = 2;
    else if (b0 == 0xFF && b1 == 0xFE)
      bigEndian = false, i = 2;
  }
  if ((bytes.size() - i) % 2 != 0) fail(ErrorCode::BadArgument, "UTF-16 text has an odd number of bytes");
  auto unit = [&](size_t at) {
    auto a = static_cast<unsigned char>(bytes[at]), b = static_cast<unsigned char>(bytes[at + 1]);
    return static_cast<char32_t>(bigEndian ? (a << 8 | b) : (b << 8 | a));
  };
  for (; i < bytes.size(); i += 2) {
    char32_t c = unit(i);
    // A high surrogate followed by a low one makes one character: D83D DE00 gives 0x10000 + (0x3D
    // << 10) + 0x200 = U+1F600. An unpaired surrogate is kept as it is.
    if (c >= 0xD800 && c <= 0xDBFF && i + 3 < bytes.size()) {
      char32_t low = unit(i + 2);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
        i += 2;
      }
    }
    out.push_back(c);
  }
  return out;
}

}  // namespace

// Codes 0x80 to 0x9F go through the table, giving 0 where unassigned; every other byte stands for
// the character with the same number.
char32_t winAnsiToUnicode(unsigned char code) {
  if (code >= 0x80 && code < 0xA0) return kWinAnsiHigh[code - 0x80];
  return code;
}

// True for ASCII, for U+00A0 to U+00FF and for nonzero table characters; U+0080 to U+009F
// themselves are not included.
bool inWinAnsi(char32_t c) {
  if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return true;
  for (char32_t w : kWinAnsiHigh)
    if (w != 0 && w == c) return true;
  return false;
}

// Encodes each character in one to four bytes by its size; for example, U+20AC gives E2 82 AC.
std::string utf8(const std::u32string& text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t c : text) {
    if (c < 0x80)
      out.push_back(static_cast<char>(c));
    else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

// utf16, utf16le and utf8 are strict requests. "auto" tries UTF-8 first unless the encoding is
// builtin. Anything else, including auto text that is not valid UTF-8, is read byte by byte
// through the encoding's code page.
std::u32string decodeText(const std::string& bytes, const std::string& textformat, FontEncoding encoding) {
  std::u32string out;
  if (textformat == "utf16" || textformat == "utf16be") return decodeUtf16(bytes, true);
  if (textformat == "utf16le") return decodeUtf16(bytes, false);
  if (textformat == "utf8") {
    if (!decodeUtf8(bytes, out)) fail(ErrorCode::BadArgument, "Text is not valid UTF-8 (textformat=utf8)");
    return out;
  }
  if (textformat == "auto" && encoding != FontEncoding::Builtin && decodeUtf8(bytes, out)) return out;
  out.clear();
  const CodePage* page = codePageOf(encoding);
  for (size_t i = 0; i < bytes.size(); ++i) {
    auto code = static_cast<unsigned char>(bytes[i]);
    // Without a code page, each byte is kept as a bare code for the encoding to interpret.
    if (!page) {
      out.push_back(code);
      continue;
    }
    unsigned full = code;
    // A lead byte of a double-byte page joins the next byte into one code; a lead byte at the very
    // end stays a one-byte code.
    if (page->lead[code] && i + 1 < bytes.size()) full = code << 8 | static_cast<unsigned char>(bytes[++i]);
    // A code the code page leaves unassigned is a character no font shows.
    const char32_t c = page->charOf(full);
    // Code 0 maps to character 0 and is kept as is.
    out.push_back(c || full == 0 ? c : 0xFFFF);
  }
  return out;
}

// The direct path gives one glyph per character; the shaper may merge or reorder them. cluster
// holds each glyph's first character index, and a missing glyph becomes the replacement glyph
// marked as replaced.
std::vector<ShapedGlyph> shapeText(const Font& font, const std::u32string& text) {
  const FontProgram& program = *font.program;
  std::vector<ShapedGlyph> glyphs;
  if (text.empty()) return glyphs;
  const unsigned replacement = replacementGlyph(program);
  // Characters the encoding cannot show become the replacement character first, so that the
  // shaper sees no character it would map anyway.
  const CodePage* page = codePageOf(font.encoding);
  // Glyph for character i without shaping, or 0 when the code page has no code for the character.
  auto mapped = [&](unsigned i) -> unsigned {
    char32_t c = text[i];
    if (font.encoding == FontEncoding::Builtin) return program.glyphOfCode(c);
    if (font.encoding == FontEncoding::GlyphId) return c < program.glyphCount() ? c : 0;
    if (page && !page->code(c)) return 0;
    return program.glyphOf(c);
  };
  // Type 1 fonts and the builtin and glyphid encodings are laid out directly, since their codes
  // are not text a shaper can use.
  if (!program.shaper() || font.encoding == FontEncoding::Builtin || font.encoding == FontEncoding::GlyphId) {
    glyphs.reserve(text.size());
    FT_Face face = program.face();
    unsigned previous = 0;
    for (unsigned i = 0; i < text.size(); ++i) {
      unsigned gid = mapped(i);
      bool replaced = gid == 0;
      if (replaced) gid = replacement;
      ShapedGlyph g{gid, i, program.advance(gid), 0, 0, replaced};
      // Pair kerning, in font units, is added to the previous glyph's advance, so no adjustment
      // comes before the first glyph.
      if (font.kerning && previous && FT_HAS_KERNING(face)) {
        FT_Vector kern{};
        if (FT_Get_Kerning(face, previous, gid, FT_KERNING_UNSCALED, &kern) == 0 && !glyphs.empty())
          glyphs.back().advance += static_cast<int>(kern.x);
      }
      previous = gid;
      glyphs.push_back(g);
    }
    return glyphs;
  }
  hb_buffer_t* buffer = hb_buffer_create();
  // Monotone-character clusters keep cluster values in ascending order, one per character, which
  // clusterText depends on.
  hb_buffer_set_cluster_level(buffer, HB_BUFFER_CLUSTER_LEVEL_MONOTONE_CHARACTERS);
  std::u32string shown = text;
  for (unsigned i = 0; i < shown.size(); ++i)
    if (page && !page->code(shown[i])) shown[i] = 0xFFFF;  // no glyph
  hb_buffer_add_utf32(buffer, reinterpret_cast<const uint32_t*>(shown.data()), static_cast<int>(shown.size()), 0,
                      static_cast<int>(shown.size()));
  // Script and language are guessed from the text, while the direction is then fixed.
  hb_buffer_guess_segment_properties(buffer);
  // Lines are laid out left to right; right-to-left runs are not reordered.
  hb_buffer_set_direction(buffer, HB_DIRECTION_LTR);
  // The kern feature is switched on or off over the whole buffer, following the kerning option.
  hb_feature_t kern{HB_TAG('k', 'e', 'r', 'n'), font.kerning ? 1u : 0u, HB_FEATURE_GLOBAL_START, HB_FEATURE_GLOBAL_END};
  hb_shape(program.shaper(), buffer, &kern, 1);
  unsigned count = 0;
  hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buffer, &count);
  hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buffer, &count);
  glyphs.reserve(count);
  for (unsigned i = 0; i < count; ++i) {
    ShapedGlyph g{info[i].codepoint, info[i].cluster, pos[i].x_advance, pos[i].x_offset, pos[i].y_offset};
    // A glyph 0 from the shaper takes the replacement glyph's own unshaped advance and loses its
    // offsets.
    if (g.gid == 0) {
      g.replaced = true;
      g.gid = replacement;
      g.advance = program.advance(replacement);
      g.xOffset = g.yOffset = 0;
    }
    glyphs.push_back(g);
  }
  hb_buffer_destroy(buffer);
  return glyphs;
}

// Maps a glyph back to its text. The first glyph of a cluster gets the characters up to the next
// cluster's start, and later glyphs of the same cluster get nothing; a replaced glyph gets a
// space. An "fi" ligature at cluster 0 followed by a glyph at cluster 2 yields "fi".
std::u32string clusterText(const std::u32string& text, const std::vector<ShapedGlyph>& glyphs, size_t i) {
  const ShapedGlyph& g = glyphs[i];
  if (i > 0 && glyphs[i - 1].cluster == g.cluster) return {};
  if (g.replaced) return U" ";
  size_t end = text.size();
  for (size_t k = i + 1; k < glyphs.size(); ++k)
    if (glyphs[k].cluster != g.cluster) {
      end = glyphs[k].cluster;
      break;
    }
  return end > g.cluster ? text.substr(g.cluster, end - g.cluster) : std::u32string();
}

// TrueType and OpenType CFF faces are reported as CID types, matching how loadFont writes them.
std::string Font::fontType() const {
  switch (program->format()) {
    case FontFormat::TrueType:
      return "TrueType (CID)";
    case FontFormat::OpenTypeCff:
      return "Type 1 CFF (CID)";
    case FontFormat::Type1:
      return "Type 1";
  }
  return "";
}

}  // namespace kj::pdfengine
