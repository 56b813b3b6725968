#pragma once
// The press part of the card preflight: what the first page of a card holds that a CMYK press
// does not print as meant (fonts not embedded, RGB or Lab colour, images below 200 ppi at their
// placed size, lines thinner than 0.1 mm) and the spot colours it uses.
#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace kj {

struct CardPressReport {
  // Each as the end of a sentence about the card ("bevat RGB-kleur (de pers drukt CMYK)").
  std::vector<std::string> findings;
  std::set<std::string> spotColours;
};

// Reads the card's first page through the engine's reader; throws with a message naming the
// problem when the file cannot be read or has no page.
CardPressReport pressReport(const std::filesystem::path& card);

// "Let op: stack "X.pdf" gebruikt steunkleur(en) A, B." for a stack with spot colours.
std::string spotColourLine(const std::string& stackFile, const std::set<std::string>& spotColours);

}  // namespace kj
