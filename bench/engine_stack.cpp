// Builds a print stack through the engine's C interface, as the stack builder drives it: every
// page gets the trim and bleed boxes and one card fitted "meet" into it, cards taken in turn.
//   bench_engine_stack OUT.pdf PAGES CARD.pdf [CARD.pdf ...] [-- DOCUMENT-OPTIONS]
// Prints: pages, seconds, output bytes.
#include "pdfengine.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

static bool failed(PDF* p, const char* what) {
  if (PDF_get_errnum(p) == 0) return false;
  std::fprintf(stderr, "%s: %s: %s\n", what, PDF_get_apiname(p), PDF_get_errmsg(p));
  return true;
}

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s OUT.pdf PAGES CARD.pdf [CARD.pdf ...] [-- DOCUMENT-OPTIONS]\n", argv[0]);
    return 2;
  }
  const std::string out = argv[1];
  const int pages = std::atoi(argv[2]);
  std::vector<std::string> cards;
  std::string documentOptions = "optimize=true linearize=true objectstreams={other}";
  for (int i = 3; i < argc; ++i) {
    if (std::string(argv[i]) == "--") {
      documentOptions = i + 1 < argc ? argv[i + 1] : "";
      break;
    }
    cards.push_back(argv[i]);
  }
  // Schapkaart: 140 x 88 mm with a 5 mm trim margin and 3 mm bleed.
  const char* pageOptions =
      "topdown=false trimbox={14.173228346456694 14.173228346456694 382.6771653543307 235.27559055118112} "
      "bleedbox={5.669291338582678 5.669291338582678 391.18110236220474 243.77952755905514}";
  const char* fitOptions = "boxsize={396.85039370078744 249.4488188976378} fitmethod=meet";

  auto start = std::chrono::steady_clock::now();
  PDF* p = PDF_new();
  PDF_begin_document(p, out.c_str(), 0, documentOptions.c_str());
  if (failed(p, "begin_document")) return 1;
  std::vector<int> docs;
  for (auto& card : cards) {
    docs.push_back(PDF_open_pdi_document(p, card.c_str(), 0, "inmemory=false"));
    if (failed(p, card.c_str())) return 1;
  }
  for (int i = 0; i < pages; ++i) {
    PDF_begin_page_ext(p, 396.85039370078744, 249.4488188976378, pageOptions);
    PDF_save(p);
    int page = PDF_open_pdi_page(p, docs[static_cast<size_t>(i) % docs.size()], 1, "");
    PDF_fit_pdi_page(p, page, 0, 0, fitOptions);
    PDF_close_pdi_page(p, page);
    PDF_restore(p);
    PDF_end_page_ext(p, "");
    if (failed(p, "page")) return 1;
  }
  PDF_end_document(p, "");
  if (failed(p, "end_document")) return 1;
  for (int doc : docs) PDF_close_pdi_document(p, doc);
  PDF_delete(p);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::FILE* f = std::fopen(out.c_str(), "rb");
  long size = 0;
  if (f) {
    std::fseek(f, 0, SEEK_END);
    size = std::ftell(f);
    std::fclose(f);
  }
  std::printf("%d pages %.3f s %ld bytes\n", pages, seconds, size);
  return 0;
}
