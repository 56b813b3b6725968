#pragma once
// The stack document builder: one print PDF per card kind and store type, each card copy on its
// own page of the card's size plus a margin, with trim and bleed boxes for the press.
#include <array>
#include <functional>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "kj/pdflib_tokens/data_tokens.hpp"

namespace kj {

class PdflibWrapper;

// One page: the card's path relative to the Downloads folder ("/" separated) and its quantity
// text, which is carried along and not used here.
using StackEntry = std::pair<std::string, std::string>;

// The bleed box of a stack's pages lies this many millimetres outside the trim box.
inline constexpr double stackBleedMm = 3;

// Millimetres to the text of the point value written into option lists.
std::string pointText(double millimetres);

class MakeNewPage {
 public:
  MakeNewPage(StackEntry entry, std::string trimText, std::string bleedText, std::array<double, 2> pageSize);
  // The page token of one card copy: the card's first page fitted into the whole page.
  std::shared_ptr<data::Page> getPage() const;

 private:
  StackEntry _entry;
  std::string _trimText;
  std::string _bleedText;
  std::array<double, 2> _pageSize;
};

class MakePdfFile {
 public:
  // pageSize is width and height, trimBox left, bottom, right and top, all in millimetres.
  MakePdfFile(std::vector<StackEntry> entries, std::string fileName, std::string folder, std::array<double, 2> pageSize,
              std::array<double, 4> trimBox);

  // The four trim box values in points, and the bleed box 3 mm outside it.
  std::string trimText() const;
  std::string bleedText() const;
  std::filesystem::path outputPath() const { return _folder + "/" + _fileName; }
  // The validated token tree of the whole file.
  std::shared_ptr<data::Pdflib> buildTree() const;
  // Called after each page with its number (from 1) and the number of pages.
  using PageDone = std::function<void(int page, int of)>;
  // Writes the file through wrapper, which the caller owns. A list without cards is refused
  // before anything is touched: the library cannot write a document without pages.
  void run(PdflibWrapper& wrapper, const PageDone& onPage = {}) const;

 private:
  std::vector<StackEntry> _entries;
  std::string _fileName;
  std::string _folder;
  std::array<double, 2> _pageSize;
  std::array<double, 4> _trimBox;
};

}  // namespace kj
