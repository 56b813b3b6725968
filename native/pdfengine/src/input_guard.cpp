// The checks of hostile PDF input made in the engine's own process.
#include "input_guard.hpp"

#include "kj/pdfengine/error.hpp"

#include <cctype>
#include <fstream>
#include <iterator>

namespace kj::pdfengine {

ContentSink::ContentSink(std::string& out, size_t limit) : Pipeline("content", nullptr), out_(out), limit_(limit) {}

void ContentSink::write(unsigned char const* data, size_t len) {
  if (out_.size() + len > limit_)
    throw EngineError(ErrorCode::PageContentTooLarge,
                      "page content is larger than " + std::to_string(limit_ >> 20) + " MB");
  out_.append(reinterpret_cast<const char*>(data), len);
}

void ContentSink::finish() {}

namespace {

// qpdf rebuilds the cross-reference table of a damaged file by trying every "trailer" keyword it
// finds; crafted files with thousands of them take it minutes. A real file has one per update.
constexpr size_t kMaxTrailers = 256;

}  // namespace

RawFacts rawFacts(const std::string& filename) {
  RawFacts facts;
  std::ifstream in(filename, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  facts.header = text.find("%PDF-") != std::string::npos;
  for (size_t at = text.find("obj"); at != std::string::npos; at = text.find("obj", at + 3))
    if (at > 0 && std::isspace(static_cast<unsigned char>(text[at - 1]))) ++facts.objects;
  for (size_t at = text.find("trailer"); at != std::string::npos; at = text.find("trailer", at + 7)) ++facts.trailers;
  for (size_t at = text.find("Decode"); at != std::string::npos && facts.filters.size() < 16;
       at = text.find("Decode", at + 6)) {
    size_t start = at;
    while (start > 0 && std::isalnum(static_cast<unsigned char>(text[start - 1]))) --start;
    // "/Decode" alone is the decode array of an image, not a filter.
    if (start > 0 && start < at && text[start - 1] == '/') facts.filters.insert(text.substr(start, at + 6 - start));
  }
  return facts;
}

void refuseByRawFacts(const std::string& filename, const RawFacts& facts) {
  if (!facts.header && facts.objects == 0)
    throw EngineError(ErrorCode::PdfUnreadable,
                      "PDF document '" + filename + "' is not a PDF file (no PDF header and no objects)", true,
                      {filename});
  if (facts.objects == 0)
    throw EngineError(ErrorCode::PdfUnreadable,
                      "PDF document '" + filename + "' is not a PDF file (it holds no objects)", true, {filename});
  if (facts.trailers > kMaxTrailers)
    throw EngineError(ErrorCode::PdfUnreadable,
                      "PDF document '" + filename + "' has " + std::to_string(facts.trailers) +
                          " trailers, more than " + std::to_string(kMaxTrailers) + " (damaged or hostile file)",
                      true, {filename});
}

std::string unsupportedFilter(const RawFacts& facts) {
  static const std::set<std::string> known = {"ASCIIHexDecode",  "ASCII85Decode",  "LZWDecode",   "FlateDecode",
                                              "RunLengthDecode", "CCITTFaxDecode", "JBIG2Decode", "DCTDecode",
                                              "JPXDecode",       "AHxDecode",      "A85Decode"};
  for (const auto& name : facts.filters)
    if (!known.count(name)) return name;
  return "";
}

}  // namespace kj::pdfengine
