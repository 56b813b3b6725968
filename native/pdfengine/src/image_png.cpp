// PNG through libpng: every bit depth and colour type, interlaced or not. Palettes stay indexed,
// alpha channels and palette transparency become a soft mask, a single transparent colour a
// colour-key mask; an embedded ICC profile is kept. Rows are compressed as they are decoded, so
// a plain (not interlaced) image never exists decoded in whole.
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

// Reads the header, then hands each decoded row to `sink`: a plain image row by row through one
// row buffer, an interlaced one (whose passes fill every row) from a whole image in `pixels`.
// Every object that changes after setjmp lives in the caller's frame, which a longjmp does not
// leave; `sink` must not throw while libpng is between calls (it is only called between them).
template <class Prepare, class Sink>
bool decode(const std::string& bytes, Layout& layout, std::string& pixels, std::vector<png_bytep>& rows,
            RasterImage& image, Failure& failure, Prepare&& prepare, Sink&& sink) {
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
      for (int i = 0; i < transCount && i < 256; ++i)
        image.alpha[static_cast<size_t>(i)] = static_cast<char>(transAlpha[static_cast<size_t>(i)]);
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
  if (layout.interlace == PNG_INTERLACE_NONE) {
    for (png_uint_32 y = 0; y < layout.height; ++y) {
      png_read_row(png, reinterpret_cast<png_bytep>(pixels.data()), nullptr);
      sink(reinterpret_cast<const unsigned char*>(pixels.data()));
    }
  } else {
    for (png_uint_32 y = 0; y < layout.height; ++y)
      rows[y] = reinterpret_cast<png_bytep>(pixels.data()) + y * layout.rowBytes;
    png_read_image(png, rows.data());
    for (png_uint_32 y = 0; y < layout.height; ++y) sink(rows[y]);
  }
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}

// Splits each decoded row into colour and alpha and compresses both as they come: 16-bit
// samples narrowed where asked, palette transparency and 16-bit colour keys turned into an
// 8-bit soft mask (readers do not apply colour keys on 16-bit samples alike).
struct RowSplitter {
  int width = 0, depth = 8, components = 1;
  bool alphaChannel = false, narrow = false;
  std::string perIndexAlpha;   // palette transparency: alpha of each index
  std::vector<int> keyAsMask;  // a 16-bit colour key, min max per component
  FlateWriter colour, alpha;
  bool opaque = true;
  std::string colourRow, alphaRow;

  void row(const unsigned char* in) {
    const size_t inBytes = static_cast<size_t>(depth / 8);  // 0 for depths below 8 (no alpha channel then)
    if (!alphaChannel && perIndexAlpha.empty() && keyAsMask.empty() && !(narrow && depth == 16)) {
      colour.add(in, (static_cast<size_t>(width) * static_cast<size_t>(components * depth) + 7) / 8);
      return;
    }
    const size_t outBytes = narrow && depth == 16 ? 1 : inBytes;
    const size_t channels = static_cast<size_t>(components + (alphaChannel ? 1 : 0));
    colourRow.clear();
    alphaRow.clear();
    if (!perIndexAlpha.empty()) {
      const int perByte = 8 / depth, mask = (1 << depth) - 1;
      for (int x = 0; x < width; ++x) {
        const int index = (in[x / perByte] >> ((perByte - 1 - x % perByte) * depth)) & mask;
        alphaRow.push_back(perIndexAlpha[static_cast<size_t>(index)]);
      }
      colour.add(in, (static_cast<size_t>(width) * static_cast<size_t>(depth) + 7) / 8);
    } else {
      for (int x = 0; x < width; ++x) {
        const unsigned char* px = in + static_cast<size_t>(x) * channels * inBytes;
        bool keyed = !keyAsMask.empty();
        for (int c = 0; c < components; ++c) {
          const unsigned char* sample = px + static_cast<size_t>(c) * inBytes;
          colourRow.append(reinterpret_cast<const char*>(sample), outBytes);
          if (keyed) {
            const int v = sample[0] << 8 | sample[1];
            keyed = v >= keyAsMask[static_cast<size_t>(2 * c)] && v <= keyAsMask[static_cast<size_t>(2 * c + 1)];
          }
        }
        if (alphaChannel) {
          const unsigned char* a = px + static_cast<size_t>(components) * inBytes;
          alphaRow.append(reinterpret_cast<const char*>(a), outBytes);
          for (size_t k = 0; k < inBytes; ++k) opaque = opaque && a[k] == 0xFF;
        } else if (!keyAsMask.empty()) {
          alphaRow.push_back(static_cast<char>(keyed ? 0 : 255));
        }
      }
      colour.add(colourRow.data(), colourRow.size());
    }
    for (char a : alphaRow) opaque = opaque && a == static_cast<char>(255);
    alpha.add(alphaRow.data(), alphaRow.size());
  }
};

}  // namespace

RasterImage readPng(const std::string& bytes, const std::string& filename, const ImageReadOptions& options) {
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
  std::string pixels;  // one row, or the whole image when interlaced
  std::vector<png_bytep> rows;
  Failure failure;
  std::string refusal;
  RowSplitter split;
  auto prepare = [&](const Layout& l) {
    // All limits are checked here, before the rows are allocated.
    const int channels = l.colorType == PNG_COLOR_TYPE_RGB_ALPHA    ? 4
                         : l.colorType == PNG_COLOR_TYPE_RGB        ? 3
                         : l.colorType == PNG_COLOR_TYPE_GRAY_ALPHA ? 2
                                                                    : 1;
    const double bytesPerPixel = channels * l.depth / 8.0 + (l.colorType == PNG_COLOR_TYPE_PALETTE ? 1 : 0);
    try {
      checkImageSize(l.width, l.height, bytesPerPixel, filename);
      if (l.colorType == PNG_COLOR_TYPE_PALETTE && image.palette.empty())
        imageError(filename, "damaged PNG data (no palette)");
      split.width = static_cast<int>(l.width);
      split.depth = l.depth;
      split.alphaChannel = l.colorType & PNG_COLOR_MASK_ALPHA;
      split.components = l.colorType & PNG_COLOR_MASK_COLOR && l.colorType != PNG_COLOR_TYPE_PALETTE ? 3 : 1;
      split.narrow = options.narrow16;
      if (l.colorType == PNG_COLOR_TYPE_PALETTE && !image.alpha.empty()) {
        bool opaque = true;
        for (size_t i = 0; i < image.palette.size() / 3; ++i)
          opaque = opaque && image.alpha[i] == static_cast<char>(255);
        if (!opaque) split.perIndexAlpha = image.alpha;
        image.alpha.clear();
      }
      if (l.depth == 16 && !image.colorKey.empty()) {
        split.keyAsMask = std::move(image.colorKey);
        image.colorKey.clear();
      }
      pixels.resize(l.interlace == PNG_INTERLACE_NONE ? l.rowBytes : l.rowBytes * l.height);
      if (l.interlace != PNG_INTERLACE_NONE) rows.resize(l.height);
    } catch (const EngineError& e) {
      refusal = e.what();
      return false;
    } catch (const std::bad_alloc&) {
      refusal = "Couldn't load image '" + filename + "': not enough memory for its pixels";
      return false;
    }
    return true;
  };
  if (!decode(bytes, layout, pixels, rows, image, failure, prepare, [&](const unsigned char* row) { split.row(row); }))
    imageError(filename,
               std::string("damaged PNG data (") + (failure.message[0] ? failure.message : "unreadable") + ")");
  if (!refusal.empty()) fail(ErrorCode::ImageUnusable, refusal, true, {filename});
  pixels.clear();
  pixels.shrink_to_fit();

  image.width = static_cast<int>(layout.width);
  image.height = static_cast<int>(layout.height);
  image.bitsPerComponent = options.narrow16 && layout.depth == 16 ? 8 : layout.depth;
  image.components = split.components;
  image.encoding = Encoding::Flate;
  image.samples = split.colour.finish();
  std::string alpha = split.alpha.finish();
  const bool masked = split.alphaChannel || !split.perIndexAlpha.empty() || !split.keyAsMask.empty();
  if (masked && !split.opaque) {
    image.alpha = std::move(alpha);
    image.alphaBits = split.alphaChannel ? image.bitsPerComponent : 8;
  }
  return image;
}

}  // namespace kj::pdfengine
