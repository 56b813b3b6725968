/*
 * Describes a stack PDF as a tree of generator nodes and runs it. MakePdfFile builds a document
 * holding one font, an empty stylesheet and one page per stack entry. MakeNewPage makes each page,
 * and every page gets the same trim and bleed box text. GeneratorRunner turns the tree into the
 * output file through the PdflibWrapper, and PageProgress passes page-end progress to the caller's
 * callback. Sizes arrive in millimetres and become point values as text.
 */
#include "kj/app/make_pdf_file.hpp"

#include <stdexcept>

#include "kj/core/error.hpp"
#include "kj/core/files.hpp"
#include "kj/core/numbers.hpp"
#include "kj/core/paths.hpp"
#include "kj/core/settings.hpp"
#include "kj/pdflib/generator/generator_runner.hpp"

namespace kj {

namespace {

// 72 points per inch divided by 25.4 mm per inch.
constexpr double kPointsPerMm = 2.834645669291339;
constexpr double kGridSize = 28.34645669291339;  // 10 mm

// Each millimetre value is converted by pointText and the results are joined with single spaces,
// keeping their order.
std::string joinedPoints(std::array<double, 4> millimetres) {
  std::string text;
  for (double value : millimetres) text += (text.empty() ? "" : " ") + pointText(value);
  return text;
}

// Hands the generator's page-end progress to the caller.
class PageProgress final : public ITaskListener {
 public:
  // Keeps a reference to the callback, so the PageDone must outlive the listener; run keeps both
  // alive for the whole generator run.
  explicit PageProgress(const MakePdfFile::PageDone& onPage) : _onPage(onPage) {}
  void taskBatchProgression(int) override {}
  void taskPageDone(int page, int pages) override { _onPage(page, pages); }

 private:
  const MakePdfFile::PageDone& _onPage;
};

}  // namespace

std::string pointText(double millimetres) { return numberText(millimetres * kPointsPerMm); }

MakeNewPage::MakeNewPage(StackEntry entry, std::string trimText, std::string bleedText, std::array<double, 2> pageSize)
    : _entry(std::move(entry)), _trimText(std::move(trimText)), _bleedText(std::move(bleedText)), _pageSize(pageSize) {}

// The entry's card file, resolved under the downloads folder, is placed at the origin and fitted
// to the full page with fitmethod=meet. The trim and bleed text come from MakePdfFile, so every
// page carries the same boxes.
std::shared_ptr<data::Page> MakeNewPage::getPage() const {
  const std::string width = pointText(_pageSize[0]);
  const std::string height = pointText(_pageSize[1]);
  const std::string card = FileExtension::withParent(_entry.first, Paths::instance().downloads()).string();
  auto placement = std::make_shared<data::Pdf>(data::PdfAttributes{
      .filename = card, .x = "0.0", .y = "0.0", .width = width, .height = height, .options = "fitmethod=meet"});
  return std::make_shared<data::Page>(
      data::PageAttributes{.width = width,
                           .height = height,
                           .options = "topdown=false trimbox={" + _trimText + "} bleedbox={" + _bleedText + "}"},
      TokenChildren{placement});
}

MakePdfFile::MakePdfFile(std::vector<StackEntry> entries, std::string fileName, std::string folder,
                         std::array<double, 2> pageSize, std::array<double, 4> trimBox)
    : _entries(std::move(entries)),
      _fileName(std::move(fileName)),
      _folder(std::move(folder)),
      _pageSize(pageSize),
      _trimBox(trimBox) {}

std::string MakePdfFile::trimText() const { return joinedPoints(_trimBox); }

std::string MakePdfFile::bleedText() const {
  // The bleed box is the trim box grown by stackBleedMm on every side. For example, a trim of {5,
  // 5, 90, 60} mm and a bleed of b mm give {5−b, 5−b, 90+b, 60+b} before conversion to points.
  return joinedPoints(
      {_trimBox[0] - stackBleedMm, _trimBox[1] - stackBleedMm, _trimBox[2] + stackBleedMm, _trimBox[3] + stackBleedMm});
}

std::shared_ptr<data::Pdflib> MakePdfFile::buildTree() const {
  const std::string trim = trimText();
  const std::string bleed = bleedText();
  auto font = std::make_shared<data::Loadfont>(data::LoadfontAttributes{
      .name = "Arial", .filename = "Arial.ttf", .encoding = "unicode", .options = "embedding=true"});
  TokenChildren documentChildren{
      std::make_shared<data::Fonts>(data::FontsAttributes{}, TokenChildren{font}),
      std::make_shared<data::Stylesheet>(data::StylesheetAttributes{}, TokenChildren{std::make_shared<data::Cdata>(
                                                                           data::CdataAttributes{.text = ""})}),
  };
  // The two fixed children come first, so room is reserved for them plus one page per entry.
  documentChildren.reserve(_entries.size() + 2);
  for (const StackEntry& entry : _entries) {
    documentChildren.push_back(MakeNewPage(entry, trim, bleed, _pageSize).getPage());
  }
  auto document = std::make_shared<data::Document>(
      data::DocumentAttributes{
          .filename = outputPath().string(),
          .options = Settings::current().stacksPdfx ? std::optional<std::string>("pdfx=PDF/X-4") : std::nullopt},
      std::move(documentChildren));
  auto root = std::make_shared<data::Pdflib>(
      data::PdflibAttributes{
          .logging = false, .showgrid = false, .gridsize = kGridSize, .comment = "Just a basic pdf generator"},
      TokenChildren{document});
  // The tree is validated here, once, before run hands it to the generator.
  root->doValidate();
  return root;
}

void MakePdfFile::run(PdflibWrapper& wrapper, const PageDone& onPage) const {
  // An empty stack is refused before the generator starts, so no file is begun.
  if (_entries.empty()) {
    throw Error(ErrorCategory::BadRequest,
                "No cards for " + outputPath().string() + ": a stack needs at least one page, nothing was written",
                outputPath());
  }
  PageProgress progress(onPage);
  // The listener is passed only when a callback is set; `progress` lives on the stack until run
  // returns.
  GeneratorRunner().run(wrapper, buildTree(), {.taskListener = onPage ? &progress : nullptr});
}

}  // namespace kj
