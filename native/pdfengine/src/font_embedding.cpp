// Fonts in the output document: the font dictionary pages refer to, created at the first use,
// and filled when the document ends with the glyphs it used: widths, a ToUnicode map so that text
// can be copied, and the font program, subset with HarfBuzz so that only used glyphs are stored.
#include "engine.hpp"

#include <hb-subset.h>
#include <hb.h>

#include <cstdio>

namespace kj::pdfengine {

namespace {

QPDFObjectHandle name(const std::string& text) { return QPDFObjectHandle::newName("/" + text); }
QPDFObjectHandle real(double value) { return QPDFObjectHandle::newReal(num(value)); }
QPDFObjectHandle integer(long long value) { return QPDFObjectHandle::newInteger(value); }

// Gives four uppercase hex digits of the low 16 bits only, so 0x1F600 would come out as "F600";
// callers with wider values must split them first, as utf16Hex does.
std::string hex4(unsigned value) {
  char text[8];
  std::snprintf(text, sizeof text, "%04X", value & 0xFFFF);
  return text;
}

// Encodes text as UTF-16 in hex for a ToUnicode destination. For example, U+1F600 minus 0x10000 is
// 0xF600. 0xD800 + (0xF600 >> 10) gives D83D, and 0xDC00 + (0xF600 & 0x3FF) gives DE00, so the
// result is "D83DDE00".
std::string utf16Hex(const std::u32string& text) {
  std::string out;
  for (char32_t c : text) {
    if (c >= 0x10000) {
      c -= 0x10000;
      out += hex4(0xD800 + (c >> 10)) + hex4(0xDC00 + (c & 0x3FF));
    } else {
      out += hex4(c);
    }
  }
  return out;
}

// A ToUnicode CMap from codes of `codeBytes` bytes to the text each code shows.
std::string toUnicodeCMap(const std::vector<std::pair<unsigned, std::u32string>>& entries, int codeBytes) {
  // One-byte codes keep the last two of the four hex digits, so 0x41 is written as "41" and
  // matches a 1-byte codespace.
  auto code = [&](unsigned c) {
    std::string h = hex4(c);
    return codeBytes == 1 ? h.substr(2) : h;
  };
  std::string cmap =
      "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
      "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
      "/CMapName /Adobe-Identity-UCS def\n/CMapType 2 def\n1 begincodespacerange\n";
  // The codespace width must equal the width of the codes written into the content streams, or a
  // viewer would split the strings differently.
  cmap += codeBytes == 1 ? "<00> <FF>\n" : "<0000> <FFFF>\n";
  cmap += "endcodespacerange\n";
  // Entries whose text is empty are dropped, so no bfchar maps a code to an empty destination, and
  // those glyphs copy as nothing.
  std::vector<std::pair<unsigned, std::u32string>> shown;
  for (auto& entry : entries)
    if (!entry.second.empty()) shown.push_back(entry);
  for (size_t i = 0; i < shown.size(); i += 100) {  // at most 100 entries per block
    // For example, 250 entries give blocks of 100, 100 and 50. The number written before
    // beginbfchar must equal the number of lines that follow it.
    size_t n = std::min<size_t>(100, shown.size() - i);
    cmap += std::to_string(n) + " beginbfchar\n";
    for (size_t k = i; k < i + n; ++k) cmap += "<" + code(shown[k].first) + "> <" + utf16Hex(shown[k].second) + ">\n";
    cmap += "endbfchar\n";
  }
  cmap += "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n";
  return cmap;
}

// The font program reduced to the glyphs used (glyph ids kept, so that the codes written into the
// pages stay valid), without the layout tables a PDF viewer never reads.
std::string subsetProgram(const Font& font, const std::map<unsigned, std::u32string>& glyphs, bool allGlyphs) {
  // The blob borrows the program's bytes read-only and does not copy them, so font.program must
  // outlive the face. The face holds its own reference to the blob, which is why the blob can be
  // released at once.
  hb_blob_t* blob = hb_blob_create(font.program->bytes().data(), static_cast<unsigned>(font.program->bytes().size()),
                                   HB_MEMORY_MODE_READONLY, nullptr, nullptr);
  hb_face_t* face = hb_face_create(blob, static_cast<unsigned>(font.program->faceIndex()));
  hb_blob_destroy(blob);
  hb_subset_input_t* input = hb_subset_input_create_or_fail();
  if (!input) {
    hb_face_destroy(face);
    fail(ErrorCode::FontNotSubset, "Font '" + font.name + "' could not be subset (out of memory)", false,
         {font.filename});
  }
  // Glyph 0 is always kept. With allGlyphs every id from 0 to glyphCount()-1 is kept, so the
  // program is rewritten without being reduced.
  hb_set_t* set = hb_subset_input_glyph_set(input);
  hb_set_add(set, 0);
  if (allGlyphs) hb_set_add_range(set, 0, font.program->glyphCount() - 1);
  for (auto& [gid, text] : glyphs) hb_set_add(set, gid);
  hb_set_t* drop = hb_subset_input_set(input, HB_SUBSET_SETS_DROP_TABLE_TAG);
  for (const char* tag : {"GSUB", "GPOS", "GDEF", "BASE", "JSTF", "MATH", "kern", "morx", "mort", "kerx", "DSIG"})
    hb_set_add(drop, hb_tag_from_string(tag, 4));
  // With glyph ids retained, unused ids stay as empty slots. A gid written as hex4(gid) therefore
  // still names the same glyph through the Identity CIDToGIDMap.
  hb_subset_input_set_flags(input, HB_SUBSET_FLAGS_RETAIN_GIDS);
  hb_face_t* subset = hb_subset_or_fail(face, input);
  hb_subset_input_destroy(input);
  hb_face_destroy(face);
  if (!subset)
    fail(ErrorCode::FontNotSubset, "Font '" + font.name + "' from '" + font.filename + "' could not be subset", false,
         {font.filename});
  // The bytes are copied into a string before the subset face and its blob are released, because
  // the data belongs to them.
  hb_blob_t* result = hb_face_reference_blob(subset);
  unsigned length = 0;
  const char* data = hb_blob_get_data(result, &length);
  std::string bytes(data, length);
  hb_blob_destroy(result);
  hb_face_destroy(subset);
  // An empty result counts as a failure, just like a null face.
  if (bytes.empty())
    fail(ErrorCode::FontNotSubset, "Font '" + font.name + "' from '" + font.filename + "' could not be subset", false,
         {font.filename});
  return bytes;
}

// A Type 1 program in the form PDF embeds: clear text, binary encrypted part, trailer of zeros.
struct Type1Parts {
  // The sizes of these three parts become Length1, Length2 and Length3 of the FontFile stream.
  std::string clear, binary, trailer;
};

Type1Parts splitType1(const std::string& bytes, const std::string& fontName, const std::string& filename) {
  Type1Parts parts;
  // In a PFB file each segment is 0x80, then a type byte (1 text, 2 binary, 3 end), then a 4-byte
  // little-endian length. For example, 80 01 10 27 00 00 is a text segment of 0x2710 = 10000
  // bytes.
  if (bytes.size() > 6 && static_cast<unsigned char>(bytes[0]) == 0x80) {  // PFB segments
    size_t i = 0;
    while (i + 2 <= bytes.size() && static_cast<unsigned char>(bytes[i]) == 0x80) {
      int type = static_cast<unsigned char>(bytes[i + 1]);
      if (type == 3) break;
      if (i + 6 > bytes.size()) break;
      size_t length = static_cast<unsigned char>(bytes[i + 2]) | static_cast<unsigned char>(bytes[i + 3]) << 8 |
                      static_cast<unsigned char>(bytes[i + 4]) << 16 |
                      static_cast<size_t>(static_cast<unsigned char>(bytes[i + 5])) << 24;
      i += 6;
      if (i + length > bytes.size())
        fail(ErrorCode::FontUnreadable, "Type 1 font '" + fontName + "' is truncated", false, {filename});
      std::string segment = bytes.substr(i, length);
      i += length;
      // Text segments before the first binary segment form the clear part, and text segments after
      // it form the trailer. Several binary segments are joined in order.
      if (type == 2)
        parts.binary += segment;
      else if (parts.binary.empty())
        parts.clear += segment;
      else
        parts.trailer += segment;
    }
    if (parts.binary.empty())
      fail(ErrorCode::FontUnreadable, "Type 1 font '" + fontName + "' has no encrypted part", false, {filename});
    return parts;
  }
  // In a PFA file the clear part runs through "eexec" and any blanks and line breaks after it.
  size_t eexec = bytes.find("eexec");
  if (eexec == std::string::npos)
    fail(ErrorCode::FontUnreadable, "Type 1 font '" + fontName + "' has no encrypted part", false, {filename});
  size_t start = eexec + 5;
  while (start < bytes.size() &&
         (bytes[start] == '\r' || bytes[start] == '\n' || bytes[start] == ' ' || bytes[start] == '\t'))
    ++start;
  parts.clear = bytes.substr(0, start);
  // Walking back from cleartomark over '0' characters and line breaks finds where the encrypted
  // part ends, counting the zeros on the way.
  size_t mark = bytes.rfind("cleartomark");
  size_t end = mark == std::string::npos ? bytes.size() : mark;
  size_t zeros = 0;
  while (end > start && (bytes[end - 1] == '0' || bytes[end - 1] == '\r' || bytes[end - 1] == '\n')) {
    if (bytes[end - 1] == '0') ++zeros;
    --end;
  }
  // If there are fewer than 512 zeros and no cleartomark, the encrypted part runs to the end of
  // the file and the trailer is empty.
  if (zeros < 512) end = mark == std::string::npos ? bytes.size() : end;  // no standard trailer
  parts.trailer = bytes.substr(end);
  std::string encrypted = bytes.substr(start, end - start);
  // The encrypted part is taken as hex when its first four characters are hex digits. It is then
  // packed into bytes: "d9d6" becomes 0xD9 0xD6, line breaks and other non-hex characters are
  // skipped, and a final odd digit is dropped.
  auto isHex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
  bool hex =
      encrypted.size() >= 4 && isHex(encrypted[0]) && isHex(encrypted[1]) && isHex(encrypted[2]) && isHex(encrypted[3]);
  if (!hex) {
    parts.binary = encrypted;
    return parts;
  }
  int high = -1;
  for (char c : encrypted) {
    if (!isHex(c)) continue;
    int v = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                                                        : (std::tolower(static_cast<unsigned char>(c)) - 'a' + 10);
    if (high < 0)
      high = v;
    else {
      parts.binary.push_back(static_cast<char>(high << 4 | v));
      high = -1;
    }
  }
  return parts;
}

// The PDF descriptor flag bits are: 1 FixedPitch, 4 Symbolic, 32 Nonsymbolic, 64 Italic and 1 <<
// 18 ForceBold. For example, a fixed-pitch italic text font gets 1 | 32 | 64 = 97.
int descriptorFlags(const Font& font) {
  int flags = 0;
  if (font.metrics.fixedPitch) flags |= 1;
  // CID fonts and fonts with their own codes are symbolic; a Type 1 text font is not.
  flags |= (font.isCid() || font.metrics.symbolic) ? 4 : 32;
  if (font.metrics.italicAngle != 0 || font.style == "italic" || font.style == "bolditalic") flags |= 64;
  if (font.fakeBold) flags |= 1 << 18;  // ForceBold
  return flags;
}

// The descriptor is filled from the font's metrics unchanged. finishFonts attaches the font
// program and makes the dictionary indirect.
QPDFObjectHandle fontDescriptor(QPDF& pdf, const Font& font, const std::string& baseFont) {
  QPDFObjectHandle fd = QPDFObjectHandle::newDictionary();
  fd.replaceKey("/Type", name("FontDescriptor"));
  fd.replaceKey("/FontName", name(baseFont));
  fd.replaceKey("/Flags", integer(descriptorFlags(font)));
  const auto& b = font.metrics.bbox;
  fd.replaceKey("/FontBBox", QPDFObjectHandle::newArray(
                                 std::vector<QPDFObjectHandle>{real(b[0]), real(b[1]), real(b[2]), real(b[3])}));
  fd.replaceKey("/ItalicAngle", real(font.metrics.italicAngle));
  fd.replaceKey("/Ascent", real(font.metrics.ascender));
  fd.replaceKey("/Descent", real(font.metrics.descender));
  fd.replaceKey("/CapHeight", real(font.metrics.capheight));
  fd.replaceKey("/XHeight", real(font.metrics.xheight));
  fd.replaceKey("/StemV", real(font.metrics.stemV));
  (void)pdf;
  return fd;
}

}  // namespace

// Keeps one FontUse per handle per output document. On the first request it creates the resource
// name (handle 3 gives "F3") and an empty indirect dictionary, so pages can refer to the font at
// once; finishFonts fills that dictionary later. Later calls return the same entry, so all pages
// share its glyph and code tables.
FontUse& Engine::fontUse(int handle) {
  auto& uses = doc_->fontUse;
  auto it = uses.find(handle);
  if (it != uses.end()) return it->second;
  FontUse use;
  use.resourceName = "F" + std::to_string(handle);
  use.object = doc_->pdf.makeIndirectObject(QPDFObjectHandle::newDictionary());
  return uses.emplace(handle, std::move(use)).first->second;
}

// Records a glyph as used and returns its code in hex for the content stream. A CID font writes
// the glyph id itself, so 0x1234 gives "1234". A simple font gets one byte per glyph, chosen at
// the glyph's first use and kept in both codes and glyphOfCode.
std::string Engine::glyphCode(int handle, FontUse& use, unsigned gid, const std::u32string& given) {
  const Font& f = fonts_[static_cast<size_t>(handle)];
  std::u32string text = given;
  // Glyph-id codes are no characters: the text of the glyph is what the font's Unicode map says.
  if (f.encoding == FontEncoding::GlyphId && !text.empty()) {
    const char32_t c = f.program->unicodeOf(gid);
    text = c ? std::u32string(1, c) : std::u32string();
  }
  // emplace does not overwrite, so the text first recorded for a glyph is the one the ToUnicode
  // map will show.
  use.glyphs.emplace(gid, text);
  if (f.isCid()) return hex4(gid);
  auto known = use.codes.find(gid);
  unsigned char code = 0;
  if (known != use.codes.end()) {
    code = known->second;
  } else {
    const CodePage* page = codePageOf(f.encoding);
    std::optional<unsigned char> own;
    // A Builtin font uses the character itself as the byte when it is below 0x100. Other encodings
    // use the code page's byte for the character, when there is one.
    if (f.encoding == FontEncoding::Builtin && text.size() == 1 && text[0] < 0x100)
      own = static_cast<unsigned char>(text[0]);
    else if (auto byte = page && text.size() == 1 ? page->code(text[0]) : std::nullopt; byte && *byte < 256)
      own = static_cast<unsigned char>(*byte);  // the code page's byte, so that the font's codes are the code page's
    // The glyph's own byte is used unless it is 0. For a non-Builtin font it is also skipped when
    // another glyph already holds it. A Builtin font keeps its byte even if the byte is taken.
    if (own && *own != 0 && (f.encoding == FontEncoding::Builtin || !use.glyphOfCode.count(*own))) {
      code = *own;
    } else if (page) {
      // A glyph without a byte of its own (a ligature, the replacement): a byte the text does not use.
      unsigned free = 1;
      while (free < 256 && (use.glyphOfCode.count(static_cast<unsigned char>(free)) || page->chars[free])) ++free;
      if (free > 0xFF) {
        free = 1;
        while (free < 256 && use.glyphOfCode.count(static_cast<unsigned char>(free))) ++free;
      }
      if (free > 0xFF)
        fail(ErrorCode::TooManyType1Glyphs,
             "Type 1 font '" + f.name + "' shows more than 255 different glyphs in one document", false, {f.filename});
      code = static_cast<unsigned char>(free);
    } else {
      // Codes are given out in order of first use; a Differences array names their glyphs.
      unsigned next = use.glyphOfCode.empty() ? 1 : use.glyphOfCode.rbegin()->first + 1u;
      if (next > 0xFF)
        fail(ErrorCode::TooManyType1Glyphs,
             "Type 1 font '" + f.name + "' shows more than 255 different glyphs in one document", false, {f.filename});
      code = static_cast<unsigned char>(next);
    }
    use.codes[gid] = code;
    use.glyphOfCode[code] = gid;
  }
  char text2[4];
  // The byte is written as two hex digits, so code 65 gives "41".
  std::snprintf(text2, sizeof text2, "%02X", code);
  return text2;
}

// Fills every font dictionary that glyphCode handed out codes for. It has to run after the last
// glyphCode call of the document, because widths, subsets and Unicode maps reflect only the glyphs
// recorded so far.
void Engine::finishFonts(OutputDocument& doc) {
  QPDF& pdf = doc.pdf;
  for (auto& [handle, use] : doc.fontUse) {
    const Font& f = fonts_[static_cast<size_t>(handle)];
    std::string baseFont = f.subset ? f.subsetTag + "+" + f.postscriptName : f.postscriptName;
    QPDFObjectHandle fd = fontDescriptor(pdf, f, baseFont);
    QPDFObjectHandle dict = use.object;
    dict.replaceKey("/Type", name("Font"));
    if (f.isCid()) {
      bool truetype = f.program->format() == FontFormat::TrueType;
      // The program is embedded byte for byte only when it is not subset and is the first face of
      // its file. Otherwise subsetProgram is called, with allGlyphs set when no subset is wanted,
      // so one face is cut out with every glyph kept.
      bool whole = !f.subset && f.program->faceIndex() == 0;
      std::string program = whole ? f.program->bytes() : subsetProgram(f, use.glyphs, !f.subset);
      QPDFObjectHandle file = flateStream(pdf, program);
      // TrueType outlines go into FontFile2 with Length1. Other outlines go into FontFile3 with
      // the OpenType subtype.
      if (truetype) {
        file.getDict().replaceKey("/Length1", integer(static_cast<long long>(program.size())));
        fd.replaceKey("/FontFile2", file);
      } else {
        file.getDict().replaceKey("/Subtype", name("OpenType"));
        fd.replaceKey("/FontFile3", file);
      }
      QPDFObjectHandle widths = QPDFObjectHandle::newArray();
      // The W array groups runs of consecutive glyph ids. Glyphs 3, 4, 5 and 9 give [3 [w3 w4 w5]
      // 9 [w9]]. Glyphs not listed take the DW value of 1000.
      for (auto it = use.glyphs.begin(); it != use.glyphs.end();) {
        unsigned first = it->first;
        QPDFObjectHandle run = QPDFObjectHandle::newArray();
        unsigned expected = first;
        while (it != use.glyphs.end() && it->first == expected) {
          run.appendItem(real(f.width(it->first)));
          ++expected;
          ++it;
        }
        widths.appendItem(integer(first));
        widths.appendItem(run);
      }
      QPDFObjectHandle cid = QPDFObjectHandle::newDictionary();
      cid.replaceKey("/Type", name("Font"));
      cid.replaceKey("/Subtype", name(truetype ? "CIDFontType2" : "CIDFontType0"));
      cid.replaceKey("/BaseFont", name(baseFont));
      QPDFObjectHandle info = QPDFObjectHandle::newDictionary();
      info.replaceKey("/Registry", QPDFObjectHandle::newString("Adobe"));
      info.replaceKey("/Ordering", QPDFObjectHandle::newString("Identity"));
      info.replaceKey("/Supplement", integer(0));
      cid.replaceKey("/CIDSystemInfo", info);
      cid.replaceKey("/FontDescriptor", pdf.makeIndirectObject(fd));
      cid.replaceKey("/DW", integer(1000));
      cid.replaceKey("/W", widths);
      // With the Identity map each CID is the glyph id, which matches both the codes from
      // glyphCode and the ids kept by the subset.
      if (truetype) cid.replaceKey("/CIDToGIDMap", name("Identity"));
      dict.replaceKey("/Subtype", name("Type0"));
      // Only the CFF-based font gets the -Identity-H suffix on the Type0 BaseFont.
      dict.replaceKey("/BaseFont", name(baseFont + (truetype ? "" : "-Identity-H")));
      dict.replaceKey("/Encoding", name("Identity-H"));
      dict.replaceKey("/DescendantFonts",
                      QPDFObjectHandle::newArray(std::vector<QPDFObjectHandle>{pdf.makeIndirectObject(cid)}));
      // The CMap is keyed by glyph id with 2-byte codes, because in a CID font each code is the
      // glyph id.
      std::vector<std::pair<unsigned, std::u32string>> entries(use.glyphs.begin(), use.glyphs.end());
      dict.replaceKey("/ToUnicode", flateStream(pdf, toUnicodeCMap(entries, 2)));
      continue;
    }
    // Type 1: a simple font; its codes were given out as the glyphs were first used.
    if (f.embed) {
      Type1Parts parts = splitType1(f.program->bytes(), f.name, f.filename);
      QPDFObjectHandle file = flateStream(pdf, parts.clear + parts.binary + parts.trailer);
      file.getDict().replaceKey("/Length1", integer(static_cast<long long>(parts.clear.size())));
      file.getDict().replaceKey("/Length2", integer(static_cast<long long>(parts.binary.size())));
      file.getDict().replaceKey("/Length3", integer(static_cast<long long>(parts.trailer.size())));
      fd.replaceKey("/FontFile", file);
    }
    dict.replaceKey("/Subtype", name("Type1"));
    dict.replaceKey("/BaseFont", name(f.postscriptName));
    // Widths covers every code from FirstChar to LastChar, and codes that no glyph uses get 0. For
    // example, codes 1, 2 and 65 give 65 entries, 62 of them zero.
    unsigned firstCode = use.glyphOfCode.begin()->first, lastCode = use.glyphOfCode.rbegin()->first;
    QPDFObjectHandle widths = QPDFObjectHandle::newArray();
    for (unsigned code = firstCode; code <= lastCode; ++code) {
      auto it = use.glyphOfCode.find(static_cast<unsigned char>(code));
      widths.appendItem(real(it == use.glyphOfCode.end() ? 0 : f.width(it->second)));
    }
    dict.replaceKey("/FirstChar", integer(firstCode));
    dict.replaceKey("/LastChar", integer(lastCode));
    dict.replaceKey("/Widths", widths);
    dict.replaceKey("/FontDescriptor", pdf.makeIndirectObject(fd));
    if (f.encoding != FontEncoding::Builtin) {
      QPDFObjectHandle differences = QPDFObjectHandle::newArray();
      // Starting previous at -2 means the first code always starts a run. Codes 1, 2 and 65 give
      // [1 /n1 /n2 65 /n65], where each name is the glyph's name in the program.
      int previous = -2;
      for (auto& [code, gid] : use.glyphOfCode) {
        if (code != previous + 1) differences.appendItem(integer(code));
        differences.appendItem(name(f.program->glyphName(gid)));
        previous = code;
      }
      QPDFObjectHandle encoding = QPDFObjectHandle::newDictionary();
      encoding.replaceKey("/Type", name("Encoding"));
      encoding.replaceKey("/Differences", differences);
      dict.replaceKey("/Encoding", encoding);
    }
    std::vector<std::pair<unsigned, std::u32string>> entries;
    // Each one-byte code maps to the text recorded for its glyph.
    for (auto& [code, gid] : use.glyphOfCode) entries.emplace_back(code, use.glyphs[gid]);
    dict.replaceKey("/ToUnicode", flateStream(pdf, toUnicodeCMap(entries, 1)));
  }
}

}  // namespace kj::pdfengine
