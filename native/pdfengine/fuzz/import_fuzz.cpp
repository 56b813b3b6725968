// Fuzz entry point for PDF import and placement through the C interface, as a stack places a
// card: the bytes are a card file that is opened, whose first pages are placed on new pages
// (fitted, scaled, with their boxes), and whose page boxes are read through pCOS; the document
// is made in memory. Any input must end in a document or in a clean error, never a crash, a
// sanitizer report or a hang.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "pdfengine.h"

namespace {

const std::string& scratchFile() {
  static const std::string path =
      (std::filesystem::temp_directory_path() / ("kj_import_fuzz_" + std::to_string(::getpid()) + ".pdf")).string();
  return path;
}

void placeCard(PDF* p, const std::string& file) {
  if (PDF_begin_document(p, "", 0, "") != 1) return;
  const int doc = PDF_open_pdi_document(p, file.c_str(), 0, "");
  if (doc >= 0) {
    const int pages = static_cast<int>(PDF_pcos_get_number(p, doc, "length:pages"));
    for (int n = 1; n <= pages && n <= 3 && PDF_get_errnum(p) == 0; ++n) {
      const std::string box = "pages[" + std::to_string(n - 1) + "]/";
      (void)PDF_pcos_get_string(p, doc, (box + "TrimBox").c_str());
      (void)PDF_pcos_get_number(p, doc, (box + "rotate").c_str());
      const int page = PDF_open_pdi_page(p, doc, n, "cloneboxes");
      if (page < 0) break;
      PDF_begin_page_ext(p, 396.85, 249.45, "trimbox={14.17 14.17 382.68 235.28}");
      PDF_fit_pdi_page(p, page, 0, 0, "boxsize={396.85 249.45} fitmethod=meet position=center");
      PDF_fit_pdi_page(p, page, 10, 10, "scale=0.5 rotate=90");
      PDF_end_page_ext(p, "");
      PDF_close_pdi_page(p, page);
    }
    PDF_close_pdi_document(p, doc);
  }
  PDF_end_document(p, "");
  long size = 0;
  (void)PDF_get_buffer(p, &size);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string& file = scratchFile();
  std::FILE* out = std::fopen(file.c_str(), "wb");
  if (!out) return 0;
  if (size > 0) std::fwrite(data, 1, size, out);
  std::fclose(out);
  PDF* p = PDF_new();
  if (!p) return 0;
  PDF_set_option(p, "errorpolicy=return");
  placeCard(p, file);
  PDF_delete(p);
  return 0;
}
