// What a page holds that matters to a press printing CMYK: fonts that are not embedded, RGB and
// Lab colour, images of too low a resolution at their placed size, lines too thin to print,
// transfer functions and blend modes outside the standard set, and the spot colours it uses.
// Used by the engine's PDF/X-4 checks and by the program's card preflight.
#pragma once

#include <qpdf/QPDFObjectHandle.hh>

#include <array>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace kj::pdfengine {

enum class PressIssue {
  FontNotEmbedded,   // detail: the font's name
  DeviceRgb,         // DeviceRGB colour: operators, images, shadings, colour spaces
  CalibratedRgb,     // ICC-based (3 components) or CalRGB colour: device-independent, but RGB
  Lab,               // Lab colour
  RgbAlternate,      // a spot colour whose alternate is DeviceRGB; detail: the spot colour
  RgbBlendingSpace,  // a transparency group blending in DeviceRGB
  TransferFunction,  // a graphics state with a transfer function
  BlendMode,         // a blend mode outside the standard set; detail: its name
  LowResolution,     // an image below the minimum; value: its resolution in ppi
  ThinLine,          // a stroke below the minimum; value: its width in points
};

struct PressFinding {
  PressIssue issue;
  std::string detail;
  double value = 0;
};

struct PressCheckOptions {
  // Follow every placement, so that images and lines are measured at their placed size; when
  // false, each form, image and graphics state is looked at once (colours, fonts and the
  // rules that do not depend on size), which is what a check of a whole document needs.
  bool placements = true;
  double minImagePpi = 200;
  double minLineWidth = 0.1 * 72 / 25.4;  // points
};

class PressCheck {
 public:
  explicit PressCheck(PressCheckOptions options = {});

  // Looks at a page dictionary: its content, its resources as the content uses them, its group.
  void checkPage(QPDFObjectHandle page);
  // The same for a page this engine wrote, with placements false: its resources are exactly those
  // its content uses, so they are looked at from the dictionary, and the content is parsed only
  // when its bytes may colour without a resource (rg, RG, a device colour space by name) or hold
  // an inline image.
  void checkWrittenPage(QPDFObjectHandle page);
  // Looks at a Form XObject placed with the identity matrix.
  void checkForm(QPDFObjectHandle form);

  // Objects already looked at elsewhere: not looked at again when placements is false.
  void skip(QPDFObjectHandle object);

  // One finding per issue and detail: for LowResolution the lowest, for ThinLine the thinnest.
  std::vector<PressFinding> findings() const;
  // Names of the spot colours used (Separation and DeviceN colorants; All and None left out).
  const std::set<std::string>& spotColours() const { return spots_; }

 private:
  struct State;
  void content(QPDFObjectHandle streams, QPDFObjectHandle resources, const std::array<double, 6>& ctm, int depth);
  void xobject(QPDFObjectHandle object, QPDFObjectHandle parentResources, const std::array<double, 6>& ctm, int depth);
  void image(QPDFObjectHandle image, const std::array<double, 6>& ctm);
  void colourSpace(QPDFObjectHandle space, QPDFObjectHandle resources, int depth = 0);
  void font(QPDFObjectHandle font);
  void graphicsState(QPDFObjectHandle gstate, int depth);
  void shading(QPDFObjectHandle shading);
  void pattern(QPDFObjectHandle pattern, const std::array<double, 6>& ctm, int depth);
  void group(QPDFObjectHandle group);
  void add(PressIssue issue, const std::string& detail = {}, double value = 0);
  bool firstVisit(QPDFObjectHandle object);

  PressCheckOptions options_;
  std::map<std::pair<PressIssue, std::string>, double> found_;
  std::set<std::string> spots_;
  std::set<QPDFObjGen> visited_;
};

// The English sentence of a finding, e.g. "font 'Helvetica' is not embedded".
std::string describe(const PressFinding& finding);

}  // namespace kj::pdfengine
