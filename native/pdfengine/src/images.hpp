// Raster images: what the format readers hand over (samples ready for an image XObject, or JPEG
// bytes passed through), the limits they check, and the images and vector graphics loaded into
// the output document.
#pragma once

#include "content.hpp"

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <zlib.h>

namespace kj::pdfengine {

// How the samples of a RasterImage are stored in the PDF.
enum class Encoding {
  Raw,    // rows of packed samples, compressed when the image is written
  Flate,  // samples and alpha already Flate-compressed by the reader, row by row
  Dct,    // a JPEG stream, passed through unchanged
  Jpx,    // a JPEG 2000 file or codestream, passed through unchanged
  Ccitt,  // CCITT fax data, passed through with its parameters
  Jbig2,  // the embedded segments of one JBIG2 page, passed through
};

struct RasterImage {
  std::string type;           // the imagetype info_image reports: bmp, ccitt, gif, jpeg, jpeg2000, png, raw, tiff
  int width = 0, height = 0;  // pixels as stored
  int bitsPerComponent = 8;
  int components = 3;      // colour components: 1 grey (or palette index), 3 RGB, 4 CMYK
  std::string palette;     // RGB triples of an indexed image; empty otherwise
  std::string iccProfile;  // embedded ICC profile, kept as it is
  Encoding encoding = Encoding::Raw;
  bool dctRgb = false;                     // a three-component JPEG stored as RGB, not YCbCr
  bool jpxOwnColour = false;               // JPEG 2000 whose colour only its own boxes describe (palette, sYCC ...)
  bool smaskInData = false;                // JPEG 2000 with an opacity channel the reader applies itself
  std::map<std::string, int> decodeParms;  // CCITT: K, Columns, Rows, BlackIs1, EncodedByteAlign
  std::string jbig2Globals;                // JBIG2: the segments no page owns
  bool invert = false;                     // samples run from full colour to none (Adobe CMYK JPEG, white-is-zero TIFF)
  std::string samples;                     // rows of packed samples, each row starting on a byte
  std::string alpha;                       // soft mask rows of alphaBits each; empty when opaque
  int alphaBits = 8;
  std::vector<int> colorKey;  // colour-key mask: min max per component; empty when none
  double resX = 0, resY = 0;  // dpi; 0 unknown; negative: only the ratio of the two is known
  int orientation = 1;        // TIFF/EXIF orientation 1..8
  int strips = 1;
};

// Bounds checked before any pixel memory is allocated: decoded images beyond them would exhaust
// the memory of the machine (a few bytes of header can declare billions of pixels).
inline constexpr long long kMaxImagePixels = 1LL << 28;  // 268 million pixels
inline constexpr long long kMaxImageSide = 65535;
inline constexpr long long kMaxDecodedImageBytes = 1LL << 30;  // samples and mask together
inline constexpr long long kMaxImageFileBytes = 1LL << 30;

// Raises the expected error naming the file when the image is empty or beyond the limits for
// `bytesPerPixel` bytes of decoded samples per pixel.
void checkImageSize(long long width, long long height, double bytesPerPixel, const std::string& filename);
// An expected image error (errorpolicy=return gives -1) naming the file.
[[noreturn]] void imageError(const std::string& filename, const std::string& reason);

// The format of a file from its first bytes: jpeg, png, gif, tiff, bmp, jpeg2000, jbig2 or "".
std::string detectImageType(const std::string& bytes);

// Deflates data handed over piece by piece, so that a reader can compress rows as it decodes
// them and never holds a decoded copy of a large image.
class FlateWriter {
 public:
  FlateWriter();
  ~FlateWriter();
  FlateWriter(const FlateWriter&) = delete;
  FlateWriter& operator=(const FlateWriter&) = delete;
  void add(const void* data, size_t size);
  std::string finish();  // the compressed bytes; the writer is spent

 private:
  void run(int flush);
  z_stream z_{};
  std::string out_;
};

// What the document asks of the readers that compress as they decode.
struct ImageReadOptions {
  bool narrow16 = false;  // 16-bit samples become 8-bit (PDF 1.4 has no 16-bit images)
};

RasterImage readJpeg(const std::string& bytes, const std::string& filename, const ImageReadOptions& options = {});
RasterImage readPng(const std::string& bytes, const std::string& filename, const ImageReadOptions& options = {});
RasterImage readBmp(const std::string& bytes, const std::string& filename);
RasterImage readJpx(const std::string& bytes, const std::string& filename);
RasterImage readJbig2(const std::string& bytes, const std::string& filename, int page);
RasterImage readGif(const std::string& bytes, const std::string& filename);
RasterImage readTiff(const std::string& bytes, const std::string& filename, int page,
                     const ImageReadOptions& options = {});

// Orientation, resolution and strip count from a TIFF header and its first directory (EXIF data
// of JPEG files is one). Missing or damaged entries leave the fields as they are.
void readExifFields(const std::string& tiffBytes, RasterImage& image);

// Maps the image's unit square (the space an image XObject is drawn in) onto [0,w]x[0,h] so that
// the image appears as its orientation says; w and h are the displayed (turned) sizes.
Matrix orientationMatrix(int orientation, double w, double h);

// A raster image or a template (begin_template_ext): both are placed with fit_image.
struct LoadedImage {
  std::string filename;  // the file as found on the search path; empty for a template
  bool isTemplate = false;
  double templateWidth = 0, templateHeight = 0;  // a template's size in points
  RasterImage info;                              // everything but the samples
  QPDFObjectHandle xobject;
  std::string name;  // resource name on pages
  int iccHandle = -1;
  bool ignoreOrientation = false;
  bool transparent = false;  // placed with a soft mask or a colour-key mask
  bool open = false;
};

struct LoadedGraphics {
  std::string filename;
  QPDFObjectHandle form;
  std::string name;
  double width = 0, height = 0;  // the drawing's size in points
  bool open = false;
};

}  // namespace kj::pdfengine
