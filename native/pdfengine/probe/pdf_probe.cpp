// The reader guard: opens a PDF file the way the engine will and decodes the content of its first
// pages, in a small process of its own, so that a file that makes the reader crash, exhaust its
// stack or spin for minutes takes only this process down. The engine starts it for every PDF file
// it has not seen before and reads the verdict from standard output.
//   kj_pdfprobe FILE        the password, if any, comes on standard input (never on the command line)
// Prints "ok" and exits 0 when it got through (whether or not the file could be read: the real
// open reports why not); anything else is a refusal.
#include <qpdf/Pipeline.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <cstdio>
#include <iostream>
#include <iterator>
#include <stdexcept>
#include <string>

#include <unistd.h>

#include "file_input.hpp"
#include "kj/pdfengine/probe.hpp"

namespace {

// Counts decoded content and throws past the engine's limit for one page (decompression bombs).
class CountingSink final : public Pipeline {
 public:
  CountingSink() : Pipeline("probe", nullptr) {}
  void write(unsigned char const*, size_t len) override {
    size_ += len;
    if (size_ > kj::pdfengine::kProbeContentLimit) throw std::runtime_error("page content too large");
  }
  void finish() override {}

 private:
  size_t size_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: kj_pdfprobe FILE (password on standard input)\n");
    return 2;
  }
  // A last line of defence should the engine fail to stop us in time.
  alarm(kj::pdfengine::kProbeSeconds + 5);
  const std::string password((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
  try {
    QPDF pdf;
    pdf.setSuppressWarnings(true);
    pdf.setAttemptRecovery(true);
    kj::pdfengine::processFile(pdf, argv[1], password);
    auto pages = QPDFPageDocumentHelper(pdf).getAllPages();
    for (size_t i = 0; i < pages.size() && i < kj::pdfengine::kProbePages; ++i) {
      CountingSink sink;
      pages[i].pipeContents(&sink);
    }
  } catch (...) {
    // The real open reports the reason.
  }
  std::fputs("ok", stdout);
  return std::fflush(stdout) == 0 ? 0 : 1;
}
