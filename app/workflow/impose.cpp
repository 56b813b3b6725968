#include "kj/app/impose.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <map>
#include <stdexcept>

#include "kj/app/card_preflight.hpp"  // decimalText
#include "kj/app/workflow_error.hpp"
#include "kj/core/interrupt.hpp"
#include "kj/core/numbers.hpp"
#include "kj/pdflib/pdflib.hpp"

namespace kj {
namespace fs = std::filesystem;
namespace {

constexpr double pointsPerMm = 72 / 25.4;
// Pages whose trim sizes differ by less than this (points) are of one size.
constexpr double sizeTolerance = 0.5;
constexpr double slugFontSize = 6;
constexpr double markLineWidth = 0.5;  // points: thin, but above what a press may drop

double mm(double millimetres) { return millimetres * pointsPerMm; }

std::string mmText(double points) { return decimalText(points / pointsPerMm); }

struct Box {
  double llx = 0, lly = 0, urx = 0, ury = 0;
  double width() const { return urx - llx; }
  double height() const { return ury - lly; }
};

// A box of page `index` (0-based) read through pCOS; none when the page has no such entry.
std::optional<Box> pageBox(PdflibWrapper& pdf, int doc, int index, const char* key) {
  const std::string path = "pages[" + std::to_string(index) + "]/" + key;
  if (pdf.pcos_get_string(doc, "type:" + path) != "array") return std::nullopt;
  double v[4];
  for (int i = 0; i < 4; ++i) v[i] = pdf.pcos_get_number(doc, path + "[" + std::to_string(i) + "]");
  Box box{std::min(v[0], v[2]), std::min(v[1], v[3]), std::max(v[0], v[2]), std::max(v[1], v[3])};
  if (box.width() <= 0 || box.height() <= 0) return std::nullopt;
  return box;
}

// The trim of a stack page and the bleed box around it, as the engine places the page with
// pdiusebox=bleed: a missing BleedBox is the CropBox, a missing TrimBox the CropBox too. `card`
// names what the page shows: pages with the same content, resources, group and bleed box are one
// card, placed from one imported page.
struct PageBoxes {
  Box trim, bleed;
  std::string card;
};

// Reads the pages' boxes once per distinct box object: a stack shares a few box arrays, contents
// and resource dictionaries between all its pages, and pCOS names each by its pcosid.
class PageReader {
 public:
  PageReader(PdflibWrapper& pdf, int doc) : _pdf(pdf), _doc(doc) {}

  PageBoxes read(int index) {
    const std::string page = "pages[" + std::to_string(index) + "]/";
    const int rotate = static_cast<int>(_pdf.pcos_get_number(_doc, page + "Rotate"));
    if (rotate % 360 != 0) {
      throw std::invalid_argument("page " + std::to_string(index + 1) + " is turned (/Rotate " +
                                  std::to_string(rotate) + "); press sheets are made of upright pages");
    }
    PageBoxes boxes;
    const auto bleed = box(index, "BleedBox");
    const auto trim = box(index, "TrimBox");
    // The MediaBox and CropBox matter only to stand in for a missing one (a stack has both).
    if (bleed && trim) {
      boxes.bleed = *bleed;
      boxes.trim = *trim;
    } else {
      const Box media = box(index, "MediaBox").value_or(Box{0, 0, 612, 792});
      const Box crop = box(index, "CropBox").value_or(media);
      boxes.bleed = bleed.value_or(crop);
      boxes.trim = trim.value_or(crop);
    }
    const auto id = [&](const char* key) { return _pdf.pcos_get_number(_doc, "pcosid:" + page + key); };
    const double contents = id("Contents");
    boxes.card = contents < 0
                     ? "page " + std::to_string(index)
                     : numberText(contents) + " " + numberText(id("Resources")) + " " + numberText(id("Group")) + " " +
                           numberText(boxes.bleed.llx) + " " + numberText(boxes.bleed.lly) + " " +
                           numberText(boxes.bleed.urx) + " " + numberText(boxes.bleed.ury);
    return boxes;
  }

 private:
  std::optional<Box> box(int index, const char* key) {
    const double id = _pdf.pcos_get_number(_doc, "pcosid:pages[" + std::to_string(index) + "]/" + key);
    if (id < 0) return pageBox(_pdf, _doc, index, key);  // missing, or the interface's default
    const auto known = _boxes.find(id);
    if (known != _boxes.end()) return known->second;
    return _boxes.emplace(id, pageBox(_pdf, _doc, index, key)).first->second;
  }

  PdflibWrapper& _pdf;
  int _doc;
  std::map<double, std::optional<Box>> _boxes;
};

// The bleed all round: the narrowest margin of the bleed box around the trim.
double bleedOf(const PageBoxes& boxes) {
  const double margin = std::min({boxes.trim.llx - boxes.bleed.llx, boxes.trim.lly - boxes.bleed.lly,
                                  boxes.bleed.urx - boxes.trim.urx, boxes.bleed.ury - boxes.trim.ury});
  return std::max(margin, 0.0);
}

// Opens a document for the length of the imposition.
class PdiDocument {
 public:
  PdiDocument(PdflibWrapper& pdf, const fs::path& file) : _pdf(pdf), _doc(pdf.open_pdi_document(file.string(), "")) {
    if (_doc < 0) throw Error(ErrorCategory::Io, file.string() + " cannot be opened", file);
  }
  ~PdiDocument() {
    try {
      _pdf.close_pdi_document(_doc);
    } catch (const std::exception&) {
      // A document that was only read closes without consequence.
    }
  }
  PdiDocument(const PdiDocument&) = delete;
  PdiDocument& operator=(const PdiDocument&) = delete;
  int handle() const { return _doc; }

 private:
  PdflibWrapper& _pdf;
  int _doc;
};

void strokeLine(PdflibWrapper& pdf, double x1, double y1, double x2, double y2) {
  pdf.moveto(x1, y1);
  pdf.lineto(x2, y2);
  pdf.stroke();
}

// Crop marks on the four sides of the grid, outside its bleed: every trim line of every column
// and row is marked above and below, left and right, where no card's bleed reaches.
void drawMarks(PdflibWrapper& pdf, const SheetLayout& layout) {
  const SheetRect grid = layout.grid();
  const double offset = mm(markOffsetMm), length = mm(markLengthMm);
  for (int column = 0; column < layout.columns; ++column) {
    const SheetRect trim = layout.trim(column);
    for (double x : {trim.llx, trim.urx}) {
      strokeLine(pdf, x, grid.ury + offset, x, grid.ury + offset + length);
      strokeLine(pdf, x, grid.lly - offset, x, grid.lly - offset - length);
    }
  }
  for (int row = 0; row < layout.rows; ++row) {
    const SheetRect trim = layout.trim(row * layout.columns);
    for (double y : {trim.lly, trim.ury}) {
      strokeLine(pdf, grid.llx - offset, y, grid.llx - offset - length, y);
      strokeLine(pdf, grid.urx + offset, y, grid.urx + offset + length, y);
    }
  }
}

std::string slugText(const std::string& title, int sheet, int sheets, int pages, const SheetLayout& layout) {
  std::string text =
      title + "  |  vel " + std::to_string(sheet + 1) + " van " + std::to_string(sheets) + "  |  plaats:pagina";
  for (int place = 0; place < layout.places(); ++place) {
    const auto page = pageAt(place, sheet, sheets, pages);
    text += " " + std::to_string(place + 1) + ":" + (page ? std::to_string(*page) : std::string("-"));
  }
  return text;
}

}  // namespace

SheetSize parseSheetSize(const std::string& text) {
  static const std::map<std::string, SheetSize> named = {
      {"sra3", {320, 450}}, {"sra4", {225, 320}}, {"a3", {297, 420}}, {"a4", {210, 297}}};
  std::string lower;
  for (char c : text) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (const auto it = named.find(lower); it != named.end()) return it->second;
  const std::size_t x = lower.find('x');
  const auto number = [&](std::string part) -> std::optional<double> {
    part.erase(0, part.find_first_not_of(' '));
    part.erase(part.find_last_not_of(' ') + 1);
    std::replace(part.begin(), part.end(), ',', '.');
    if (part.empty() || part.find_first_not_of("0123456789.") != std::string::npos) return std::nullopt;
    try {
      std::size_t used = 0;
      const double value = std::stod(part, &used);
      if (used != part.size()) return std::nullopt;
      return value;
    } catch (const std::exception&) {
      return std::nullopt;
    }
  };
  if (x != std::string::npos) {
    const auto width = number(lower.substr(0, x));
    const auto height = number(lower.substr(x + 1));
    if (width && height && *width >= 50 && *height >= 50 && *width <= 2000 && *height <= 2000) return {*width, *height};
  }
  throw std::invalid_argument("sheet size \"" + text +
                              "\" is not SRA3, SRA4, A3, A4 or WIDTHxHEIGHT in millimetres (50 to 2000, e.g. 330x480)");
}

SheetRect SheetLayout::bleedBox(int place) const {
  const int column = place % columns;
  const int row = place / columns;
  const double cellWidth = cardWidth + 2 * bleed;
  const double cellHeight = cardHeight + 2 * bleed;
  const double llx = left + column * (cellWidth + gap);
  const double top = bottom + rows * cellHeight + (rows - 1) * gap;
  const double ury = top - row * (cellHeight + gap);
  return {llx, ury - cellHeight, llx + cellWidth, ury};
}

SheetRect SheetLayout::trim(int place) const {
  const SheetRect b = bleedBox(place);
  return {b.llx + bleed, b.lly + bleed, b.urx - bleed, b.ury - bleed};
}

SheetRect SheetLayout::grid() const {
  const SheetRect first = bleedBox(0);
  const SheetRect last = bleedBox(places() - 1);
  return {first.llx, last.lly, last.urx, first.ury};
}

SheetLayout layoutSheet(SheetSize sheet, double trimWidth, double trimHeight, double bleed, double gap) {
  const double usableWidth = mm(sheet.width) - 2 * mm(sheetMarginMm);
  const double usableHeight = mm(sheet.height) - mm(sheetMarginMm) - mm(sheetBottomMarginMm);
  const auto fit = [&](double width, double height, bool turned) {
    SheetLayout layout;
    layout.turned = turned;
    layout.cardWidth = width;
    layout.cardHeight = height;
    layout.bleed = bleed;
    layout.gap = gap;
    const auto count = [&](double room, double size) {
      return room < size ? 0 : static_cast<int>(std::floor((room + gap) / (size + gap) + 1e-9));
    };
    layout.columns = count(usableWidth, width + 2 * bleed);
    layout.rows = count(usableHeight, height + 2 * bleed);
    return layout;
  };
  SheetLayout layout = fit(trimWidth, trimHeight, false);
  const SheetLayout turned = fit(trimHeight, trimWidth, true);
  if (turned.places() > layout.places()) layout = turned;
  if (layout.places() == 0) {
    throw std::invalid_argument("a card of " + mmText(trimWidth) + " × " + mmText(trimHeight) + " mm with " +
                                mmText(bleed) + " mm bleed does not fit on a sheet of " + decimalText(sheet.width) +
                                " × " + decimalText(sheet.height) + " mm with its marks");
  }
  const double gridWidth = layout.columns * (layout.cardWidth + 2 * bleed) + (layout.columns - 1) * gap;
  const double gridHeight = layout.rows * (layout.cardHeight + 2 * bleed) + (layout.rows - 1) * gap;
  layout.left = mm(sheetMarginMm) + (usableWidth - gridWidth) / 2;
  layout.bottom = mm(sheetBottomMarginMm) + (usableHeight - gridHeight) / 2;
  return layout;
}

int sheetCount(int pages, int places) { return places <= 0 ? 0 : (pages + places - 1) / places; }

std::optional<int> pageAt(int place, int sheet, int sheets, int pages) {
  const long long page = static_cast<long long>(place) * sheets + sheet + 1;
  if (page > pages) return std::nullopt;
  return static_cast<int>(page);
}

fs::path sheetsPathFor(const fs::path& stack) { return stack.parent_path() / (stack.stem().string() + "_vellen.pdf"); }

ImposeResult imposeStack(const fs::path& stack, const fs::path& output, const ImposeOptions& options,
                         PdflibWrapper& pdf) {
  const std::string where = "Press sheets of " + stack.string();
  std::error_code ec;
  if (!fs::is_regular_file(stack, ec)) throw WorkflowError(where + ": the stack file does not exist", stack);
  if (fs::exists(fs::symlink_status(output, ec))) {
    throw WorkflowError(where + " not written: " + output.string() + " exists already", stack);
  }
  const auto name = [&](int page) {
    return options.pageName ? options.pageName(page) : "page " + std::to_string(page);
  };

  const PdiDocument doc(pdf, stack);
  ImposeResult result;
  result.pages = static_cast<int>(pdf.pcos_get_number(doc.handle(), "length:pages"));
  if (result.pages < 1) throw WorkflowError(where + ": the stack has no pages", stack);

  // Every page of a sheet is cut to one size: the first page's.
  std::vector<PageBoxes> boxes;
  boxes.reserve(static_cast<std::size_t>(result.pages));
  double bleed = 0;
  PageReader reader(pdf, doc.handle());
  for (int i = 0; i < result.pages; ++i) {
    try {
      boxes.push_back(reader.read(i));
    } catch (const std::invalid_argument& e) {
      throw WorkflowError(where + ": " + e.what(), stack);
    }
    const PageBoxes& page = boxes.back();
    const PageBoxes& first = boxes.front();
    if (std::abs(page.trim.width() - first.trim.width()) > sizeTolerance ||
        std::abs(page.trim.height() - first.trim.height()) > sizeTolerance) {
      throw WorkflowError(where + ": " + name(i + 1) + " is cut to " + mmText(page.trim.width()) + " × " +
                              mmText(page.trim.height()) + " mm, " + name(1) + " to " + mmText(first.trim.width()) +
                              " × " + mmText(first.trim.height()) + " mm; a sheet holds cards of one size",
                          stack);
    }
    bleed = i == 0 ? bleedOf(page) : std::min(bleed, bleedOf(page));
  }
  try {
    result.layout =
        layoutSheet(options.sheet, boxes.front().trim.width(), boxes.front().trim.height(), bleed, mm(options.gapMm));
  } catch (const std::invalid_argument& e) {
    throw WorkflowError(where + ": " + e.what(), stack);
  }
  const SheetLayout& layout = result.layout;
  result.sheets = sheetCount(result.pages, layout.places());

  const interrupt::PartialWork inProgress({output});
  const double sheetWidth = mm(options.sheet.width), sheetHeight = mm(options.sheet.height);
  const std::string title = options.title.empty() ? stack.stem().string() : options.title;
  pdf.begin_document(output.string(), options.pdfx ? "pdfx=PDF/X-4" : "");
  // A failure part-way leaves the document begun: the caller discards the wrapper, and the
  // engine, which writes only at the end, leaves nothing behind.
  {
    pdf.set_info("Title", title + " (drukvellen)");
    pdf.set_info("Creator", "KJ Runner");
    if (options.pdfx) pdf.load_iccprofile(options.iccProfile, "usage=outputintent");
    const int font = pdf.load_font("DejaVu Sans", "unicode", "embedding=true");
    const int registration = pdf.makespotcolor("All");
    const std::string sheetBox = "trimbox={0 0 " + numberText(sheetWidth) + " " + numberText(sheetHeight) + "}";
    // One imported page per card, opened where the card first appears and placed wherever it does.
    std::map<std::string, int> opened;
    for (int sheet = 0; sheet < result.sheets; ++sheet) {
      pdf.begin_page_ext(sheetBox, sheetWidth, sheetHeight);
      for (int place = 0; place < layout.places(); ++place) {
        const auto page = pageAt(place, sheet, result.sheets, result.pages);
        if (!page) continue;
        const PageBoxes& card = boxes[static_cast<std::size_t>(*page - 1)];
        auto handle = opened.find(card.card);
        if (handle == opened.end()) {
          try {
            handle = opened.emplace(card.card, pdf.open_pdi_page(doc.handle(), *page, "pdiusebox=bleed")).first;
          } catch (const std::exception& e) {
            throw WorkflowError(where + " not written: " + name(*page) + ": " + e.what(), stack);
          }
        }
        const SheetRect cell = layout.bleedBox(place);
        const SheetRect trim = layout.trim(place);
        pdf.save();
        // Nothing of a card reaches past its own bleed: not into its neighbour, not into the marks.
        pdf.moveto(cell.llx, cell.lly);
        pdf.lineto(cell.urx, cell.lly);
        pdf.lineto(cell.urx, cell.ury);
        pdf.lineto(cell.llx, cell.ury);
        pdf.closepath();
        pdf.clip();
        // The card's trim lands on the place's trim; a turned card lies with its foot to the right.
        const double dx = card.trim.llx - card.bleed.llx, dy = card.trim.lly - card.bleed.lly;
        if (layout.turned) {
          pdf.translate(trim.urx + dy, trim.lly - dx);
          pdf.rotate(90);
        } else {
          pdf.translate(trim.llx - dx, trim.lly - dy);
        }
        pdf.fit_pdi_page(handle->second, "");
        pdf.restore();
      }
      pdf.setcolor("fillstroke", "spot", registration, 1, 0, 0);
      if (options.marks) {
        pdf.setlinewidth(markLineWidth);
        drawMarks(pdf, layout);
      }
      const SheetRect grid = layout.grid();
      pdf.setfont(font, slugFontSize);
      pdf.show_xy(slugText(title, sheet, result.sheets, result.pages, layout), grid.llx,
                  grid.lly - mm(markOffsetMm + markLengthMm) - mm(1.5) - slugFontSize * 0.75);
      pdf.end_page_ext("");
      if (options.onSheet) options.onSheet(sheet + 1, result.sheets);
    }
    for (const auto& [card, handle] : opened) pdf.close_pdi_page(handle);
    pdf.end_document();
  }
  return result;
}

}  // namespace kj
