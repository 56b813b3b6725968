// Test images written with the format libraries themselves: one picture of four coloured quarters
// in every layout the engine must read (PNG colour types and depths, JPEG colour spaces, TIFF
// photometrics, compressions and tiling, GIF), stored in any of the eight orientations so that
// the displayed picture is always the same.
#pragma once

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include <gif_lib.h>
#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>

namespace kjtest {

// The displayed picture: W x H pixels; quarters top-left, top-right, bottom-left, bottom-right.
inline constexpr int kPictureW = 40, kPictureH = 30;
// Eight-bit channels; a is 255 for opaque and 0 for transparent.
struct Rgba {
  unsigned char r, g, b, a;
};
// Colour quarters: red, green, blue, yellow; with `clear`, the bottom-right quarter is transparent.
inline Rgba pictureColour(int x, int y, bool clear) {
  // Quarter index: 0 top-left, 1 top-right, 2 bottom-left, 3 bottom-right. Example: (25, 20) has y
  // >= 15, giving 2, and x >= 20, giving 1, so q = 3, yellow.
  const int q = (y >= kPictureH / 2) * 2 + (x >= kPictureW / 2);
  static const Rgba colours[4] = {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, {255, 255, 0, 255}};
  Rgba c = colours[q];
  if (clear && q == 3) c.a = 0;
  return c;
}
// Grey quarters: black, dark, white, light (levels 0, 1/3, 1, 2/3); the bottom-right quarter,
// transparent in the variants with transparency, is thus not white.
inline double pictureGrey(int x, int y) {
  // Same quarter index as pictureColour, mapped to grey levels instead of colours.
  const int q = (y >= kPictureH / 2) * 2 + (x >= kPictureW / 2);
  static const double levels[4] = {0, 1 / 3.0, 1, 2 / 3.0};
  return levels[q];
}

// Stored pixel (col, row) of an image in `orientation` shows the displayed pixel returned here.
// Stored size: W x H for orientations 1-4, H x W for 5-8.
inline void displayedPixel(int orientation, int col, int row, int& x, int& y) {
  // sw and sh are the stored width and height. Example, orientation 6: stored 30 x 40, so x = 39 -
  // row and y = col; the stored pixel (0, 0) shows at displayed (39, 0), the top-right corner. Any
  // orientation outside 2 to 8 maps each pixel to itself.
  const int sw = orientation >= 5 ? kPictureH : kPictureW, sh = orientation >= 5 ? kPictureW : kPictureH;
  switch (orientation) {
    case 2:
      x = sw - 1 - col, y = row;
      break;
    case 3:
      x = sw - 1 - col, y = sh - 1 - row;
      break;
    case 4:
      x = col, y = sh - 1 - row;
      break;
    case 5:
      x = row, y = col;
      break;
    case 6:
      x = sh - 1 - row, y = col;
      break;
    case 7:
      x = sh - 1 - row, y = sw - 1 - col;
      break;
    case 8:
      x = row, y = sw - 1 - col;
      break;
    default:
      x = col, y = row;
      break;
  }
}

// ---- PNG -------------------------------------------------------------------------------------
struct PngSpec {
  // A libpng colour type; the colour or alpha bits of this value choose the channels written.
  int colorType = PNG_COLOR_TYPE_RGB;
  int depth = 8;
  bool interlace = false;
  bool clear = false;  // alpha channel (RGBA, GA) or tRNS (palette, grey, RGB colour key)
  std::string icc;     // iCCP profile
  double dpi = 0;      // pHYs
};

// A libpng error jumps back to the setjmp and is turned into an exception.
inline void writePng(const std::string& path, const PngSpec& s) {
  FILE* f = std::fopen(path.c_str(), "wb");
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) throw std::runtime_error("png write failed");
  png_init_io(png, f);
  png_set_IHDR(png, info, kPictureW, kPictureH, s.depth, s.colorType,
               s.interlace ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  // Highest sample value of the depth; for example depth 2 gives 3, so the grey level 1/3 is
  // stored as 1.
  const int maxLevel = (1 << s.depth) - 1;
  // 16-bit samples with different high and low bytes, so that a byte swap shows.
  auto level = [&](double v) {
    // Example, level 2/3: depth 16 gives 170 << 8 = 43520, depth 8 gives 170, depth 4 gives 10.
    return s.depth == 16 ? static_cast<unsigned>(v * 255 + 0.5) << 8 : static_cast<unsigned>(v * maxLevel + 0.5);
  };
  if (s.colorType == PNG_COLOR_TYPE_PALETTE) {
    // The palette order matches the quarter index, so each pixel's index is its quarter; with
    // clear, entry 3 gets alpha 0.
    png_color palette[4] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 0}};
    png_set_PLTE(png, info, palette, 4);
    png_byte alpha[4] = {255, 255, 255, 0};
    if (s.clear) png_set_tRNS(png, info, alpha, 4, nullptr);
  } else if (s.clear && !(s.colorType & PNG_COLOR_MASK_ALPHA)) {
    // The colour of the bottom-right quarter is the transparent one.
    png_color_16 key{};
    // Grey uses the bottom-right quarter's level 2/3 as its key. For RGB, red and green are set to
    // the maximum and blue stays 0 from the zero initialisation, which is yellow, the colour of
    // the quarter made transparent.
    if (s.colorType == PNG_COLOR_TYPE_GRAY)
      key.gray = static_cast<png_uint_16>(level(2 / 3.0));
    else
      key.red = key.green = static_cast<png_uint_16>(level(1));  // yellow
    png_set_tRNS(png, info, nullptr, 0, &key);
  }
  if (!s.icc.empty())
    png_set_iCCP(png, info, "test", 0, reinterpret_cast<png_const_bytep>(s.icc.data()),
                 static_cast<png_uint_32>(s.icc.size()));
  if (s.dpi > 0) {
    // Dots per inch to pixels per metre: 300 dpi gives 300 / 0.0254 = 11811.02, rounded to 11811.
    png_uint_32 ppm = static_cast<png_uint_32>(s.dpi / 0.0254 + 0.5);
    png_set_pHYs(png, info, ppm, ppm, PNG_RESOLUTION_METER);
  }
  png_write_info(png, info);
  const bool grey = !(s.colorType & PNG_COLOR_MASK_COLOR);
  // One sample for palette and grey, three for colour, plus one when the type has alpha.
  const int channels =
      s.colorType == PNG_COLOR_TYPE_PALETTE ? 1 : (grey ? 1 : 3) + (s.colorType & PNG_COLOR_MASK_ALPHA ? 1 : 0);
  std::vector<std::vector<png_byte>> rows(
      kPictureH, std::vector<png_byte>(static_cast<size_t>(kPictureW * channels * s.depth + 7) / 8 + 1));
  for (int y = 0; y < kPictureH; ++y) {
    std::vector<unsigned> values;
    for (int x = 0; x < kPictureW; ++x) {
      Rgba c = pictureColour(x, y, s.clear);
      if (s.colorType == PNG_COLOR_TYPE_PALETTE) {
        values.push_back(static_cast<unsigned>((y >= kPictureH / 2) * 2 + (x >= kPictureW / 2)));
      } else if (grey) {
        values.push_back(level(pictureGrey(x, y)));
      } else {
        values.push_back(level(c.r / 255.0));
        values.push_back(level(c.g / 255.0));
        values.push_back(level(c.b / 255.0));
      }
      if (s.colorType & PNG_COLOR_MASK_ALPHA) values.push_back(level(c.a / 255.0));
    }
    auto& row = rows[static_cast<size_t>(y)];
    size_t bit = 0;
    // Samples below 8 bits are packed from the high bit down (depth 2: shifts 6, 4, 2, 0); 16-bit
    // samples go in high byte first, as PNG stores them.
    for (unsigned v : values) {
      if (s.depth == 16) {
        row[bit / 8] = static_cast<png_byte>(v >> 8);
        row[bit / 8 + 1] = static_cast<png_byte>(v & 0xFF);
      } else {
        row[bit / 8] |= static_cast<png_byte>(v << (static_cast<size_t>(8 - s.depth) - bit % 8));
      }
      bit += static_cast<size_t>(s.depth);
    }
  }
  std::vector<png_bytep> pointers;
  for (auto& row : rows) pointers.push_back(row.data());
  png_write_image(png, pointers.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  std::fclose(f);
}

// ---- JPEG ------------------------------------------------------------------------------------
struct JpegSpec {
  J_COLOR_SPACE space = JCS_RGB;  // JCS_GRAYSCALE, JCS_RGB or JCS_CMYK (written Adobe-style, inverted)
  bool progressive = false;
  int orientation = 1;  // EXIF
  std::string icc;
  int dpi = 0;  // JFIF density
  bool arithmetic = false;
};

// The length 24 is given because the literal holds NUL bytes, where construction from a plain char
// pointer would stop. The value is a little-endian SHORT, so its one low byte carries orientations
// 1 to 8; the seven zeros finish the value field and give a zero next-IFD offset.
inline std::string exifOrientation(int orientation) {
  // "Exif\0\0", little-endian TIFF header, one IFD entry: tag 0x0112 SHORT 1 = orientation.
  std::string e("Exif\0\0II*\0\x08\0\0\0\x01\0\x12\x01\x03\0\x01\0\0\0", 24);
  e += static_cast<char>(orientation);
  e += std::string("\0\0\0\0\0\0\0", 7);
  return e;
}

inline void writeJpeg(const std::string& path, const JpegSpec& s) {
  // Orientations 5 to 8 store the picture transposed, 30 x 40.
  const int sw = s.orientation >= 5 ? kPictureH : kPictureW, sh = s.orientation >= 5 ? kPictureW : kPictureH;
  const int comps = s.space == JCS_GRAYSCALE ? 1 : s.space == JCS_CMYK ? 4 : 3;
  FILE* f = std::fopen(path.c_str(), "wb");
  jpeg_compress_struct cinfo;
  jpeg_error_mgr err;
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_compress(&cinfo);
  jpeg_stdio_dest(&cinfo, f);
  cinfo.image_width = static_cast<JDIMENSION>(sw);
  cinfo.image_height = static_cast<JDIMENSION>(sh);
  cinfo.input_components = comps;
  cinfo.in_color_space = s.space;
  // jpeg_set_defaults reads in_color_space, so the colour space must be set first; arith_code
  // below is set after it because the defaults reset it.
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, 95, TRUE);
  if (s.progressive) jpeg_simple_progression(&cinfo);
  cinfo.arith_code = s.arithmetic;
  if (s.dpi) {
    // density_unit 1 means the densities are dots per inch.
    cinfo.density_unit = 1;
    cinfo.X_density = cinfo.Y_density = static_cast<UINT16>(s.dpi);
  }
  jpeg_start_compress(&cinfo, TRUE);
  // Markers have to be written after jpeg_start_compress and before the first scanline; the APP1
  // Exif marker is written only for orientations other than 1.
  if (s.orientation != 1) {
    std::string exif = exifOrientation(s.orientation);
    jpeg_write_marker(&cinfo, JPEG_APP0 + 1, reinterpret_cast<const JOCTET*>(exif.data()),
                      static_cast<unsigned>(exif.size()));
  }
  if (!s.icc.empty())
    jpeg_write_icc_profile(&cinfo, reinterpret_cast<const JOCTET*>(s.icc.data()), static_cast<unsigned>(s.icc.size()));
  std::vector<JSAMPLE> row(static_cast<size_t>(sw) * static_cast<size_t>(comps));
  // Rows go out in stored order; each stored pixel takes its colour from the displayed pixel it
  // maps to.
  for (int r = 0; r < sh; ++r) {
    for (int c = 0; c < sw; ++c) {
      int x = 0, y = 0;
      displayedPixel(s.orientation, c, r, x, y);
      Rgba px = pictureColour(x, y, false);
      JSAMPLE* out = &row[static_cast<size_t>(c) * static_cast<size_t>(comps)];
      if (comps == 1) {
        // Grey levels scaled to 0 to 255: 1/3 gives 85 and 2/3 gives 170.
        out[0] = static_cast<JSAMPLE>(pictureGrey(x, y) * 255);
      } else if (comps == 3) {
        out[0] = px.r, out[1] = px.g, out[2] = px.b;
      } else {  // CMYK as 255 - ink, the Adobe convention
        out[0] = static_cast<JSAMPLE>(px.r), out[1] = static_cast<JSAMPLE>(px.g), out[2] = static_cast<JSAMPLE>(px.b),
        out[3] = 255;
      }
    }
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&cinfo, rows, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  std::fclose(f);
}

// ---- TIFF ------------------------------------------------------------------------------------
struct TiffSpec {
  uint16_t photometric = PHOTOMETRIC_RGB;  // MINISBLACK, MINISWHITE, RGB, SEPARATED, PALETTE, YCBCR
  uint16_t bits = 8;
  uint16_t compression = COMPRESSION_LZW;
  bool alpha = false;  // an extra sample, unassociated unless `associated`
  bool associated = false;
  bool tiled = false;
  bool planes = false;  // PLANARCONFIG_SEPARATE
  int orientation = 1;
  double dpi = 0;
};

inline void writeTiff(const std::string& path, const TiffSpec& s) {
  const int sw = s.orientation >= 5 ? kPictureH : kPictureW, sh = s.orientation >= 5 ? kPictureW : kPictureH;
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  // Samples per pixel: one for grey or palette, four for CMYK (SEPARATED), three otherwise, plus
  // one for alpha; RGB with alpha is 4.
  const bool grey = s.photometric == PHOTOMETRIC_MINISBLACK || s.photometric == PHOTOMETRIC_MINISWHITE;
  const int colours = grey || s.photometric == PHOTOMETRIC_PALETTE ? 1 : s.photometric == PHOTOMETRIC_SEPARATED ? 4 : 3;
  const int spp = colours + (s.alpha ? 1 : 0);
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, sw);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, sh);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, s.bits);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, spp);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, s.photometric);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, s.compression);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, s.planes ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_ORIENTATION, s.orientation);
  if (s.photometric == PHOTOMETRIC_SEPARATED) TIFFSetField(tif, TIFFTAG_INKSET, INKSET_CMYK);
  // With JPEG compression, libtiff takes the RGB samples written here and converts them itself to
  // YCbCr subsampled 2 x 2.
  if (s.photometric == PHOTOMETRIC_YCBCR) {
    TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    TIFFSetField(tif, TIFFTAG_YCBCRSUBSAMPLING, 2, 2);
  }
  if (s.alpha) {
    // The extra sample is declared as premultiplied (associated) or straight alpha; sample()
    // writes the colours to match.
    uint16_t type = s.associated ? EXTRASAMPLE_ASSOCALPHA : EXTRASAMPLE_UNASSALPHA;
    TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &type);
  }
  if (s.dpi > 0) {
    TIFFSetField(tif, TIFFTAG_XRESOLUTION, static_cast<float>(s.dpi));
    TIFFSetField(tif, TIFFTAG_YRESOLUTION, static_cast<float>(s.dpi));
    TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
  }
  std::vector<uint16_t> map[3];
  if (s.photometric == PHOTOMETRIC_PALETTE) {
    // The colour map has 2^bits entries per channel, zero past the four quarter colours; 8-bit
    // values times 257 fill 16 bits, so 255 becomes 65535.
    for (auto& m : map) m.assign(static_cast<size_t>(1) << s.bits, 0);
    const Rgba quarters[4] = {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, {255, 255, 0, 255}};
    for (size_t i = 0; i < 4; ++i) {
      map[0][i] = static_cast<uint16_t>(quarters[i].r * 257);
      map[1][i] = static_cast<uint16_t>(quarters[i].g * 257);
      map[2][i] = static_cast<uint16_t>(quarters[i].b * 257);
    }
    TIFFSetField(tif, TIFFTAG_COLORMAP, map[0].data(), map[1].data(), map[2].data());
  }
  // The stored picture, all samples of a pixel together, each sample in `bits` bits.
  auto sample = [&](int c, int r, int k) -> unsigned {
    int x = 0, y = 0;
    displayedPixel(s.orientation, c, r, x, y);
    Rgba px = pictureColour(x, y, s.alpha);
    const unsigned max = (1u << s.bits) - 1;
    auto level = [&](double v) {
      return s.bits == 16 ? static_cast<unsigned>(v * 255 + 0.5) << 8 : static_cast<unsigned>(v * max + 0.5);
    };
    if (k == colours) return level(px.a / 255.0);
    const double alpha = s.associated ? px.a / 255.0 : 1.0;
    if (s.photometric == PHOTOMETRIC_PALETTE)
      return static_cast<unsigned>((y >= kPictureH / 2) * 2 + (x >= kPictureW / 2));
    if (grey)
      return level((s.photometric == PHOTOMETRIC_MINISWHITE ? 1 - pictureGrey(x, y) : pictureGrey(x, y)) * alpha);
    if (colours == 4) {  // CMYK ink amounts
      const unsigned char rgb[3] = {px.r, px.g, px.b};
      // Ink is 255 minus the channel and black ink is always 0; red gives C 0, M and Y at the
      // maximum.
      return k == 3 ? 0 : level((255 - rgb[k]) / 255.0);
    }
    const unsigned char rgb[3] = {px.r, px.g, px.b};
    return level(rgb[k] / 255.0 * alpha);
  };
  auto packRow = [&](int r, int only, int from, int count) {
    // Samples of columns [from, from + count) of row r; `only` >= 0 selects one plane.
    std::vector<unsigned char> out(static_cast<size_t>(count * (only >= 0 ? 1 : spp) * s.bits + 7) / 8 + 2, 0);
    size_t bit = 0;
    for (int c = from; c < from + count; ++c)
      for (int k = 0; k < spp; ++k) {
        if (only >= 0 && k != only) continue;
        unsigned v = c < sw ? sample(c, r, k) : 0;
        if (s.bits == 16) {
          uint16_t native = static_cast<uint16_t>(v);
          // 16-bit samples are copied in host byte order, which is how libtiff takes sample data.
          std::memcpy(&out[bit / 8], &native, 2);  // libtiff takes samples in host order
        } else {
          out[bit / 8] |= static_cast<unsigned char>(v << (8 - s.bits - bit % 8));
        }
        bit += s.bits;
      }
    return out;
  };
  if (s.tiled) {
    TIFFSetField(tif, TIFFTAG_TILEWIDTH, 16);
    TIFFSetField(tif, TIFFTAG_TILELENGTH, 16);
    // 16 x 16 tiles; a 40-wide picture needs tiles at x 0, 16 and 32, the last with 8 real
    // columns. Rows past the height stay zero from the fill.
    std::vector<unsigned char> tile(static_cast<size_t>(TIFFTileSize(tif)));
    for (int ty = 0; ty < sh; ty += 16)
      for (int tx = 0; tx < sw; tx += 16) {
        std::fill(tile.begin(), tile.end(), 0);
        const size_t rowBytes = static_cast<size_t>(16 * spp * s.bits / 8);
        for (int r = 0; r < 16 && ty + r < sh; ++r) {
          auto row = packRow(ty + r, -1, tx, 16);
          std::memcpy(&tile[static_cast<size_t>(r) * rowBytes], row.data(), rowBytes);
        }
        TIFFWriteTile(tif, tile.data(), static_cast<uint32_t>(tx), static_cast<uint32_t>(ty), 0, 0);
      }
  } else {
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, s.photometric == PHOTOMETRIC_YCBCR ? 16 : 8);
    // With separate planes every plane is written in full, one after another, the plane number
    // passed as the sample index of each scanline.
    for (int plane = 0; plane < (s.planes ? spp : 1); ++plane)
      for (int r = 0; r < sh; ++r) {
        auto row = packRow(r, s.planes ? plane : -1, 0, sw);
        TIFFWriteScanline(tif, row.data(), static_cast<uint32_t>(r), static_cast<uint16_t>(plane));
      }
  }
  TIFFClose(tif);
}

// ---- GIF -------------------------------------------------------------------------------------
inline void writeGif(const std::string& path, bool interlace, bool clear) {
  int error = 0;
  GifFileType* gif = EGifOpenFileName(path.c_str(), false, &error);
  GifColorType colours[4] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 0}};
  ColorMapObject* map = GifMakeMapObject(4, colours);
  // Version 89a is selected because the graphics control extension written for transparency
  // belongs to it.
  EGifSetGifVersion(gif, true);
  // Colour resolution of 2 bits for the four-entry map, background index 0.
  EGifPutScreenDesc(gif, kPictureW, kPictureH, 2, 0, map);
  if (clear) {
    GifByteType control[4] = {1, 0, 0, 3};  // transparent index 3
    EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, control);
  }
  EGifPutImageDesc(gif, 0, 0, kPictureW, kPictureH, interlace, nullptr);
  auto line = [&](int y) {
    std::vector<GifPixelType> row(kPictureW);
    for (int x = 0; x < kPictureW; ++x)
      row[static_cast<size_t>(x)] = static_cast<GifPixelType>((y >= kPictureH / 2) * 2 + (x >= kPictureW / 2));
    EGifPutLine(gif, row.data(), kPictureW);
  };
  if (interlace) {
    // With interlace the lines are handed over in the order an interlaced GIF stores them: rows 0,
    // 8, 16, 24, then 4, 12, 20, 28, then every fourth from 2, then the odd rows, each of the 30
    // rows once.
    static const int start[] = {0, 4, 2, 1}, step[] = {8, 8, 4, 2};
    for (int pass = 0; pass < 4; ++pass)
      for (int y = start[pass]; y < kPictureH; y += step[pass]) line(y);
  } else {
    for (int y = 0; y < kPictureH; ++y) line(y);
  }
  GifFreeMapObject(map);
  EGifCloseFile(gif, &error);
}

// A small ICC profile: the header of the given data colour space ("RGB ", "GRAY", "CMYK") and one
// text tag of varied bytes (libpng ignores an iCCP chunk that compresses to under 93 bytes).
inline std::string iccProfile(const char* space) {
  // 400 zero bytes; u32 writes big-endian values at a byte offset, and the remaining fields are
  // placed by offset.
  std::string p(400, '\0');
  auto u32 = [&](size_t at, uint32_t v) {
    for (size_t i = 0; i < 4; ++i) p[at + i] = static_cast<char>(v >> (24 - 8 * i));
  };
  u32(0, static_cast<uint32_t>(p.size()));
  p.replace(4, 4, "none");
  u32(8, 0x02100000);
  p.replace(12, 4, "mntr");
  p.replace(16, 4, space);
  p.replace(20, 4, "XYZ ");
  p.replace(36, 4, "acsp");
  u32(68, 0x0000F6D6);  // D50 illuminant
  u32(72, 0x00010000);
  u32(76, 0x0000D32D);
  // Tag table at offset 128: its count, then one entry of signature, data offset and size; the tag
  // data at 144 starts with its type and four reserved zero bytes.
  u32(128, 1);  // one tag: 'cprt' text at 144
  p.replace(132, 4, "cprt");
  u32(136, 144);
  u32(140, static_cast<uint32_t>(p.size() - 144));
  p.replace(144, 4, "text");
  uint32_t seed = 12345;
  // A fixed-seed linear congruential sequence fills the tag with printable characters from space
  // upward, the same bytes every run, varied enough that the compressed profile stays large.
  for (size_t i = 152; i < p.size(); ++i) {
    seed = seed * 1103515245 + 12345;
    p[i] = static_cast<char>(' ' + (seed >> 16) % 90);
  }
  return p;
}

// ---- BMP -------------------------------------------------------------------------------------
struct BmpSpec {
  // Bits per pixel; 8 or fewer means an indexed palette.
  int bits = 24;        // 1, 4, 8 (palette), 16, 24, 32
  int compression = 0;  // 0 none, 1 RLE8, 2 RLE4, 3 bit fields
  bool topDown = false;
  int header = 40;     // 12 (OS/2 core), 40 (info), 108 (V4: masks with alpha)
  bool clear = false;  // 32 bits with an alpha mask: the bottom-right quarter transparent
};

// The picture's four colours as palette indices 0..3 (the rest of the palette is grey).
inline int pictureIndex(int x, int y) { return (y >= kPictureH / 2) * 2 + (x >= kPictureW / 2); }

inline void writeBmp(const std::string& path, const BmpSpec& s) {
  // Appends the n low bytes of v, least significant byte first.
  auto le = [](std::string& out, uint32_t v, int n) {
    for (int i = 0; i < n; ++i) out += static_cast<char>(v >> (8 * i) & 0xFF);
  };
  const int W = kPictureW, H = kPictureH;
  const bool indexed = s.bits <= 8;
  std::string palette;
  if (indexed)
    for (int i = 0; i < (1 << s.bits); ++i) {
      // The first four entries take the quarter colours from the picture's corners, so i = 1 reads
      // (W-1, 0), green, and i = 2 reads (0, H-1), blue; each entry is stored blue, green, red,
      // with a fourth zero byte except for the 12-byte core header.
      Rgba c = i < 4 ? pictureColour(i % 2 ? W - 1 : 0, i / 2 ? H - 1 : 0, false) : Rgba{128, 128, 128, 255};
      palette += static_cast<char>(c.b), palette += static_cast<char>(c.g), palette += static_cast<char>(c.r);
      if (s.header != 12) palette += '\0';
    }
  std::string masks;
  // Only the 40-byte header takes the three masks as a separate block after it; the 108-byte
  // header carries its masks inside.
  if (s.compression == 3 && s.header == 40) {
    if (s.bits == 16)
      le(masks, 0xF800, 4), le(masks, 0x07E0, 4), le(masks, 0x001F, 4);  // 5-6-5
    else
      le(masks, 0x00FF0000, 4), le(masks, 0x0000FF00, 4), le(masks, 0x000000FF, 4);
  }
  // Rows in file order: bottom-up unless top-down.
  std::string pixels;
  for (int r = 0; r < H; ++r) {
    const int y = s.topDown ? r : H - 1 - r;
    std::string row;
    // Each row is two runs of W / 2 = 20 pixels, one per half; RLE4 puts the same index in both
    // nibbles, and 0, 0 ends the line.
    if (s.compression == 1 || s.compression == 2) {
      // Runs of one index: each half of the row is one colour (RLE4 runs alternate two indices).
      for (int half = 0; half < 2; ++half) {
        const int index = pictureIndex(half * W / 2, y);
        row += static_cast<char>(W / 2);
        row += static_cast<char>(s.compression == 2 ? index << 4 | index : index);
      }
      row += std::string("\0\0", 2);
      pixels += row;
      continue;
    }
    uint32_t bitBuffer = 0;
    int bitCount = 0;
    for (int x = 0; x < W; ++x) {
      const Rgba c = pictureColour(x, y, s.clear);
      if (indexed) {
        // At 1 bit only the low bit of the quarter index is kept, so the quarters map to palette
        // entries 0 and 1 alternately.
        const int index = s.bits == 1 ? pictureIndex(x, y) & 1 : pictureIndex(x, y);
        bitBuffer = bitBuffer << s.bits | static_cast<uint32_t>(index);
        bitCount += s.bits;
        // Indices are packed from the high bit down and a byte is written each time it fills: 40
        // pixels at 4 bits make 20 bytes.
        if (bitCount == 8) row += static_cast<char>(bitBuffer), bitBuffer = 0, bitCount = 0;
      } else if (s.bits == 16 && s.compression == 3) {  // 5-6-5 bit fields
        // Example, yellow: (255 >> 3) << 11 | (255 >> 2) << 5 | 0 = 0xFFE0.
        le(row, static_cast<uint32_t>((c.r >> 3) << 11 | (c.g >> 2) << 5 | c.b >> 3), 2);
      } else if (s.bits == 16) {  // 5-5-5
        le(row, static_cast<uint32_t>((c.r >> 3) << 10 | (c.g >> 3) << 5 | c.b >> 3), 2);
      } else {
        row += static_cast<char>(c.b), row += static_cast<char>(c.g), row += static_cast<char>(c.r);
        // The alpha byte carries the picture's alpha only with a header of 56 bytes or more;
        // otherwise it is written as 0.
        if (s.bits == 32) row += static_cast<char>(s.header >= 56 ? c.a : 0);
      }
    }
    // A last partial byte is left-aligned; 40 pixels at 1 bit fill exactly 5 bytes, so none is
    // left over.
    if (bitCount) row += static_cast<char>(bitBuffer << (8 - bitCount));
    while (row.size() % 4) row += '\0';
    pixels += row;
  }
  // The end-of-bitmap code, written once after all encoded rows.
  if (s.compression == 1 || s.compression == 2) pixels += std::string("\0\1", 2);
  std::string header;
  le(header, static_cast<uint32_t>(s.header), 4);
  if (s.header == 12) {
    le(header, W, 2), le(header, H, 2), le(header, 1, 2), le(header, static_cast<uint32_t>(s.bits), 2);
  } else {
    // A top-down image is marked by a negative height, written here as its two's-complement bits.
    le(header, W, 4), le(header, static_cast<uint32_t>(s.topDown ? -H : H), 4), le(header, 1, 2);
    le(header, static_cast<uint32_t>(s.bits), 2), le(header, static_cast<uint32_t>(s.compression), 4);
    // The size of the pixel data, followed by the two zero resolution fields; the two further
    // zeros are the colour counts.
    le(header, static_cast<uint32_t>(pixels.size()), 4), le(header, 0, 4), le(header, 0, 4);  // resolution unknown
    le(header, 0, 4), le(header, 0, 4);
    if (s.header >= 108) {
      // Four masks including alpha, then the colour space tag; the rest of the header up to its
      // declared size is zero.
      le(header, 0x00FF0000, 4), le(header, 0x0000FF00, 4), le(header, 0x000000FF, 4), le(header, 0xFF000000, 4);
      le(header, 0x73524742, 4);  // 'sRGB'
      header += std::string(static_cast<size_t>(s.header) - header.size(), '\0');
    }
  }
  std::string file = "BM";
  // Pixel data starts after the 14-byte file header, the info header, any masks and the palette.
  const uint32_t dataAt = static_cast<uint32_t>(14 + header.size() + masks.size() + palette.size());
  // File size, the reserved field, then the pixel data offset.
  le(file, dataAt + static_cast<uint32_t>(pixels.size()), 4), le(file, 0, 4), le(file, dataAt, 4);
  std::FILE* f = std::fopen(path.c_str(), "wb");
  const std::string all = file + header + masks + palette + pixels;
  std::fwrite(all.data(), 1, all.size(), f);
  std::fclose(f);
}

// The picture as a binary PGM (grey levels) or PPM, the input of opj_compress.
inline void writePnm(const std::string& path, bool grey) {
  // Binary PGM (P5) or PPM (P6) with a maximum of 255; the rows go top-down with no padding.
  std::string out =
      std::string(grey ? "P5" : "P6") + "\n" + std::to_string(kPictureW) + " " + std::to_string(kPictureH) + "\n255\n";
  for (int y = 0; y < kPictureH; ++y)
    for (int x = 0; x < kPictureW; ++x) {
      const Rgba c = pictureColour(x, y, false);
      if (grey)
        out += static_cast<char>(pictureGrey(x, y) * 255);
      else
        out += static_cast<char>(c.r), out += static_cast<char>(c.g), out += static_cast<char>(c.b);
    }
  std::FILE* f = std::fopen(path.c_str(), "wb");
  std::fwrite(out.data(), 1, out.size(), f);
  std::fclose(f);
}

}  // namespace kjtest
