// Textflow layout: the same justified text of 1,000, 10,000 and 50,000 words (paragraphs of 80
// words, DejaVu Serif 10.5 on 15 points, A4 pages with 50 point margins) set by the engine's
// textflow and by pango, side by side. Two figures per tool: "layout" breaks the text into lines
// page by page without drawing (engine: fit_textflow with blind=true; pango: the lines of every
// paragraph's layout), "pdf" also draws and writes the file (pango through cairo's PDF surface).
// Runs are interleaved and each figure is the median of three.
//   kj_bench_textflow [WORK-FOLDER]
// Prints the pages set, seconds and characters per second of each, with the ratio to pango's time.
// A second table gives the cost of wrap: 10,000 words laid out around three images' matchboxes
// on every page (wrap={usematchboxes=...}) against the same pages, images placed, without wrap.
#include <cairo-pdf.h>
#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "pdfengine.h"

namespace {

namespace fs = std::filesystem;

constexpr double kPageWidth = 595, kPageHeight = 842, kMargin = 50;
constexpr double kFontSize = 10.5, kLeading = 15;
constexpr int kWordsPerParagraph = 80;

// Paragraphs of words of 1 to 12 letters from a fixed sequence, so every run sets the same text.
std::vector<std::string> paragraphs(int words) {
  static const char* kWords[] = {"a",     "of",        "the",       "shelf",      "price",       "weekly",
                                 "fresh", "apples",    "customer",  "strawberry", "management",  "cards",
                                 "print", "stacked",   "together",  "generator",  "line",        "breaking",
                                 "is",    "justified", "paragraph", "and",        "typesetting", "box"};
  std::vector<std::string> out;
  unsigned state = 12345;
  std::string paragraph;
  for (int i = 0; i < words; ++i) {
    state = state * 1103515245u + 12345u;
    paragraph += (paragraph.empty() ? "" : " ") + std::string(kWords[(state >> 16) % std::size(kWords)]);
    if ((i + 1) % kWordsPerParagraph == 0 || i + 1 == words) {
      out.push_back(paragraph + ".");
      paragraph.clear();
    }
  }
  return out;
}

size_t characters(const std::vector<std::string>& text) {
  size_t n = 0;
  for (const std::string& p : text) n += p.size();
  return n;
}

// Fits one flow of the whole text page by page until it is placed, with `decorate` drawing on
// each page first, then ends the document; returns the number of pages.
template <class Decorate>
int fitAllPages(PDF* p, const std::vector<std::string>& text, const std::string& fit, Decorate decorate) {
  std::string joined;
  for (const std::string& paragraph : text) joined += (joined.empty() ? "" : "\n") + paragraph;
  int flow = PDF_create_textflow(p, joined.c_str(), 0,
                                 "fontname=DejaVuSerif encoding=unicode fontsize=10.5 leading=15 alignment=justify");
  int pages = 0;
  for (std::string result = "_boxfull"; result == "_boxfull" || result == "_nextpage";) {
    PDF_begin_page_ext(p, kPageWidth, kPageHeight, "");
    ++pages;
    decorate();
    result = PDF_fit_textflow(p, flow, kMargin, kMargin, kPageWidth - kMargin, kPageHeight - kMargin, fit.c_str());
    PDF_end_page_ext(p, "");
    if (result == "_error") break;
  }
  PDF_delete_textflow(p, flow);
  PDF_end_document(p, "");
  if (PDF_get_errnum(p) != 0) std::fprintf(stderr, "engine: %s\n", PDF_get_errmsg(p));
  PDF_delete(p);
  return pages;
}

// The engine: one flow of the whole text, fitted page by page until it is placed.
int engine(const std::vector<std::string>& text, const fs::path& out, bool draw) {
  PDF* p = PDF_new();
  PDF_set_option(p, "errorpolicy=return");  // the font is an installed face, found through fontconfig
  PDF_begin_document(p, draw ? out.c_str() : "", 0, "");
  return fitAllPages(p, text, draw ? "" : "blind=true", [] {});
}

// The engine with three images on every page: the text laid out around their matchboxes
// (wrap) or across them (plain); the images are placed either way.
int engineAroundImages(const std::vector<std::string>& text, const fs::path& picture, bool wrap) {
  PDF* p = PDF_new();
  PDF_set_option(p, "errorpolicy=return");
  PDF_begin_document(p, "", 0, "");
  int image = PDF_load_image(p, "auto", picture.c_str(), 0, "");
  const std::string fit =
      std::string("blind=true") + (wrap ? " wrap={usematchboxes={{photo1} {photo2} {photo3}} offset=6}" : "");
  return fitAllPages(p, text, fit, [&] {
    PDF_fit_image(p, image, 60, 600, "boxsize={180 140} fitmethod=entire matchbox={name=photo1}");
    PDF_fit_image(p, image, 330, 380, "boxsize={200 160} fitmethod=entire matchbox={name=photo2}");
    PDF_fit_image(p, image, 200, 90, "boxsize={190 120} fitmethod=entire matchbox={name=photo3}");
  });
}

// Pango: a layout per paragraph, its lines placed page by page; drawn on cairo's PDF surface.
int pango(const std::vector<std::string>& text, const fs::path& out, bool draw) {
  cairo_surface_t* surface = draw ? cairo_pdf_surface_create(out.c_str(), kPageWidth, kPageHeight)
                                  : cairo_image_surface_create(CAIRO_FORMAT_A8, 1, 1);
  cairo_t* cr = cairo_create(surface);
  PangoFontDescription* font = pango_font_description_from_string("DejaVu Serif");
  pango_font_description_set_absolute_size(font, kFontSize * PANGO_SCALE);
  PangoLayout* layout = pango_cairo_create_layout(cr);
  pango_layout_set_font_description(layout, font);
  pango_layout_set_width(layout, static_cast<int>((kPageWidth - 2 * kMargin) * PANGO_SCALE));
  pango_layout_set_wrap(layout, PANGO_WRAP_WORD);
  pango_layout_set_justify(layout, TRUE);
  double y = kMargin;
  int pages = 1;
  for (const std::string& paragraph : text) {
    pango_layout_set_text(layout, paragraph.c_str(), static_cast<int>(paragraph.size()));
    for (GSList* line = pango_layout_get_lines_readonly(layout); line != nullptr; line = line->next) {
      if (y + kLeading > kPageHeight - kMargin) {
        if (draw) cairo_show_page(cr);
        ++pages;
        y = kMargin;
      }
      y += kLeading;
      if (draw) {
        cairo_move_to(cr, kMargin, y);
        pango_cairo_show_layout_line(cr, static_cast<PangoLayoutLine*>(line->data));
      }
    }
  }
  if (draw) cairo_show_page(cr);
  g_object_unref(layout);
  pango_font_description_free(font);
  cairo_destroy(cr);
  cairo_surface_finish(surface);
  cairo_surface_destroy(surface);
  return pages;
}

double seconds(const std::function<void()>& work) {
  auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path work = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / "kj_bench_textflow";
  fs::create_directories(work);
  struct Run {
    const char* name;
    int (*set)(const std::vector<std::string>&, const fs::path&, bool);
    bool draw;
  };
  const Run runs[] = {{"engine layout", engine, false},
                      {"pango layout", pango, false},
                      {"engine pdf", engine, true},
                      {"pango pdf", pango, true}};
  constexpr int kRuns = std::size(runs);
  std::printf("%-6s %-14s %6s %9s %13s %9s\n", "words", "run", "pages", "seconds", "chars/s", "vs pango");
  const char* only = std::getenv("KJ_BENCH_WORDS");  // one size only (for profiling)
  for (int words : {1000, 10000, 50000}) {
    if (only != nullptr && std::atoi(only) != words) continue;
    const std::vector<std::string> text = paragraphs(words);
    const double chars = static_cast<double>(characters(text));
    std::vector<double> times[kRuns];
    int pages[kRuns] = {};
    for (int round = 0; round < 3; ++round) {
      for (int r = 0; r < kRuns; ++r) {  // interleaved
        const fs::path out = work / (std::string(runs[r].set == engine ? "engine" : "pango") + ".pdf");
        fs::remove(out);
        times[r].push_back(seconds([&] { pages[r] = runs[r].set(text, out, runs[r].draw); }));
      }
    }
    double median[kRuns];
    for (int r = 0; r < kRuns; ++r) {
      std::sort(times[r].begin(), times[r].end());
      median[r] = times[r][1];
    }
    for (int r = 0; r < kRuns; ++r) {
      const double pangoTime = median[runs[r].draw ? 3 : 1];
      std::printf("%-6d %-14s %6d %9.3f %13.0f %9.2f\n", words, runs[r].name, pages[r], median[r], chars / median[r],
                  median[r] / pangoTime);
    }
  }

  // The cost of wrap: the same text around three matchboxes a page, against the plain flow.
  const fs::path picture = work / "picture.png";
  cairo_surface_t* square = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 40, 30);
  cairo_surface_write_to_png(square, picture.c_str());
  cairo_surface_destroy(square);
  const std::vector<std::string> text = paragraphs(10000);
  const double chars = static_cast<double>(characters(text));
  std::vector<double> plain, wrapped;
  int plainPages = 0, wrappedPages = 0;
  for (int round = 0; round < 3; ++round) {  // interleaved
    plain.push_back(seconds([&] { plainPages = engineAroundImages(text, picture, false); }));
    wrapped.push_back(seconds([&] { wrappedPages = engineAroundImages(text, picture, true); }));
  }
  std::sort(plain.begin(), plain.end());
  std::sort(wrapped.begin(), wrapped.end());
  std::printf("\n%-6s %-14s %6s %9s %13s %9s\n", "words", "run", "pages", "seconds", "chars/s", "vs plain");
  std::printf("%-6d %-14s %6d %9.3f %13.0f %9.2f\n", 10000, "engine plain", plainPages, plain[1], chars / plain[1],
              1.0);
  std::printf("%-6d %-14s %6d %9.3f %13.0f %9.2f\n", 10000, "engine wrap", wrappedPages, wrapped[1], chars / wrapped[1],
              wrapped[1] / plain[1]);
  fs::remove_all(work);
  return 0;
}
