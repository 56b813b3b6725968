// The guard against hostile PDF input inside the engine's process: a look at the raw bytes of a
// file before qpdf spends time on it, and a limit on the decoded content of a page. The probe
// program (probe.hpp) opens the file in a process of its own before the engine does.
#pragma once

#include <qpdf/Pipeline.hh>

#include <cstddef>
#include <set>
#include <string>

namespace kj::pdfengine {

// What a look at the raw bytes says before qpdf spends time on a file.
struct RawFacts {
  bool header = false;            // "%PDF-" somewhere
  size_t objects = 0;             // "obj" keywords after white space ("1 0 obj")
  size_t trailers = 0;            // "trailer" keywords
  std::set<std::string> filters;  // names ending in "Decode"
};

RawFacts rawFacts(const std::string& filename);

// Refuses before any parsing what cannot be a PDF file or would take the reader minutes: throws
// the expected EngineError naming the file.
void refuseByRawFacts(const std::string& filename, const RawFacts& facts);

// A stream filter that neither ISO 32000 nor qpdf knows, when the file names one: the likely reason
// a file that looks like PDF cannot be read. Empty when there is none.
std::string unsupportedFilter(const RawFacts& facts);

// Collects decoded page content, refusing more than `limit` bytes (decompression bombs).
class ContentSink : public Pipeline {
 public:
  explicit ContentSink(std::string& out, size_t limit = size_t{256} << 20);
  void write(unsigned char const* data, size_t len) override;
  void finish() override;

 private:
  std::string& out_;
  size_t limit_;
};

}  // namespace kj::pdfengine
