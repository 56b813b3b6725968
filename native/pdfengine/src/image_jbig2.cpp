// JBIG2 files: passed into the PDF (JBIG2Decode) in the embedded form PDF asks for. The segments
// of the chosen page become the image stream (page association rewritten to 1), those of no page
// (shared symbol dictionaries ...) its JBIG2Globals stream; the file header and the end-of-page
// and end-of-file segments are left out. jbig2dec decodes the result once, so that a damaged
// file is refused here rather than in the reader.
#include "images.hpp"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <cstring>
#include <vector>

extern "C" {
#include <jbig2.h>
}

namespace kj::pdfengine {

namespace {

struct Segment {
  uint32_t number = 0, page = 0;
  int type = 0;
  size_t headerAt = 0, headerSize = 0, pageAt = 0, pageSize = 1, dataAt = 0, dataSize = 0;
};

uint32_t be32(const std::string& b, size_t at) {
  auto p = reinterpret_cast<const unsigned char*>(b.data()) + at;
  return static_cast<uint32_t>(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3];
}

// Reads the segment header at `at`; false when it runs past the end.
bool readHeader(const std::string& b, size_t at, Segment& s) {
  auto has = [&](size_t n) { return at <= b.size() && n <= b.size() - at; };
  const size_t start = at;
  if (!has(6)) return false;
  s.number = be32(b, at);
  const unsigned flags = static_cast<unsigned char>(b[at + 4]);
  s.type = static_cast<int>(flags & 0x3F);
  at += 5;
  size_t referred = static_cast<unsigned char>(b[at]) >> 5;
  if (referred == 7) {  // long form: a 29-bit count, then one retention bit per segment and itself
    if (!has(4)) return false;
    referred = be32(b, at) & 0x1FFFFFFF;
    if (referred > b.size()) return false;
    at += 4 + (referred + 1 + 7) / 8;
  } else if (referred > 4) {
    return false;
  } else {
    at += 1;
  }
  const size_t numberSize = s.number <= 256 ? 1 : s.number <= 65536 ? 2 : 4;
  if (!has(0) || referred > (b.size() - std::min(at, b.size())) / numberSize) return false;
  at += referred * numberSize;
  s.pageAt = at;
  s.pageSize = flags & 0x40 ? 4 : 1;
  if (!has(s.pageSize + 4)) return false;
  s.page = s.pageSize == 4 ? be32(b, at) : static_cast<unsigned char>(b[at]);
  at += s.pageSize;
  s.dataSize = be32(b, at);
  at += 4;
  s.headerAt = start;
  s.headerSize = at - start;
  return true;
}

struct Messages {
  std::string fatal;
};
void onMessage(void* data, const char* message, Jbig2Severity severity, uint32_t) {
  auto* m = static_cast<Messages*>(data);
  if (severity == JBIG2_SEVERITY_FATAL && m->fatal.empty()) m->fatal = message;
}

// Decodes the embedded streams; "" when a page came out, else what went wrong.
std::string decodeOnce(const std::string& globals, const std::string& page) {
  Messages messages;
  Jbig2GlobalCtx* shared = nullptr;
  if (!globals.empty()) {
    Jbig2Ctx* first = jbig2_ctx_new(nullptr, JBIG2_OPTIONS_EMBEDDED, nullptr, onMessage, &messages);
    if (!first) return "no decoder";
    jbig2_data_in(first, reinterpret_cast<const unsigned char*>(globals.data()), globals.size());
    shared = jbig2_make_global_ctx(first);
  }
  Jbig2Ctx* ctx = jbig2_ctx_new(nullptr, JBIG2_OPTIONS_EMBEDDED, shared, onMessage, &messages);
  std::string result = ctx ? "" : "no decoder";
  if (ctx) {
    jbig2_data_in(ctx, reinterpret_cast<const unsigned char*>(page.data()), page.size());
    jbig2_complete_page(ctx);
    Jbig2Image* image = jbig2_page_out(ctx);
    if (!image)
      result = messages.fatal.empty() ? "no page decoded" : messages.fatal;
    else
      jbig2_release_page(ctx, image);
    if (result.empty() && !messages.fatal.empty()) result = messages.fatal;
    jbig2_ctx_free(ctx);
  }
  if (shared) jbig2_global_ctx_free(shared);
  return result;
}

uint32_t be16(const std::string& b, size_t at) {
  auto p = reinterpret_cast<const unsigned char*>(b.data()) + at;
  return static_cast<uint32_t>(p[0]) << 8 | p[1];
}

// Counts the decoder would loop over, checked against the page before it runs: a few bytes can
// ask jbig2dec for billions of symbol instances (it then spins for hours), or for regions far
// larger than the page. "" when the segment is plausible, else what is wrong.
std::string implausible(const std::string& b, const Segment& s, uint64_t pageWidth, uint64_t pageHeight) {
  static const int regions[] = {4, 6, 7, 20, 22, 23, 36, 38, 39, 40, 42, 43};
  const bool region = std::find(std::begin(regions), std::end(regions), s.type) != std::end(regions);
  const uint64_t pagePixels = pageWidth * pageHeight;
  const size_t at = s.dataAt;
  if (region) {
    if (s.dataSize < 17) return "segment " + std::to_string(s.number) + " is truncated";
    const uint64_t w = be32(b, at), h = be32(b, at + 4);
    if (w > pageWidth || h > pageHeight)
      return "segment " + std::to_string(s.number) + " has a region of " + std::to_string(w) + " x " +
             std::to_string(h) + " pixels on a page of " + std::to_string(pageWidth) + " x " +
             std::to_string(pageHeight);
    if (s.type == 4 || s.type == 6 || s.type == 7) {  // text region: flags, Huffman flags, AT, instances
      if (s.dataSize < 19) return "segment " + std::to_string(s.number) + " is truncated";
      const uint32_t flags = be16(b, at + 17);
      size_t field = at + 19 + (flags & 1 ? 2 : 0) + ((flags & 2) && !(flags & 0x8000) ? 4 : 0);
      if (field + 4 > at + s.dataSize) return "segment " + std::to_string(s.number) + " is truncated";
      const uint64_t instances = be32(b, field);
      if (instances > std::max<uint64_t>(w * h, 1))
        return "text region " + std::to_string(s.number) + " places " + std::to_string(instances) + " symbols in " +
               std::to_string(w * h) + " pixels";
    }
  } else if (s.type == 0) {  // symbol dictionary: flags, AT, exported and new symbol counts
    if (s.dataSize < 2) return "segment " + std::to_string(s.number) + " is truncated";
    const uint32_t flags = be16(b, at);
    const size_t atBytes = flags & 1 ? 0 : ((flags >> 10) & 3) == 0 ? 8 : 2;
    const size_t field = at + 2 + atBytes + ((flags & 2) && !(flags & 0x1000) ? 4 : 0);
    if (field + 8 > at + s.dataSize) return "segment " + std::to_string(s.number) + " is truncated";
    const uint64_t exported = be32(b, field), fresh = be32(b, field + 4);
    if (fresh > std::max<uint64_t>(pagePixels, 1) || exported > std::max<uint64_t>(pagePixels, 1) + fresh)
      return "symbol dictionary " + std::to_string(s.number) + " declares " + std::to_string(fresh) +
             " symbols for a page of " + std::to_string(pagePixels) + " pixels";
  }
  return "";
}

}  // namespace

RasterImage readJbig2(const std::string& bytes, const std::string& filename, int page) {
  auto damaged = [&](const std::string& what) { imageError(filename, "damaged JBIG2 data (" + what + ")"); };
  if (bytes.size() < 9) damaged("no file header");
  const unsigned flags = static_cast<unsigned char>(bytes[8]);
  const bool sequential = flags & 1;
  size_t at = 9 + (flags & 2 ? 0 : 4);  // the page count, when known

  std::vector<Segment> segments;
  if (sequential) {
    while (at < bytes.size()) {
      Segment s;
      if (!readHeader(bytes, at, s)) damaged("a segment header is truncated");
      if (s.dataSize == 0xFFFFFFFF) imageError(filename, "JBIG2 segments of unknown length are not supported");
      s.dataAt = at + s.headerSize;
      if (s.dataSize > bytes.size() - s.dataAt) damaged("segment " + std::to_string(s.number) + " is truncated");
      at = s.dataAt + s.dataSize;
      segments.push_back(s);
      if (s.type == 51) break;
    }
  } else {  // random access: all headers, then all data in the same order
    while (true) {
      Segment s;
      if (!readHeader(bytes, at, s)) damaged("a segment header is truncated");
      if (s.dataSize == 0xFFFFFFFF) imageError(filename, "JBIG2 segments of unknown length are not supported");
      at += s.headerSize;
      segments.push_back(s);
      if (s.type == 51 || at >= bytes.size()) break;
    }
    for (auto& s : segments) {
      s.dataAt = at;
      if (s.dataSize > bytes.size() - at) damaged("segment " + std::to_string(s.number) + " is truncated");
      at += s.dataSize;
    }
  }

  std::string globals, stream;
  const Segment* info = nullptr;
  for (const auto& s : segments) {
    if (s.type == 49 || s.type == 51) continue;  // end of page, end of file
    if (s.page == 0) {
      globals.append(bytes, s.headerAt, s.headerSize).append(bytes, s.dataAt, s.dataSize);
    } else if (s.page == static_cast<uint32_t>(page)) {
      std::string header = bytes.substr(s.headerAt, s.headerSize);
      const size_t field = s.pageAt - s.headerAt;
      if (s.pageSize == 4)
        header.replace(field, 4, std::string("\0\0\0\1", 4));
      else
        header[field] = 1;
      stream += header;
      stream.append(bytes, s.dataAt, s.dataSize);
      if (s.type == 48 && !info) info = &s;
    }
  }
  if (!info) {
    if (page > 1) imageError(filename, "the JBIG2 file has no page " + std::to_string(page));
    damaged("no page information");
  }
  if (info->dataSize < 19) damaged("the page information is truncated");
  const uint32_t width = be32(bytes, info->dataAt), height = be32(bytes, info->dataAt + 4);
  if (height == 0xFFFFFFFF) imageError(filename, "JBIG2 pages of unknown height (striped) are not supported");
  checkImageSize(width, height, 1.0 / 8, filename);
  for (const auto& s : segments)
    if (s.page == 0 || s.page == static_cast<uint32_t>(page)) {
      const std::string wrong = implausible(bytes, s, width, height);
      if (!wrong.empty()) damaged(wrong);
    }
  const std::string fault = decodeOnce(globals, stream);
  if (!fault.empty()) damaged(fault);

  RasterImage image;
  image.type = "jbig2";
  image.width = static_cast<int>(width);
  image.height = static_cast<int>(height);
  image.components = 1;
  image.bitsPerComponent = 1;
  const uint32_t xres = be32(bytes, info->dataAt + 8), yres = be32(bytes, info->dataAt + 12);
  if (xres > 0 && yres > 0) {  // pixels per metre
    image.resX = xres * 0.0254;
    image.resY = yres * 0.0254;
  }
  image.encoding = Encoding::Jbig2;
  image.jbig2Globals = std::move(globals);
  image.samples = std::move(stream);
  return image;
}

}  // namespace kj::pdfengine
