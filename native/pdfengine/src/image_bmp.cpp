// BMP (Windows and OS/2 bitmaps): core, info and V2-V5 headers; 1, 2, 4 and 8 bits through a
// palette (kept indexed), 16, 24 and 32 bits as RGB (bit fields read by their masks, an alpha
// mask as a soft mask), RLE4 and RLE8, rows stored bottom-up or top-down; embedded JPEG and PNG
// data goes to those readers. No library in the system reads BMP, so the file is walked here,
// every offset checked against its end.
#include "images.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace kj::pdfengine {

namespace {

struct Bytes {
  const std::string& data;
  bool has(size_t at, size_t n) const { return at <= data.size() && n <= data.size() - at; }
  unsigned u8(size_t at) const { return static_cast<unsigned char>(data[at]); }
  uint32_t u16(size_t at) const { return u8(at) | u8(at + 1) << 8; }
  uint32_t u32(size_t at) const { return u16(at) | u16(at + 2) << 16; }
  int32_t s32(size_t at) const { return static_cast<int32_t>(u32(at)); }
};

// A channel read through its bit-field mask, scaled to 8 bits.
struct Field {
  uint32_t mask = 0;
  int shift = 0, bits = 0;
  explicit Field(uint32_t m = 0) : mask(m) {
    if (!m) return;
    while (!(m & 1)) m >>= 1, ++shift;
    while (m & 1) m >>= 1, ++bits;
  }
  unsigned char get(uint32_t pixel) const {
    if (!bits) return 0;
    const uint32_t v = (pixel & mask) >> shift, max = bits >= 32 ? 0xFFFFFFFFu : (1u << bits) - 1;
    return static_cast<unsigned char>(bits >= 8 ? v >> (bits - 8) : (v * 255 + max / 2) / max);
  }
};

enum : uint32_t { kRgb = 0, kRle8 = 1, kRle4 = 2, kBitFields = 3, kJpeg = 4, kPng = 5, kAlphaBitFields = 6 };

}  // namespace

RasterImage readBmp(const std::string& bytes, const std::string& filename) {
  const Bytes b{bytes};
  auto damaged = [&](const std::string& what) { imageError(filename, "damaged BMP data (" + what + ")"); };
  if (!b.has(0, 18) || bytes.compare(0, 2, "BM") != 0) damaged("no bitmap header");
  const size_t dataAt = b.u32(10), headerSize = b.u32(14);
  if (headerSize != 12 && headerSize != 16 && headerSize < 40)
    damaged("unknown header size " + std::to_string(headerSize));
  if (!b.has(14, headerSize)) damaged("the header is truncated");

  const bool core = headerSize == 12;  // OS/2 1.x: 16-bit sizes, 3-byte palette entries
  long long width = 0, height = 0;
  uint32_t planes = 1, bitCount = 0, compression = kRgb, colorsUsed = 0;
  int32_t ppmX = 0, ppmY = 0;
  if (core) {
    width = b.u16(18);
    height = static_cast<int16_t>(b.u16(20));
    planes = b.u16(22);
    bitCount = b.u16(24);
  } else {
    width = b.s32(18);
    height = b.s32(22);
    planes = b.u16(26);
    bitCount = b.u16(28);
    if (headerSize >= 40) {
      compression = b.u32(30);
      ppmX = b.s32(38);
      ppmY = b.s32(42);
      colorsUsed = b.u32(46);
    }
  }
  const bool topDown = height < 0;
  if (topDown) height = -height;
  if (planes != 1) damaged("it has " + std::to_string(planes) + " planes");
  if ((headerSize == 16 || headerSize == 64) && compression > kRle4)  // OS/2 2.x: Huffman, RLE24
    imageError(filename, "OS/2 BMP compression " + std::to_string(compression) + " is not supported");
  if (compression == kJpeg || compression == kPng) {
    // The pixel data is a whole JPEG or PNG file.
    if (!b.has(dataAt, 8)) damaged("the embedded image is missing");
    RasterImage inner =
        compression == kJpeg ? readJpeg(bytes.substr(dataAt), filename) : readPng(bytes.substr(dataAt), filename);
    inner.type = "bmp";
    return inner;
  }
  if (compression != kRgb && compression != kRle8 && compression != kRle4 && compression != kBitFields &&
      compression != kAlphaBitFields)
    imageError(filename, "BMP compression " + std::to_string(compression) + " is not supported");
  const bool indexed = bitCount == 1 || bitCount == 2 || bitCount == 4 || bitCount == 8;
  if (!indexed && bitCount != 16 && bitCount != 24 && bitCount != 32)
    damaged(std::to_string(bitCount) + " bits per pixel");
  if ((compression == kRle8 && bitCount != 8) || (compression == kRle4 && bitCount != 4))
    damaged("run-length coding for " + std::to_string(bitCount) + " bits per pixel");
  if ((compression == kBitFields || compression == kAlphaBitFields) && bitCount != 16 && bitCount != 32)
    damaged("bit fields for " + std::to_string(bitCount) + " bits per pixel");
  checkImageSize(width, height, indexed ? 1 : 4, filename);

  RasterImage image;
  image.type = "bmp";
  image.width = static_cast<int>(width);
  image.height = static_cast<int>(height);
  image.bitsPerComponent = 8;
  if (ppmX > 0 && ppmY > 0) {
    image.resX = ppmX * 0.0254;
    image.resY = ppmY * 0.0254;
  }

  // Masks: after an info header (bit fields), or inside a V2+ header.
  uint32_t masks[4] = {0, 0, 0, 0};
  const size_t tableAt = 14 + headerSize;
  if (compression == kBitFields || compression == kAlphaBitFields) {
    const size_t count = compression == kAlphaBitFields ? 4 : 3;
    if (headerSize >= 52 + (count == 4 ? 4u : 0u)) {
      for (size_t i = 0; i < count; ++i) masks[i] = b.u32(54 + 4 * i);
    } else {
      if (!b.has(tableAt, 4 * count)) damaged("the bit fields are truncated");
      for (size_t i = 0; i < count; ++i) masks[i] = b.u32(tableAt + 4 * i);
    }
  } else if (bitCount == 16) {
    masks[0] = 0x7C00, masks[1] = 0x03E0, masks[2] = 0x001F;
  } else if (bitCount == 24 || bitCount == 32) {
    masks[0] = 0xFF0000, masks[1] = 0xFF00, masks[2] = 0xFF;
  }
  if (headerSize >= 56 && compression == kBitFields) masks[3] = b.u32(66);

  if (headerSize >= 124 && b.u32(70) == 0x4D424544) {  // 'MBED': an embedded ICC profile
    const size_t at = 14 + static_cast<size_t>(b.u32(112)), size = b.u32(116);
    if (b.has(at, size)) image.iccProfile = bytes.substr(at, size);
  }

  if (indexed) {
    const size_t entry = core ? 3 : 4;
    size_t entries = colorsUsed ? colorsUsed : size_t{1} << bitCount;
    if (entries > (size_t{1} << bitCount)) entries = size_t{1} << bitCount;
    // Short tables are common in old files: entries stop where the pixels begin.
    if (dataAt > tableAt) entries = std::min(entries, (dataAt - tableAt) / entry);
    if (!entries || !b.has(tableAt, entries * entry)) damaged("the colour table is missing");
    for (size_t i = 0; i < entries; ++i)  // stored blue, green, red
      for (int c : {2, 1, 0}) image.palette.push_back(bytes[tableAt + i * entry + static_cast<size_t>(c)]);
    // Indices beyond the table take its last entry (a PDF Indexed space must not be overrun).
    while (image.palette.size() < (size_t{3} << bitCount))
      image.palette.append(image.palette, image.palette.size() - 3, 3);
    image.components = 1;
  } else {
    image.components = 3;
  }
  if (dataAt >= bytes.size()) damaged("the pixel data is missing");

  const size_t w = static_cast<size_t>(width), h = static_cast<size_t>(height);
  auto outRow = [&](size_t stored) { return topDown ? stored : h - 1 - stored; };
  if (compression == kRle8 || compression == kRle4) {
    // Run-length rows: pixels skipped by a delta or left by an early end keep index 0.
    image.bitsPerComponent = 8;
    image.samples.assign(w * h, '\0');
    size_t at = dataAt, x = 0, y = 0;
    const bool four = compression == kRle4;
    auto put = [&](unsigned index) {
      if (x < w && y < h) image.samples[outRow(y) * w + x] = static_cast<char>(index);
      ++x;
    };
    while (y < h) {
      if (!b.has(at, 2)) damaged("the run-length data is truncated");
      const unsigned count = b.u8(at), value = b.u8(at + 1);
      at += 2;
      if (count > 0) {
        for (unsigned i = 0; i < count; ++i) put(four ? (i % 2 ? value & 15 : value >> 4) : value);
      } else if (value == 0) {
        x = 0, ++y;
      } else if (value == 1) {
        break;
      } else if (value == 2) {
        if (!b.has(at, 2)) damaged("the run-length data is truncated");
        x += b.u8(at), y += b.u8(at + 1);
        at += 2;
      } else {
        const size_t n = four ? (value + 1) / 2 : value;
        if (!b.has(at, n)) damaged("the run-length data is truncated");
        for (unsigned i = 0; i < value; ++i)
          put(four ? (i % 2 ? b.u8(at + i / 2) & 15 : b.u8(at + i / 2) >> 4) : b.u8(at + i));
        at += (n + 1) & ~size_t{1};  // absolute runs are padded to 16 bits
      }
    }
    return image;
  }

  const size_t stride = (w * bitCount + 31) / 32 * 4;
  // The last row need not be padded.
  if (!b.has(dataAt, stride * (h - 1) + (w * bitCount + 7) / 8)) damaged("the pixel data is truncated");
  if (indexed) {
    image.bitsPerComponent = static_cast<int>(bitCount);
    const size_t rowBytes = (w * bitCount + 7) / 8;
    image.samples.resize(rowBytes * h);
    for (size_t y = 0; y < h; ++y)
      std::memcpy(&image.samples[outRow(y) * rowBytes], &bytes[dataAt + y * stride], rowBytes);
    return image;
  }
  const Field red(masks[0]), green(masks[1]), blue(masks[2]), alpha(masks[3]);
  image.samples.resize(w * h * 3);
  if (alpha.bits) image.alpha.resize(w * h);
  bool opaque = true, allClear = true;
  const size_t pixelBytes = bitCount / 8;
  for (size_t y = 0; y < h; ++y) {
    const size_t in = dataAt + y * stride, out = outRow(y) * w;
    for (size_t x = 0; x < w; ++x) {
      const size_t at = in + x * pixelBytes;
      const uint32_t pixel = pixelBytes == 2 ? b.u16(at) : pixelBytes == 3 ? b.u16(at) | b.u8(at + 2) << 16 : b.u32(at);
      char* rgb = &image.samples[(out + x) * 3];
      rgb[0] = static_cast<char>(red.get(pixel));
      rgb[1] = static_cast<char>(green.get(pixel));
      rgb[2] = static_cast<char>(blue.get(pixel));
      if (!alpha.bits) continue;
      const unsigned char a = alpha.get(pixel);
      image.alpha[out + x] = static_cast<char>(a);
      opaque = opaque && a == 255;
      allClear = allClear && a == 0;
    }
  }
  // An alpha channel of zeros only is a file that does not use it (common in 32-bit files).
  if (opaque || allClear) image.alpha.clear();
  return image;
}

}  // namespace kj::pdfengine
