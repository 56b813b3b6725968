// What fit_pdi_page, fit_image and fit_graphics share: their options, the fit request those
// options describe, and the answers of the fitting keywords of the info_* functions.
#pragma once

#include "content.hpp"

#include <array>
#include <initializer_list>
#include <optional>
#include <string>

namespace kj::pdfengine {

// The matchbox suboptions of a placed image, graphics or page: name, decorations, clipping.
const OptionTable& placedMatchboxTable();

// The corners of the part of a placed object that the matchbox suboption `clipping` keeps:
// {llx lly urx ury} in the object's own units or as percentages of its size.
std::array<double, 8> clippedCorners(const Options& matchbox, const std::array<double, 8>& placed,
                                     const FitRequest& request);

// A matchbox rectangle grown or shrunk by the suboptions margin and offsetleft ... offsettop.
std::array<double, 8> grownCorners(const Options& matchbox, const std::array<double, 8>& corners);

// The fit options of every kind of object plus `extra`, the options of one kind.
OptionTable fitOptionTable(std::initializer_list<OptionSpec> extra = {});

// The request for an object box of objectWidth x objectHeight (before orientate) placed at (x, y).
FitRequest fitRequestFor(double objectWidth, double objectHeight, double x, double y, const Options& options,
                         bool topdown, const std::string& function);

// width, height, x1..y4, fitscalex/y, objectwidth/height and mirroringx/y of a fit; nullopt for
// any other keyword.
std::optional<double> fitKeyword(const std::string& key, const FitRequest& request, const FitResult& fit);

}  // namespace kj::pdfengine
