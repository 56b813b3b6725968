/*
 * Compares the page boxes of a card PDF with the page, trim and bleed size of the stack it goes
 * into, and words each difference as a finding. PcosInspector reads the first page's MediaBox,
 * CropBox, TrimBox, BleedBox and Rotate through the PlopWrapper's pCOS queries, each inside an
 * OpenDocument that closes the document on return or throw. cardFindings works in points,
 * converting the stack's millimetre sizes with pointsPerMm, and returns at most one finding when
 * the cropped page itself is the wrong size.
 */
#include "kj/app/card_preflight.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "kj/core/error.hpp"
#include "kj/pdflib/plop.hpp"

namespace kj {
namespace {

// 72 points per inch divided by 25.4 mm per inch.
constexpr double pointsPerMm = 2.834645669291339;
// A side off by more than this part is another size.
constexpr double sizeTolerance = 0.01;
// Less bleed than the stack's by more than this (mm) is too little; none at all is reported so.
constexpr double bleedToleranceMm = 0.1;

// A relative tolerance: for a wanted side of 297 mm anything within 2.97 mm counts as the same.
bool sameSize(double value, double wanted) { return std::abs(value - wanted) <= sizeTolerance * wanted; }

std::string sizeText(double widthPt, double heightPt) {
  return millimetreText(widthPt) + " \u00d7 " + millimetreText(heightPt) + " mm";
}

// The part of a cut to b; empty (zero area) when they do not meet.
PdfRect intersection(const PdfRect& a, const PdfRect& b) {
  PdfRect r{std::max(a.llx, b.llx), std::max(a.lly, b.lly), std::min(a.urx, b.urx), std::min(a.ury, b.ury)};
  if (r.width() < 0 || r.height() < 0) return {};
  return r;
}

}  // namespace

std::string decimalText(double value) {
  const long long tenths = std::llround(std::abs(value) * 10);
  // Rounds to tenths and writes a decimal comma: 12.34 gives 123 tenths and "12,3", 5.0 gives "5",
  // and -0.04 rounds to 0 tenths, so no minus sign is written.
  std::string text = (value < 0 && tenths != 0 ? "-" : "") + std::to_string(tenths / 10);
  if (tenths % 10 != 0) text += "," + std::to_string(tenths % 10);
  return text;
}

std::string millimetreText(double points) { return decimalText(points / pointsPerMm); }

std::vector<std::string> cardFindings(const CardBoxes& card, const StackSize& stack) {
  // Rotate 90 or 270 shows the page on its side, so its width and height are swapped before
  // comparing.
  const bool quarterTurn = card.rotate % 180 != 0;
  const auto upright = [&](const PdfRect& box) {
    return quarterTurn ? std::pair{box.height(), box.width()} : std::pair{box.width(), box.height()};
  };
  const auto [width, height] = upright(card.cropBox);
  const double stackWidth = stack.pageSize[0] * pointsPerMm;
  const double stackHeight = stack.pageSize[1] * pointsPerMm;
  const double trimWidth = (stack.trimBox[2] - stack.trimBox[0]) * pointsPerMm;
  const double trimHeight = (stack.trimBox[3] - stack.trimBox[1]) * pointsPerMm;
  const std::string stackText = sizeText(stackWidth, stackHeight);

  // The checks in this branch are tried in order (turned, trim size without bleed, any other size)
  // and the first that applies is the only finding.
  if (!sameSize(width, stackWidth) || !sameSize(height, stackHeight)) {
    if (sameSize(width, stackHeight) && sameSize(height, stackWidth)) {
      return {"ligt gedraaid: " + sizeText(width, height) + ", stack is " + stackText};
    }
    if (!card.trimBox && sameSize(width, trimWidth) && sameSize(height, trimHeight)) {
      return {"heeft geen afloop: " + sizeText(width, height) + " is het snijformaat, stack is " + stackText};
    }
    // The builder fits the card into the page, keeping its proportions.
    const double scale = std::min(stackWidth / width, stackHeight / height);
    std::string finding = "is " + sizeText(width, height) + ", stack is " + stackText;
    // Example: a 105 × 150 mm card on a 100 × 150 mm stack gives scale min(0.952, 1) and "4,8 %
    // verkleind"; a card 2 % narrower with the right height gives scale 1 and no note.
    if (std::abs(scale - 1) > sizeTolerance) {
      finding +=
          " (wordt " + decimalText(std::abs(scale - 1) * 100) + " % " + (scale < 1 ? "verkleind" : "vergroot") + ")";
    }
    return {finding};
  }

  std::vector<std::string> findings;
  // Without a TrimBox neither the trim size nor the bleed can be judged.
  if (!card.trimBox) return findings;
  const auto [cardTrimWidth, cardTrimHeight] = upright(*card.trimBox);
  if (!sameSize(cardTrimWidth, trimWidth) || !sameSize(cardTrimHeight, trimHeight)) {
    findings.push_back("heeft snijformaat " + sizeText(cardTrimWidth, cardTrimHeight) + ", stack heeft " +
                       sizeText(trimWidth, trimHeight));
  }
  if (stack.bleed > 0) {
    // Without a BleedBox the bleed reaches the CropBox; nothing outside the CropBox is printed.
    const PdfRect bleed = intersection(card.bleedBox.value_or(card.cropBox), card.cropBox);
    const PdfRect& trim = *card.trimBox;
    // The narrowest of the four sides between trim and bleed decides.
    const double margin =
        std::min({trim.llx - bleed.llx, trim.lly - bleed.lly, bleed.urx - trim.urx, bleed.ury - trim.ury});
    // A trim reaching past the bleed gives a negative margin, counted as no bleed.
    const double marginMm = std::max(margin, 0.0) / pointsPerMm;
    const std::string stackBleed = millimetreText(stack.bleed * pointsPerMm) + " mm";
    // With a 3 mm stack bleed: under 0.1 mm is reported as none, 2 mm as too little, and 2.95 mm
    // is accepted.
    if (marginMm < bleedToleranceMm) {
      findings.push_back("heeft geen afloop, stack heeft " + stackBleed);
    } else if (marginMm < stack.bleed - bleedToleranceMm) {
      findings.push_back("heeft " + millimetreText(std::max(margin, 0.0)) + " mm afloop, stack heeft " + stackBleed);
    }
  }
  return findings;
}

PcosInspector::PcosInspector() : _plop(std::make_unique<PlopWrapper>()) {}

PcosInspector::~PcosInspector() = default;

namespace {

// Opens a document for the length of one question and always closes it again.
class OpenDocument {
 public:
  // A negative handle means the open failed; the error names the file.
  OpenDocument(PlopWrapper& plop, const std::filesystem::path& file)
      : _plop(plop), _doc(plop.open_document(file.string())) {
    if (_doc < 0) throw Error(ErrorCategory::Io, "cannot be opened", file);
  }
  // A destructor must not throw, so a failed close is swallowed.
  ~OpenDocument() {
    try {
      _plop.close_document(_doc);
    } catch (const std::exception&) {
      // Closing a document that was read cannot fail in a way that matters to the reader.
    }
  }
  // Not copyable, so each opened document is closed exactly once.
  OpenDocument(const OpenDocument&) = delete;
  OpenDocument& operator=(const OpenDocument&) = delete;
  int handle() const { return _doc; }

 private:
  PlopWrapper& _plop;
  int _doc;
};

std::optional<PdfRect> readBox(PlopWrapper& plop, int doc, const std::string& key) {
  const std::string path = "pages[0]/" + key;
  // The box must be an array of four numbers; anything else counts as absent.
  if (plop.pcos_get_string(doc, "type:" + path) != "array" || plop.pcos_get_number(doc, "length:" + path) != 4) {
    return std::nullopt;
  }
  double v[4];
  for (int i = 0; i < 4; ++i) {
    const std::string item = path + "[" + std::to_string(i) + "]";
    if (plop.pcos_get_string(doc, "type:" + item) != "number") return std::nullopt;
    v[i] = plop.pcos_get_number(doc, item);
  }
  // Corners are put in lower-left, upper-right order whichever way the file gives them, and a box
  // of zero or negative area counts as absent.
  PdfRect box{std::min(v[0], v[2]), std::min(v[1], v[3]), std::max(v[0], v[2]), std::max(v[1], v[3])};
  if (box.width() <= 0 || box.height() <= 0) return std::nullopt;
  return box;
}

}  // namespace

CardBoxes PcosInspector::cardBoxes(const std::filesystem::path& file) {
  const OpenDocument doc(*_plop, file);
  if (_plop->pcos_get_number(doc.handle(), "length:pages") < 1)
    throw Error(ErrorCategory::BadInput, "has no pages", file);
  CardBoxes card;
  // pCOS gives the MediaBox a default when the page has none.
  const PdfRect media = readBox(*_plop, doc.handle(), "MediaBox").value_or(PdfRect{0, 0, 612, 792});
  // The CropBox is clipped to the MediaBox; without one the MediaBox is used, and if the clip
  // leaves no area the MediaBox is used too.
  const PdfRect crop = intersection(readBox(*_plop, doc.handle(), "CropBox").value_or(media), media);
  card.cropBox = crop.width() > 0 && crop.height() > 0 ? crop : media;
  const int rotate = static_cast<int>(_plop->pcos_get_number(doc.handle(), "pages[0]/Rotate")) % 360;
  // Brought into 0 to 359; only quarter turns are kept: -90 becomes 270, while 45 becomes 0.
  card.rotate = (rotate + 360) % 360 % 90 == 0 ? (rotate + 360) % 360 : 0;
  card.trimBox = readBox(*_plop, doc.handle(), "TrimBox");
  card.bleedBox = readBox(*_plop, doc.handle(), "BleedBox");
  return card;
}

int PcosInspector::pageCount(const std::filesystem::path& file) {
  const OpenDocument doc(*_plop, file);
  // The page count is returned as read, including zero.
  return static_cast<int>(_plop->pcos_get_number(doc.handle(), "length:pages"));
}

}  // namespace kj
