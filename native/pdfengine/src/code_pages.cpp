// Code pages for load_font encodings: the code -> character table of each, taken from the C
// library's converters (iconv) when a font first asks for it, and kept for the process.
#include "fonts.hpp"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <mutex>
#include <regex>

namespace kj::pdfengine {

namespace {

// The converter name of an encoding name, "" when the name is no code page this engine knows.
std::string converterName(const std::string& name) {
  static const std::regex windows("cp(125[0-8]|874|437|737|775|85[0258]|8(5[57]|6[0-9]))");
  static const std::regex iso("iso8859-([1-9]|1[0-6])");
  std::smatch m;
  if (std::regex_match(name, m, windows)) return "CP" + m[1].str();
  if (std::regex_match(name, m, iso)) return "ISO-8859-" + m[1].str();
  if (name == "cp932" || name == "cp936" || name == "cp949" || name == "cp950") return "CP" + name.substr(2);
  if (name == "cp1361") return "JOHAB";
  if (name == "macroman") return "MACINTOSH";
  if (name == "koi8-r") return "KOI8-R";
  if (name == "koi8-u") return "KOI8-U";
  return "";
}

// The character of one code (one or two bytes) through `cd`; 0 when unassigned, nullopt when
// the bytes begin a longer code.
std::optional<char32_t> convert(iconv_t cd, const char* bytes, size_t size) {
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  char in[2] = {bytes[0], size > 1 ? bytes[1] : '\0'};
  unsigned char out[8] = {0};
  char* inp = in;
  char* outp = reinterpret_cast<char*>(out);
  size_t inLeft = size, outLeft = sizeof out;
  if (iconv(cd, &inp, &inLeft, &outp, &outLeft) == static_cast<size_t>(-1))
    return errno == EINVAL ? std::nullopt : std::optional<char32_t>(0);
  if (sizeof out - outLeft != 4 || inLeft != 0) return 0;  // no character, or more than one
  return static_cast<char32_t>(out[0] | out[1] << 8 | out[2] << 16 | static_cast<uint32_t>(out[3]) << 24);
}

// The table of a code page through iconv; null when the converter is missing.
std::unique_ptr<CodePage> buildCodePage(const std::string& name, const std::string& converter) {
  iconv_t cd = iconv_open("UTF-32LE", converter.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return nullptr;
  auto page = std::make_unique<CodePage>();
  page->name = name;
  for (unsigned code = 0; code < 256; ++code) {
    const char byte = static_cast<char>(code);
    auto c = convert(cd, &byte, 1);
    if (!c) {
      page->lead[code] = true;
      continue;
    }
    page->chars[code] = *c;
    if (*c || code == 0) page->codes.emplace(*c, code);  // the first code of a character wins
  }
  for (unsigned first = 0; first < 256; ++first) {
    if (!page->lead[first]) continue;
    for (unsigned second = 0x21; second < 256; ++second) {
      const char bytes[2] = {static_cast<char>(first), static_cast<char>(second)};
      auto c = convert(cd, bytes, 2);
      if (!c || *c == 0) continue;
      const unsigned code = first << 8 | second;
      page->wide[code] = *c;
      page->codes.emplace(*c, code);
    }
  }
  iconv_close(cd);
  return page;
}

struct Registry {
  std::mutex lock;
  std::deque<CodePage> pages;  // index = encoding - CodePageFirst; stable addresses
};

Registry& registry() {
  static Registry r;
  return r;
}

const CodePage& winAnsiPage() {
  static const CodePage page = [] {
    CodePage p;
    p.name = "winansi";
    for (unsigned code = 0; code < 256; ++code) {
      const char32_t c = winAnsiToUnicode(static_cast<unsigned char>(code));
      if (c == 0 && code != 0) continue;
      p.chars[code] = c;
      p.codes.emplace(c, code);
    }
    return p;
  }();
  return page;
}

}  // namespace

std::optional<FontEncoding> codePageEncoding(const std::string& given) {
  std::string name = given;
  std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
  if (name == "winansi" || name == "cp1252") return FontEncoding::WinAnsi;
  const std::string converter = converterName(name);
  if (converter.empty()) return std::nullopt;
  Registry& r = registry();
  std::lock_guard<std::mutex> guard(r.lock);
  for (size_t i = 0; i < r.pages.size(); ++i)
    if (r.pages[i].name == name)
      return static_cast<FontEncoding>(static_cast<unsigned>(FontEncoding::CodePageFirst) + i);
  auto page = buildCodePage(name, converter);
  if (!page) return std::nullopt;
  r.pages.push_back(std::move(*page));
  return static_cast<FontEncoding>(static_cast<unsigned>(FontEncoding::CodePageFirst) + r.pages.size() - 1);
}

std::optional<FontEncoding> encodingOfName(const std::string& given) {
  std::string name = given;
  std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
  if (name == "unicode") return FontEncoding::Unicode;
  if (name == "builtin") return FontEncoding::Builtin;
  if (name == "glyphid") return FontEncoding::GlyphId;
  return codePageEncoding(name);
}

const CodePage* codePageOf(FontEncoding encoding) {
  if (encoding == FontEncoding::WinAnsi) return &winAnsiPage();
  const auto value = static_cast<unsigned>(encoding);
  if (value < static_cast<unsigned>(FontEncoding::CodePageFirst)) return nullptr;
  Registry& r = registry();
  std::lock_guard<std::mutex> guard(r.lock);
  const size_t index = value - static_cast<unsigned>(FontEncoding::CodePageFirst);
  return index < r.pages.size() ? &r.pages[index] : nullptr;
}

}  // namespace kj::pdfengine
