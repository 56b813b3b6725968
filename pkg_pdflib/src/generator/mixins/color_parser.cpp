/*
 * Parses colour texts into RGB, CMYK or spot colour objects and writes them to PDFlib, either as
 * an option-list colour or through setcolor. parseColor tries the RGB forms first, then cmyk(...),
 * and takes any other text as a spot colour name. Spot colours use handles that spot colour tokens
 * stored in the controller's dictionary data, and otherwise fall back to the name or to a new
 * makespotcolor handle.
 */
#include "kj/pdflib/generator/mixins/color_parser.hpp"

#include <array>
#include <charconv>
#include <cstdint>
#include <optional>
#include <type_traits>
#include <vector>

#include "kj/core/numbers.hpp"
#include "kj/pdflib/generator/controller/script_controller.hpp"
#include "kj/pdflib/pdflib.hpp"

namespace kj {

namespace {

using DoubleExtension::toPrecision;

std::string_view trimmed(std::string_view s) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

// The whole trimmed text must be one number: a leading "+" is dropped because from_chars does not
// take it, and any trailing characters give nothing.
template <class T>
std::optional<T> parseWhole(std::string_view s, int base = 10) {
  s = trimmed(s);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  T value{};
  std::from_chars_result res;
  if constexpr (std::is_floating_point_v<T>) {
    res = std::from_chars(s.data(), s.data() + s.size(), value);
  } else {
    res = std::from_chars(s.data(), s.data() + s.size(), value, base);
  }
  if (res.ec != std::errc() || res.ptr != s.data() + s.size()) return std::nullopt;
  return value;
}

// The text between the first "(" and the first ")" after it (the whole rest without a ")", the
// whole text without a "("), split at every ",".
class Items {
 public:
  // For "rgb(255, 0,128)" the items are "255", " 0" and "128"; the blanks are trimmed later by
  // parseWhole.
  explicit Items(std::string_view text) : text_(text) {
    std::string_view inside = text;
    if (auto open = text.find('('); open != std::string_view::npos) {
      inside = text.substr(open + 1);
      if (auto close = inside.find(')'); close != std::string_view::npos) inside = inside.substr(0, close);
    }
    std::size_t start = 0;
    while (true) {
      std::size_t comma = inside.find(',', start);
      items_.push_back(inside.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
      if (comma == std::string_view::npos) break;
      start = comma + 1;
    }
  }
  // Item n (from 1) as a whole number, 0 when it is not one.
  double integer(std::size_t n) const { return static_cast<double>(parseWhole<std::int64_t>(item(n)).value_or(0)); }
  // Item n as a number, `fallback` when it is not one.
  double number(std::size_t n, double fallback) const { return parseWhole<double>(item(n)).value_or(fallback); }

 private:
  std::string_view item(std::size_t n) const {
    // Asking past the last item throws ColorFormatError, which parseColor catches.
    if (n > items_.size()) {
      throw ColorFormatError("Colour item " + std::to_string(n) + " is missing in \"" + std::string(text_) + "\"");
    }
    return items_[n - 1];
  }
  std::string_view text_;
  std::vector<std::string_view> items_;
};

// Two hexadecimal digits from `at`; an unparsable pair counts as 1.
double hexPair(std::string_view text, std::size_t at) {
  auto value = parseWhole<std::int64_t>(text.substr(at, 2), 16);
  // from_chars accepts a leading minus for signed types, so a sign is refused here: "zz" or "-1"
  // counts as 1.
  return static_cast<double>(value && text[at] != '-' && text[at] != '+' ? *value : 1);
}

}  // namespace

// Each value is rounded with toPrecision.
RgbColor::RgbColor(double alphaValue, double tintValue, double red, double green, double blue)
    : IColor(toPrecision(alphaValue), toPrecision(tintValue)),
      r(toPrecision(red)),
      g(toPrecision(green)),
      b(toPrecision(blue)) {}

std::string RgbColor::toPdflibColor(ScriptController&) const {
  return "{rgb " + numberText(r) + " " + numberText(g) + " " + numberText(b) + "}";
}

void RgbColor::setColor(ScriptController& controller, const std::string& type) const {
  // The fourth setcolor component is not used for rgb and is passed as 0.
  controller.wrapper().setcolor(type, "rgb", r, g, b, 0);
}

std::string RgbColor::toString() const {
  return "RgbColor(alpha=" + numberText(alpha) + ", tint=" + numberText(tint) + ", r=" + numberText(r) +
         ", g=" + numberText(g) + ", b=" + numberText(b) + ")";
}

CmykColor::CmykColor(double alphaValue, double tintValue, double cyan, double magenta, double yellow, double black)
    : IColor(toPrecision(alphaValue), toPrecision(tintValue)),
      c(toPrecision(cyan)),
      m(toPrecision(magenta)),
      y(toPrecision(yellow)),
      k(toPrecision(black)) {}

std::string CmykColor::toPdflibColor(ScriptController&) const {
  return "{cmyk " + numberText(c) + " " + numberText(m) + " " + numberText(y) + " " + numberText(k) + "}";
}

void CmykColor::setColor(ScriptController& controller, const std::string& type) const {
  controller.wrapper().setcolor(type, "cmyk", c, m, y, k);
}

std::string CmykColor::toString() const {
  return "CmykColor(alpha=" + numberText(alpha) + ", tint=" + numberText(tint) + ", c=" + numberText(c) +
         ", m=" + numberText(m) + ", y=" + numberText(y) + ", k=" + numberText(k) + ")";
}

SpotColor::SpotColor(double alphaValue, double tintValue, std::string spotName)
    : IColor(alphaValue, tintValue), name(std::move(spotName)) {}

std::string SpotColor::toPdflibColor(ScriptController& controller) const {
  // A colour made by a spot colour token is named by its handle; a name would be taken for the
  // name of another spot colour.
  if (const int* handle = controller.dictData().spotColors.find(name)) {
    return "{spot " + std::to_string(*handle) + " " + numberText(tint) + "}";
  }
  return "{spotname {" + name + "} " + numberText(tint) + "}";
}

void SpotColor::setColor(ScriptController& controller, const std::string& type) const {
  // An empty text would be a spot colour without a name, which the library refuses anyway.
  if (name.empty()) {
    throw ColorFormatError("No " + type + " colour given: the colour text is empty (write one such as #000000, " +
                           "rgb(0,0,0), cmyk(0,0,0,1) or the name of a spot colour)");
  }
  PdflibWrapper& pdf = controller.wrapper();
  const int* stored = controller.dictData().spotColors.find(name);
  // A handle stored by a spot colour token is reused; otherwise a new one is made from the name on
  // every call and is not stored here.
  const int handle = stored != nullptr ? *stored : pdf.makespotcolor(name);
  pdf.setcolor(type, "spot", handle, tint, 0, 0);
}

std::string SpotColor::toString() const {
  return "SpotColor(alpha=" + numberText(alpha) + ", tint=" + numberText(tint) + ", name=" + name + ")";
}

RgbColor parseRgb(std::string_view text, double alpha, double tint) {
  if (text.starts_with('#')) {
    // Nine characters is #AARRGGBB, and the first pair replaces the alpha argument: "#80FF0000"
    // gives alpha 128/255 and pure red.
    if (text.size() == 9) {
      return RgbColor(hexPair(text, 1) / 255, tint, hexPair(text, 3) / 255, hexPair(text, 5) / 255,
                      hexPair(text, 7) / 255);
    }
    // #RRGGBB keeps the given alpha.
    if (text.size() == 7) {
      return RgbColor(alpha, tint, hexPair(text, 1) / 255, hexPair(text, 3) / 255, hexPair(text, 5) / 255);
    }
    // Any other length reads all the digits as one number, 0 when they are not hex: "#FFF" is
    // 0xFFF, giving r 0, g 15/255 and b 1.
    const std::int64_t value = parseWhole<std::int64_t>(text.substr(1), 16).value_or(0);
    const auto component = [value](int shift) { return static_cast<double>((value >> shift) & 0xFF) / 255; };
    // Above 0xFFFFFF, the bits from 24 up become the alpha as they are.
    const double ownAlpha = value > 0xFFFFFF ? static_cast<double>(value >> 24) : alpha;
    return RgbColor(ownAlpha, tint, component(16), component(8), component(0));
  }
  const Items items(text);
  // Items are read in order, so that a missing one is named as the first that is missing.
  auto components = [&items](std::size_t first) {
    // Components must be whole numbers and are divided by 255, so a fraction such as "0.5" reads
    // as 0.
    const double r = items.integer(first), g = items.integer(first + 1), b = items.integer(first + 2);
    return std::array<double, 3>{r / 255, g / 255, b / 255};
  };
  // The prefixes are tested in the order argb, rgba, rgb, because "rgba" text also starts with
  // "rgb".
  if (text.starts_with("argb")) {
    // argb takes alpha from item 1, or 1 when that item is not a number.
    const double ownAlpha = items.number(1, 1);
    const auto [r, g, b] = components(2);
    return RgbColor(ownAlpha, tint, r, g, b);
  }
  if (text.starts_with("rgba")) {
    const auto [r, g, b] = components(1);
    return RgbColor(items.number(4, 1), tint, r, g, b);
  }
  if (text.starts_with("rgb")) {
    const auto [r, g, b] = components(1);
    return RgbColor(alpha, tint, r, g, b);
  }
  // Any other text throws, which sends parseColor on to CMYK.
  throw ColorFormatError("Unhandled color");
}

CmykColor parseCmyk(std::string_view text, double alpha, double tint) {
  if (!text.starts_with("cmyk")) throw ColorFormatError("Unhandled color");
  const Items items(text);
  // CMYK values are taken as given, not scaled, and each is 0 when it is not a number.
  const double c = items.number(1, 0), m = items.number(2, 0), y = items.number(3, 0), k = items.number(4, 0);
  return CmykColor(alpha, tint, c, m, y, k);
}

std::unique_ptr<IColor> parseColor(std::string_view text, double alpha, double tint) {
  // Every std::exception from a parser is swallowed, so a malformed colour becomes a spot colour
  // named by the whole text: "rgb(1,2)" fails on item 3, is not cmyk, and ends as the spot colour
  // "rgb(1,2)".
  try {
    return std::make_unique<RgbColor>(parseRgb(text, alpha, tint));
  } catch (const std::exception&) {
  }
  try {
    return std::make_unique<CmykColor>(parseCmyk(text, alpha, tint));
  } catch (const std::exception&) {
  }
  return std::make_unique<SpotColor>(alpha, tint, std::string(text));
}

}  // namespace kj
