// Drawing shapes: 1,000, 10,000 and 50,000 filled and stroked shapes (rectangles, rounded
// rectangles, circles, lines and polygons, 100 to a page) played from a token tree through the
// generator and the engine, drawn through the engine's C interface alone, and drawn with cairo's
// PDF surface, side by side. Runs are interleaved and each figure is the median of three.
//   kj_bench_shapes [WORK-FOLDER]
// Prints seconds, microseconds per shape and file size of each, with ratios to cairo, and the
// time per shape at 50,000 against 10,000 (1.0 is linear; 1,000 carries the start-up).
// KJ_BENCH_SHAPES=10000 runs one size only (for profiling).
#include <cairo-pdf.h>
#include <cairo.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

#include "kj/core/log.hpp"
#include "kj/pdflib/generator/generator_runner.hpp"
#include "kj/pdflib/pdflib.hpp"
#include "pdfengine.h"

namespace {

namespace fs = std::filesystem;
using namespace kj;

// Each page holds 100 shapes in every drawer, matching the 10 x 10 grid in placed, so 10,000
// shapes give 100 pages.
constexpr int kPerPage = 100;
enum class Kind { rectangle, rounded, circle, line, polygon };

// Shape i of a page: its kind and the corner of its 50 x 70 cell on a 10 x 10 grid.
struct Placed {
  Kind kind;
  double x, y;
};
// The kind cycles on the overall index but, since 100 is a multiple of 5, a grid position has the
// same kind on every page; e.g. i = 137 gives k = 37, kind 2 (circle), x = 20 + 7·56 = 412, y = 20
// + 3·80 = 260. The largest cell ends at 564 x 800, inside the 595 x 842 page.
Placed placed(int i) {
  int k = i % kPerPage;
  return {static_cast<Kind>(i % 5), 20.0 + (k % 10) * 56, 20.0 + (k / 10) * 80};
}

// The tree holds one Document under the root, with pages of at most kPerPage shape tokens each; it
// is built outside the timed play.
std::shared_ptr<data::Pdflib> tree(int shapes, const fs::path& out) {
  TokenChildren pages;
  TokenChildren onPage;
  // #3366CC is the same blue the engine and cairo drawers set as rgb 0.2 0.4 0.8 (0x33 = 51/255 =
  // 0.2).
  auto fill = [] { return std::make_shared<data::Fill>(data::FillAttributes{.color = "#3366CC"}); };
  auto stroke = [] {
    return std::make_shared<data::Stroke>(data::StrokeAttributes{.weight = 1.5, .color = "cmyk(0,0,0,1)"});
  };
  for (int i = 0; i < shapes; ++i) {
    auto [kind, x, y] = placed(i);
    // Rectangles and circles get fill and stroke, rounded rectangles and polygons fill only, lines
    // stroke only: the same split the engine and cairo drawers use.
    switch (kind) {
      case Kind::rectangle:
        onPage.push_back(std::make_shared<data::Rectangle>(
            data::RectangleAttributes{.llx = x, .lly = y, .urx = x + 40, .ury = y + 60},
            TokenChildren{fill(), stroke()}));
        break;
      case Kind::rounded:
        onPage.push_back(std::make_shared<data::Rectangle>(
            data::RectangleAttributes{.llx = x, .lly = y, .urx = x + 40, .ury = y + 60, .radius = 8.0},
            TokenChildren{fill()}));
        break;
      case Kind::circle:
        onPage.push_back(std::make_shared<data::Circle>(
            data::CircleAttributes{.x = x + 20, .y = y + 30, .radius = 18.0}, TokenChildren{fill(), stroke()}));
        break;
      case Kind::line:
        onPage.push_back(std::make_shared<data::Line>(
            data::LineAttributes{.llx = x, .lly = y, .urx = x + 40, .ury = y + 60}, TokenChildren{stroke()}));
        break;
      case Kind::polygon: {
        // Six %g coordinates, all below 842, fit easily in 128 characters.
        char points[128];
        std::snprintf(points, sizeof points, "%g,%g %g,%g %g,%g", x, y, x + 40, y, x + 20, y + 60);
        onPage.push_back(
            std::make_shared<data::Polygon>(data::PolygonAttributes{.points = points}, TokenChildren{fill()}));
        break;
      }
    }
    // A page is closed when full or at the last shape, so a short last page is kept; 1,050 shapes
    // would give 11 pages, the last with 50. The clear puts the moved-from vector back in a known
    // empty state.
    if (onPage.size() == kPerPage || i + 1 == shapes) {
      pages.push_back(std::make_shared<data::Page>(
          data::PageAttributes{.width = 595.0, .height = 842.0, .options = "topdown=true"}, std::move(onPage)));
      onPage.clear();
    }
  }
  // Unlike the engine drawer, the document asks explicitly for no optimization or linearization.
  return std::make_shared<data::Pdflib>(
      data::PdflibAttributes{},
      TokenChildren{std::make_shared<data::Document>(
          data::DocumentAttributes{.filename = out.string(),
                                   .options = "optimize=false linearize=false objectstreams={other}"},
          std::move(pages))});
}

// Played with the loggers at SEVERE: the wrapper's trace of every call at INFO is a cost of its
// own, measured where logging is.
void throughTokens(int shapes, const fs::path& out) {
  auto root = tree(shapes, out);  // the tree is given; its play (conversion, validation, drawing, writing) is timed
  // Static, so the wrapper is built on the first call only and its start-up falls in the first
  // timed run; later calls reuse the search folders taken from that first path, which is always
  // the work folder here.
  static PdflibWrapper wrapper(
      std::make_unique<_Pdflib>("10_0_0", KJ_PDFLIB_PACKAGE),
      PdflibSearchFolders{out.parent_path().string(), out.parent_path().string(), out.parent_path().string()});
  GeneratorRunner().run(wrapper, root);
}

// The same drawing straight through the C interface.
void engine(int shapes, const fs::path& out) {
  // Errors are checked once, after the document ends.
  PDF* p = PDF_new();
  PDF_begin_document(p, out.c_str(), 0, "objectstreams={other}");
  for (int i = 0; i < shapes; ++i) {
    // A page begins at every 100th shape and ends after the 100th or the last one.
    if (i % kPerPage == 0) PDF_begin_page_ext(p, 595, 842, "topdown=true");
    auto [kind, x, y] = placed(i);
    PDF_save(p);
    // Colours and line width are set inside save/restore, so every shape starts from the same
    // graphics state.
    if (kind != Kind::line) PDF_setcolor(p, "fill", "rgb", 0.2, 0.4, 0.8, 0);
    if (kind != Kind::rounded && kind != Kind::polygon) {
      PDF_setlinewidth(p, 1.5);
      PDF_setcolor(p, "stroke", "cmyk", 0, 0, 0, 1);
    }
    switch (kind) {
      case Kind::rectangle:
        // Comma operators only sequence the calls in one statement.
        PDF_moveto(p, x, y), PDF_lineto(p, x, y + 60), PDF_lineto(p, x + 40, y + 60), PDF_lineto(p, x + 40, y);
        PDF_closepath(p), PDF_fill_stroke(p);
        break;
      case Kind::rounded:
        // Four quarter arcs with centres inset 8 from the cell edges form the corners; the
        // closepath joins the last arc back to the first.
        PDF_arc(p, x + 32, y + 52, 8, 270, 360), PDF_arc(p, x + 32, y + 8, 8, 0, 90);
        PDF_arc(p, x + 8, y + 8, 8, 90, 180), PDF_arc(p, x + 8, y + 52, 8, 180, 270);
        PDF_closepath(p), PDF_fill(p);
        break;
      case Kind::circle:
        PDF_circle(p, x + 20, y + 30, 18), PDF_fill_stroke(p);
        break;
      case Kind::line:
        PDF_moveto(p, x, y), PDF_lineto(p, x + 40, y + 60), PDF_stroke(p);
        break;
      case Kind::polygon:
        PDF_moveto(p, x, y), PDF_lineto(p, x + 40, y), PDF_lineto(p, x + 20, y + 60), PDF_closepath(p), PDF_fill(p);
        break;
    }
    PDF_restore(p);
    if (i % kPerPage == kPerPage - 1 || i + 1 == shapes) PDF_end_page_ext(p, "");
  }
  PDF_end_document(p, "");
  if (PDF_get_errnum(p) != 0) std::fprintf(stderr, "engine: %s\n", PDF_get_errmsg(p));
  PDF_delete(p);
}

// The same drawing with cairo (y grows downwards there too).
void cairoPdf(int shapes, const fs::path& out) {
  cairo_surface_t* surface = cairo_pdf_surface_create(out.c_str(), 595, 842);
  cairo_t* cr = cairo_create(surface);
  const double pi = std::numbers::pi;
  for (int i = 0; i < shapes; ++i) {
    auto [kind, x, y] = placed(i);
    cairo_save(cr);
    // The width is set for every shape, including those that are only filled.
    cairo_set_line_width(cr, 1.5);
    switch (kind) {
      case Kind::rectangle:
        cairo_rectangle(cr, x, y, 40, 60);
        break;
      case Kind::rounded:
        cairo_new_sub_path(cr);
        cairo_arc(cr, x + 32, y + 8, 8, -pi / 2, 0), cairo_arc(cr, x + 32, y + 52, 8, 0, pi / 2);
        cairo_arc(cr, x + 8, y + 52, 8, pi / 2, pi), cairo_arc(cr, x + 8, y + 8, 8, pi, 3 * pi / 2);
        cairo_close_path(cr);
        break;
      case Kind::circle:
        cairo_arc(cr, x + 20, y + 30, 18, 0, 2 * pi);
        break;
      case Kind::line:
        cairo_move_to(cr, x, y), cairo_line_to(cr, x + 40, y + 60);
        break;
      case Kind::polygon:
        cairo_move_to(cr, x, y), cairo_line_to(cr, x + 40, y), cairo_line_to(cr, x + 20, y + 60), cairo_close_path(cr);
        break;
    }
    if (kind != Kind::line) {
      cairo_set_source_rgb(cr, 0.2, 0.4, 0.8);
      // Fill-only kinds use cairo_fill, which consumes the path; the others keep it with
      // fill_preserve so the stroke below draws the same path. Lines skip the fill and keep their
      // path for the stroke.
      kind == Kind::rounded || kind == Kind::polygon ? cairo_fill(cr) : cairo_fill_preserve(cr);
    }
    if (kind != Kind::rounded && kind != Kind::polygon) {
      // Black is set as rgb here, where the other drawers use cmyk.
      cairo_set_source_rgb(cr, 0, 0, 0);
      cairo_stroke(cr);
    }
    cairo_restore(cr);
    if (i % kPerPage == kPerPage - 1 || i + 1 == shapes) cairo_show_page(cr);
  }
  cairo_destroy(cr);
  // Finishing the surface writes the file out before main reads its size.
  cairo_surface_finish(surface);
  cairo_surface_destroy(surface);
}

// Wall time of one call, measured on the steady clock.
double seconds(const std::function<void()>& work) {
  auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path work = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / "kj_bench_shapes";
  // The generator expects these folders under HOME, so they must exist before HOME points at the
  // work folder.
  fs::create_directories(work / "Documents");
  fs::create_directories(work / "Downloads");
  setenv("HOME", work.c_str(), 1);  // the generator's well-known folders
  setLogLevel(LogLevel::SEVERE);
  struct Tool {
    const char* name;
    void (*draw)(int, const fs::path&);
  };
  const Tool tools[] = {{"tokens", throughTokens}, {"engine", engine}, {"cairo", cairoPdf}};
  std::printf("%-7s %7s %9s %10s %11s %12s\n", "shapes", "tool", "seconds", "us/shape", "bytes", "vs cairo");
  // Zeroed so a size left out by KJ_BENCH_SHAPES prints 0.00 in the final line.
  double perShapeAt10k[3] = {}, perShapeAt50k[3] = {};
  const char* only = std::getenv("KJ_BENCH_SHAPES");
  for (int shapes : {1000, 10000, 50000}) {
    // A value outside 1,000, 10,000 and 50,000 runs nothing.
    if (only != nullptr && std::atoi(only) != shapes) continue;
    std::vector<double> times[3];
    std::uintmax_t bytes[3] = {};
    // Three rounds of all three tools in turn; the output is deleted first so the size read
    // afterwards comes from that run, and bytes keeps the last round's size.
    for (int round = 0; round < 3; ++round) {
      for (int t = 0; t < 3; ++t) {  // interleaved
        const fs::path out = work / (std::string(tools[t].name) + ".pdf");
        fs::remove(out);
        times[t].push_back(seconds([&] { tools[t].draw(shapes, out); }));
        bytes[t] = fs::file_size(out);
      }
    }
    double median[3];
    for (int t = 0; t < 3; ++t) {
      std::sort(times[t].begin(), times[t].end());
      // The middle of three sorted times; 0.9, 1.2, 1.0 sort to 0.9, 1.0, 1.2 and give 1.0.
      median[t] = times[t][1];
      if (shapes == 10000) perShapeAt10k[t] = median[t] / shapes;
      if (shapes == 50000) perShapeAt50k[t] = median[t] / shapes;
    }
    for (int t = 0; t < 3; ++t) {
      // The last column divides by cairo's median (tools[2]), so cairo's own row reads 1.00.
      std::printf("%-7d %7s %9.3f %10.2f %11ju %12.2f\n", shapes, tools[t].name, median[t], median[t] / shapes * 1e6,
                  bytes[t], median[t] / median[2]);
    }
  }
  std::printf("per shape at 50,000 / at 10,000:");
  // E.g. 2.0 s at 10,000 (200 µs a shape) and 11 s at 50,000 (220 µs) print 1.10; a size not run
  // prints 0.00.
  for (int t = 0; t < 3; ++t)
    std::printf(" %s %.2f", tools[t].name, perShapeAt10k[t] > 0 ? perShapeAt50k[t] / perShapeAt10k[t] : 0.0);
  std::printf("\n");
  // The whole work folder is deleted, including one given on the command line.
  fs::remove_all(work);
  return 0;
}
