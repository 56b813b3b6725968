// Imported documents and pages (PDF import): handles into the engine's tables.
#pragma once

#include "kj/pdfengine/pcos.hpp"

#include <memory>
#include <string>

namespace kj::pdfengine {

struct PdiDocument {
    std::shared_ptr<PcosDocument> source;
    std::string filename;
    bool infomode = false; // opened for pCOS queries only
};

struct PdiPage {
    int document = -1;
    int pageIndex = 0;
    std::string box; // media, crop, bleed, trim, art; "clone" with cloneboxes
    bool open = false;
};

} // namespace kj::pdfengine
