// Loads one image and places it on one page through the engine's C interface (image_memory.sh
// measures the time and peak memory of this).
//   bench_image_place IMAGE OUT.pdf
#include <cstdio>

#include "pdfengine.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s IMAGE OUT.pdf\n", argv[0]);
    return 2;
  }
  PDF* p = PDF_new();
  PDF_set_option(p, "errorpolicy=return");
  int status = 1;
  if (PDF_begin_document(p, argv[2], 0, "") == 1) {
    const int image = PDF_load_image(p, "auto", argv[1], 0, "");
    if (image >= 0) {
      PDF_begin_page_ext(p, 595, 842, "");
      PDF_fit_image(p, image, 0, 0, "boxsize={595 842} fitmethod=meet");
      PDF_end_page_ext(p, "");
      PDF_end_document(p, "");
      status = PDF_get_errnum(p) == 0 ? 0 : 1;
    }
  }
  if (status) std::fprintf(stderr, "%s\n", PDF_get_errmsg(p));
  PDF_delete(p);
  return status;
}
