// The press check: walks a page's content with its graphics state (CTM, line width) and looks at
// every resource the content uses.
#include "kj/pdfengine/press_check.hpp"

#include <qpdf/QPDFPageObjectHelper.hh>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <optional>

namespace kj::pdfengine {

namespace {

using Ctm = std::array<double, 6>;
// The matrix layout is [a b c d e f]. The identity is where page content starts and what a missing
// /Matrix means.
constexpr Ctm kIdentity = {1, 0, 0, 1, 0, 0};
// Forms inside forms deeper than this are not followed (a loop or a hostile file).
constexpr int kMaxDepth = 24;

Ctm multiply(const Ctm& m, const Ctm& c) {
  // This is PDF's row-vector product, so multiply(m, c) applies m first and then c, as the cm
  // operator does. Example: m = [1 0 0 1 10 20] and c = [2 0 0 2 0 0] give [2 0 0 2 20 40].
  return {m[0] * c[0] + m[1] * c[2], m[0] * c[1] + m[1] * c[3],        m[2] * c[0] + m[3] * c[2],
          m[2] * c[1] + m[3] * c[3], m[4] * c[0] + m[5] * c[2] + c[4], m[4] * c[1] + m[5] * c[3] + c[5]};
}

// The entry `name` of a dictionary (or a stream's dictionary); null for anything else.
QPDFObjectHandle key(QPDFObjectHandle object, const std::string& name) {
  if (object.isStream()) object = object.getDict();
  if (!object.isDictionary()) return QPDFObjectHandle::newNull();
  return object.getKey(name);
}

// The leading '/' is dropped. Anything but a name gives an empty string, which matches no checked
// name.
std::string nameOf(QPDFObjectHandle object) { return object.isName() ? object.getName().substr(1) : std::string(); }

std::optional<Ctm> matrixOf(QPDFObjectHandle array) {
  // Anything but six numbers gives no matrix, and callers then fall back to the identity.
  if (!array.isArray() || array.getArrayNItems() != 6) return std::nullopt;
  Ctm m{};
  for (int i = 0; i < 6; ++i) {
    QPDFObjectHandle item = array.getArrayItem(i);
    if (!item.isNumber()) return std::nullopt;
    m[static_cast<size_t>(i)] = item.getNumericValue();
  }
  return m;
}

bool standardBlendMode(const std::string& name) {
  static const std::set<std::string> names = {"Normal",    "Compatible", "Multiply",   "Screen",    "Overlay",
                                              "Darken",    "Lighten",    "ColorDodge", "ColorBurn", "HardLight",
                                              "SoftLight", "Difference", "Exclusion",  "Hue",       "Saturation",
                                              "Color",     "Luminosity"};
  // A blend mode name outside this set is reported as a BlendMode finding.
  return names.count(name) != 0;
}

}  // namespace

// The graphics state the walk follows through q and Q.
struct PressCheck::State {
  // The whole state is copied on q and restored on Q. The line width starts at PDF's default of 1.
  Ctm ctm = kIdentity;
  double lineWidth = 1;
  std::string fillSpace = "DeviceGray", strokeSpace = "DeviceGray";
};

PressCheck::PressCheck(PressCheckOptions options) : options_(options) {}

void PressCheck::add(PressIssue issue, const std::string& detail, double value) {
  // Only one finding is kept per issue and detail. A repeat keeps the smallest value, so the
  // lowest ppi or thinnest line seen wins, e.g. 150 then 90 keeps 90.
  auto [it, added] = found_.emplace(std::make_pair(issue, detail), value);
  if (!added) it->second = std::min(it->second, value);
}

void PressCheck::skip(QPDFObjectHandle object) {
  // The object is marked as already seen, so later firstVisit calls on it return false.
  if (object.isIndirect()) visited_.insert(object.getObjGen());
}

bool PressCheck::firstVisit(QPDFObjectHandle object) {
  // Direct objects have no object number to remember, so each one is treated as a first visit.
  if (!object.isIndirect()) return true;
  return visited_.insert(object.getObjGen()).second;
}

std::vector<PressFinding> PressCheck::findings() const {
  std::vector<PressFinding> list;
  for (auto& [what, value] : found_) list.push_back({what.first, what.second, value});
  return list;
}

void PressCheck::checkPage(QPDFObjectHandle page) {
  group(key(page, "/Group"));
  // QPDFPageObjectHelper also finds /Resources inherited from the page tree, not only on the page
  // itself.
  QPDFObjectHandle resources = QPDFPageObjectHelper(page).getAttribute("/Resources", false);
  content(key(page, "/Contents"), resources, kIdentity, 0);
}

void PressCheck::checkWrittenPage(QPDFObjectHandle page) {
  QPDFObjectHandle contents = key(page, "/Contents");
  std::string bytes;
  for (auto& stream : contents.isArray() ? contents.getArrayAsVector() : std::vector<QPDFObjectHandle>{contents})
    if (stream.isStream()) {
      // Decoding with generalized filters gives the content bytes in readable form for the
      // substring tests below.
      auto data = stream.getStreamData(qpdf_dl_generalized);
      bytes.append(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
    }
  // "RG" also finds /DeviceRGB and /RGB; "BI" begins every inline image.
  if (options_.placements || bytes.find("rg") != std::string::npos || bytes.find("RG") != std::string::npos ||
      bytes.find("BI") != std::string::npos)
    return checkPage(page);
  group(key(page, "/Group"));
  QPDFObjectHandle resources = QPDFPageObjectHelper(page).getAttribute("/Resources", false);
  // The given check is run on every entry of one resource category of the page.
  auto each = [&](const char* category, const std::function<void(QPDFObjectHandle)>& look) {
    QPDFObjectHandle entries = key(resources, category);
    if (entries.isDictionary())
      for (auto& [name, object] : entries.ditems()) look(object);
  };
  each("/Font", [&](QPDFObjectHandle object) { font(object); });
  each("/ColorSpace", [&](QPDFObjectHandle object) { colourSpace(object, resources); });
  // With placements off, no measurement reads the matrix, so the identity and depth 0 are enough
  // here.
  each("/XObject", [&](QPDFObjectHandle object) { xobject(object, resources, kIdentity, 0); });
  each("/ExtGState", [&](QPDFObjectHandle object) { graphicsState(object, 0); });
  each("/Shading", [&](QPDFObjectHandle object) { shading(object); });
  each("/Pattern", [&](QPDFObjectHandle object) { pattern(object, kIdentity, 0); });
}

void PressCheck::checkForm(QPDFObjectHandle form) { xobject(form, QPDFObjectHandle::newNull(), kIdentity, 0); }

void PressCheck::group(QPDFObjectHandle group) {
  // Only transparency groups matter. A DeviceRGB blending space gets its own finding, and other
  // spaces are checked like any colour space.
  if (!group.isDictionary() || nameOf(key(group, "/S")) != "Transparency") return;
  QPDFObjectHandle space = key(group, "/CS");
  if (nameOf(space) == "DeviceRGB")
    add(PressIssue::RgbBlendingSpace);
  else if (!space.isNull())
    colourSpace(space, QPDFObjectHandle::newNull());
}

void PressCheck::colourSpace(QPDFObjectHandle space, QPDFObjectHandle resources, int depth) {
  // The depth cap stops named spaces that refer to each other, as well as deep Indexed or
  // alternate chains.
  if (depth > 4) return;
  if (space.isName()) {
    const std::string name = nameOf(space);
    if (name == "DeviceRGB" || name == "RGB") return add(PressIssue::DeviceRgb);
    // These pass without a finding, including the short names of inline images.
    if (name == "DeviceCMYK" || name == "DeviceGray" || name == "Pattern" || name == "CMYK" || name == "G") return;
    // A named colour space of the resources.
    QPDFObjectHandle named = key(key(resources, "/ColorSpace"), space.getName());
    if (!named.isNull()) colourSpace(named, QPDFObjectHandle::newNull(), depth + 1);
    return;
  }
  if (!space.isArray() || space.getArrayNItems() < 1) return;
  const std::string family = nameOf(space.getArrayItem(0));
  if (family == "ICCBased") {
    // An ICC profile with three components counts as calibrated RGB.
    QPDFObjectHandle n = key(space.getArrayItem(1), "/N");
    if (n.isInteger() && n.getIntValue() == 3) add(PressIssue::CalibratedRgb);
  } else if (family == "CalRGB") {
    add(PressIssue::CalibratedRgb);
  } else if (family == "Lab") {
    add(PressIssue::Lab);
  } else if (family == "Indexed" || family == "I" || family == "Pattern") {
    // The base space of Indexed, or of a Pattern with one, sits at index 1.
    if (space.getArrayNItems() > 1) colourSpace(space.getArrayItem(1), resources, depth + 1);
  } else if (family == "Separation" || family == "DeviceN") {
    std::vector<std::string> names;
    QPDFObjectHandle colorants = space.getArrayNItems() > 1 ? space.getArrayItem(1) : QPDFObjectHandle::newNull();
    if (colorants.isName()) names.push_back(nameOf(colorants));
    if (colorants.isArray())
      for (auto& item : colorants.getArrayAsVector()) names.push_back(nameOf(item));
    // Colorant names become spot colours, except All, None and the four process colorants.
    for (auto& name : names)
      if (!name.empty() && name != "All" && name != "None" && name != "Cyan" && name != "Magenta" && name != "Yellow" &&
          name != "Black")
        spots_.insert(name);
    QPDFObjectHandle alternate = space.getArrayNItems() > 2 ? space.getArrayItem(2) : QPDFObjectHandle::newNull();
    // A DeviceRGB alternate is reported under the first colorant's name; any other alternate is
    // checked in turn.
    if (nameOf(alternate) == "DeviceRGB")
      add(PressIssue::RgbAlternate, names.empty() ? "" : names.front());
    else if (!alternate.isNull())
      colourSpace(alternate, resources, depth + 1);
  }
}

void PressCheck::font(QPDFObjectHandle font) {
  if (!font.isDictionary() || !firstVisit(font)) return;
  const std::string subtype = nameOf(key(font, "/Subtype"));
  // Type3 fonts hold no font file to embed.
  if (subtype == "Type3") return;  // glyphs drawn by content streams of the font itself
  QPDFObjectHandle described = font;
  // For a Type0 font, the descriptor is taken from its first descendant font.
  if (subtype == "Type0") {
    QPDFObjectHandle descendants = key(font, "/DescendantFonts");
    described = descendants.isArray() && descendants.getArrayNItems() > 0 ? descendants.getArrayItem(0)
                                                                          : QPDFObjectHandle::newNull();
  }
  QPDFObjectHandle descriptor = key(described, "/FontDescriptor");
  // A font counts as embedded when any of the three font file entries is a stream. Otherwise it is
  // reported under its /BaseFont.
  for (const char* file : {"/FontFile", "/FontFile2", "/FontFile3"})
    if (key(descriptor, file).isStream()) return;
  std::string name = nameOf(key(font, "/BaseFont"));
  add(PressIssue::FontNotEmbedded, name.empty() ? "(no name)" : name);
}

void PressCheck::graphicsState(QPDFObjectHandle gstate, int depth) {
  if (!gstate.isDictionary() || !firstVisit(gstate)) return;
  for (const char* transfer : {"/TR", "/TR2"}) {
    QPDFObjectHandle tr = key(gstate, transfer);
    const std::string name = nameOf(tr);
    // Any transfer function other than the names Identity and Default is reported.
    if (!tr.isNull() && name != "Identity" && name != "Default") add(PressIssue::TransferFunction);
  }
  QPDFObjectHandle blend = key(gstate, "/BM");
  // /BM may be a single name or an array of names; each name in it is checked.
  std::vector<QPDFObjectHandle> modes =
      blend.isArray() ? blend.getArrayAsVector() : std::vector<QPDFObjectHandle>{blend};
  for (auto& mode : modes)
    if (mode.isName() && !standardBlendMode(nameOf(mode))) add(PressIssue::BlendMode, nameOf(mode));
  QPDFObjectHandle mask = key(gstate, "/SMask");
  // A soft mask's group is walked like a form, one level deeper, with no inherited resources.
  if (mask.isDictionary()) xobject(key(mask, "/G"), QPDFObjectHandle::newNull(), kIdentity, depth + 1);
}

void PressCheck::shading(QPDFObjectHandle shading) {
  if (!firstVisit(shading)) return;
  colourSpace(key(shading, "/ColorSpace"), QPDFObjectHandle::newNull());
}

void PressCheck::pattern(QPDFObjectHandle pattern, const Ctm& ctm, int depth) {
  if (!pattern.isStream() && !pattern.isDictionary()) return;
  QPDFObjectHandle type = key(pattern, "/PatternType");
  // A shading pattern is checked as its shading. Only tiling patterns, which are streams, have
  // content to walk.
  if (type.isInteger() && type.getIntValue() == 2) return shading(key(pattern, "/Shading"));
  if (!pattern.isStream() || depth > kMaxDepth) return;
  // With placements on, each use is walked, because the scale differs from use to use. Otherwise
  // each pattern is walked once.
  if (!options_.placements && !firstVisit(pattern)) return;
  Ctm placed = multiply(matrixOf(key(pattern, "/Matrix")).value_or(kIdentity), ctm);
  content(pattern, key(pattern, "/Resources"), placed, depth + 1);
}

void PressCheck::image(QPDFObjectHandle image, const Ctm& ctm) {
  // The visit is recorded even for stencil masks, so the colour space is checked once per image.
  // Placements are still measured on every call.
  const bool first = firstVisit(image);
  // A stencil mask paints in the current colour, which the content's operators show.
  QPDFObjectHandle stencil = key(image, "/ImageMask");
  if (first && !(stencil.isBool() && stencil.getBoolValue()))
    colourSpace(key(image, "/ColorSpace"), QPDFObjectHandle::newNull());
  if (!options_.placements) return;
  QPDFObjectHandle w = key(image, "/Width"), h = key(image, "/Height");
  if (!w.isNumber() || !h.isNumber()) return;
  const double width = std::hypot(ctm[0], ctm[1]), height = std::hypot(ctm[2], ctm[3]);
  if (width <= 0 || height <= 0) return;
  // This gives pixels per inch of the placed size along the weaker axis. Example: 300 by 200
  // pixels under ctm [150 0 0 100 x y] give 300*72/150 = 144 and 200*72/100 = 144.
  const double ppi = std::min(w.getNumericValue() * 72 / width, h.getNumericValue() * 72 / height);
  if (ppi < options_.minImagePpi) add(PressIssue::LowResolution, "", ppi);
}

void PressCheck::xobject(QPDFObjectHandle object, QPDFObjectHandle parentResources, const Ctm& ctm, int depth) {
  if (!object.isStream() || depth > kMaxDepth) return;
  const std::string subtype = nameOf(key(object, "/Subtype"));
  if (subtype == "Image") return image(object, ctm);
  if (subtype != "Form") return;
  if (!options_.placements && !firstVisit(object)) return;
  group(key(object, "/Group"));
  QPDFObjectHandle resources = key(object, "/Resources");
  Ctm placed = multiply(matrixOf(key(object, "/Matrix")).value_or(kIdentity), ctm);
  // A form without its own /Resources uses the caller's.
  content(object, resources.isDictionary() ? resources : parentResources, placed, depth + 1);
}

namespace {

// Collects the operands of each operator and hands both to `onOperator`.
class OperatorWalk final : public QPDFObjectHandle::ParserCallbacks {
 public:
  explicit OperatorWalk(std::function<void(const std::string&, std::vector<QPDFObjectHandle>&)> onOperator)
      : onOperator_(std::move(onOperator)) {}
  // Operands pile up until an operator, which receives them all and clears them. The inline
  // image's data object is left out, so only its dictionary pairs reach ID.
  void handleObject(QPDFObjectHandle object) override {
    if (object.isOperator()) {
      onOperator_(object.getOperatorValue(), operands_);
      operands_.clear();
    } else if (!object.isInlineImage()) {
      operands_.push_back(object);
    }
  }
  void handleEOF() override {}

 private:
  std::function<void(const std::string&, std::vector<QPDFObjectHandle>&)> onOperator_;
  std::vector<QPDFObjectHandle> operands_;
};

}  // namespace

void PressCheck::content(QPDFObjectHandle streams, QPDFObjectHandle resources, const Ctm& ctm, int depth) {
  // Each stream keeps its own state, starting from the matrix it was placed with. An unmatched Q
  // is ignored.
  if (!streams.isStream() && !streams.isArray()) return;
  std::vector<State> saved;
  State state;
  state.ctm = ctm;
  auto resource = [&](const char* category, QPDFObjectHandle name) {
    return name.isName() ? key(key(resources, category), name.getName()) : QPDFObjectHandle::newNull();
  };
  auto numberAt = [](std::vector<QPDFObjectHandle>& operands, size_t i) {
    return i < operands.size() && operands[i].isNumber() ? operands[i].getNumericValue() : 0.0;
  };
  OperatorWalk walk([&](const std::string& op, std::vector<QPDFObjectHandle>& operands) {
    if (op == "q") {
      saved.push_back(state);
    } else if (op == "Q") {
      if (!saved.empty()) state = saved.back(), saved.pop_back();
    } else if (op == "cm" && operands.size() == 6) {
      Ctm m;
      for (size_t i = 0; i < 6; ++i) m[i] = numberAt(operands, i);
      // The new matrix goes in front of the current one, as cm does.
      state.ctm = multiply(m, state.ctm);
    } else if (op == "w" && operands.size() == 1) {
      state.lineWidth = numberAt(operands, 0);
    } else if (op == "S" || op == "s" || op == "B" || op == "B*" || op == "b" || op == "b*") {
      if (options_.placements) {
        // The square root of |det| scales the width by the mean of both axes. Example: a scale of
        // 0.5 on both axes gives det 0.25, so a width of 0.5 becomes 0.25.
        const double scale = std::sqrt(std::abs(state.ctm[0] * state.ctm[3] - state.ctm[1] * state.ctm[2]));
        const double width = state.lineWidth * scale;
        if (width < options_.minLineWidth) add(PressIssue::ThinLine, "", width);
      }
    } else if (op == "rg" || op == "RG") {
      // Setting RGB fill or stroke colour by operator is always reported, whatever placements are.
      add(PressIssue::DeviceRgb);
    } else if ((op == "cs" || op == "CS") && operands.size() == 1) {
      colourSpace(operands[0], resources);
    } else if ((op == "scn" || op == "SCN") && !operands.empty() && operands.back().isName()) {
      pattern(resource("/Pattern", operands.back()), state.ctm, depth);
    } else if (op == "sh" && operands.size() == 1) {
      shading(resource("/Shading", operands[0]));
    } else if (op == "Do" && operands.size() == 1) {
      // The current resources are passed on, so a form without its own can use them.
      xobject(resource("/XObject", operands[0]), resources, state.ctm, depth);
    } else if (op == "gs" && operands.size() == 1) {
      graphicsState(resource("/ExtGState", operands[0]), depth);
    } else if (op == "Tf" && !operands.empty()) {
      font(resource("/Font", operands[0]));
    } else if (op == "ID") {
      // The inline image's dictionary: key and value pairs before ID.
      double width = 0, height = 0;
      // The operands are key and value pairs, with abbreviated keys. An odd last operand is
      // skipped.
      for (size_t i = 0; i + 1 < operands.size(); i += 2) {
        const std::string name = nameOf(operands[i]);
        if (name == "CS" || name == "ColorSpace") colourSpace(operands[i + 1], resources);
        if (name == "W" || name == "Width") width = numberAt(operands, i + 1);
        if (name == "H" || name == "Height") height = numberAt(operands, i + 1);
      }
      const double w = std::hypot(state.ctm[0], state.ctm[1]), h = std::hypot(state.ctm[2], state.ctm[3]);
      if (options_.placements && width > 0 && height > 0 && w > 0 && h > 0) {
        const double ppi = std::min(width * 72 / w, height * 72 / h);
        if (ppi < options_.minImagePpi) add(PressIssue::LowResolution, "", ppi);
      }
    }
  });
  // QPDF parses a single stream or an array of streams as one content.
  QPDFObjectHandle::parseContentStream(streams, &walk);
}

std::string describe(const PressFinding& finding) {
  char number[32];
  // The value of a ThinLine finding is in points and is shown in millimetres. Example: 0.25 * 25.4
  // / 72 shows "0.088".
  switch (finding.issue) {
    case PressIssue::FontNotEmbedded:
      return "font '" + finding.detail + "' is not embedded";
    case PressIssue::DeviceRgb:
      return "it uses DeviceRGB colour";
    case PressIssue::CalibratedRgb:
      return "it uses calibrated RGB colour";
    case PressIssue::Lab:
      return "it uses Lab colour";
    case PressIssue::RgbAlternate:
      return "spot colour '" + finding.detail + "' has a DeviceRGB alternate";
    case PressIssue::RgbBlendingSpace:
      return "a transparency group blends in DeviceRGB";
    case PressIssue::TransferFunction:
      return "a graphics state has a transfer function";
    case PressIssue::BlendMode:
      return "blend mode '" + finding.detail + "' is not a standard one";
    case PressIssue::LowResolution:
      std::snprintf(number, sizeof number, "%.0f", finding.value);
      return std::string("an image has ") + number + " ppi at its placed size";
    case PressIssue::ThinLine:
      std::snprintf(number, sizeof number, "%.3f", finding.value * 25.4 / 72);
      return std::string("a line is ") + number + " mm thin";
  }
  // This text is returned for an issue value outside the cases above.
  return "unknown finding";
}

}  // namespace kj::pdfengine
