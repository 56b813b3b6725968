#pragma once
// Card preflight: before any stack is written, the first page of every card is compared with
// the stack it goes to (page size, turned, trim size, bleed), so that a card of the wrong size
// or without bleed is found here and not at the press. The stacks are written all the same.
#include <array>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kj {

class PlopWrapper;

// A rectangle in PDF points: left, bottom, right, top.
struct PdfRect {
  double llx = 0, lly = 0, urx = 0, ury = 0;
  double width() const { return urx - llx; }
  double height() const { return ury - lly; }
};

// The boxes of a card's first page, as read from the file.
struct CardBoxes {
  PdfRect cropBox;  // the CropBox (else the MediaBox) cut to the MediaBox
  int rotate = 0;   // 0, 90, 180 or 270
  std::optional<PdfRect> trimBox;
  std::optional<PdfRect> bleedBox;
};

// The pages a stack is made of, in millimetres, as the stack document builder makes them.
struct StackSize {
  std::array<double, 2> pageSize{};  // width, height
  std::array<double, 4> trimBox{};   // left, bottom, right, top
  double bleed = 3;                  // the bleed box lies this far outside the trim box
};

// What differs between a card and its stack, each as the end of a sentence about the card
// ("is 90 × 88 mm, stack is 140 × 88 mm"); empty when the card fits. A card is compared by its
// page size with the rotation applied; it differs when a side is off by more than 1 %. A card
// of the right size is also compared by its trim size and its bleed, where it has a TrimBox.
std::vector<std::string> cardFindings(const CardBoxes& card, const StackSize& stack);

// Reads what the preflight and the stack summary need of a PDF file.
class PdfInspector {
 public:
  virtual ~PdfInspector() = default;
  // The boxes of the first page; throws with a message naming the problem when the file cannot
  // be read or has no page.
  virtual CardBoxes cardBoxes(const std::filesystem::path& file) = 0;
  virtual int pageCount(const std::filesystem::path& file) = 0;
};

// Reads through our pCOS reader (the PLOP library beside the program), one document at a time.
class PcosInspector final : public PdfInspector {
 public:
  PcosInspector();
  ~PcosInspector() override;
  CardBoxes cardBoxes(const std::filesystem::path& file) override;
  int pageCount(const std::filesystem::path& file) override;

 private:
  std::unique_ptr<PlopWrapper> _plop;
};

// "90", "90,5", "1,2": one decimal, with the Dutch decimal comma; no decimal when it is 0.
std::string decimalText(double value);
// Points as millimetres in decimalText's form.
std::string millimetreText(double points);

}  // namespace kj
