// Imported documents and pages (PDF import): handles into the engine's tables.
#pragma once

#include "kj/pdfengine/fit.hpp"
#include "kj/pdfengine/pdf_reader.hpp"

#include <memory>
#include <optional>
#include <string>

namespace kj::pdfengine {

struct PdiDocument {
  std::shared_ptr<PcosDocument> source;
  std::string filename;
  bool infomode = false;  // opened for pCOS queries only
};

struct PdiPage {
  int document = -1;
  int pageIndex = 0;
  std::string box;  // media, crop, bleed, trim, art; "clone" with cloneboxes
  bool open = false;
  // The page's default coordinates mapped to the output page's default coordinates by its
  // last fit_pdi_page: where its blocks are filled.
  std::optional<Matrix> placed;
};

// Maps the page box `b`, as displayed with /Rotate `rotate`, onto [0,w]x[0,h].
Matrix pageNormalisation(const PcosBox& b, int rotate);

}  // namespace kj::pdfengine
