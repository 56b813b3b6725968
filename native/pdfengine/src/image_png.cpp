// PNG through libpng: every bit depth and colour type, interlaced or not. Palettes stay indexed,
// alpha channels and palette transparency become a soft mask, a single transparent colour a
// colour-key mask; an embedded ICC profile is kept.
#include "images.hpp"

#include <csetjmp>
#include <cstring>
#include <vector>

#include <png.h>

namespace kj::pdfengine {

namespace {

struct Source {
  const std::string& bytes;
  size_t at = 8;  // after the signature, which is checked before
};

struct Failure {
  char message[256] = {};
};

void onRead(png_structp png, png_bytep out, png_size_t length) {
  auto* source = static_cast<Source*>(png_get_io_ptr(png));
  if (length > source->bytes.size() - source->at) png_error(png, "the file is truncated");
  std::memcpy(out, source->bytes.data() + source->at, length);
  source->at += length;
}
void onError(png_structp png, png_const_charp message) {
  auto* failure = static_cast<Failure*>(png_get_error_ptr(png));
  std::snprintf(failure->message, sizeof failure->message, "%s", message);
  png_longjmp(png, 1);
}
void onWarning(png_structp, png_const_charp) {}

// What the header says, read before any pixel memory is set aside.
struct Layout {
  png_uint_32 width = 0, height = 0;
  int depth = 0, colorType = 0, interlace = 0;
  size_t rowBytes = 0;
};

// Reads header and rows into `pixels`. Every object that changes after setjmp lives in the
// caller's frame, which a longjmp does not leave.
template <class Prepare>
bool decode(const std::string& bytes, Layout& layout, std::string& pixels, std::vector<png_bytep>& rows,
            RasterImage& image, Failure& failure, Prepare&& prepare) {
  Source source{bytes};
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &failure, onError, onWarning);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
    return false;
  }
  png_set_read_fn(png, &source, onRead);
  png_set_sig_bytes(png, 8);
  png_set_user_limits(png, static_cast<png_uint_32>(kMaxImageSide), static_cast<png_uint_32>(kMaxImageSide));
  png_set_chunk_malloc_max(png, 64u << 20);
  png_read_info(png, info);
  layout.width = png_get_image_width(png, info);
  layout.height = png_get_image_height(png, info);
  layout.depth = png_get_bit_depth(png, info);
  layout.colorType = png_get_color_type(png, info);
  layout.interlace = png_get_interlace_type(png, info);
  if (layout.interlace != PNG_INTERLACE_NONE) png_set_interlace_handling(png);
  png_read_update_info(png, info);
  layout.rowBytes = png_get_rowbytes(png, info);

  png_charp iccName = nullptr;
  int compression = 0;
  png_bytep profile = nullptr;
  png_uint_32 profileLength = 0;
  if (png_get_iCCP(png, info, &iccName, &compression, &profile, &profileLength) && profile)
    image.iccProfile.assign(reinterpret_cast<const char*>(profile), profileLength);
  png_uint_32 resX = 0, resY = 0;
  int unit = 0;
  if (png_get_pHYs(png, info, &resX, &resY, &unit) && resX > 0 && resY > 0) {
    if (unit == PNG_RESOLUTION_METER) {
      image.resX = resX * 0.0254;
      image.resY = resY * 0.0254;
    } else if (resX != resY) {
      image.resX = -static_cast<double>(resX);
      image.resY = -static_cast<double>(resY);
    }
  }
  png_colorp palette = nullptr;
  int paletteSize = 0;
  if (layout.colorType == PNG_COLOR_TYPE_PALETTE && png_get_PLTE(png, info, &palette, &paletteSize)) {
    for (int i = 0; i < paletteSize; ++i) {
      image.palette.push_back(static_cast<char>(palette[i].red));
      image.palette.push_back(static_cast<char>(palette[i].green));
      image.palette.push_back(static_cast<char>(palette[i].blue));
    }
  }
  png_bytep transAlpha = nullptr;
  int transCount = 0;
  png_color_16p transColor = nullptr;
  if (png_get_tRNS(png, info, &transAlpha, &transCount, &transColor)) {
    if (layout.colorType == PNG_COLOR_TYPE_PALETTE && transAlpha) {
      // Kept as 256 alpha values, one per index; indices without an entry are opaque.
      image.alpha.assign(256, static_cast<char>(255));
      for (int i = 0; i < transCount && i < 256; ++i) image.alpha[i] = static_cast<char>(transAlpha[i]);
    } else if (transColor && layout.colorType == PNG_COLOR_TYPE_GRAY) {
      image.colorKey = {transColor->gray, transColor->gray};
    } else if (transColor && layout.colorType == PNG_COLOR_TYPE_RGB) {
      image.colorKey = {transColor->red,   transColor->red,  transColor->green,
                        transColor->green, transColor->blue, transColor->blue};
    }
  }

  if (!prepare(layout)) {
    png_destroy_read_struct(&png, &info, nullptr);
    return true;  // refused by the caller; it raises its own error
  }
  for (png_uint_32 y = 0; y < layout.height; ++y)
    rows[y] = reinterpret_cast<png_bytep>(pixels.data()) + y * layout.rowBytes;
  png_read_image(png, rows.data());
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}

}  // namespace

RasterImage readPng(const std::string& bytes, const std::string& filename) {
  // The size comes first (IHDR is the first chunk): refused here, the message names it.
  if (bytes.size() >= 24 && bytes.compare(12, 4, "IHDR") == 0) {
    auto u32 = [&](size_t at) {
      auto b = reinterpret_cast<const unsigned char*>(bytes.data()) + at;
      return static_cast<long long>(b[0]) << 24 | b[1] << 16 | b[2] << 8 | b[3];
    };
    checkImageSize(u32(16), u32(20), 1, filename);
  }
  RasterImage image;
  image.type = "png";
  Layout layout;
  std::string pixels;  // becomes the samples of an image without alpha, without a copy
  std::vector<png_bytep> rows;
  Failure failure;
  std::string refusal;
  auto prepare = [&](const Layout& l) {
    // All limits are checked here, before the rows are allocated.
    const int channels = l.colorType == PNG_COLOR_TYPE_RGB_ALPHA    ? 4
                         : l.colorType == PNG_COLOR_TYPE_RGB        ? 3
                         : l.colorType == PNG_COLOR_TYPE_GRAY_ALPHA ? 2
                                                                    : 1;
    const double bytesPerPixel = channels * l.depth / 8.0 * (l.colorType & PNG_COLOR_MASK_ALPHA ? 2 : 1) +
                                 (l.colorType == PNG_COLOR_TYPE_PALETTE ? 1 : 0);
    try {
      checkImageSize(l.width, l.height, bytesPerPixel, filename);
      pixels.resize(l.rowBytes * l.height);
      rows.resize(l.height);
    } catch (const EngineError& e) {
      refusal = e.what();
      return false;
    } catch (const std::bad_alloc&) {
      refusal = "Couldn't load image '" + filename + "': not enough memory for its pixels";
      return false;
    }
    return true;
  };
  if (!decode(bytes, layout, pixels, rows, image, failure, prepare))
    imageError(filename,
               std::string("damaged PNG data (") + (failure.message[0] ? failure.message : "unreadable") + ")");
  if (!refusal.empty()) fail(ErrorCode::ImageUnusable, refusal, true, {filename});

  image.width = static_cast<int>(layout.width);
  image.height = static_cast<int>(layout.height);
  image.bitsPerComponent = layout.depth;
  const bool hasAlpha = layout.colorType & PNG_COLOR_MASK_ALPHA;
  image.components = layout.colorType & PNG_COLOR_MASK_COLOR && layout.colorType != PNG_COLOR_TYPE_PALETTE ? 3 : 1;
  if (layout.colorType == PNG_COLOR_TYPE_PALETTE && image.palette.empty())
    imageError(filename, "damaged PNG data (no palette)");

  if (!hasAlpha) {
    image.samples = std::move(pixels);
    if (layout.colorType == PNG_COLOR_TYPE_PALETTE && !image.alpha.empty()) {
      // Palette transparency: each pixel's alpha is its index's entry.
      std::string perIndex = std::move(image.alpha);
      bool opaque = true;
      for (int i = 0; i < static_cast<int>(image.palette.size() / 3); ++i)
        opaque = opaque && perIndex[i] == static_cast<char>(255);
      image.alpha.clear();
      if (!opaque) {
        image.alpha.resize(static_cast<size_t>(image.width) * image.height);
        const int depth = layout.depth, perByte = 8 / depth, mask = (1 << depth) - 1;
        for (int y = 0; y < image.height; ++y) {
          const auto* row = reinterpret_cast<const unsigned char*>(image.samples.data()) + y * layout.rowBytes;
          for (int x = 0; x < image.width; ++x) {
            int index = (row[x / perByte] >> ((perByte - 1 - x % perByte) * depth)) & mask;
            image.alpha[static_cast<size_t>(y) * image.width + x] = perIndex[index];
          }
        }
      }
    }
    return image;
  }

  // Colour and alpha are interleaved: split them, the colour in place (each pixel's colour
  // moves towards the front, never past a pixel still to be read).
  const size_t sampleBytes = layout.depth / 8;
  const size_t colour = image.components * sampleBytes;
  const size_t pixelCount = static_cast<size_t>(image.width) * image.height;
  image.alpha.resize(pixelCount * sampleBytes);
  image.alphaBits = layout.depth;
  bool opaque = true;
  auto* data = reinterpret_cast<unsigned char*>(pixels.data());
  for (size_t y = 0; y < layout.height; ++y) {
    const unsigned char* in = data + y * layout.rowBytes;
    for (size_t x = 0; x < layout.width; ++x, in += colour + sampleBytes) {
      size_t at = y * layout.width + x;
      std::memmove(data + at * colour, in, colour);
      std::memcpy(&image.alpha[at * sampleBytes], in + colour, sampleBytes);
      for (size_t k = 0; k < sampleBytes; ++k) opaque = opaque && in[colour + k] == 0xFF;
    }
  }
  pixels.resize(pixelCount * colour);
  image.samples = std::move(pixels);
  if (opaque) image.alpha.clear();
  return image;
}

}  // namespace kj::pdfengine
