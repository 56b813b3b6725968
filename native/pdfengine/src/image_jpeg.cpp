// JPEG: the file is passed into the PDF unchanged (DCTDecode); only its headers are read, with
// libjpeg, and its marker structure is walked to the end so that a truncated file is refused.
// Arithmetic-coded files are decoded instead (row by row into Flate): ISO 32000 allows them, but
// not every reader decodes them (pdf.js does not).
#include "images.hpp"

#include <cstdio>
#include <csetjmp>
#include <cstring>
#include <vector>

#include <jpeglib.h>
#include <jerror.h>

namespace kj::pdfengine {

namespace {

// Scans beyond this are a known way to make readers spin for minutes on a few kilobytes.
constexpr int kMaxJpegScans = 1000;

struct ErrorManager {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

void onError(j_common_ptr cinfo) {
  auto* manager = reinterpret_cast<ErrorManager*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, manager->message);
  std::longjmp(manager->jump, 1);
}
void onMessage(j_common_ptr, int) {}  // warnings of a header read are not our business

struct Header {
  int width = 0, height = 0, components = 0, precision = 0;
  bool arithmetic = false, adobe = false, rgbStored = false;
  int densityUnit = 0, densityX = 0, densityY = 0;
  bool jfif = false;
  std::string exif;
  std::vector<std::string> iccChunks;  // APP2 "ICC_PROFILE" segments as found
};

// Joins the ICC profile chunks in their sequence order; "" when one is missing or doubled.
std::string joinIccChunks(const std::vector<std::string>& chunks) {
  if (chunks.empty()) return "";
  const size_t count = static_cast<unsigned char>(chunks[0][13]);
  if (count != chunks.size()) return "";
  std::vector<const std::string*> ordered(count, nullptr);
  for (auto& chunk : chunks) {
    size_t seq = static_cast<unsigned char>(chunk[12]);
    if (seq < 1 || seq > count || ordered[seq - 1] || static_cast<unsigned char>(chunk[13]) != count) return "";
    ordered[seq - 1] = &chunk;
  }
  std::string profile;
  for (auto* chunk : ordered) profile.append(*chunk, 14);
  return profile;
}

// Reads the headers up to the first scan. Kept free of objects with destructors between setjmp
// and longjmp; returns the libjpeg message on failure.
bool readHeader(const std::string& bytes, Header& header, char (&message)[JMSG_LENGTH_MAX]) {
  jpeg_decompress_struct cinfo;
  ErrorManager errors;
  cinfo.err = jpeg_std_error(&errors.pub);
  errors.pub.error_exit = onError;
  errors.pub.emit_message = onMessage;
  errors.message[0] = '\0';
  if (setjmp(errors.jump)) {
    std::memcpy(message, errors.message, sizeof message);
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<unsigned long>(bytes.size()));
  jpeg_save_markers(&cinfo, JPEG_APP0 + 1, 0xFFFF);
  jpeg_save_markers(&cinfo, JPEG_APP0 + 2, 0xFFFF);
  jpeg_read_header(&cinfo, TRUE);
  header.width = static_cast<int>(cinfo.image_width);
  header.height = static_cast<int>(cinfo.image_height);
  header.components = cinfo.num_components;
  header.precision = cinfo.data_precision;
  header.arithmetic = cinfo.arith_code;
  header.adobe = cinfo.saw_Adobe_marker;
  header.rgbStored = cinfo.jpeg_color_space == JCS_RGB && !cinfo.saw_Adobe_marker;
  header.jfif = cinfo.saw_JFIF_marker;
  header.densityUnit = cinfo.density_unit;
  header.densityX = cinfo.X_density;
  header.densityY = cinfo.Y_density;
  // No libjpeg call from here on may fail: copying the saved markers is plain memory access.
  for (jpeg_saved_marker_ptr m = cinfo.marker_list; m; m = m->next) {
    const char* data = reinterpret_cast<const char*>(m->data);
    if (m->marker == JPEG_APP0 + 1 && m->data_length > 6 && std::memcmp(data, "Exif\0\0", 6) == 0 &&
        header.exif.empty())
      header.exif.assign(data + 6, m->data_length - 6);
    if (m->marker == JPEG_APP0 + 2 && m->data_length > 14 && std::memcmp(data, "ICC_PROFILE\0", 12) == 0)
      header.iccChunks.emplace_back(data, m->data_length);
  }
  jpeg_destroy_decompress(&cinfo);
  return true;
}

// Walks the markers from SOI to EOI: segments are skipped by their length, entropy-coded data
// byte by byte. Returns "" when the structure is whole, else what is wrong; counts the scans.
std::string walkMarkers(const std::string& bytes, int& scans) {
  const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
  const size_t n = bytes.size();
  size_t i = 2;  // after SOI
  scans = 0;
  while (true) {
    if (i >= n) return "the file is truncated (no end-of-image marker)";
    if (b[i] != 0xFF) return "the marker structure is damaged";
    while (i < n && b[i] == 0xFF) ++i;  // fill bytes
    if (i >= n) return "the file is truncated (no end-of-image marker)";
    const unsigned char marker = b[i++];
    if (marker == 0xD9) return "";
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;  // no length
    if (i + 2 > n) return "the file is truncated inside a marker segment";
    const size_t length = static_cast<size_t>(b[i]) << 8 | b[i + 1];
    if (length < 2 || i + length > n) return "the file is truncated inside a marker segment";
    i += length;
    if (marker != 0xDA) continue;
    if (++scans > kMaxJpegScans)
      return "it has more than " + std::to_string(kMaxJpegScans) + " scans (damaged or hostile file)";
    // Entropy-coded data runs to the next marker other than a stuffed zero or a restart.
    while (true) {
      const void* found = i < n ? std::memchr(b + i, 0xFF, n - i) : nullptr;
      if (!found) return "the file is truncated (no end-of-image marker)";
      i = static_cast<size_t>(static_cast<const unsigned char*>(found) - b);
      if (i + 1 >= n) return "the file is truncated (no end-of-image marker)";
      const unsigned char next = b[i + 1];
      if (next == 0x00 || (next >= 0xD0 && next <= 0xD7) || next == 0xFF) {
        i += next == 0xFF ? 1 : 2;
        continue;
      }
      break;
    }
  }
}

// Decodes the whole image, row by row through `row` (one row of samples) into `out`; the samples
// stay in the file's colour space (grey, RGB or CMYK). Returns false with the libjpeg message.
bool decodeRows(const std::string& bytes, FlateWriter& out, std::vector<JSAMPLE>& row,
                char (&message)[JMSG_LENGTH_MAX]) {
  jpeg_decompress_struct cinfo;
  ErrorManager errors;
  cinfo.err = jpeg_std_error(&errors.pub);
  errors.pub.error_exit = onError;
  errors.pub.emit_message = onMessage;
  errors.message[0] = '\0';
  if (setjmp(errors.jump)) {
    std::memcpy(message, errors.message, sizeof message);
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<unsigned long>(bytes.size()));
  jpeg_read_header(&cinfo, TRUE);
  if (cinfo.jpeg_color_space == JCS_YCCK) cinfo.out_color_space = JCS_CMYK;
  jpeg_start_decompress(&cinfo);
  const size_t rowSize = static_cast<size_t>(cinfo.output_width) * static_cast<size_t>(cinfo.output_components);
  if (rowSize > row.size()) ERREXIT(&cinfo, JERR_BAD_DCTSIZE);
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW rows[1] = {row.data()};
    jpeg_read_scanlines(&cinfo, rows, 1);
    out.add(row.data(), rowSize);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return true;
}

// The sample precision of the frame header (SOFn), 0 if none is found: libjpeg of this build
// refuses 12-bit files with a message of its own, read before it is asked.
int framePrecision(const std::string& bytes) {
  const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
  size_t i = 2;
  while (i + 4 < bytes.size() && b[i] == 0xFF) {
    const unsigned char marker = b[i + 1];
    if (marker == 0xFF) {
      ++i;
      continue;
    }
    if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC)
      return i + 4 < bytes.size() ? b[i + 4] : 0;
    if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
      i += 2;
      continue;
    }
    i += 2 + (static_cast<size_t>(b[i + 2]) << 8 | b[i + 3]);
  }
  return 0;
}

}  // namespace

RasterImage readJpeg(const std::string& bytes, const std::string& filename, const ImageReadOptions&) {
  Header header;
  char message[JMSG_LENGTH_MAX] = {};
  const int precision = framePrecision(bytes);
  if (precision != 0 && precision != 8)
    imageError(filename, "JPEG with " + std::to_string(precision) +
                             " bits per sample is not supported: PDF readers decode 8-bit JPEG only, and the "
                             "JPEG library of this system (libjpeg-turbo 2.1) cannot decode it either");
  if (!readHeader(bytes, header, message)) imageError(filename, std::string("damaged JPEG data (") + message + ")");
  if (header.precision != 8)
    imageError(filename, "JPEG with " + std::to_string(header.precision) +
                             " bits per sample is not supported: PDF readers decode 8-bit JPEG only, and the "
                             "JPEG library of this system (libjpeg-turbo 2.1) cannot decode it either");
  if (header.components != 1 && header.components != 3 && header.components != 4)
    imageError(filename, "JPEG with " + std::to_string(header.components) + " colour components is not supported");
  // Passed through, but every reader of the PDF decodes it: the same limits hold.
  checkImageSize(header.width, header.height, header.components, filename);
  int scans = 0;
  std::string damage = walkMarkers(bytes, scans);
  if (!damage.empty()) imageError(filename, damage);

  RasterImage image;
  image.type = "jpeg";
  image.width = header.width;
  image.height = header.height;
  image.components = header.components;
  image.bitsPerComponent = 8;
  image.encoding = Encoding::Dct;
  image.dctRgb = header.rgbStored && header.components == 3;
  // A CMYK JPEG file with Adobe's marker stores inverted samples (the convention of the programs
  // that write them); inside a PDF the samples are taken as they are, so /Decode turns them.
  image.invert = header.adobe && header.components == 4;
  image.iccProfile = joinIccChunks(header.iccChunks);
  if (header.arithmetic) {
    FlateWriter rows;
    std::vector<JSAMPLE> row(static_cast<size_t>(header.width) * static_cast<size_t>(header.components));
    if (!decodeRows(bytes, rows, row, message))
      imageError(filename, std::string("damaged JPEG data (") + message + ")");
    image.samples = rows.finish();
    image.encoding = Encoding::Flate;
    image.dctRgb = false;
  } else {
    image.samples = bytes;
  }
  if (!header.exif.empty()) readExifFields(header.exif, image);
  if (header.jfif && header.densityX > 0 && header.densityY > 0) {
    if (header.densityUnit == 1 || header.densityUnit == 2) {
      double factor = header.densityUnit == 2 ? 2.54 : 1.0;
      image.resX = header.densityX * factor;
      image.resY = header.densityY * factor;
    } else if (header.densityX != header.densityY && image.resX == 0) {
      image.resX = -header.densityX;
      image.resY = -header.densityY;
    }
  }
  return image;
}

}  // namespace kj::pdfengine
