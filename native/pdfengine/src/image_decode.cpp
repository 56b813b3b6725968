// What the image format readers share: format detection, the size limits, EXIF fields and the
// orientation of stored pixels.
#include "images.hpp"

#include <algorithm>
#include <cmath>
#include <new>
#include <cstdint>
#include <cstring>

namespace kj::pdfengine {

// Sets up one zlib deflate stream per writer; a failed init is reported as an allocation failure,
// and the destructor releases the stream whatever state it was left in.
FlateWriter::FlateWriter() {
  if (deflateInit(&z_, Z_DEFAULT_COMPRESSION) != Z_OK) throw std::bad_alloc();
}
FlateWriter::~FlateWriter() { deflateEnd(&z_); }

// Calls deflate until it leaves part of the 64 KiB chunk unused. A completely filled chunk means
// more output may be waiting, so the loop repeats. Each pass appends only the bytes actually
// produced to out_.
void FlateWriter::run(int flush) {
  unsigned char chunk[1 << 16];
  do {
    z_.next_out = chunk;
    z_.avail_out = sizeof chunk;
    if (deflate(&z_, flush) == Z_STREAM_ERROR) throw std::bad_alloc();
    out_.append(reinterpret_cast<const char*>(chunk), sizeof chunk - z_.avail_out);
  } while (z_.avail_out == 0);
}

void FlateWriter::add(const void* data, size_t size) {
  const auto* at = static_cast<const Bytef*>(data);
  while (size > 0) {
    // avail_in is a uInt, so large inputs go in as pieces of at most 2^30 bytes; 3 GiB becomes
    // three pieces. run returns only once deflate had output room to spare, so each piece is fully
    // consumed before the pointer advances.
    const size_t piece = std::min(size, size_t{1} << 30);
    z_.next_in = const_cast<Bytef*>(at);
    z_.avail_in = static_cast<uInt>(piece);
    run(Z_NO_FLUSH);
    at += piece;
    size -= piece;
  }
}

// Ends the stream with no more input: Z_FINISH makes deflate emit everything still buffered plus
// the stream trailer. The result is moved out, leaving out_ empty.
std::string FlateWriter::finish() {
  z_.next_in = nullptr;
  z_.avail_in = 0;
  run(Z_FINISH);
  return std::move(out_);
}

// Every reader reports through here, so each message names the file and carries the ImageUnusable
// code.
void imageError(const std::string& filename, const std::string& reason) {
  fail(ErrorCode::ImageUnusable, "Couldn't load image '" + filename + "': " + reason, true, {filename});
}

// The checks run in order: empty size, per-side limit, pixel count, then decoded bytes. The first
// one that fails is the one reported. The byte estimate is computed in double; for example, 1000 x
// 1000 pixels at 4 bytes per pixel gives 4e6, which is compared with the limit. The message shows
// that limit in MB by shifting it right by 20.
void checkImageSize(long long width, long long height, double bytesPerPixel, const std::string& filename) {
  if (width <= 0 || height <= 0)
    imageError(filename,
               "it declares an empty size (" + std::to_string(width) + " x " + std::to_string(height) + " pixels)");
  const std::string size = std::to_string(width) + " x " + std::to_string(height) + " pixels";
  if (width > kMaxImageSide || height > kMaxImageSide)
    imageError(filename,
               "its size of " + size + " exceeds the limit of " + std::to_string(kMaxImageSide) + " pixels per side");
  if (width * height > kMaxImagePixels)
    imageError(filename,
               "its size of " + size + " exceeds the limit of " + std::to_string(kMaxImagePixels) + " pixels");
  if (static_cast<double>(width) * static_cast<double>(height) * bytesPerPixel >
      static_cast<double>(kMaxDecodedImageBytes))
    imageError(filename, "its size of " + size + " would need more than " +
                             std::to_string(kMaxDecodedImageBytes >> 20) + " MB of decoded samples");
}

// starts checks the length before memcmp, so short inputs never match. The result is an empty
// string when no signature fits.
std::string detectImageType(const std::string& bytes) {
  auto starts = [&](const char* magic, size_t n, size_t at = 0) {
    return bytes.size() >= at + n && std::memcmp(bytes.data() + at, magic, n) == 0;
  };
  if (starts("\xFF\xD8\xFF", 3)) return "jpeg";
  if (starts("\x89PNG\r\n\x1A\n", 8)) return "png";
  if (starts("GIF87a", 6) || starts("GIF89a", 6)) return "gif";
  if (starts("II*\0", 4) || starts("MM\0*", 4) || starts("II+\0", 4) || starts("MM\0+", 4)) return "tiff";
  if (starts("BM", 2)) return "bmp";
  if (starts("\0\0\0\x0CjP  \r\n\x87\n", 12) || starts("\xFF\x4F\xFF\x51", 4)) return "jpeg2000";
  if (starts("\x97JB2\r\n\x1A\n", 8)) return "jbig2";
  return "";
}

namespace {

// Reads integers of a TIFF structure in its byte order, refusing reads past the end.
struct TiffReader {
  const std::string& data;
  bool little;
  // Tests at first, so data.size() - at cannot wrap. u16 and u32 do no checking of their own, so
  // callers test ok first.
  bool ok(size_t at, size_t n) const { return at <= data.size() && n <= data.size() - at; }
  uint32_t u16(size_t at) const {
    auto b = reinterpret_cast<const unsigned char*>(data.data()) + at;
    return little ? b[0] | b[1] << 8 : b[0] << 8 | b[1];
  }
  uint32_t u32(size_t at) const {
    auto b = reinterpret_cast<const unsigned char*>(data.data()) + at;
    return little ? b[0] | b[1] << 8 | b[2] << 16 | static_cast<uint32_t>(b[3]) << 24
                  : static_cast<uint32_t>(b[0]) << 24 | b[1] << 16 | b[2] << 8 | b[3];
  }
};

}  // namespace

// Reads only the first IFD and returns silently on a bad signature or a truncated entry. An
// orientation already read stays set, but resolution is applied only after the loop, so truncation
// loses it.
void readExifFields(const std::string& tiff, RasterImage& image) {
  if (tiff.size() < 8 || !(tiff.compare(0, 4, "II*\0", 4) == 0 || tiff.compare(0, 4, "MM\0*", 4) == 0)) return;
  TiffReader r{tiff, tiff[0] == 'I'};
  size_t ifd = r.u32(4);
  if (!r.ok(ifd, 2)) return;
  uint32_t count = r.u16(ifd);
  double xres = 0, yres = 0;
  int unit = 2;  // inches when not given
  for (uint32_t i = 0; i < count; ++i) {
    size_t entry = ifd + 2 + 12 * static_cast<size_t>(i);
    if (!r.ok(entry, 12)) return;
    uint32_t tag = r.u16(entry), type = r.u16(entry + 2);
    // The value field holds an offset to two 32-bit words. Only type 5 is accepted, and a zero
    // denominator yields 0, which the check after the loop skips; 72/1 gives 72.
    auto rational = [&]() -> double {
      size_t at = r.u32(entry + 8);
      if (type != 5 || !r.ok(at, 8) || r.u32(at + 4) == 0) return 0;
      return static_cast<double>(r.u32(at)) / r.u32(at + 4);
    };
    // The short value sits in the first two bytes of the value field; values outside 1..8 leave
    // the orientation unchanged.
    if (tag == 0x0112 && type == 3) {
      uint32_t value = r.u16(entry + 8);
      if (value >= 1 && value <= 8) image.orientation = static_cast<int>(value);
    } else if (tag == 0x011A) {
      xres = rational();
    } else if (tag == 0x011B) {
      yres = rational();
    } else if (tag == 0x0128 && type == 3) {
      unit = static_cast<int>(r.u16(entry + 8));
    }
  }
  // Unit 3 is centimetres, so 118 per cm becomes 299.72 per inch. Any unit other than 1 or 3 is
  // taken as inches. Negative values tell callers that only the aspect ratio is known.
  if (xres > 0 && yres > 0) {
    if (unit == 1) {  // no unit: only the pixel aspect ratio is known
      image.resX = -xres;
      image.resY = -yres;
    } else {
      double factor = unit == 3 ? 2.54 : 1.0;
      image.resX = xres * factor;
      image.resY = yres * factor;
    }
  }
}

// Any value outside 2..8, including 0 and 1, gets the plain scaling to w by h. The mirrored and
// turned cases add a w or h offset so the result stays within the same box.
Matrix orientationMatrix(int orientation, double w, double h) {
  // Stored row 0 is the top of the unit square; each case puts it where the orientation says
  // (1 top, 2 top mirrored, 3 bottom, 4 bottom mirrored, 5..8 on a side).
  switch (orientation) {
    case 2:
      return {-w, 0, 0, h, w, 0};
    case 3:
      return {-w, 0, 0, -h, w, h};
    case 4:
      return {w, 0, 0, -h, 0, h};
    case 5:
      return {0, -h, -w, 0, w, h};
    case 6:
      return {0, -h, w, 0, 0, h};
    case 7:
      return {0, h, w, 0, 0, 0};
    case 8:
      return {0, h, -w, 0, w, 0};
    default:
      return {w, 0, 0, h, 0, 0};
  }
}

}  // namespace kj::pdfengine
