// The fit options shared by imported pages, images and vector graphics, and drawing a placed
// object: clipping, graphics state, matchbox and page adjustment.
#include "engine.hpp"
#include "placement.hpp"

#include <algorithm>
#include <cmath>

namespace kj::pdfengine {

namespace {

// Builds the option table that imported pages, images and graphics share, turns parsed options
// into a fit request, answers the fit keywords of the info functions, and draws a placed object.
// placeObject is given an objectBox matrix that maps the object's own box onto [0,w]x[0,h], and it
// computes the fit. It then draws the matchbox fill. Inside one q/Q pair it applies any gstate,
// the fitbox clip that clip and slice produce, the matchbox clipping and the object's matrix.
// After that come the optional border, the matchbox border and the page adjustment.
const std::vector<std::string> kFitMethods = {"nofit", "clip", "meet", "slice", "entire", "auto"};
const std::vector<std::string> kOrientations = {"north", "west", "south", "east"};

}  // namespace

OptionTable fitOptionTable(std::initializer_list<OptionSpec> extra) {
  OptionTable table = {
      {"boxsize", OptionType::FloatList, {}, 2, 2},
      {"fitmethod", OptionType::Keyword, kFitMethods},
      {"position", OptionType::Position, {}, 1, 2},
      {"orientate", OptionType::Keyword, kOrientations},
      {"rotate", OptionType::Float},
      {"scale", OptionType::FloatList, {}, 1, 2},
      {"adjustpage", OptionType::Boolean},
      {"blind", OptionType::Boolean},
      {"showborder", OptionType::Boolean},
      {"gstate", OptionType::Integer},
      {"matchbox", OptionType::OptionList, {}, 1, 1, &placedMatchboxTable()},
  };
  // Options of one kind of object come after the shared ones.
  table.insert(table.end(), extra.begin(), extra.end());
  return table;
}

FitRequest fitRequestFor(double objectWidth, double objectHeight, double x, double y, const Options& options,
                         bool topdown, const std::string& function) {
  FitRequest r;
  r.objectWidth = objectWidth;
  r.objectHeight = objectHeight;
  r.x = x;
  r.y = y;
  auto boxsize = options.numbers("boxsize");
  // The box size is taken only when exactly two numbers are given; otherwise the request keeps its
  // default box.
  if (boxsize.size() == 2) {
    r.boxWidth = boxsize[0];
    r.boxHeight = boxsize[1];
  }
  r.fitmethod = options.keyword("fitmethod", "nofit");
  auto position = options.position("position", {0, 0});
  r.positionX = position.first;
  r.positionY = position.second;
  static const std::map<std::string, int> turns = {{"north", 0}, {"west", 90}, {"south", 180}, {"east", 270}};
  // orientate becomes a multiple of 90 degrees, which fitKeyword and the fit computation read.
  r.orientate = turns.at(options.keyword("orientate", "north"));
  r.rotate = options.number("rotate", 0);
  auto scale = options.numbers("scale");
  if (!scale.empty()) {
    r.scaleX = scale[0];
    // A single number scales both axes: scale 2 gives 2 and 2. Negative values mirror the object,
    // which mirroringx and mirroringy report; zero is refused.
    r.scaleY = scale.size() > 1 ? scale[1] : scale[0];
    if (r.scaleX == 0 || r.scaleY == 0) fail(ErrorCode::ValueOutOfRange, function + ": option 'scale' must not be 0");
  }
  r.topdown = topdown;
  return r;
}

std::optional<double> fitKeyword(const std::string& key, const FitRequest& request, const FitResult& fit) {
  static const char* cornerKeys[] = {"x1", "y1", "x2", "y2", "x3", "y3", "x4", "y4"};
  // Corners run x1 y1 to x4 y4 and map to indices 0 to 7 of fit.corners.
  for (int i = 0; i < 8; ++i)
    if (key == cornerKeys[static_cast<size_t>(i)]) return fit.corners[static_cast<size_t>(i)];
  if (key == "width") return fit.width;
  if (key == "height") return fit.height;
  // The size after orientate: a 100x50 object orientated west answers objectwidth 50.
  if (key == "objectwidth") return request.orientate % 180 ? request.objectHeight : request.objectWidth;
  if (key == "objectheight") return request.orientate % 180 ? request.objectWidth : request.objectHeight;
  if (key == "fitscalex") return fit.fitScaleX;
  if (key == "fitscaley") return fit.fitScaleY;
  if (key == "mirroringx") return request.scaleX < 0 ? -1 : 1;
  if (key == "mirroringy") return request.scaleY < 0 ? -1 : 1;
  return std::nullopt;
}

// Returns the operator that sets the gstate given by its handle, and registers that graphics state
// as a resource of the current page. Without the option it returns an empty string.
std::string Engine::fitGState(const Options& options) {
  if (!options.has("gstate")) return "";
  int gstate = options.integer("gstate", -1);
  if (gstate < 0 || gstate >= static_cast<int>(doc_->gstates.size()))
    fail(ErrorCode::BadHandle, currentFunction + ": no graphics state with handle " + std::to_string(gstate));
  auto& [object, name] = doc_->gstates[static_cast<size_t>(gstate)];
  doc_->page->extgstates[name] = object;
  return "/" + name + " gs\n";
}

void Engine::placeObject(const std::string& name, QPDFObjectHandle object, const Matrix& objectBox,
                         const FitRequest& request, const Options& options) {
  PageState& out = *doc_->page;
  if (options.boolean("adjustpage", false) && out.canvas != Canvas::Page)
    fail(ErrorCode::WrongScope, currentFunction + ": option 'adjustpage' is only allowed in 'page' scope");
  if (options.boolean("adjustpage", false) && out.topdown)
    fail(ErrorCode::OptionConflict, currentFunction + ": option 'adjustpage' is not allowed on a topdown page");
  FitResult fit = computeFit(request);
  // The scope checks and the fit still run, but blind draws nothing, and adjustpage is skipped
  // with it.
  if (options.boolean("blind", false)) return;
  // The matchbox: the placed rectangle, or the part of it the clipping suboption keeps, cut to
  // the fitbox with clip and slice. Its fill lies under the object, its border over it.
  std::optional<Options> matchbox;
  std::array<double, 8> corners = fit.corners;
  std::string objectClip;
  if (options.has("matchbox")) {
    matchbox = options.nested("matchbox");
    if (matchbox->has("clipping")) {
      // The clipping corners become a closed path that is applied as a clip inside the object's
      // q/Q pair.
      corners = clippedCorners(*matchbox, fit.corners, request);
      for (int i = 0; i < 4; ++i)
        objectClip += num(corners[static_cast<size_t>(2 * i)]) + " " + num(corners[static_cast<size_t>(2 * i + 1)]) +
                      (i == 0 ? " m\n" : " l\n");
      objectClip += "h W n\n";
    }
    if (fit.clipFrame) {
      // With clip and slice only the visible part of the object is matched: the object's
      // rectangle cut to the fitbox, both axis-parallel in the fitbox frame.
      Matrix back = fit.clipFrame->inverse().value_or(Matrix{});
      // The corners are mapped back into the fitbox frame and their bounds clamped to
      // [0,boxWidth]x[0,boxHeight]. An object spanning x from -20 to 120 in a 100-wide box keeps 0
      // to 100. hi never drops below lo, so an object lying outside the box gives an empty
      // rectangle.
      double lo[2] = {1e300, 1e300}, hi[2] = {-1e300, -1e300};
      for (int i = 0; i < 4; ++i) {
        auto p = back.apply(corners[static_cast<size_t>(2 * i)], corners[static_cast<size_t>(2 * i + 1)]);
        for (int k = 0; k < 2; ++k) {
          lo[static_cast<size_t>(k)] = std::min(lo[static_cast<size_t>(k)], p[static_cast<size_t>(k)]);
          hi[static_cast<size_t>(k)] = std::max(hi[static_cast<size_t>(k)], p[static_cast<size_t>(k)]);
        }
      }
      lo[0] = std::max(lo[0], 0.0);
      lo[1] = std::max(lo[1], 0.0);
      hi[0] = std::max(lo[0], std::min(hi[0], request.boxWidth));
      hi[1] = std::max(lo[1], std::min(hi[1], request.boxHeight));
      const double cut[4][2] = {{lo[0], lo[1]}, {hi[0], lo[1]}, {hi[0], hi[1]}, {lo[0], hi[1]}};
      for (int i = 0; i < 4; ++i) {
        auto p = fit.clipFrame->apply(cut[i][0], cut[i][1]);
        corners[static_cast<size_t>(2 * i)] = p[0];
        corners[static_cast<size_t>(2 * i + 1)] = p[1];
      }
    }
    corners = grownCorners(*matchbox, corners);
    // The fill is drawn before the object so that it lies underneath.
    drawMatchbox(*matchbox, corners, true);
  }
  out.xobjects[name] = object;
  // A graphics state given to the fit applies to the placed object only.
  std::string ops = "q\n" + fitGState(options);
  const double boxCorners[4][2] = {
      {0, 0}, {request.boxWidth, 0}, {request.boxWidth, request.boxHeight}, {0, request.boxHeight}};
  // The fitbox outline goes through clipFrame and is clipped first; the matchbox clip that follows
  // narrows it further.
  if (fit.clipFrame)
    for (int i = 0; i < 4; ++i) {
      auto p = fit.clipFrame->apply(boxCorners[i][0], boxCorners[i][1]);
      ops += num(p[0]) + " " + num(p[1]) + (i == 0 ? " m\n" : " l\n");
    }
  if (fit.clipFrame) ops += "h W n\n";
  ops += objectClip;
  // Maps the object's own box to the fitted position in user space.
  ops += matrixText(fit.objectToUser * objectBox) + "/" + name + " Do\nQ\n";
  emit(ops);

  // Skipped when the box is 0x0, as there is nothing to outline.
  if (options.boolean("showborder", false) && (request.boxWidth != 0 || request.boxHeight != 0)) {
    // The fitbox (or reference line) in the current stroke settings: a debugging aid.
    Matrix frame = Matrix::translate(request.x, request.y) * Matrix::scale(1, request.topdown ? -1 : 1) *
                   Matrix::rotate(request.rotate);
    std::string border;
    for (int i = 0; i < 4; ++i) {
      auto p = frame.apply(boxCorners[i][0], boxCorners[i][1]);
      border += num(p[0]) + " " + num(p[1]) + (i == 0 ? " m\n" : " l\n");
    }
    emit(border + "h S\n");
  }
  if (matchbox) {
    drawMatchbox(*matchbox, corners, false);
    const std::string boxName = matchbox->string("name", "");
    // A named matchbox is recorded with its final grown corners, the same ones the border used.
    if (!boxName.empty()) addMatchbox(boxName, corners);
  }

  if (options.boolean("adjustpage", false)) {
    // The page grows (or shrinks) to the placed object's upper right corner plus (x, y).
    double maxX = -1e300, maxY = -1e300;
    for (int i = 0; i < 4; ++i) {
      auto p =
          out.state.ctm.apply(fit.corners[static_cast<size_t>(2 * i)], fit.corners[static_cast<size_t>(2 * i + 1)]);
      maxX = std::max(maxX, p[0]);
      maxY = std::max(maxY, p[1]);
    }
    out.boxes.clear();
    out.boxes["mediabox"] = {0, 0, maxX + request.x, maxY + request.y};
    out.width = maxX + request.x;
    out.height = maxY + request.y;
  }
}

}  // namespace kj::pdfengine
