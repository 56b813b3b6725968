// DeviceN colours: several colorants (spot colours of the document and process colorants) set
// together. The tint transform is made from the colorants' own alternates, so that a DeviceN
// colour looks like its colorants printed over each other: in CMYK their inks add up, in gray
// and RGB each colorant darkens what lies under it.
#include "engine.hpp"

#include <algorithm>
#include <set>

namespace kj::pdfengine {

namespace {

const OptionTable& deviceNTable() {
  static const OptionTable table = {
      {"names", OptionType::StringList, {}, 1, 8},
      {"errorpolicy", OptionType::Keyword, kPolicies},
  };
  return table;
}

const std::map<std::string, std::array<double, 4>>& processColorants() {
  static const std::map<std::string, std::array<double, 4>> names = {
      {"Cyan", {1, 0, 0, 0}}, {"Magenta", {0, 1, 0, 0}}, {"Yellow", {0, 0, 1, 0}}, {"Black", {0, 0, 0, 1}}};
  return names;
}

// The alternate space's output j of `n` inputs: in CMYK the sum of tint x coefficient (at most
// 1), in gray and RGB the product of (1 - tint x coefficient). The inputs lie below the `j`
// outputs already made, and the running value is on top.
std::string outputCode(const std::vector<std::vector<double>>& coefficients, size_t j, bool additive) {
  const size_t n = coefficients.size();
  std::string code = additive ? "0" : "1";
  for (size_t i = 0; i < n; ++i) {
    const double c = coefficients[i][j];
    if (c == 0) continue;
    const std::string input = " " + std::to_string(n - 1 - i + j + 1) + " index " + num(c) + " mul";
    code += additive ? input + " add" : input + " 1 exch sub mul";
  }
  if (additive) code += " dup 1 gt {pop 1} if";
  return code;
}

}  // namespace

int Engine::createDeviceN(const std::string& optlist) {
  requireScope({Scope::Document, Scope::Page, Scope::Template, Scope::Pattern, Scope::Path});
  Options options = parseOptions(optlist, deviceNTable());
  callPolicy = options.keyword("errorpolicy", "");
  if (!options.has("names")) fail(ErrorCode::OptionWithoutValue, currentFunction + ": option 'names' is required");
  const std::vector<std::string> names = options.strings("names");
  std::set<std::string> seen;
  std::optional<Color::Space> alternate;  // the one alternate space of all colorants
  std::vector<std::vector<double>> coefficients;
  std::vector<QPDFObjectHandle> nameObjects;
  QPDFObjectHandle colorants = QPDFObjectHandle::newDictionary();
  auto useSpace = [&](Color::Space space, const std::string& name) {
    if (space != Color::Space::Gray && space != Color::Space::Rgb && space != Color::Space::Cmyk)
      fail(ErrorCode::OptionConflict, currentFunction + ": colorant '" + name +
                                          "' has no gray, rgb or cmyk alternate colour; DeviceN colours need one");
    if (alternate && *alternate != space)
      fail(ErrorCode::OptionConflict, currentFunction +
                                          ": the colorants of a DeviceN colour need alternates in one colour "
                                          "space; '" +
                                          name + "' differs from those before it");
    alternate = space;
  };
  for (const std::string& name : names) {
    if (name.empty() || name == "All")
      fail(ErrorCode::BadKeywordValue, currentFunction + ": '" + name + "' cannot be a colorant of a DeviceN colour");
    if (!seen.insert(name).second)
      fail(ErrorCode::OptionConflict, currentFunction + ": colorant '" + name + "' is named twice");
    nameObjects.push_back(QPDFObjectHandle::newName("/" + name));
    if (name == "None") {
      coefficients.emplace_back(4, 0.0);  // never marks
      continue;
    }
    if (auto process = processColorants().find(name); process != processColorants().end()) {
      useSpace(Color::Space::Cmyk, name);
      coefficients.emplace_back(process->second.begin(), process->second.end());
      continue;
    }
    auto spot = std::find_if(doc_->spots.begin(), doc_->spots.end(), [&](auto& s) { return s.name == name; });
    if (spot == doc_->spots.end())
      fail(ErrorCode::OptionConflict,
           currentFunction + ": colorant '" + name +
               "' is no spot colour of this document (make it with PDF_makespotcolor first)");
    useSpace(spot->alternate.space, name);
    const bool cmyk = spot->alternate.space == Color::Space::Cmyk;
    std::vector<double> c;
    for (int k = 0; k < colorComponents(spot->alternate.space, -1); ++k) {
      const double full = spot->alternate.values[static_cast<size_t>(k)];
      c.push_back(spot->tintScale * (cmyk ? full : 1 - full));
    }
    coefficients.push_back(c);
    colorants.replaceKey("/" + name, spot->space);
  }
  if (!alternate) alternate = Color::Space::Cmyk;  // only None: nothing is ever marked
  const size_t n = names.size(), m = static_cast<size_t>(colorComponents(*alternate, -1));
  const bool additive = *alternate == Color::Space::Cmyk;
  std::string code = "{";
  for (size_t j = 0; j < m; ++j) code += (j ? " " : "") + outputCode(coefficients, j, additive);
  code += " " + std::to_string(n + m) + " " + std::to_string(m) + " roll";
  for (size_t i = 0; i < n; ++i) code += " pop";
  code += "}";

  std::vector<double> domain, range;
  for (size_t i = 0; i < n; ++i) domain.insert(domain.end(), {0, 1});
  for (size_t j = 0; j < m; ++j) range.insert(range.end(), {0, 1});
  auto numbers = [](const std::vector<double>& values) {
    std::vector<QPDFObjectHandle> items;
    for (double v : values) items.push_back(QPDFObjectHandle::newInteger(static_cast<long long>(v)));
    return QPDFObjectHandle::newArray(items);
  };
  QPDFObjectHandle function = doc_->pdf.newStream(code);
  function.getDict().replaceKey("/FunctionType", QPDFObjectHandle::newInteger(4));
  function.getDict().replaceKey("/Domain", numbers(domain));
  function.getDict().replaceKey("/Range", numbers(range));
  QPDFObjectHandle attributes = QPDFObjectHandle::newDictionary();
  if (colorants.getKeys().size() > 0) attributes.replaceKey("/Colorants", colorants);
  std::vector<QPDFObjectHandle> space = {QPDFObjectHandle::newName("/DeviceN"), QPDFObjectHandle::newArray(nameObjects),
                                         colorSpaceObject(*alternate, -1), function};
  if (colorants.getKeys().size() > 0) space.push_back(attributes);
  const size_t handle = doc_->deviceN.size();
  doc_->deviceN.push_back({doc_->pdf.makeIndirectObject(QPDFObjectHandle::newArray(space)),
                           "CSN" + std::to_string(handle), static_cast<int>(n)});
  return static_cast<int>(handle);
}

}  // namespace kj::pdfengine
