// Colour: fill and stroke colours in the device colour spaces, spot colours (Separation colour
// spaces whose alternate is the fill colour current when they were made), CIE Lab (D50), colours
// of ICC profiles, DeviceN colours of several colorants, and patterns; the SVG colour names and
// the colours of option lists.
#include "engine.hpp"

#include <algorithm>
#include <cmath>
#include <map>

#include <lcms2.h>

namespace kj::pdfengine {

namespace {

// Describes one device colour space: its enum value, how many numbers a colour in it takes, its
// PDF name, and the content-stream operators for fill and stroke. applyColor uses the operators to
// set device colours directly, with no colour space resource.
struct DeviceSpace {
  Color::Space space;
  int components;
  const char* pdfName;
  const char *fillOp, *strokeOp;
};
// Keyed by the lower-case keyword, because makeColor looks spaces up after toLower. The map is
// built once, on the first call.
const std::map<std::string, DeviceSpace>& deviceSpaces() {
  static const std::map<std::string, DeviceSpace> spaces = {{"gray", {Color::Space::Gray, 1, "/DeviceGray", "g", "G"}},
                                                            {"rgb", {Color::Space::Rgb, 3, "/DeviceRGB", "rg", "RG"}},
                                                            {"cmyk", {Color::Space::Cmyk, 4, "/DeviceCMYK", "k", "K"}}};
  return spaces;
}
// Searches the three entries by enum value. It returns null for Lab, Spot, IccBased, DeviceN and
// Pattern, and callers use that null to take the resource-based path instead of the short device
// operators.
const DeviceSpace* deviceSpace(Color::Space space) {
  for (auto& [name, device] : deviceSpaces())
    if (device.space == space) return &device;
  return nullptr;
}

// rgb packs the colour as 0xRRGGBB. svgColor finds entries with lower_bound over the table below,
// so a new entry must keep the table sorted by name or lookups will quietly miss.
struct NamedColor {
  const char* name;
  unsigned rgb;
};
// The colour keywords of SVG 1.1, sorted by name.
constexpr NamedColor kSvgColors[] = {{"aliceblue", 0xF0F8FF},
                                     {"antiquewhite", 0xFAEBD7},
                                     {"aqua", 0x00FFFF},
                                     {"aquamarine", 0x7FFFD4},
                                     {"azure", 0xF0FFFF},
                                     {"beige", 0xF5F5DC},
                                     {"bisque", 0xFFE4C4},
                                     {"black", 0x000000},
                                     {"blanchedalmond", 0xFFEBCD},
                                     {"blue", 0x0000FF},
                                     {"blueviolet", 0x8A2BE2},
                                     {"brown", 0xA52A2A},
                                     {"burlywood", 0xDEB887},
                                     {"cadetblue", 0x5F9EA0},
                                     {"chartreuse", 0x7FFF00},
                                     {"chocolate", 0xD2691E},
                                     {"coral", 0xFF7F50},
                                     {"cornflowerblue", 0x6495ED},
                                     {"cornsilk", 0xFFF8DC},
                                     {"crimson", 0xDC143C},
                                     {"cyan", 0x00FFFF},
                                     {"darkblue", 0x00008B},
                                     {"darkcyan", 0x008B8B},
                                     {"darkgoldenrod", 0xB8860B},
                                     {"darkgray", 0xA9A9A9},
                                     {"darkgreen", 0x006400},
                                     {"darkgrey", 0xA9A9A9},
                                     {"darkkhaki", 0xBDB76B},
                                     {"darkmagenta", 0x8B008B},
                                     {"darkolivegreen", 0x556B2F},
                                     {"darkorange", 0xFF8C00},
                                     {"darkorchid", 0x9932CC},
                                     {"darkred", 0x8B0000},
                                     {"darksalmon", 0xE9967A},
                                     {"darkseagreen", 0x8FBC8F},
                                     {"darkslateblue", 0x483D8B},
                                     {"darkslategray", 0x2F4F4F},
                                     {"darkslategrey", 0x2F4F4F},
                                     {"darkturquoise", 0x00CED1},
                                     {"darkviolet", 0x9400D3},
                                     {"deeppink", 0xFF1493},
                                     {"deepskyblue", 0x00BFFF},
                                     {"dimgray", 0x696969},
                                     {"dimgrey", 0x696969},
                                     {"dodgerblue", 0x1E90FF},
                                     {"firebrick", 0xB22222},
                                     {"floralwhite", 0xFFFAF0},
                                     {"forestgreen", 0x228B22},
                                     {"fuchsia", 0xFF00FF},
                                     {"gainsboro", 0xDCDCDC},
                                     {"ghostwhite", 0xF8F8FF},
                                     {"gold", 0xFFD700},
                                     {"goldenrod", 0xDAA520},
                                     {"gray", 0x808080},
                                     {"green", 0x008000},
                                     {"greenyellow", 0xADFF2F},
                                     {"grey", 0x808080},
                                     {"honeydew", 0xF0FFF0},
                                     {"hotpink", 0xFF69B4},
                                     {"indianred", 0xCD5C5C},
                                     {"indigo", 0x4B0082},
                                     {"ivory", 0xFFFFF0},
                                     {"khaki", 0xF0E68C},
                                     {"lavender", 0xE6E6FA},
                                     {"lavenderblush", 0xFFF0F5},
                                     {"lawngreen", 0x7CFC00},
                                     {"lemonchiffon", 0xFFFACD},
                                     {"lightblue", 0xADD8E6},
                                     {"lightcoral", 0xF08080},
                                     {"lightcyan", 0xE0FFFF},
                                     {"lightgoldenrodyellow", 0xFAFAD2},
                                     {"lightgray", 0xD3D3D3},
                                     {"lightgreen", 0x90EE90},
                                     {"lightgrey", 0xD3D3D3},
                                     {"lightpink", 0xFFB6C1},
                                     {"lightsalmon", 0xFFA07A},
                                     {"lightseagreen", 0x20B2AA},
                                     {"lightskyblue", 0x87CEFA},
                                     {"lightslategray", 0x778899},
                                     {"lightslategrey", 0x778899},
                                     {"lightsteelblue", 0xB0C4DE},
                                     {"lightyellow", 0xFFFFE0},
                                     {"lime", 0x00FF00},
                                     {"limegreen", 0x32CD32},
                                     {"linen", 0xFAF0E6},
                                     {"magenta", 0xFF00FF},
                                     {"maroon", 0x800000},
                                     {"mediumaquamarine", 0x66CDAA},
                                     {"mediumblue", 0x0000CD},
                                     {"mediumorchid", 0xBA55D3},
                                     {"mediumpurple", 0x9370DB},
                                     {"mediumseagreen", 0x3CB371},
                                     {"mediumslateblue", 0x7B68EE},
                                     {"mediumspringgreen", 0x00FA9A},
                                     {"mediumturquoise", 0x48D1CC},
                                     {"mediumvioletred", 0xC71585},
                                     {"midnightblue", 0x191970},
                                     {"mintcream", 0xF5FFFA},
                                     {"mistyrose", 0xFFE4E1},
                                     {"moccasin", 0xFFE4B5},
                                     {"navajowhite", 0xFFDEAD},
                                     {"navy", 0x000080},
                                     {"oldlace", 0xFDF5E6},
                                     {"olive", 0x808000},
                                     {"olivedrab", 0x6B8E23},
                                     {"orange", 0xFFA500},
                                     {"orangered", 0xFF4500},
                                     {"orchid", 0xDA70D6},
                                     {"palegoldenrod", 0xEEE8AA},
                                     {"palegreen", 0x98FB98},
                                     {"paleturquoise", 0xAFEEEE},
                                     {"palevioletred", 0xDB7093},
                                     {"papayawhip", 0xFFEFD5},
                                     {"peachpuff", 0xFFDAB9},
                                     {"peru", 0xCD853F},
                                     {"pink", 0xFFC0CB},
                                     {"plum", 0xDDA0DD},
                                     {"powderblue", 0xB0E0E6},
                                     {"purple", 0x800080},
                                     {"red", 0xFF0000},
                                     {"rosybrown", 0xBC8F8F},
                                     {"royalblue", 0x4169E1},
                                     {"saddlebrown", 0x8B4513},
                                     {"salmon", 0xFA8072},
                                     {"sandybrown", 0xF4A460},
                                     {"seagreen", 0x2E8B57},
                                     {"seashell", 0xFFF5EE},
                                     {"sienna", 0xA0522D},
                                     {"silver", 0xC0C0C0},
                                     {"skyblue", 0x87CEEB},
                                     {"slateblue", 0x6A5ACD},
                                     {"slategray", 0x708090},
                                     {"slategrey", 0x708090},
                                     {"snow", 0xFFFAFA},
                                     {"springgreen", 0x00FF7F},
                                     {"steelblue", 0x4682B4},
                                     {"tan", 0xD2B48C},
                                     {"teal", 0x008080},
                                     {"thistle", 0xD8BFD8},
                                     {"tomato", 0xFF6347},
                                     {"turquoise", 0x40E0D0},
                                     {"violet", 0xEE82EE},
                                     {"wheat", 0xF5DEB3},
                                     {"white", 0xFFFFFF},
                                     {"whitesmoke", 0xF5F5F5},
                                     {"yellow", 0xFFFF00},
                                     {"yellowgreen", 0x9ACD32}};

// "#RRGGBB" as an rgb colour.
std::optional<Color> hexColor(const std::string& text) {
  // Only the six-digit form is accepted. "#abc" or plain text returns nullopt, so callers go on to
  // try keyword and SVG-name readings.
  if (text.size() != 7 || text[0] != '#') return std::nullopt;
  Color color{Color::Space::Rgb};
  for (size_t i = 0; i < 3; ++i) {
    // Each two-character pair is passed to parseOptionInteger with an "x" in front. If any pair is
    // rejected, the whole text is not a hex colour.
    auto value = parseOptionInteger("x" + text.substr(1 + 2 * i, 2));
    if (!value) return std::nullopt;
    // The parsed value is scaled by 1/255, so a pair worth 255 becomes 1.0 and one worth 128
    // becomes about 0.502.
    color.values[i] = static_cast<double>(*value) / 255.0;
  }
  return color;
}

// Unpacks 0xRRGGBB into three 0..1 values. For example, 0xFF7F50 gives 1.0, 127/255 ≈ 0.498 and
// 80/255 ≈ 0.314. The fourth slot is not used by rgb and is set to 0.
Color rgbOf(unsigned rgb) {
  Color color{Color::Space::Rgb};
  color.values = {static_cast<double>((rgb >> 16) & 0xFF) / 255.0, static_cast<double>((rgb >> 8) & 0xFF) / 255.0,
                  static_cast<double>(rgb & 0xFF) / 255.0, 0};
  return color;
}

// Error messages show NaN and infinities as "(not a number)" rather than passing them to num.
std::string numberText(double value) { return std::isfinite(value) ? num(value) : "(not a number)"; }

// The test is written as a negated range check so that NaN also fails, since every comparison with
// NaN is false.
void checkUnit(const std::string& function, double value, const char* what) {
  if (!(value >= 0 && value <= 1))
    fail(ErrorCode::ValueOutOfRange, function + ": " + what + " " + numberText(value) + " is outside 0..1");
}

// Spot colour names with a fixed meaning: all separations, none, and the process colorants.
std::optional<std::array<double, 4>> processColorant(const std::string& name) {
  // Names match case-sensitively, so "cyan" is an ordinary spot name. Each entry is a CMYK
  // alternate: one process ink at full strength, or, for "All", all four inks at once.
  static const std::map<std::string, std::array<double, 4>> names = {{"All", {1, 1, 1, 1}},
                                                                     {"Cyan", {1, 0, 0, 0}},
                                                                     {"Magenta", {0, 1, 0, 0}},
                                                                     {"Yellow", {0, 0, 1, 0}},
                                                                     {"Black", {0, 0, 0, 1}}};
  auto it = names.find(name);
  if (it == names.end()) return std::nullopt;
  return it->second;
}

// Writes each value as a PDF real with six decimal places and trailing zeros trimmed, then wraps
// them in an array.
QPDFObjectHandle numbers(const std::vector<double>& values) {
  std::vector<QPDFObjectHandle> items;
  for (double v : values) items.push_back(QPDFObjectHandle::newReal(v, 6, true));
  return QPDFObjectHandle::newArray(items);
}

// Colour spaces named by setcolor and in colour option lists, and how many numbers follow the
// name (a handle counts as one). 0: the count depends on the handle.
const std::map<std::string, int>& namedSpaces() {
  // The counts are also indices. For the three iccbased* keywords, makeColor uses 1, 3 or 4 to
  // pick a slot in iccDefaults, so changing one of these numbers changes which default profile is
  // used. setColor and colorOption test membership here to tell a space keyword from a colour
  // name.
  static const std::map<std::string, int> spaces = {
      {"gray", 1},    {"rgb", 3},      {"cmyk", 4},         {"lab", 3},         {"spot", 2},         {"devicen", 0},
      {"pattern", 1}, {"iccbased", 0}, {"iccbasedgray", 1}, {"iccbasedrgb", 3}, {"iccbasedcmyk", 4},
  };
  return spaces;
}

}  // namespace

// Lower-cases the name, then uses lower_bound to find the first entry not less than it. The
// equality test is needed because lower_bound also stops on a near miss. For example, "golde"
// lands on "goldenrod" and gives nullopt, while "Gold" becomes "gold" and is found.
std::optional<unsigned> svgColor(const std::string& name) {
  const std::string key = toLower(name);
  auto end = std::end(kSvgColors);
  auto found = std::lower_bound(std::begin(kSvgColors), end, key, [](const NamedColor& entry, const std::string& k) {
    return k.compare(entry.name) > 0;
  });
  if (found == end || key != found->name) return std::nullopt;
  return found->rgb;
}

const SpotColor& Engine::spotColor(int handle) const {
  // The bounds check comes before the index, so a bad handle reports BadHandle instead of reading
  // past the vector. The returned reference points into doc_->spots and becomes invalid when that
  // vector grows.
  if (handle < 0 || handle >= static_cast<int>(doc_->spots.size()))
    fail(ErrorCode::BadHandle, currentFunction + ": no spot colour with handle " + std::to_string(handle));
  return doc_->spots[static_cast<size_t>(handle)];
}

// Gives the number of operands a colour in the space takes. An ICC colour reads /N from its
// profile stream's dictionary. DeviceN uses the colorant count stored when the space was made.
// Pattern returns 0 because a coloured pattern takes no numbers. Unknown ICC or DeviceN handles
// throw std::out_of_range from at().
int Engine::colorComponents(Color::Space space, int handle) const {
  switch (space) {
    case Color::Space::Gray:
    case Color::Space::Spot:
      return 1;
    case Color::Space::Rgb:
    case Color::Space::Lab:
      return 3;
    case Color::Space::Cmyk:
      return 4;
    case Color::Space::IccBased: {
      QPDFObjectHandle profile = iccProfiles_.at(static_cast<size_t>(handle));
      return profile.getDict().getKey("/N").getIntValueAsInt();
    }
    case Color::Space::DeviceN:
      return doc_->deviceN.at(static_cast<size_t>(handle)).components;
    case Color::Space::Pattern:
      return 0;
  }
  return 0;
}

QPDFObjectHandle Engine::colorSpaceObject(Color::Space space, int handle) {
  // Device spaces need no object of their own, just their name, such as /DeviceRGB.
  if (const DeviceSpace* device = deviceSpace(space)) return QPDFObjectHandle::newName(device->pdfName);
  switch (space) {
    case Color::Space::Spot:
      return spotColor(handle).space;
    case Color::Space::Lab:
      // One Lab space serves the whole document. It is made as an indirect object on first use,
      // and every later page refers to the same object.
      if (!doc_->labSpace.isInitialized()) {
        // CIE L*a*b* under the D50 illuminant of the print trade, a and b in -128..127.
        QPDFObjectHandle params = QPDFObjectHandle::newDictionary();
        // The D50 white point in XYZ. The range matches the a and b limits that makeColor
        // enforces.
        params.replaceKey("/WhitePoint", numbers({0.9642, 1, 0.8249}));
        params.replaceKey("/Range", numbers({-128, 127, -128, 127}));
        doc_->labSpace = doc_->pdf.makeIndirectObject(
            QPDFObjectHandle::newArray(std::vector<QPDFObjectHandle>{QPDFObjectHandle::newName("/Lab"), params}));
      }
      return doc_->labSpace;
    case Color::Space::IccBased: {
      // The ICCBased array for each profile handle is built once and cached, so every page that
      // uses the profile shares one indirect object.
      auto& iccSpace = doc_->iccSpaces[handle];
      if (!iccSpace.isInitialized())
        iccSpace = doc_->pdf.makeIndirectObject(QPDFObjectHandle::newArray(std::vector<QPDFObjectHandle>{
            QPDFObjectHandle::newName("/ICCBased"), iccProfiles_.at(static_cast<size_t>(handle))}));
      return iccSpace;
    }
    case Color::Space::DeviceN:
      return doc_->deviceN.at(static_cast<size_t>(handle)).space;
    default:
      // Only Pattern reaches here, because every other enum value is handled above.
      return QPDFObjectHandle::newName("/Pattern");
  }
}

// Gives the name under which a space is stored in page.colorspaces. Device spaces get names too,
// because applyColor puts "P" in front of these names when the space is the base of an uncoloured
// pattern. For example, rgb gives "PCSRGB", and ICC handle 2 gives "CSICC2".
std::string Engine::colorSpaceResource(Color::Space space, int handle) {
  switch (space) {
    case Color::Space::Spot:
      return spotColor(handle).resource;
    case Color::Space::Lab:
      return "CSLab";
    case Color::Space::IccBased:
      return "CSICC" + std::to_string(handle);
    case Color::Space::DeviceN:
      return doc_->deviceN.at(static_cast<size_t>(handle)).resource;
    case Color::Space::Gray:
      return "CSGray";
    case Color::Space::Rgb:
      return "CSRGB";
    case Color::Space::Cmyk:
      return "CSCMYK";
    case Color::Space::Pattern:
      break;
  }
  return "Pattern";
}

// A coloured pattern carries its own colours and gets no operands. An uncoloured pattern gets the
// operands of its base colour, read from the values copied into the pattern colour.
std::vector<double> Engine::colorOperands(const Color& color) const {
  Color::Space space = color.space;
  int handle = color.handle;
  if (space == Color::Space::Pattern) {
    if (!doc_->patterns.at(static_cast<size_t>(handle)).uncolored) return {};
    space = color.baseSpace;
    handle = color.baseHandle;
  }
  // A spot tint is scaled by tintScale. A spot made from a 0.5 tint of another ink has tintScale
  // 0.5, so asking for tint 0.8 writes 0.4 in the base ink's separation.
  if (space == Color::Space::Spot) return {color.values[0] * spotColor(handle).tintScale};
  const int count = colorComponents(space, handle);
  // Copies only the first count values. Values beyond them, such as the unused fourth slot of an
  // rgb colour, are never written.
  return std::vector<double>(color.values.begin(), color.values.begin() + count);
}

void Engine::applyColor(bool fill, const Color& color) {
  PageState& page = *doc_->page;
  // While an uncoloured pattern is being defined, page.handle is that pattern. Its cells take
  // their colour from wherever the pattern is used, so setting a colour inside it is refused.
  if (page.canvas == Canvas::Pattern && doc_->patterns[static_cast<size_t>(page.handle)].uncolored)
    fail(ErrorCode::OptionConflict,
         currentFunction +
             ": an uncoloured pattern is painted in the colour it is used with; no colour may be "
             "set inside it");
  (fill ? page.state.fill : page.state.stroke) = color;
  std::string operands;
  for (double v : colorOperands(color)) operands += num(v) + " ";
  if (color.space == Color::Space::Pattern) {
    const PatternDef& pattern = doc_->patterns[static_cast<size_t>(color.handle)];
    // Records the pattern under its name in the page's resources so the scn operand resolves.
    page.patterns[pattern.name] = pattern.object;
    std::string space = "Pattern";
    if (pattern.uncolored) {
      // [/Pattern base]: the pattern's cells are painted in the base colour given with it.
      space = "P" + colorSpaceResource(color.baseSpace, color.baseHandle);
      page.colorspaces[space] = QPDFObjectHandle::newArray(std::vector<QPDFObjectHandle>{
          QPDFObjectHandle::newName("/Pattern"), colorSpaceObject(color.baseSpace, color.baseHandle)});
    }
    // operands already ends with a space, so an uncoloured fill over red comes out as "/PCSRGB cs
    // 1 0 0 /name scn". A coloured pattern has no operands and uses the plain "Pattern" resource.
    emit("/" + space + (fill ? " cs " : " CS ") + operands + "/" + pattern.name + (fill ? " scn\n" : " SCN\n"));
    return;
  }
  if (const DeviceSpace* device = deviceSpace(color.space)) {
    // For example, red as a fill becomes "1 0 0 rg" and a gray stroke of 0.5 becomes "0.5 G".
    emit(operands + (fill ? device->fillOp : device->strokeOp) + "\n");
    return;
  }
  const std::string resource = colorSpaceResource(color.space, color.handle);
  // Stores the space object under its resource name, so every page that uses it gets the entry.
  // Spot tint 0.5 with resource "CS0" then emits "/CS0 cs 0.5 scn".
  page.colorspaces[resource] = colorSpaceObject(color.space, color.handle);
  emit("/" + resource + (fill ? " cs " : " CS ") + operands + (fill ? "scn\n" : "SCN\n"));
}

// Turns a space keyword and numbers into a Color, checking each value. exact is true for colour
// option lists, which must give exactly the needed count. It is false for setcolor, which always
// passes four numbers, so surplus numbers are ignored and missing ones read as 0.
Color Engine::makeColor(const std::string& spaceName, const std::vector<double>& values, bool exact) {
  const std::string space = toLower(spaceName);
  auto known = namedSpaces().find(space);
  if (known == namedSpaces().end())
    fail(ErrorCode::BadKeywordValue, currentFunction + ": unknown colour space '" + spaceName + "'");
  // Reading past the given numbers yields 0, which lets the non-exact path work with fewer values
  // than the space needs.
  auto value = [&](size_t i) { return i < values.size() ? values[i] : 0.0; };
  auto handleOf = [&](const char* what) {
    // The handle is the first number. It must be whole and within ±1e9 before the cast to int, so
    // 2.5, NaN and huge values are rejected instead of being truncated or overflowing the
    // conversion.
    const double h = value(0);
    if (values.empty() || h != std::floor(h) || std::fabs(h) > 1e9)
      fail(ErrorCode::BadHandle, currentFunction + ": " + what + " handle " + numberText(h) + " is not a whole number");
    return static_cast<int>(h);
  };
  // The components after the handle (or from the start): `count` of them, each within 0..1.
  Color color;
  auto components = [&](size_t first, int count, bool unit) {
    // On mismatch, the message counts only the numbers after the handle. For example, "iccbased 3
    // 0.5" against a three-component profile reports 1 given, not 2.
    if (exact && values.size() != first + static_cast<size_t>(count))
      fail(ErrorCode::OptionValueCount, currentFunction + ": colour space '" + space + "' needs " +
                                            std::to_string(count) + " colour value" + (count == 1 ? "" : "s") +
                                            ", not " + std::to_string(values.size() - std::min(values.size(), first)));
    // Guards the fixed-size values array, for instance against a DeviceN space with more colorants
    // than the array holds.
    if (static_cast<size_t>(count) > color.values.size())
      fail(ErrorCode::OptionValueCount,
           currentFunction + ": at most " + std::to_string(color.values.size()) + " colour values are possible");
    for (size_t i = 0; i < static_cast<size_t>(count); ++i) {
      if (unit) checkUnit(currentFunction, value(first + i), "colour value");
      color.values[i] = value(first + i);
    }
  };
  if (auto device = deviceSpaces().find(space); device != deviceSpaces().end()) {
    color.space = device->second.space;
    components(0, device->second.components, true);
  } else if (space == "lab") {
    color.space = Color::Space::Lab;
    // Lab components skip the 0..1 check and get their own ranges below. NaN fails those tests as
    // well.
    components(0, 3, false);
    if (!(color.values[0] >= 0 && color.values[0] <= 100))
      fail(ErrorCode::ValueOutOfRange,
           currentFunction + ": Lab L value " + numberText(color.values[0]) + " is outside 0..100");
    for (size_t i = 1; i < 3; ++i)
      if (!(color.values[i] >= -128 && color.values[i] <= 127))
        fail(ErrorCode::ValueOutOfRange, currentFunction + ": Lab " + (i == 1 ? "a" : "b") + " value " +
                                             numberText(color.values[i]) + " is outside -128..127");
  } else if (space == "spot") {
    color.space = Color::Space::Spot;
    color.handle = handleOf("spot colour");
    // Called only to validate the handle; its result is not needed here.
    spotColor(color.handle);
    if (exact && values.size() != 2)
      fail(ErrorCode::OptionValueCount, currentFunction + ": a spot colour needs a tint");
    checkUnit(currentFunction, value(1), "tint");
    // The tint is the second number, after the handle, and it is stored in values[0], which
    // colorOperands reads.
    color.values[0] = value(1);
  } else if (space == "devicen") {
    color.space = Color::Space::DeviceN;
    color.handle = handleOf("DeviceN colour");
    if (color.handle < 0 || color.handle >= static_cast<int>(doc_->deviceN.size()))
      fail(ErrorCode::BadHandle, currentFunction + ": no DeviceN colour with handle " + std::to_string(color.handle));
    const int count = doc_->deviceN[static_cast<size_t>(color.handle)].components;
    // setcolor passes four numbers and the handle takes one, leaving at most three tints. Only
    // option lists (exact) can reach DeviceN spaces with more colorants.
    if (!exact && count > 3)
      fail(ErrorCode::OptionValueCount,
           currentFunction + ": DeviceN colour " + std::to_string(color.handle) + " has " + std::to_string(count) +
               " colorants; PDF_setcolor gives at most 3 tints (use a colour option list)");
    components(1, count, true);
  } else if (space == "pattern") {
    color.space = Color::Space::Pattern;
    color.handle = handleOf("pattern");
    if (color.handle < 0 || color.handle >= static_cast<int>(doc_->patterns.size()))
      fail(ErrorCode::BadHandle, currentFunction + ": no pattern with handle " + std::to_string(color.handle));
    // The pattern object is set only once its definition has ended, so an empty handle marks a
    // pattern that is still open.
    if (!doc_->patterns[static_cast<size_t>(color.handle)].object.isInitialized())
      fail(ErrorCode::WrongScope, currentFunction + ": pattern " + std::to_string(color.handle) +
                                      " is still being defined (PDF_end_pattern first)");
    if (exact && values.size() != 1)
      fail(ErrorCode::OptionValueCount, currentFunction + ": a pattern colour needs its handle only");
    if (doc_->patterns[static_cast<size_t>(color.handle)].uncolored) {
      // An uncoloured pattern is painted in the fill colour current when it is chosen.
      const Color& base = currentFill();
      if (base.space == Color::Space::Pattern)
        fail(ErrorCode::OptionConflict,
             currentFunction + ": an uncoloured pattern cannot be painted in a pattern colour");
      color.baseSpace = base.space;
      color.baseHandle = base.handle;
      // The base values are copied into the pattern colour so that colorOperands can later write
      // them as the pattern's operands.
      color.values = base.values;
    }
  } else {
    // iccbased with a handle; iccbasedgray, iccbasedrgb, iccbasedcmyk with the profile set for them.
    color.space = Color::Space::IccBased;
    size_t first = 0;
    if (space == "iccbased") {
      color.handle = handleOf("ICC profile");
      if (color.handle < 0 || color.handle >= static_cast<int>(iccProfiles_.size()))
        fail(ErrorCode::BadHandle, currentFunction + ": no ICC profile with handle " + std::to_string(color.handle));
      first = 1;
    } else {
      // known->second is 1, 3 or 4 and selects the default-profile slot for gray, rgb or cmyk. A
      // negative slot means no profile was set, and substr(8) turns "iccbasedrgb" into "rgb" for
      // the message.
      const size_t n = static_cast<size_t>(known->second);
      color.handle = doc_->iccDefaults[n];
      if (color.handle < 0)
        fail(ErrorCode::OptionConflict, currentFunction + ": colour space '" + space +
                                            "' needs a profile: set it with " + "PDF_set_option iccprofile" +
                                            space.substr(8) + "=<handle> first");
    }
    // The component count comes from the profile's /N, so the numbers that must follow depend on
    // the profile chosen.
    components(first, colorComponents(Color::Space::IccBased, color.handle), true);
  }
  return color;
}

// Inside a page, the fill lives in the page's graphics state. Outside one, it lives in
// documentFill, which setColor sets in document scope.
const Color& Engine::currentFill() const { return doc_->page ? doc_->page->state.fill : doc_->documentFill; }

void Engine::setColor(const std::string& fstype, const std::string& colorspace, double c1, double c2, double c3,
                      double c4) {
  // The four fstype words are accepted in any case. "both" is accepted alongside fillstroke, and
  // every value other than stroke sets the fill.
  requireScope({Scope::Page, Scope::Template, Scope::Pattern, Scope::Document});
  std::string type = toLower(fstype);
  if (type != "fill" && type != "stroke" && type != "fillstroke" && type != "both")
    fail(ErrorCode::BadArgument, currentFunction + ": fstype must be fill, stroke or fillstroke, not '" + fstype + "'");
  Color color;
  // The text is tried as a hex colour first, then as a space keyword, then as an SVG name. "gray"
  // is both a keyword and an SVG name, so setcolor reads it as the gray space with c1 as its
  // value.
  if (auto hex = hexColor(colorspace)) {
    color = *hex;
  } else if (namedSpaces().count(toLower(colorspace))) {
    // A colour space keyword wins over the colour of the same name ("gray" is both).
    color = makeColor(colorspace, {c1, c2, c3, c4}, false);
  } else if (auto named = svgColor(colorspace)) {
    color = rgbOf(*named);
  } else {
    // Nothing else matched, so this call is made only for its unknown-space error.
    color = makeColor(colorspace, {c1, c2, c3, c4}, false);
  }
  // In document scope there is no content stream to write to. Only the fill is kept, and a
  // stroke-only call does nothing.
  if (scope() == Scope::Document) {
    // Remembered as the alternate of the spot colours made before the next page.
    if (type != "stroke") doc_->documentFill = color;
    return;
  }
  if (type != "stroke") applyColor(true, color);
  // fillstroke and both reach both calls and emit two operators, one for fill and one for stroke.
  if (type != "fill") applyColor(false, color);
}

// Returns a handle into doc_->spots. The Separation's alternate is taken from the current fill,
// except for the process names, which always get a fixed CMYK alternate.
int Engine::makeSpotColor(const std::string& name) {
  requireScope({Scope::Page, Scope::Template, Scope::Pattern, Scope::Document});
  if (name.empty()) fail(ErrorCode::BadArgument, currentFunction + ": the spot colour name is empty");
  // Longer names are refused with ValueOutOfRange; names of up to 63 bytes pass. An empty name is
  // refused just above.
  if (name.size() > 63)
    fail(ErrorCode::ValueOutOfRange, currentFunction + ": spot colour name '" + name + "' is longer than 63 bytes");
  // Name matching is exact. A repeated name returns the existing handle even if the fill has
  // changed since, so the first alternate stays in force.
  for (size_t i = 0; i < doc_->spots.size(); ++i)
    if (doc_->spots[i].name == name) return static_cast<int>(i);  // the first definition holds
  Color alternate = currentFill();
  if (auto process = processColorant(name)) {
    alternate = Color{Color::Space::Cmyk};
    std::copy(process->begin(), process->end(), alternate.values.begin());
  } else if (alternate.space == Color::Space::Spot) {
    // Made from a tint of another spot colour: the same ink at that tint, so that it prints on
    // the base colour's separation (a colour of its own would make a plate of its own).
    SpotColor tint = spotColor(alternate.handle);
    tint.name = name;
    // Scales compound. A spot made from tint 0.6 of a base ink gets 0.6, and one made from tint
    // 0.5 of that gets 0.3. The copy keeps the base's space object and resource, so it paints on
    // the base's separation.
    tint.tintScale *= alternate.values[0];
    doc_->spots.push_back(std::move(tint));
    return static_cast<int>(doc_->spots.size() - 1);
  } else if (alternate.space == Color::Space::DeviceN || alternate.space == Color::Space::Pattern) {
    fail(ErrorCode::OptionConflict, currentFunction + ": the fill colour is the alternate of spot colour '" + name +
                                        "' and must not be a DeviceN or pattern colour");
  }
  // Tint 0 is no ink (paper white in the alternate space), tint 1 the alternate colour.
  std::vector<double> none, full = colorOperands(alternate);
  switch (alternate.space) {
    case Color::Space::Lab:
      none = {100, 0, 0};
      break;
    case Color::Space::Cmyk:
      none = {0, 0, 0, 0};
      break;
    default:
      none.assign(full.size(), full.size() == 4 ? 0.0 : 1.0);
      break;
  }
  QPDFObjectHandle tint = QPDFObjectHandle::newDictionary();
  // A type 2 (exponential) function with N 1 interpolates linearly from C0 at tint 0 to C1 at tint
  // 1.
  tint.replaceKey("/FunctionType", QPDFObjectHandle::newInteger(2));
  tint.replaceKey("/Domain", numbers({0, 1}));
  tint.replaceKey("/C0", numbers(none));
  tint.replaceKey("/C1", numbers(full));
  tint.replaceKey("/N", QPDFObjectHandle::newInteger(1));
  QPDFObjectHandle space = QPDFObjectHandle::newArray(
      std::vector<QPDFObjectHandle>{QPDFObjectHandle::newName("/Separation"), QPDFObjectHandle::newName("/" + name),
                                    colorSpaceObject(alternate.space, alternate.handle), tint});
  // The handle equals the index the new entry will take, so its resource name is "CS" followed by
  // that index, and tintScale starts at 1.
  const size_t handle = doc_->spots.size();
  doc_->spots.push_back({name, doc_->pdf.makeIndirectObject(space), "CS" + std::to_string(handle), 1.0, alternate});
  return static_cast<int>(handle);
}

// Writes Little CMS's built-in sRGB profile into memory and registers it as a three-component ICC
// profile, returning the handle that iccProfile gives.
int Engine::builtinSrgb() {
  // sRGB as Little CMS describes it: the same profile bytes for every use, so one stream.
  cmsHPROFILE profile = cmsCreate_sRGBProfile();
  if (!profile) fail(ErrorCode::NotAvailable, currentFunction + ": the built-in sRGB profile could not be made");
  // The first save call only reports the size. The second writes the profile into a buffer of that
  // size. If either call fails, data is left empty.
  cmsUInt32Number size = 0;
  std::string data;
  if (cmsSaveProfileToMem(profile, nullptr, &size)) {
    data.resize(size);
    if (!cmsSaveProfileToMem(profile, data.data(), &size)) data.clear();
  }
  // The profile is closed before the empty-data check, so it is released on the failure path as
  // well.
  cmsCloseProfile(profile);
  if (data.empty()) fail(ErrorCode::NotAvailable, currentFunction + ": the built-in sRGB profile could not be written");
  return iccProfile(data, 3);
}

// Parses a colour option. Hex text is tried first. The text is then split into items: a single
// item may be an SVG name or a hex colour, "spotname" lists are handled here, and every other list
// goes to makeColor with exact counts.
Color Engine::colorOption(const std::string& text) {
  if (auto hex = hexColor(text)) return *hex;
  std::vector<std::string> items;
  for (auto& element : splitOptionElements(text, true)) items.push_back(element.text);
  // The lambda has no return after fail, so every caller depends on fail not returning.
  auto bad = [&](const std::string& why) -> Color {
    fail(ErrorCode::BadKeywordValue, currentFunction + ": colour '" + text + "': " + why);
  };
  if (items.empty()) return bad("it is empty");
  if (items.size() == 1) {
    // Unlike setcolor, a lone "gray" here is the SVG colour (128/255 in rgb), because the SVG name
    // is checked before the space keywords.
    if (auto named = svgColor(items[0])) return rgbOf(*named);
    if (auto hex = hexColor(items[0])) return *hex;
    // A lone space keyword such as "rgb" gets past this check, and makeColor then reports the
    // missing values.
    if (!namedSpaces().count(toLower(items[0]))) return bad("'" + items[0] + "' is no colour name");
  }
  const std::string space = toLower(items[0]);
  // Takes the form {spotname name tint [alternate]}. The alternate is needed only when no spot of
  // that name exists yet.
  if (space == "spotname") {
    if (items.size() != 3 && items.size() != 4)
      bad("it needs a spot colour name, a tint and maybe an alternate colour");
    auto tint = parseOptionNumber(items[2]);
    if (!tint) bad("'" + items[2] + "' is not a number");
    checkUnit(currentFunction, *tint, "tint");
    Color color{Color::Space::Spot};
    color.values[0] = *tint;
    for (size_t i = 0; i < doc_->spots.size(); ++i)
      if (doc_->spots[i].name == items[1]) color.handle = static_cast<int>(i);
    // If no name matched, the handle still holds its initial value, which this check treats as
    // unset.
    if (color.handle < 0) {
      if (items.size() != 4) bad("spot colour '" + items[1] + "' has not been made (give its alternate colour)");
      // Defined here with the given alternate colour, which becomes the fill colour only for the making.
      Color alternate = colorOption(items[3]);
      if (alternate.space == Color::Space::Spot || alternate.space == Color::Space::DeviceN ||
          alternate.space == Color::Space::Pattern)
        bad("the alternate of a spot colour is a gray, rgb, cmyk, lab or ICC-based colour");
      // The same slot that currentFill reads is swapped, so makeSpotColor sees the given
      // alternate. No operator is emitted, so the page's painted colour does not change.
      Color& fill = doc_->page ? doc_->page->state.fill : doc_->documentFill;
      Color saved = fill;
      fill = alternate;
      try {
        color.handle = makeSpotColor(items[1]);
      } catch (...) {
        fill = saved;
        throw;
      }
      fill = saved;
    }
    return color;
  }
  std::vector<double> values;
  for (size_t i = 1; i < items.size(); ++i) {
    // "srgb" may stand in place of an ICC handle. It is replaced by the handle of the built-in
    // sRGB profile.
    if (i == 1 && space == "iccbased" && toLower(items[1]) == "srgb") {
      values.push_back(builtinSrgb());
      continue;
    }
    auto v = parseOptionNumber(items[i]);
    if (!v) bad("'" + items[i] + "' is not a number");
    values.push_back(*v);
  }
  // exact is true, so the list must give exactly the count the space needs.
  return makeColor(space, values, true);
}

}  // namespace kj::pdfengine
