#pragma once
// Finding an installed face for a font family name. Only a face of that family, or one that the
// system declares metric-compatible with it (Liberation Sans for Arial), counts as a match; the
// generic fallback fontconfig offers for any unknown name does not.
#include <optional>
#include <string>
#include <string_view>

namespace kj::fontmatch {

struct FontFace {
  std::string file;
  int index = 0;            // face index inside a collection file
  std::string family;       // the family of the face found
  bool substitute = false;  // a metric-compatible face of another family
};

// `name` is a family name, optionally followed by a style ("Arial", "Arial Bold", "ArialBold",
// "Arial,Italic", "Arial-BoldItalic"). A style may also be given separately.
std::optional<FontFace> findFace(std::string_view name, std::string_view style = "");

// The family and style words of a font name: "ArialBoldItalic" gives {"Arial", "Bold Italic"}.
std::pair<std::string, std::string> splitStyle(std::string_view name);

}  // namespace kj::fontmatch
