#include "kj/fontmatch.hpp"

#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <memory>
#include <mutex>
#include <tuple>
#include <vector>

namespace kj::fontmatch {

namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Family names compare without case, blanks and hyphens ("Liberation Sans" = "LiberationSans").
std::string familyKey(std::string_view text) {
  std::string out;
  for (char c : text)
    if (c != ' ' && c != '-' && c != '_') out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  return out;
}

struct PatternDeleter {
  void operator()(FcPattern* p) const { FcPatternDestroy(p); }
};
using Pattern = std::unique_ptr<FcPattern, PatternDeleter>;

// fontconfig's configuration is process-wide and not safe for concurrent first use.
std::mutex& configLock() {
  static std::mutex lock;
  return lock;
}

}  // namespace

std::pair<std::string, std::string> splitStyle(std::string_view name) {
  // Longest suffixes first, so that "BoldItalic" is not read as "Italic" after "Bold".
  static const std::array<std::pair<const char*, const char*>, 6> suffixes = {{
      {"bolditalic", "Bold Italic"},
      {"boldoblique", "Bold Oblique"},
      {"italic", "Italic"},
      {"oblique", "Oblique"},
      {"bold", "Bold"},
      {"regular", "Regular"},
  }};
  std::string low = lower(name);
  for (auto& [suffix, style] : suffixes) {
    std::string s(suffix);
    if (low.size() <= s.size() || low.compare(low.size() - s.size(), s.size(), s) != 0) continue;
    std::string family(name.substr(0, name.size() - s.size()));
    while (!family.empty() && (family.back() == ' ' || family.back() == ',' || family.back() == '-')) family.pop_back();
    if (family.empty()) break;
    return {family, style};
  }
  return {std::string(name), ""};
}

std::optional<FontFace> findFace(std::string_view name, std::string_view style) {
  std::string family(name), styleText(style);
  if (styleText.empty()) std::tie(family, styleText) = splitStyle(name);
  if (family.empty()) return std::nullopt;
  std::lock_guard lock(configLock());
  if (!FcInit()) return std::nullopt;
  Pattern pattern(FcPatternCreate());
  FcPatternAddString(pattern.get(), FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
  std::string styleLow = lower(styleText);
  if (styleLow.find("bold") != std::string::npos) FcPatternAddInteger(pattern.get(), FC_WEIGHT, FC_WEIGHT_BOLD);
  if (styleLow.find("italic") != std::string::npos) FcPatternAddInteger(pattern.get(), FC_SLANT, FC_SLANT_ITALIC);
  if (styleLow.find("oblique") != std::string::npos) FcPatternAddInteger(pattern.get(), FC_SLANT, FC_SLANT_OBLIQUE);
  FcPatternAddBool(pattern.get(), FC_SCALABLE, FcTrue);
  FcConfigSubstitute(nullptr, pattern.get(), FcMatchPattern);
  FcDefaultSubstitute(pattern.get());

  // The families the match may come from: the name asked for and the ones the configuration
  // binds to it strongly (metric aliases); the weak generic preferences are left out.
  std::vector<std::string> accepted;
  FcValue value;
  FcValueBinding binding;
  for (int i = 0; FcPatternGetWithBinding(pattern.get(), FC_FAMILY, i, &value, &binding) == FcResultMatch; ++i) {
    if (value.type != FcTypeString) continue;
    std::string candidate = reinterpret_cast<const char*>(value.u.s);
    if (i == 0 || binding != FcValueBindingWeak) accepted.push_back(familyKey(candidate));
  }

  FcResult result = FcResultNoMatch;
  Pattern match(FcFontMatch(nullptr, pattern.get(), &result));
  if (!match || result != FcResultMatch) return std::nullopt;
  FcChar8 *file = nullptr, *matchedFamily = nullptr;
  int index = 0;
  if (FcPatternGetString(match.get(), FC_FILE, 0, &file) != FcResultMatch) return std::nullopt;
  FcPatternGetInteger(match.get(), FC_INDEX, 0, &index);
  // A face lists its family under several names (localised, typographic); any may qualify.
  for (int i = 0; FcPatternGetString(match.get(), FC_FAMILY, i, &matchedFamily) == FcResultMatch; ++i) {
    std::string found = reinterpret_cast<const char*>(matchedFamily);
    auto it = std::find(accepted.begin(), accepted.end(), familyKey(found));
    if (it == accepted.end()) continue;
    return FontFace{reinterpret_cast<const char*>(file), index, found, it != accepted.begin()};
  }
  return std::nullopt;
}

}  // namespace kj::fontmatch
