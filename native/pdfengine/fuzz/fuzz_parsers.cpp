// Fuzz entry point for the hand-written parsers: option lists (against a table with every value
// type) and pCOS paths. Any input must end in a result or an EngineError, never a crash.
#include "kj/pdfengine/options.hpp"
#include "kj/pdfengine/pcos_path.hpp"

#include <cstddef>
#include <cstdint>
#include <string>

using namespace kj::pdfengine;

namespace {
const OptionTable& everyType() {
  static const OptionTable nested = {{"name", OptionType::String}, {"margin", OptionType::Float}};
  static const OptionTable table = {
      {"flag", OptionType::Boolean},
      {"count", OptionType::Integer},
      {"size", OptionType::Float, {"auto"}, 1, 1, nullptr, true},
      {"method", OptionType::Keyword, {"meet", "slice"}},
      {"text", OptionType::String},
      {"box", OptionType::FloatList, {}, 4, 4},
      {"scale", OptionType::FloatList, {}, 1, 2},
      {"position", OptionType::Position, {}, 1, 2},
      {"streams", OptionType::KeywordList, {"other", "none", "nodocinfo"}, 1, 8},
      {"searchpath", OptionType::StringList},
      {"matchbox", OptionType::OptionList, {}, 1, 1, &nested},
      {"fontoutline", OptionType::NamePairs},
  };
  return table;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);
  try {
    Options options = Options::parse(input, everyType(), "fuzz");
    (void)options.numbers("box");
    (void)options.position("position", {0, 0});
    (void)options.pairs("fontoutline");
    if (options.has("matchbox")) (void)options.nested("matchbox");
    (void)options.numberOrPercent("size", 0, 100);
  } catch (const EngineError&) {
  }
  try {
    PcosPath path = parsePcosPath(input);
    (void)path;
  } catch (const EngineError&) {
  }
  return 0;
}
