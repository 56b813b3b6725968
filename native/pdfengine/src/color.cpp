// Colour: fill and stroke colours in the device colour spaces and spot colours (Separation colour
// spaces whose alternate is the fill colour current when they were made), and the colours of
// option lists.
#include "engine.hpp"

#include <cmath>
#include <map>

namespace kj::pdfengine {

namespace {

struct DeviceSpace {
  Color::Space space;
  int components;
  const char* pdfName;
  const char *fillOp, *strokeOp;
};
const std::map<std::string, DeviceSpace>& deviceSpaces() {
  static const std::map<std::string, DeviceSpace> spaces = {{"gray", {Color::Space::Gray, 1, "/DeviceGray", "g", "G"}},
                                                            {"rgb", {Color::Space::Rgb, 3, "/DeviceRGB", "rg", "RG"}},
                                                            {"cmyk", {Color::Space::Cmyk, 4, "/DeviceCMYK", "k", "K"}}};
  return spaces;
}
const DeviceSpace& deviceSpace(Color::Space space) {
  for (auto& [name, device] : deviceSpaces())
    if (device.space == space) return device;
  return deviceSpaces().at("gray");
}

// "#RRGGBB" as an rgb colour.
std::optional<Color> hexColor(const std::string& text) {
  if (text.size() != 7 || text[0] != '#') return std::nullopt;
  Color color{Color::Space::Rgb};
  for (int i = 0; i < 3; ++i) {
    auto value = parseOptionInteger("x" + text.substr(1 + 2 * i, 2));
    if (!value) return std::nullopt;
    color.values[i] = static_cast<double>(*value) / 255.0;
  }
  return color;
}

void checkUnit(const std::string& function, double value, const char* what) {
  if (!(value >= 0 && value <= 1))
    fail(ErrorCode::ValueOutOfRange,
         function + ": " + what + " " + (std::isfinite(value) ? num(value) : "(not a number)") + " is outside 0..1");
}

// Spot colour names with a fixed meaning: all separations, none, and the process colorants.
std::optional<std::array<double, 4>> processColorant(const std::string& name) {
  static const std::map<std::string, std::array<double, 4>> names = {{"All", {1, 1, 1, 1}},
                                                                     {"Cyan", {1, 0, 0, 0}},
                                                                     {"Magenta", {0, 1, 0, 0}},
                                                                     {"Yellow", {0, 0, 1, 0}},
                                                                     {"Black", {0, 0, 0, 1}}};
  auto it = names.find(name);
  if (it == names.end()) return std::nullopt;
  return it->second;
}

QPDFObjectHandle numbers(std::initializer_list<double> values) {
  std::vector<QPDFObjectHandle> items;
  for (double v : values) items.push_back(QPDFObjectHandle::newReal(v, 6, true));
  return QPDFObjectHandle::newArray(items);
}

}  // namespace

const SpotColor& Engine::spotColor(int handle) const {
  if (handle < 0 || handle >= static_cast<int>(doc_->spots.size()))
    fail(ErrorCode::BadHandle, currentFunction + ": no spot colour with handle " + std::to_string(handle));
  return doc_->spots[handle];
}

void Engine::applyColor(bool fill, const Color& color) {
  PageState& page = *doc_->page;
  (fill ? page.state.fill : page.state.stroke) = color;
  if (color.space == Color::Space::Spot) {
    const SpotColor& spot = spotColor(color.spot);
    page.colorspaces[spot.resource] = spot.space;
    emit("/" + spot.resource + (fill ? " cs " : " CS ") + num(color.values[0] * spot.tintScale) +
         (fill ? " scn\n" : " SCN\n"));
    return;
  }
  const DeviceSpace& device = deviceSpace(color.space);
  std::string operands;
  for (int i = 0; i < device.components; ++i) operands += num(color.values[i]) + " ";
  emit(operands + (fill ? device.fillOp : device.strokeOp) + "\n");
}

void Engine::setColor(const std::string& fstype, const std::string& colorspace, double c1, double c2, double c3,
                      double c4) {
  requireScope({Scope::Page, Scope::Document});
  std::string type = toLower(fstype);
  if (type != "fill" && type != "stroke" && type != "fillstroke" && type != "both")
    fail(ErrorCode::BadArgument, currentFunction + ": fstype must be fill, stroke or fillstroke, not '" + fstype + "'");
  std::string space = toLower(colorspace);
  Color color;
  if (auto device = deviceSpaces().find(space); device != deviceSpaces().end()) {
    color.space = device->second.space;
    const double values[] = {c1, c2, c3, c4};
    for (int i = 0; i < device->second.components; ++i) {
      checkUnit(currentFunction, values[i], "colour value");
      color.values[i] = values[i];
    }
  } else if (space == "spot") {
    if (c1 != std::floor(c1) || std::fabs(c1) > 1e9)
      fail(ErrorCode::BadHandle, currentFunction + ": spot colour handle " + num(c1) + " is not a whole number");
    color.space = Color::Space::Spot;
    color.spot = static_cast<int>(c1);
    spotColor(color.spot);
    checkUnit(currentFunction, c2, "tint");
    color.values[0] = c2;
  } else if (auto hex = hexColor(colorspace)) {
    color = *hex;
  } else {
    fail(ErrorCode::NotAvailable,
         currentFunction + ": colour space '" + colorspace + "' is not available in this engine build");
  }
  if (scope() == Scope::Document) {
    // Remembered as the alternate of the spot colours made before the next page.
    if (type != "stroke") doc_->documentFill = color;
    return;
  }
  if (type != "stroke") applyColor(true, color);
  if (type != "fill") applyColor(false, color);
}

int Engine::makeSpotColor(const std::string& name) {
  requireScope({Scope::Page, Scope::Document});
  if (name.empty()) fail(ErrorCode::BadArgument, currentFunction + ": the spot colour name is empty");
  if (name.size() > 63)
    fail(ErrorCode::ValueOutOfRange, currentFunction + ": spot colour name '" + name + "' is longer than 63 bytes");
  for (size_t i = 0; i < doc_->spots.size(); ++i)
    if (doc_->spots[i].name == name) return static_cast<int>(i);  // the first definition holds
  Color alternate = doc_->page ? doc_->page->state.fill : doc_->documentFill;
  if (auto process = processColorant(name)) {
    alternate.space = Color::Space::Cmyk;
    alternate.values = *process;
  } else if (alternate.space == Color::Space::Spot) {
    // Made from a tint of another spot colour: the same ink at that tint, so that it prints on
    // the base colour's separation (a colour of its own would make a plate of its own).
    SpotColor tint = spotColor(alternate.spot);
    tint.name = name;
    tint.tintScale *= alternate.values[0];
    doc_->spots.push_back(std::move(tint));
    return static_cast<int>(doc_->spots.size() - 1);
  }
  const DeviceSpace& device = deviceSpace(alternate.space);
  // Tint 0 is no ink (white in the alternate space), tint 1 the alternate colour.
  QPDFObjectHandle none, full;
  switch (alternate.space) {
    case Color::Space::Gray:
      none = numbers({1}), full = numbers({alternate.values[0]});
      break;
    case Color::Space::Rgb:
      none = numbers({1, 1, 1}), full = numbers({alternate.values[0], alternate.values[1], alternate.values[2]});
      break;
    default:
      none = numbers({0, 0, 0, 0});
      full = numbers({alternate.values[0], alternate.values[1], alternate.values[2], alternate.values[3]});
      break;
  }
  QPDFObjectHandle tint = QPDFObjectHandle::newDictionary();
  tint.replaceKey("/FunctionType", QPDFObjectHandle::newInteger(2));
  tint.replaceKey("/Domain", numbers({0, 1}));
  tint.replaceKey("/C0", none);
  tint.replaceKey("/C1", full);
  tint.replaceKey("/N", QPDFObjectHandle::newInteger(1));
  QPDFObjectHandle space = QPDFObjectHandle::newArray(
      std::vector<QPDFObjectHandle>{QPDFObjectHandle::newName("/Separation"), QPDFObjectHandle::newName("/" + name),
                                    QPDFObjectHandle::newName(device.pdfName), tint});
  int handle = static_cast<int>(doc_->spots.size());
  doc_->spots.push_back({name, doc_->pdf.makeIndirectObject(space), "CS" + std::to_string(handle)});
  return handle;
}

Color Engine::colorOption(const std::string& text) {
  if (auto hex = hexColor(text)) return *hex;
  std::vector<std::string> items;
  for (auto& element : splitOptionElements(text, true)) items.push_back(element.text);
  auto bad = [&](const std::string& why) -> Color {
    fail(ErrorCode::BadKeywordValue, currentFunction + ": colour '" + text + "': " + why);
  };
  if (items.empty()) return bad("it is empty");
  const std::string space = toLower(items[0]);
  std::vector<double> values;
  auto numbersFrom = [&](size_t first, size_t count) {
    if (items.size() < first + count) bad("it needs " + std::to_string(count) + " values");
    for (size_t i = first; i < first + count; ++i) {
      auto v = parseOptionNumber(items[i]);
      if (!v) bad("'" + items[i] + "' is not a number");
      values.push_back(*v);
    }
  };
  if (auto device = deviceSpaces().find(space); device != deviceSpaces().end()) {
    const int count = device->second.components;
    if (static_cast<int>(items.size()) != count + 1) bad("it needs " + std::to_string(count) + " values");
    numbersFrom(1, count);
    Color color{device->second.space};
    for (int i = 0; i < count; ++i) {
      checkUnit(currentFunction, values[i], "colour value");
      color.values[i] = values[i];
    }
    return color;
  }
  if (space == "spot" || space == "spotname") {
    if (items.size() != 3 && !(space == "spotname" && items.size() == 4)) bad("it needs a spot colour and a tint");
    numbersFrom(2, 1);
    checkUnit(currentFunction, values[0], "tint");
    Color color{Color::Space::Spot};
    color.values[0] = values[0];
    if (space == "spot") {
      auto handle = parseOptionInteger(items[1]);
      if (!handle) bad("'" + items[1] + "' is not a spot colour handle");
      color.spot = static_cast<int>(*handle);
      spotColor(color.spot);
      return color;
    }
    for (size_t i = 0; i < doc_->spots.size(); ++i)
      if (doc_->spots[i].name == items[1]) color.spot = static_cast<int>(i);
    if (color.spot < 0) {
      if (items.size() != 4) bad("spot colour '" + items[1] + "' has not been made (give its alternate colour)");
      // Defined here with the given alternate colour, which becomes the fill colour only for the making.
      Color alternate = colorOption(items[3]);
      Color saved = doc_->page ? doc_->page->state.fill : doc_->documentFill;
      (doc_->page ? doc_->page->state.fill : doc_->documentFill) = alternate;
      try {
        color.spot = makeSpotColor(items[1]);
      } catch (...) {
        (doc_->page ? doc_->page->state.fill : doc_->documentFill) = saved;
        throw;
      }
      (doc_->page ? doc_->page->state.fill : doc_->documentFill) = saved;
    }
    return color;
  }
  return bad(
      "only {gray g}, {rgb r g b}, {cmyk c m y k}, {spot handle tint}, {spotname {name} tint} and #RRGGBB are "
      "available in this engine build");
}

}  // namespace kj::pdfengine
