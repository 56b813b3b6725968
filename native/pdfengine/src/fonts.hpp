// Loaded fonts: the font program (FreeType face, HarfBuzz font, file bytes), its metrics, and
// what a document used of it. TrueType and OpenType faces are written as CID fonts whose codes
// are glyph ids (Identity-H); Type 1 faces as simple fonts with one-byte codes.
#pragma once

#include <qpdf/QPDFObjectHandle.hh>

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

struct FT_FaceRec_;
struct FT_LibraryRec_;
struct hb_font_t;

namespace kj::pdfengine {

enum class FontFormat { TrueType, OpenTypeCff, Type1 };

// How the characters of a text reach the glyphs of a font.
enum class FontEncoding { Unicode, WinAnsi, Builtin };

// The font file and the library objects reading it; shared by the handles that load the same face.
class FontProgram {
 public:
  FontProgram(std::string bytes, int faceIndex, const std::string& path);
  ~FontProgram();
  FontProgram(const FontProgram&) = delete;
  FontProgram& operator=(const FontProgram&) = delete;

  FT_FaceRec_* face() const { return face_; }
  hb_font_t* shaper() const { return shaper_; }  // null for Type 1
  const std::string& bytes() const { return bytes_; }
  int faceIndex() const { return faceIndex_; }
  FontFormat format() const { return format_; }
  unsigned unitsPerEm() const { return unitsPerEm_; }
  unsigned glyphCount() const;
  // Advance width in font units.
  int advance(unsigned gid) const;
  // The glyph of a Unicode character; 0 when the font has none.
  unsigned glyphOf(char32_t c) const;
  // The glyph of a code of the font's own encoding (Type 1 builtin, symbol TrueType); 0 if none.
  unsigned glyphOfCode(unsigned code) const;
  std::string glyphName(unsigned gid) const;  // Type 1 only

 private:
  void release();
  std::string bytes_;
  int faceIndex_;
  FT_LibraryRec_* library_ = nullptr;
  FT_FaceRec_* face_ = nullptr;
  hb_font_t* shaper_ = nullptr;
  FontFormat format_ = FontFormat::TrueType;
  unsigned unitsPerEm_ = 1000;
  mutable std::vector<int> advances_;  // cache, -1 = unknown
};

// Metrics in thousandths of the font size (the unit of PDF font descriptors).
struct FontMetrics {
  double ascender = 0, descender = 0, capheight = 0, xheight = 0, linegap = 0;
  bool capheightFaked = false, xheightFaked = false;
  double italicAngle = 0;
  int weight = 400;
  double underlinePosition = -100, underlineThickness = 50;
  std::array<double, 4> bbox{};
  double stemV = 80;
  bool fixedPitch = false, symbolic = false;
};

struct Font {
  std::string name;          // the name given to load_font
  std::string filename;      // the file read
  std::string encodingName;  // as given to load_font
  FontEncoding encoding = FontEncoding::Unicode;
  std::string optlist;  // load options, to answer a second identical load with this handle
  bool embed = true, subset = true, kerning = false;
  bool hostFont = false;  // found through the system's font configuration
  std::shared_ptr<FontProgram> program;
  FontMetrics metrics;
  std::string postscriptName, familyName, style;  // style: normal, bold, italic, bolditalic
  std::string subsetTag;                          // "ABCDEF" for the subset's font name
  std::string outlineFormat;                      // TTF, OTF, PFA, PFB

  bool isCid() const { return program->format() != FontFormat::Type1; }
  // Width of a glyph in thousandths of the font size.
  double width(unsigned gid) const { return program->advance(gid) * 1000.0 / program->unitsPerEm(); }
  std::string fontType() const;
};

// What one document used of a font: the glyphs with their text, the codes of a simple font, and
// the font dictionary that pages refer to (filled when the document ends).
struct FontUse {
  std::string resourceName;  // "F0"
  QPDFObjectHandle object;
  std::map<unsigned, std::u32string> glyphs;      // gid -> the text it shows
  std::map<unsigned, unsigned char> codes;        // simple fonts: gid -> one-byte code
  std::map<unsigned char, unsigned> glyphOfCode;  // simple fonts: code -> gid
};

// One shaped glyph: its id, the character index of its cluster, its advance and offsets in font
// units.
struct ShapedGlyph {
  unsigned gid = 0;
  unsigned cluster = 0;
  int advance = 0;
  int xOffset = 0, yOffset = 0;
  bool replaced = false;  // the font lacks the character: the replacement glyph stands in
};

// Turns characters into glyphs for `font`: HarfBuzz shaping for TrueType and OpenType (kerning
// only when the font was loaded with it), the character map for Type 1, and the font's own codes
// for the builtin encoding. Characters without a glyph get the replacement glyph.
std::vector<ShapedGlyph> shapeText(const Font& font, const std::u32string& text);

// The characters glyph `i` of a shaped text shows, for copying text out of the PDF: the whole
// cluster for its first glyph, nothing for the others, the replacement character for a glyph that
// stands in for a missing one.
std::u32string clusterText(const std::u32string& text, const std::vector<ShapedGlyph>& glyphs, size_t i);

// The characters of a C string under the text format and the font's encoding: UTF-8 (textformat
// utf8, or auto when the bytes are valid UTF-8), UTF-16 variants, or bytes read through the
// encoding (winansi bytes are Windows-1252 characters; builtin bytes are codes of the font).
std::u32string decodeText(const std::string& bytes, const std::string& textformat, FontEncoding encoding);

// Characters of Windows-1252 that differ from Latin-1 (0x80..0x9f), and the reverse test.
char32_t winAnsiToUnicode(unsigned char code);
bool inWinAnsi(char32_t c);

std::string utf8(const std::u32string& text);

}  // namespace kj::pdfengine

namespace kj::pdfengine {

// A line piece drawn with one font and one text state: glyphs with the advance each takes on the
// line (spacing and justification included) and their offsets, in user units.
struct RunGlyph {
  unsigned gid = 0;
  double advance = 0;
  double xOffset = 0, yOffset = 0;
  std::u32string text;  // the characters the glyph shows (empty for the later glyphs of a cluster)
};

struct GlyphRun {
  int font = -1;
  double size = 0;
  double hscale = 1;  // horizontal scaling, 1 = 100%
  double rise = 0;
  int rendering = 0;    // text rendering mode
  double skew = 0;      // slant: x moves by skew times y (italicangle)
  double x = 0, y = 0;  // start of the baseline
  std::vector<RunGlyph> glyphs;
};

}  // namespace kj::pdfengine
