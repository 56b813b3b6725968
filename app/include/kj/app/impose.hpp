#pragma once
// Press sheets: the pages of a stack placed several to a sheet in cut-and-stack order, so that
// one cut through the printed pile gives piles that, laid one on another, are the stack again.
// Cards are placed by their TrimBox with their bleed, each distinct card page as one form; crop
// marks in registration colour lie outside the bleed, a slug line names the sheet.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace kj {

class PdflibWrapper;

// A press sheet, width and height in millimetres.
struct SheetSize {
  double width = 0;
  double height = 0;
};

// "SRA3", "SRA4", "A3", "A4" (any case) or "WxH" in millimetres ("330x480", "330 x 487,5");
// throws std::invalid_argument naming what is wrong.
SheetSize parseSheetSize(const std::string& text);

// A rectangle in points on the sheet.
struct SheetRect {
  double llx = 0, lly = 0, urx = 0, ury = 0;
};

// Where the places of a sheet are. All lengths in points.
struct SheetLayout {
  int columns = 0;
  int rows = 0;
  bool turned = false;   // cards turned by 90° (counter-clockwise) on the sheet
  double cardWidth = 0;  // trim size of a card as it lies on the sheet
  double cardHeight = 0;
  double bleed = 0;  // bleed around every card
  double gap = 0;    // between the bleeds of neighbouring cards
  double left = 0;   // lower-left corner of the grid's bleed
  double bottom = 0;
  int places() const { return columns * rows; }
  // Place k (0-based) counts from the top-left place, left to right, then down.
  SheetRect trim(int place) const;
  SheetRect bleedBox(int place) const;
  // The bleed of the whole grid.
  SheetRect grid() const;
};

// Room kept between the grid's bleed and the sheet's edges: crop marks on every side, the slug
// line below them.
inline constexpr double markOffsetMm = 2;  // from the bleed to the start of a mark
inline constexpr double markLengthMm = 5;
inline constexpr double sheetMarginMm = 10;        // left, right and top
inline constexpr double sheetBottomMarginMm = 14;  // also holds the slug line

// The grid that holds the most cards of trimWidth × trimHeight with `bleed` around them (points)
// on `sheet`, upright or turned when turned holds more; throws std::invalid_argument when not
// one card fits.
SheetLayout layoutSheet(SheetSize sheet, double trimWidth, double trimHeight, double bleed, double gap);

// Cut and stack: with `pages` pages on sheets of `places` places, sheetCount sheets are needed;
// place k of sheet s holds page k·S + s + 1, none past the last page.
int sheetCount(int pages, int places);
std::optional<int> pageAt(int place, int sheet, int sheets, int pages);

struct ImposeOptions {
  SheetSize sheet{320, 450};  // SRA3
  double gapMm = 0;
  bool marks = true;
  // Written as PDF/X-4 with the CMYK profile iccProfile as its output intent.
  bool pdfx = true;
  std::string iccProfile;
  // The slug line's name of the stack (week and stack); the stack's file name without ".pdf"
  // when empty.
  std::string title;
  // Called after each sheet (1-based).
  std::function<void(int sheet, int of)> onSheet;
  // What a page of the stack shows, for error messages (e.g. the card and its order); the page
  // number alone when not set.
  std::function<std::string(int page)> pageName;
};

struct ImposeResult {
  SheetLayout layout;
  int pages = 0;
  int sheets = 0;
};

// Writes the press sheets of `stack` to `output` through `wrapper` (which the caller owns).
// An output that exists already is refused; the file appears under its name only when complete
// (a stop removes the partial one). Throws with a message naming the problem.
ImposeResult imposeStack(const std::filesystem::path& stack, const std::filesystem::path& output,
                         const ImposeOptions& options, PdflibWrapper& wrapper);

// "<stack>_vellen.pdf" beside the stack.
std::filesystem::path sheetsPathFor(const std::filesystem::path& stack);

}  // namespace kj
