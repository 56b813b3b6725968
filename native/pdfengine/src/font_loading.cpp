// Fonts: finding a font file (FontOutline, the search path, the system's font configuration),
// loading it, and reading its metrics.
#include "engine.hpp"

#include "kj/fontmatch.hpp"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H
#include FT_TYPE1_TABLES_H
#include FT_OUTLINE_H

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace kj::pdfengine {

namespace {

// Option names that loadFont accepts in its option list, with the kind of value each takes; the
// table is built once on first use and shared by every call.
const OptionTable& loadFontTable() {
  static const OptionTable table = {
      {"embedding", OptionType::Boolean},
      {"subsetting", OptionType::Boolean},
      {"autosubsetting", OptionType::Boolean},
      {"kerning", OptionType::Boolean},
      {"errorpolicy", OptionType::Keyword, kPolicies},
      {"fontstyle", OptionType::Keyword, {"normal", "bold", "italic", "bolditalic"}},
  };
  return table;
}

// Reads the whole file as raw bytes. A file that cannot be opened, or a read that stops on an
// error other than end of file, reports the font as not found and names the path.
std::string readWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) fail(ErrorCode::FontNotFound, "Font file '" + path + "' cannot be read", true, {path});
  std::ostringstream bytes;
  bytes << in.rdbuf();
  // Copying the buffer through to its end sets eof, so only a failure beyond reaching the end
  // counts as an error here.
  if (!in.good() && !in.eof()) fail(ErrorCode::FontNotFound, "Font file '" + path + "' cannot be read", true, {path});
  return bytes.str();
}

// The height of a glyph's outline above the baseline, in font units; 0 when it has none.
long glyphTop(FT_Face face, unsigned gid) {
  // Glyph 0 is the missing glyph. A glyph that fails to load or is not an outline, such as a
  // bitmap, also yields 0, so the caller falls back to an estimate. FT_LOAD_NO_SCALE keeps the
  // result in font units.
  if (gid == 0 || FT_Load_Glyph(face, gid, FT_LOAD_NO_SCALE) != 0 || face->glyph->format != FT_GLYPH_FORMAT_OUTLINE)
    return 0;
  FT_BBox box{};
  // The control box bounds all outline points, including off-curve ones, so its top can sit
  // slightly above the drawn curve.
  FT_Outline_Get_CBox(&face->glyph->outline, &box);
  return box.yMax;
}

// Maps a weight word, such as a Type 1 font's Weight entry, to a number. The first table word
// found anywhere in the lower-cased name decides; a name containing none of them gives 400.
int weightOfName(const std::string& weight) {
  std::string w = toLower(weight);
  struct Step {
    const char* word;
    int value;
  };
  // Order matters because matching is by substring. "extralight" and "ultralight" come before
  // "light", and the semi, demi, extra and ultra forms come before "bold". So "ExtraBold" gives
  // 800, not 700, and "Demi" alone gives 600.
  static const Step steps[] = {{"thin", 100},      {"extralight", 200}, {"ultralight", 200}, {"light", 300},
                               {"medium", 500},    {"semibold", 600},   {"demibold", 600},   {"demi", 600},
                               {"extrabold", 800}, {"ultrabold", 800},  {"bold", 700},       {"black", 900},
                               {"heavy", 900}};
  for (auto& step : steps)
    if (w.find(step.word) != std::string::npos) return step.value;
  return 400;
}

// Collects metrics scaled to a 1000-unit em. Later sources override earlier ones: the OS/2 table
// first, then the post table, then Type 1 font info.
FontMetrics readMetrics(const FontProgram& program) {
  FT_Face face = program.face();
  // For a 2048-unit em the scale is 1000/2048, so an ascender of 1854 becomes about 905.3.
  const double scale = 1000.0 / program.unitsPerEm();
  FontMetrics m;
  m.ascender = face->ascender * scale;
  m.descender = face->descender * scale;
  // height spans ascender, descender (negative) and gap, so the gap is what is left: height 2355,
  // ascender 1854 and descender -434 leave 67 units. A negative result is clamped to 0.
  m.linegap = std::max(0.0, (face->height - face->ascender + face->descender) * scale);
  m.bbox = {static_cast<double>(face->bbox.xMin) * scale, static_cast<double>(face->bbox.yMin) * scale,
            static_cast<double>(face->bbox.xMax) * scale, static_cast<double>(face->bbox.yMax) * scale};
  m.underlinePosition = face->underline_position * scale;
  m.underlineThickness = face->underline_thickness * scale;
  m.fixedPitch = FT_IS_FIXED_WIDTH(face);
  long capheight = 0, xheight = 0;
  // An OS/2 table whose version reads 0xFFFF is not used. A weight class of 0 counts as 400. Cap
  // and x heights are read only from version 2 on.
  if (auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2)); os2 && os2->version != 0xFFFF) {
    m.weight = os2->usWeightClass ? os2->usWeightClass : 400;
    if (os2->version >= 2) {
      capheight = os2->sCapHeight;
      xheight = os2->sxHeight;
    }
  }
  if (auto* post = static_cast<TT_Postscript*>(FT_Get_Sfnt_Table(face, FT_SFNT_POST)))
    m.italicAngle = static_cast<double>(post->italicAngle) / 65536.0;
  PS_FontInfoRec info{};
  // When Type 1 font info is present, it replaces the angle, the weight (through its weight word)
  // and the fixed-pitch flag taken from the tables.
  if (FT_Get_PS_Font_Info(face, &info) == 0) {
    m.italicAngle = static_cast<double>(info.italic_angle);
    if (info.weight) m.weight = weightOfName(info.weight);
    m.fixedPitch = info.is_fixed_pitch;
  }
  // Fonts without the heights in a table: measure the letters that define them; only a font
  // without those letters gets an estimate ("faked").
  if (capheight <= 0) capheight = glyphTop(face, program.glyphOf(U'H'));
  if (xheight <= 0) xheight = glyphTop(face, program.glyphOf(U'x'));
  m.capheightFaked = capheight <= 0;
  m.xheightFaked = xheight <= 0;
  // Without a measured height, cap height is 70% and x-height 50% of the ascender: an ascender of
  // 905 gives 633.5 and 452.5.
  m.capheight = capheight > 0 ? static_cast<double>(capheight) * scale : m.ascender * 0.7;
  m.xheight = xheight > 0 ? static_cast<double>(xheight) * scale : m.ascender * 0.5;
  // A font without a Unicode map has its own codes: a symbol font.
  bool hasUnicode = false;
  // A Unicode charmap counts only when its encoding id is nonzero.
  for (int i = 0; i < face->num_charmaps; ++i)
    if (face->charmaps[i]->encoding == FT_ENCODING_UNICODE && face->charmaps[i]->encoding_id != 0) hasUnicode = true;
  // A Type 1 font is symbolic only if it carries its own encoding array and has no glyph for 'A'.
  // For the other formats, symbolic means no qualifying Unicode charmap.
  if (program.format() == FontFormat::Type1) {
    long type = 0;
    FT_Get_PS_Font_Value(face, PS_DICT_ENCODING_TYPE, 0, &type, sizeof type);
    m.symbolic = type == T1_ENCODING_TYPE_ARRAY && program.glyphOf(U'A') == 0;
  } else {
    m.symbolic = !hasUnicode;
  }
  // The usual estimate of the dominant stem width from the weight.
  m.stemV = 50 + std::pow(m.weight / 65.0, 2);
  return m;
}

// A Type 1 file whose first byte is 0x80 is the segmented binary form (PFB); any other Type 1 file
// is reported as PFA.
std::string outlineFormatOf(const FontProgram& program) {
  switch (program.format()) {
    case FontFormat::TrueType:
      return "TTF";
    case FontFormat::OpenTypeCff:
      return "OTF";
    case FontFormat::Type1:
      return !program.bytes().empty() && static_cast<unsigned char>(program.bytes()[0]) == 0x80 ? "PFB" : "PFA";
  }
  return "";
}

// Six capital letters naming a subset, different for every font of a document.
std::string subsetTagFor(const std::string& postscriptName, size_t handle) {
  uint64_t h = 1469598103934665603ull;  // FNV-1a
  // FNV-1a hash over the PostScript name, a '#' and the handle, so two loads of one font under
  // different handles get different tags.
  for (char c : postscriptName + "#" + std::to_string(handle)) {
    h ^= static_cast<unsigned char>(c);
    h *= 1099511628211ull;
  }
  std::string tag;
  // Takes six base-26 digits of the hash, least significant first; a remainder of 3 gives 'D'.
  for (int i = 0; i < 6; ++i) {
    tag.push_back(static_cast<char>('A' + h % 26));
    h /= 26;
  }
  return tag;
}

// Style name from the face's own flags; loadFont keeps it unless a style is simulated.
std::string styleOf(FT_Face face) {
  bool bold = face->style_flags & FT_STYLE_FLAG_BOLD, italic = face->style_flags & FT_STYLE_FLAG_ITALIC;
  return bold && italic ? "bolditalic" : bold ? "bold" : italic ? "italic" : "normal";
}

}  // namespace

// Resolves a name to a file in a fixed order: FontOutline entries, then the search path, then an
// installed face. faceIndex and hostFont are reset first and set only when an installed face is
// used.
std::string Engine::findFontFile(const std::string& name, const std::string& style, int& faceIndex, bool& hostFont) {
  faceIndex = 0;
  hostFont = false;
  std::error_code ec;
  // A FontOutline entry names the file; a later entry for the same name replaced earlier ones.
  for (auto& [alias, file] : fontOutline_)
    if (alias == name) {
      std::string path = locate(file);
      // A FontOutline entry whose file is missing is an error for that name; the search path and
      // installed faces are not tried.
      if (!fs::is_regular_file(path, ec))
        fail(ErrorCode::FontNotFound, "Font file '" + file + "' for font '" + name + "' not found (FontOutline)", true,
             {path});
      return path;
    }
  // The bare name comes first, then each extension in this order, and the first regular file wins.
  // For example, "Serif" finds "Serif.ttf" before "Serif.otf".
  for (const char* ext : {"", ".ttf", ".otf", ".pfb", ".pfa", ".t1", ".TTF", ".OTF", ".PFB"}) {
    std::string path = locate(name + ext);
    if (fs::is_regular_file(path, ec)) return path;
  }
  // A font name without a file: a face of that family installed on the system, or one declared
  // metric-compatible with it.
  if (auto face = fontmatch::findFace(name, style)) {
    // faceIndex picks the face inside a collection file.
    hostFont = true;
    faceIndex = face->index;
    logCall("  font '" + name + "' uses the system's face '" + face->family + "' from " + face->file +
            (face->substitute ? " (metric-compatible substitute)" : ""));
    return face->file;
  }
  fail(ErrorCode::FontNotFound,
       "Font '" + name + "' not found (no FontOutline entry, no font file on the search path, no installed face)",
       true);
}

// Loads a font and returns its handle, the index into fonts_. An identical earlier load returns
// that earlier handle instead of adding an entry.
int Engine::loadFont(const std::string& name, const std::string& encoding, const std::string& optlist) {
  Options options = Options::parse(optlist, loadFontTable(), currentFunction);
  // The error policy is recorded before any check below can fail, so it governs this call's own
  // errors.
  callPolicy = options.keyword("errorpolicy", "");
  if (name.empty()) fail(ErrorCode::BadArgument, currentFunction + ": empty font name");
  std::string encodingKey = toLower(encoding);
  std::optional<FontEncoding> known = encodingOfName(encodingKey);
  if (!known)
    fail(ErrorCode::BadArgument,
         currentFunction + ": unknown encoding '" + encoding +
             "' (unicode, builtin, glyphid, winansi, cp1250-cp1258, cp874, cp932, cp936, cp949, "
             "cp950, cp1361, DOS code pages cp437-cp869, iso8859-1 to iso8859-16, macroman, "
             "koi8-r, koi8-u)");
  std::string style = options.keyword("fontstyle", "");
  const bool wantBold = style == "bold" || style == "bolditalic",
             wantItalic = style == "italic" || style == "bolditalic";
  // Turns the requested style into words for the face lookup: "bolditalic" becomes "Bold Italic",
  // and no style becomes an empty string.
  const std::string styleWords = wantBold && wantItalic ? "Bold Italic"
                                 : wantBold             ? "Bold"
                                 : wantItalic           ? "Italic"
                                                        : "";
  int faceIndex = 0;
  bool hostFont = false;
  const std::string path = findFontFile(name, styleWords, faceIndex, hostFont);

  // subsetting defaults to autosubsetting, which defaults to true.
  bool subset = options.boolean("subsetting", options.boolean("autosubsetting", true));
  bool kerning = options.boolean("kerning", false);
  bool embedRequested = options.boolean("embedding", false);
  // A second load of the same face with the same settings answers with the first handle.
  for (size_t i = 0; i < fonts_.size(); ++i) {
    const Font& f = fonts_[i];
    // The embed flag is ignored for CID fonts, which are embedded whatever was asked, so a reload
    // differing only in it reuses the handle.
    if (f.name == name && f.foundFile == path && f.requestedStyle == style && f.encodingName == encodingKey &&
        f.subset == subset && f.kerning == kerning && (f.embed == embedRequested || f.isCid()))
      return static_cast<int>(i);
  }

  Font font;
  font.name = name;
  font.filename = path;
  font.encodingName = encodingKey;
  font.encoding = *known;
  font.optlist = optlist;
  font.hostFont = hostFont;
  font.foundFile = path;
  font.requestedStyle = style;
  font.program = std::make_shared<FontProgram>(readWholeFile(path), faceIndex, path);
  auto has = [](FT_Face f, FT_Long flag) { return (f->style_flags & flag) != 0; };
  // When the found face lacks a requested style, the installed face of the same family in that
  // style is tried before simulating it.
  if ((wantBold && !has(font.program->face(), FT_STYLE_FLAG_BOLD)) ||
      (wantItalic && !has(font.program->face(), FT_STYLE_FLAG_ITALIC))) {
    // An installed face of the family in that style comes before a simulation.
    const char* family = font.program->face()->family_name;
    // Only a face of the family itself (not a substitute) from another file qualifies. It replaces
    // the program only if its own flags carry every requested style.
    if (auto styled = family ? fontmatch::findFace(family, styleWords) : std::nullopt;
        styled && !styled->substitute && styled->file != path) {
      auto candidate = std::make_shared<FontProgram>(readWholeFile(styled->file), styled->index, styled->file);
      if ((!wantBold || has(candidate->face(), FT_STYLE_FLAG_BOLD)) &&
          (!wantItalic || has(candidate->face(), FT_STYLE_FLAG_ITALIC))) {
        logCall("  font '" + name + "' fontstyle=" + style + " uses the installed face " + styled->file);
        font.program = candidate;
        font.filename = styled->file;
        font.hostFont = true;
      }
    }
  }
  FT_Face face = font.program->face();
  // Bold or italic still missing after that lookup is simulated; each flag is set only when the
  // style was asked for and is absent.
  font.fakeBold = wantBold && !has(face, FT_STYLE_FLAG_BOLD);
  font.fakeItalic = wantItalic && !has(face, FT_STYLE_FLAG_ITALIC);
  if (font.fakeBold || font.fakeItalic)
    logCall("  font '" + name + "': " + std::string(font.fakeBold ? "bold " : "") + (font.fakeItalic ? "italic " : "") +
            "simulated (the face has no such style)");
  font.metrics = readMetrics(*font.program);
  const char* psName = FT_Get_Postscript_Name(face);
  font.postscriptName = psName ? psName : name;
  // Drops spaces, control and non-ASCII characters, and the delimiters ()<>[]{}/%#. For example,
  // "My Font(1)" becomes "MyFont1".
  std::erase_if(font.postscriptName,
                [](char c) { return c <= ' ' || c > '~' || std::string("()<>[]{}/%#").find(c) != std::string::npos; });
  // If nothing is left, the name is built from the coming handle, such as "Font3" when three fonts
  // are already loaded.
  if (font.postscriptName.empty()) font.postscriptName = "Font" + std::to_string(fonts_.size());
  font.familyName = face->family_name ? face->family_name : font.postscriptName;
  font.style = styleOf(face);
  // A simulated style is reported as requested. Bold raises the weight to at least 700, and italic
  // turns a zero angle into -12 degrees.
  if (font.fakeBold || font.fakeItalic) {
    font.style = style;
    if (font.fakeBold) font.metrics.weight = std::max(font.metrics.weight, 700);
    if (font.fakeItalic && font.metrics.italicAngle == 0) font.metrics.italicAngle = -12;
  }
  font.outlineFormat = outlineFormatOf(*font.program);
  font.kerning = kerning;
  // TrueType and OpenType faces are written as CID fonts whose codes are glyph ids, which only
  // mean something together with the font program: they are always embedded.
  font.embed = font.isCid() || embedRequested;
  // Only CID fonts are subset; a Type 1 font is never subset, whatever the options say.
  font.subset = font.isCid() && subset;
  // The builtin encoding with a CID font works only for a symbol font, whose own codes glyphOfCode
  // can follow.
  if (font.encoding == FontEncoding::Builtin && font.isCid() && !font.metrics.symbolic)
    fail(ErrorCode::BadArgument, currentFunction + ": encoding 'builtin' needs a symbol font or a Type 1 font; '" +
                                     path + "' is a text font (use unicode or winansi)");
  // fonts_.size() here is the handle this font is about to get, so the tag depends on it.
  font.subsetTag = subsetTagFor(font.postscriptName, fonts_.size());
  fonts_.push_back(std::move(font));
  return static_cast<int>(fonts_.size() - 1);
}

// Returns the font for a handle, failing for a negative handle or one past the last loaded font.
Font& Engine::font(int handle) {
  if (handle < 0 || handle >= static_cast<int>(fonts_.size()))
    fail(ErrorCode::BadHandle, currentFunction + ": no font with handle " + std::to_string(handle));
  return fonts_[static_cast<size_t>(handle)];
}

}  // namespace kj::pdfengine
