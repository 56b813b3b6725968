// Shaping of textflow runs with their script, language and OpenType features (HarfBuzz), the
// Unicode bidi algorithm for right-to-left text (FriBidi), and dictionary-based line breaking for
// scripts without blanks between words (ICU).
#include "engine.hpp"
#include "textflow.hpp"

#include <fribidi.h>
#include <hb-ot.h>
#include <hb.h>
#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <unicode/uscript.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace kj::pdfengine {

namespace {

// Picks the glyph that stands in for a missing one: the no-break space (U+00A0) if the font maps
// it, otherwise the space (U+0020), and glyph 0 when neither is mapped.
unsigned fallbackGlyph(const FontProgram& program) {
  unsigned gid = program.glyphOf(0x00A0);
  return gid ? gid : program.glyphOf(0x0020);
}

// True only when the style asks for nothing beyond plain character mapping: no features, script or
// language, shaping off, readfeatures on, and a glyph check other than None.
bool plainStyle(const TextStyle& s) {
  return s.features.empty() && s.script.empty() && s.language.empty() && !s.shaping && s.readfeatures &&
         s.glyphcheck != GlyphCheck::None;
}

// "liga", "noliga", "-liga", "smcp=2", "aalt[3:5]=2": HarfBuzz's feature syntax, plus the "no" prefix.
hb_feature_t featureOf(const std::string& text) {
  std::string spec = text;
  // A six-character spec starting with "no" becomes HarfBuzz's off form, so "noliga" turns into
  // "-liga".
  if (spec.size() == 6 && spec.rfind("no", 0) == 0) spec = "-" + spec.substr(2);
  hb_feature_t feature{};
  std::string tag = spec;
  if (!tag.empty() && (tag[0] == '-' || tag[0] == '+')) tag = tag.substr(1);
  // Only the tag itself is checked here, so "aalt[3:5]=2" is reduced to "aalt" and "+smcp=2" to
  // "smcp".
  tag = tag.substr(0, tag.find_first_of("[="));
  bool tagOk = !tag.empty() && tag.size() <= 4;
  // Each tag character must be printable ASCII, and the tag must have one to four characters,
  // before HarfBuzz parses the full spec.
  for (char c : tag) tagOk = tagOk && c > 0x20 && c < 0x7F;
  if (!tagOk || !hb_feature_from_string(spec.c_str(), static_cast<int>(spec.size()), &feature))
    fail(ErrorCode::BadKeywordValue, "Option 'features' has a bad feature '" + text + "'");
  return feature;
}

hb_language_t languageOf(const std::string& text) {
  // OpenType language system tags are upper case ("ARA", "DEU"); others are BCP 47 ("de").
  bool otTag = text.size() <= 4;
  for (char c : text) otTag = otTag && ((c >= 'A' && c <= 'Z') || c == ' ');
  if (otTag) {
    // Pads a short OpenType tag with spaces to four characters ("ARA" becomes "ARA ") before
    // HarfBuzz maps it to a language.
    std::string padded = text + std::string(4 - text.size(), ' ');
    return hb_ot_tag_to_language(HB_TAG(padded[0], padded[1], padded[2], padded[3]));
  }
  // Any text that is not all upper-case letters and spaces, or is longer than four characters, is
  // read as a BCP 47 tag.
  hb_language_t language = hb_language_from_string(text.c_str(), static_cast<int>(text.size()));
  if (!language) fail(ErrorCode::BadKeywordValue, "Option 'language' has a bad value '" + text + "'");
  return language;
}

}  // namespace

std::vector<ShapedGlyph> shapeStyled(const Font& font, const std::u32string& text, const TextStyle& style, bool rtl) {
  std::vector<ShapedGlyph> glyphs;
  const FontProgram& program = *font.program;
  // A plain left-to-right run goes to the ordinary shapeText path; everything else is handled
  // below.
  if (plainStyle(style) && !rtl) {
    glyphs = shapeText(font, text);
  } else if (!program.shaper() || font.encoding == FontEncoding::Builtin || !style.readfeatures) {
    if (!style.features.empty())
      fail(ErrorCode::BadArgument,
           std::string("Option 'features' needs ") +
               (style.readfeatures
                    ? "a TrueType or OpenType font with a Unicode encoding; font '" + font.name + "' is not"
                    : "readfeatures=true"));
    if (style.shaping && !program.shaper())
      fail(ErrorCode::BadArgument,
           "Option 'shaping' needs a TrueType or OpenType font; font '" + font.name + "' is not");
    // The character map only: no substitution or positioning of the font's feature tables.
    for (unsigned i = 0; i < text.size(); ++i) {
      char32_t c = text[i];
      // Builtin fonts look up glyphs by code. WinAnsi fonts give glyph 0 for characters outside
      // WinAnsi, which the glyph check may then replace.
      unsigned gid = font.encoding == FontEncoding::Builtin                    ? program.glyphOfCode(c)
                     : font.encoding == FontEncoding::WinAnsi && !inWinAnsi(c) ? 0
                                                                               : program.glyphOf(c);
      bool replaced = gid == 0 && style.glyphcheck != GlyphCheck::None;
      if (replaced) gid = fallbackGlyph(program);
      // The cluster is the character index i, so each glyph points back to one text position.
      glyphs.push_back({gid, i, program.advance(gid), 0, 0, replaced});
    }
    // Reversed like the HarfBuzz branch below, so right-to-left runs come out in the same order
    // from both paths.
    if (rtl) std::reverse(glyphs.begin(), glyphs.end());
  } else {
    // Released however the shaping ends (a bad script or feature throws).
    std::unique_ptr<hb_buffer_t, decltype(&hb_buffer_destroy)> owned(hb_buffer_create(), &hb_buffer_destroy);
    hb_buffer_t* buffer = owned.get();
    // With monotone-character clusters, each cluster value is an index into text and stays in step
    // with it.
    hb_buffer_set_cluster_level(buffer, HB_BUFFER_CLUSTER_LEVEL_MONOTONE_CHARACTERS);
    std::u32string shown = text;
    for (auto& c : shown)
      if (font.encoding == FontEncoding::WinAnsi && !inWinAnsi(c)) c = 0xFFFF;
    hb_buffer_add_utf32(buffer, reinterpret_cast<const uint32_t*>(shown.data()), static_cast<int>(shown.size()), 0,
                        static_cast<int>(shown.size()));
    // Guesses script, language and direction from the text. The style's script and language, and
    // the explicit direction, then override these guesses.
    hb_buffer_guess_segment_properties(buffer);
    if (!style.script.empty() && style.script != "_auto") {
      // ISO 15924 codes the Unicode data knows ("arab", "hebr", "deva").
      UScriptCode codes[4];
      UErrorCode status = U_ZERO_ERROR;
      // The script must be a four-letter code that ICU knows and that HarfBuzz maps to a real
      // script; otherwise the call fails.
      const int known = uscript_getCode(style.script.c_str(), codes, 4, &status);
      hb_script_t script = hb_script_from_string(style.script.c_str(), static_cast<int>(style.script.size()));
      if (U_FAILURE(status) || known < 1 || style.script.size() != 4 || script == HB_SCRIPT_INVALID ||
          script == HB_SCRIPT_UNKNOWN)
        fail(ErrorCode::BadKeywordValue, "Option 'script' has an unknown script '" + style.script + "'");
      // Letters of another script keep theirs (a fallback font's Devanagari in Arabic text).
      const hb_script_t own = hb_buffer_get_script(buffer);
      // The style's script replaces the guessed script only when the guess is neutral (Common,
      // Inherited, Unknown) or already the same.
      if (own == HB_SCRIPT_COMMON || own == HB_SCRIPT_INHERITED || own == HB_SCRIPT_UNKNOWN || own == script)
        hb_buffer_set_script(buffer, script);
    }
    if (!style.language.empty() && style.language != "_none")
      hb_buffer_set_language(buffer, languageOf(style.language));
    hb_buffer_set_direction(buffer, rtl ? HB_DIRECTION_RTL : HB_DIRECTION_LTR);
    std::vector<hb_feature_t> features;
    // Kerning is always passed as a global feature, on or off according to the font's kerning
    // flag, ahead of the style's own features.
    features.push_back(
        {HB_TAG('k', 'e', 'r', 'n'), font.kerning ? 1u : 0u, HB_FEATURE_GLOBAL_START, HB_FEATURE_GLOBAL_END});
    for (auto& f : style.features) features.push_back(featureOf(f));
    hb_shape(program.shaper(), buffer, features.data(), static_cast<unsigned>(features.size()));
    unsigned count = 0;
    hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buffer, &count);
    hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buffer, &count);
    for (unsigned i = 0; i < count; ++i) {
      // After hb_shape, info[].codepoint holds the glyph id, not the character.
      ShapedGlyph g{info[i].codepoint, info[i].cluster, pos[i].x_advance, pos[i].x_offset, pos[i].y_offset};
      if (g.gid == 0 && style.glyphcheck != GlyphCheck::None) {
        g.replaced = true;
        g.gid = fallbackGlyph(program);
        g.advance = program.advance(g.gid);
        // The fallback glyph uses its own advance, and HarfBuzz's offsets for the missing glyph
        // are dropped.
        g.xOffset = g.yOffset = 0;
      }
      glyphs.push_back(g);
    }
    // HarfBuzz gives right-to-left runs in visual order; the flow keeps logical order.
    if (rtl) std::reverse(glyphs.begin(), glyphs.end());
  }
  if (style.monospace > 0) {
    // monospace is in thousandths of an em: 600 with 2048 units per em gives 1228.8, rounded to
    // 1229. Zero-advance glyphs such as marks keep zero.
    const int advance =
        static_cast<int>(std::lround(static_cast<unsigned>(style.monospace) * program.unitsPerEm() / 1000.0));
    for (auto& g : glyphs)
      if (g.advance != 0) g.advance = advance;
  }
  return glyphs;
}

// Returns one embedding level per character, or an empty vector with rtl false when the text has
// no right-to-left or Arabic-letter character. rtl reports the resolved paragraph direction.
std::vector<unsigned char> bidiLevels(const std::u32string& text, bool& rtl) {
  rtl = false;
  if (text.empty()) return {};
  const auto* chars = reinterpret_cast<const FriBidiChar*>(text.data());
  const auto length = static_cast<FriBidiStrIndex>(text.size());
  std::vector<FriBidiCharType> types(text.size());
  fribidi_get_bidi_types(chars, length, types.data());
  bool any = false;
  // FRIBIDI_IS_ARABIC covers Arabic letters, which FRIBIDI_IS_RTL alone would miss.
  for (auto t : types) any = any || FRIBIDI_IS_RTL(t) || FRIBIDI_IS_ARABIC(t);
  if (!any) return {};
  std::vector<FriBidiBracketType> brackets(text.size());
  fribidi_get_bracket_types(chars, length, types.data(), brackets.data());
  std::vector<FriBidiLevel> levels(text.size());
  // FRIBIDI_PAR_ON lets FriBidi choose the paragraph direction from the text; the chosen direction
  // is written back into base.
  FriBidiParType base = FRIBIDI_PAR_ON;
  if (!fribidi_get_par_embedding_levels_ex(types.data(), brackets.data(), length, &base, levels.data()))
    fail(ErrorCode::BadArgument, "The bidi levels of a paragraph could not be resolved");
  rtl = FRIBIDI_IS_RTL(base);
  return {levels.begin(), levels.end()};
}

// Expects whitespace to be as long as levels. The result maps each visual position to a logical
// index: map[0] is the index of the character shown first.
std::vector<size_t> visualOrder(const std::vector<unsigned char>& levels, const std::vector<bool>& whitespace,
                                bool rtl) {
  const auto length = static_cast<FriBidiStrIndex>(levels.size());
  std::vector<FriBidiCharType> types(levels.size());
  // Only whitespace matters to the reordering, so each character is given a generic whitespace or
  // neutral type.
  for (size_t i = 0; i < levels.size(); ++i) types[i] = whitespace[i] ? FRIBIDI_TYPE_WS : FRIBIDI_TYPE_ON;
  std::vector<FriBidiLevel> work(levels.begin(), levels.end());
  std::vector<FriBidiStrIndex> map(levels.size());
  for (size_t i = 0; i < map.size(); ++i) map[i] = static_cast<FriBidiStrIndex>(i);
  // An empty line skips FriBidi and returns an empty map.
  if (!levels.empty() &&
      !fribidi_reorder_line(FRIBIDI_FLAGS_DEFAULT, types.data(), length, 0, rtl ? FRIBIDI_PAR_RTL : FRIBIDI_PAR_LTR,
                            work.data(), nullptr, map.data()))
    fail(ErrorCode::BadArgument, "A line of bidi text could not be reordered");
  return {map.begin(), map.end()};
}

// breaks[i] is 1 when a line may break after character i. An empty locale uses ICU's root rules.
std::vector<char> dictionaryBreaks(const std::u32string& text, const std::string& locale) {
  std::vector<char> breaks(text.size(), 0);
  if (text.empty()) return breaks;
  UErrorCode status = U_ZERO_ERROR;
  icu::Locale where = locale.empty() ? icu::Locale::getRoot() : icu::Locale::createFromName(locale.c_str());
  std::unique_ptr<icu::BreakIterator> lines(icu::BreakIterator::createLineInstance(where, status));
  if (U_FAILURE(status) || !lines)
    fail(ErrorCode::BadArgument, "No line breaking for locale '" + locale + "': " + u_errorName(status));
  icu::UnicodeString utf16 =
      icu::UnicodeString::fromUTF32(reinterpret_cast<const UChar32*>(text.data()), static_cast<int32_t>(text.size()));
  lines->setText(utf16);
  // UTF-16 offsets back to character indices.
  std::vector<size_t> charAt(static_cast<size_t>(utf16.length()) + 1, 0);
  // Each UTF-16 offset maps to its character index, and so does the offset just past each
  // character. For an astral character followed by "a", charAt is 0, 0, 1, 2.
  for (int32_t u = 0, c = 0; u < utf16.length(); ++c) {
    int32_t next = utf16.moveIndex32(u, 1);
    for (int32_t k = u; k < next; ++k) charAt[static_cast<size_t>(k)] = static_cast<size_t>(c);
    charAt[static_cast<size_t>(next)] = static_cast<size_t>(c + 1);
    u = next;
  }
  for (int32_t at = lines->next(); at != icu::BreakIterator::DONE; at = lines->next()) {
    size_t after = charAt[static_cast<size_t>(at)];
    // ICU's break at the end of the text, and any break before the first character, are not
    // stored. A break at UTF-16 offset 2 in that example sets breaks[0].
    if (after > 0 && after < text.size()) breaks[after - 1] = 1;
  }
  return breaks;
}

}  // namespace kj::pdfengine
