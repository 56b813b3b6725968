// TIFF through libtiff. Grey, RGB and CMYK images of ordinary layout keep their colour space and
// depth (white-is-zero through /Decode, an alpha channel as a soft mask); every other kind
// (palette, YCbCr, Lab, floating point, separate planes ...) goes through libtiff's RGBA reader.
// Pixels stay in stored order: the orientation is applied when the image is placed. Images of
// ordinary layout are compressed row by row (a row of tiles at a time) as they are read.
#include "images.hpp"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include <tiffio.h>

namespace kj::pdfengine {

namespace {

// Read position over the in-memory file, shared by all the callbacks below; `error` keeps
// libtiff's first message so that `damaged` can report it instead of a generic description.
struct Source {
  const std::string& bytes;
  toff_t at = 0;
  std::string error;  // the first error libtiff reported
};

// Copies at most `size` bytes from the cursor and returns how many it copied: fewer near the end,
// 0 once the cursor is at or past the end or when `size` is not positive.
tmsize_t onRead(thandle_t handle, void* out, tmsize_t size) {
  auto* s = static_cast<Source*>(handle);
  if (size <= 0 || s->at >= s->bytes.size()) return 0;
  size_t n = std::min(static_cast<size_t>(size), static_cast<size_t>(s->bytes.size() - s->at));
  std::memcpy(out, s->bytes.data() + s->at, n);
  s->at += n;
  return static_cast<tmsize_t>(n);
}
// The file is opened with mode "r", so no write is expected; reporting 0 bytes written refuses any
// write.
tmsize_t onWrite(thandle_t, void*, tmsize_t) { return 0; }
// The base is the cursor for SEEK_CUR, the file size for SEEK_END and 0 otherwise. A position
// beyond the end is kept as given, and later reads there return 0 bytes.
toff_t onSeek(thandle_t handle, toff_t offset, int whence) {
  auto* s = static_cast<Source*>(handle);
  toff_t base = whence == SEEK_CUR ? s->at : whence == SEEK_END ? s->bytes.size() : 0;
  s->at = base + offset;
  return s->at;
}
int onClose(thandle_t) { return 0; }
toff_t onSize(thandle_t handle) { return static_cast<Source*>(handle)->bytes.size(); }
// Lets libtiff read the string's buffer directly instead of going through onRead. `bytes` is the
// caller's argument, so it outlives the TIFF handle, which readTiff closes before it returns.
int onMap(thandle_t handle, void** base, toff_t* size) {
  auto* s = static_cast<Source*>(handle);
  *base = const_cast<char*>(s->bytes.data());
  *size = s->bytes.size();
  return 1;
}
void onUnmap(thandle_t, void*, toff_t) {}

// Only the first error is formatted and kept; later ones are dropped. Returning non-zero tells
// libtiff that the message was handled here, so it is not passed on to the global handler.
int onError(TIFF*, void* user, const char*, const char* format, va_list args) {
  auto* s = static_cast<Source*>(user);
  if (s->error.empty()) {
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    s->error = text;
  }
  return 1;
}
int onWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// Deleter for the unique_ptr, so that TIFFClose runs on every way out of readTiff, including the
// exceptions thrown by imageError.
struct Closer {
  void operator()(TIFF* tif) const { TIFFClose(tif); }
};

}  // namespace

// Opens the bytes through the callbacks, moves to the requested page and reads its tags. Ordinary
// grey, RGB or CMYK layouts are then streamed row by row into Flate; every other kind is decoded
// whole by libtiff's RGBA reader.
RasterImage readTiff(const std::string& bytes, const std::string& filename, int page, const ImageReadOptions& read) {
  Source source{bytes};
  // The open options are needed only until TIFFClientOpenExt returns; the unique_ptr frees them
  // through TIFFOpenOptionsFree.
  std::unique_ptr<TIFFOpenOptions, void (*)(TIFFOpenOptions*)> options(TIFFOpenOptionsAlloc(), TIFFOpenOptionsFree);
  TIFFOpenOptionsSetErrorHandlerExtR(options.get(), onError, &source);
  TIFFOpenOptionsSetWarningHandlerExtR(options.get(), onWarning, nullptr);
  // Caps any single allocation libtiff makes for this file at 256 MiB (256 << 20 bytes).
  TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), static_cast<tmsize_t>(256) << 20);
  std::unique_ptr<TIFF, Closer> tif(TIFFClientOpenExt(filename.c_str(), "r", &source, onRead, onWrite, onSeek, onClose,
                                                      onSize, onMap, onUnmap, options.get()));
  // Prefers the first error libtiff reported over the caller's description, since that text
  // usually names the actual cause.
  auto damaged = [&](const std::string& what) {
    imageError(filename, "damaged TIFF data (" + (source.error.empty() ? what : source.error) + ")");
  };
  if (!tif) damaged("unreadable");
  // `page` counts from 1 while directories count from 0, so page 3 is directory 2. Page 1 needs no
  // switch, because opening already reads the first directory.
  if (page > 1 && !TIFFSetDirectory(tif.get(), static_cast<tdir_t>(page - 1)))
    imageError(filename, "the TIFF file has no page " + std::to_string(page));

  uint32_t width = 0, height = 0;
  // The starting values matter only for tags that TIFFGetField may leave unset; the Defaulted
  // calls below overwrite them with libtiff's defaults.
  uint16_t bps = 1, spp = 1, photometric = 0, planar = PLANARCONFIG_CONTIG, sampleFormat = SAMPLEFORMAT_UINT;
  uint16_t orientation = ORIENTATION_TOPLEFT, inkset = INKSET_CMYK, unit = RESUNIT_INCH, compression = COMPRESSION_NONE;
  uint16_t extraCount = 0;
  uint16_t* extraTypes = nullptr;
  float xres = 0, yres = 0;
  TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &height);
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_BITSPERSAMPLE, &bps);
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_SAMPLESPERPIXEL, &spp);
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_PLANARCONFIG, &planar);
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_SAMPLEFORMAT, &sampleFormat);
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_ORIENTATION, &orientation);
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_INKSET, &inkset);
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_RESOLUTIONUNIT, &unit);
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_COMPRESSION, &compression);
  // `extraTypes` points into libtiff's own storage and stays valid only while `tif` is open.
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_EXTRASAMPLES, &extraCount, &extraTypes);
  // Photometric interpretation has no default, so a file without it is rejected as damaged.
  if (!TIFFGetField(tif.get(), TIFFTAG_PHOTOMETRIC, &photometric)) damaged("no photometric interpretation");
  // The scheme has to be built into this libtiff; otherwise reading would fail later with a less
  // clear message.
  if (!TIFFIsCODECConfigured(compression))
    imageError(filename, "TIFF compression scheme " + std::to_string(compression) + " is not supported");
  const bool tiled = TIFFIsTiled(tif.get());

  RasterImage image;
  image.type = "tiff";
  image.width = static_cast<int>(width);
  image.height = static_cast<int>(height);
  // Orientation values outside 1..8 fall back to 1 (top-left).
  image.orientation = orientation >= 1 && orientation <= 8 ? orientation : 1;
  // For tiled files this holds the number of tiles, not strips.
  image.strips = static_cast<int>(tiled ? TIFFNumberOfTiles(tif.get()) : TIFFNumberOfStrips(tif.get()));
  if (TIFFGetField(tif.get(), TIFFTAG_XRESOLUTION, &xres) && TIFFGetField(tif.get(), TIFFTAG_YRESOLUTION, &yres) &&
      xres > 0 && yres > 0) {
    // With no unit, the two negative values carry only the pixel aspect ratio, which
    // imageFitRequest handles. Per-centimetre values are turned into per-inch ones, e.g. 118.11
    // per cm gives about 300 dpi.
    const double sign = unit == RESUNIT_NONE ? -1 : 1;
    const double factor = unit == RESUNIT_CENTIMETER ? 2.54 : 1;
    image.resX = sign * xres * factor;
    image.resY = sign * yres * factor;
  }
  uint32_t iccLength = 0;
  void* icc = nullptr;
  if (TIFFGetField(tif.get(), TIFFTAG_ICCPROFILE, &iccLength, &icc) && icc && iccLength > 0)
    image.iccProfile.assign(static_cast<const char*>(icc), iccLength);

  // Extra samples are counted in `spp`. For example, RGBA has spp 4 and one extra sample, which
  // leaves 3 colours.
  const int colours = spp - extraCount;
  // Alpha is recognised only when there is exactly one extra sample and it is associated or
  // unassociated alpha. Any other single extra sample is skipped when the row is split.
  const bool alpha =
      extraCount == 1 && (extraTypes[0] == EXTRASAMPLE_ASSOCALPHA || extraTypes[0] == EXTRASAMPLE_UNASSALPHA);
  const bool grey = (photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE) && colours == 1 &&
                    (bps == 1 || bps == 2 || bps == 4 || bps == 8 || bps == 16);
  const bool colour = ((photometric == PHOTOMETRIC_RGB && colours == 3) ||
                       (photometric == PHOTOMETRIC_SEPARATED && inkset == INKSET_CMYK && colours == 4)) &&
                      (bps == 8 || bps == 16);
  // The native path requires interleaved unsigned samples. Depths below 8 are allowed only without
  // extra samples and only in strips, and old-style JPEG always goes through the RGBA reader.
  const bool native = planar == PLANARCONFIG_CONTIG && sampleFormat == SAMPLEFORMAT_UINT && (grey || colour) &&
                      extraCount <= 1 && (extraCount == 0 || bps >= 8) && (!tiled || bps >= 8) &&
                      compression != COMPRESSION_OJPEG;

  if (native) {
    // The size limit is checked before any row buffer is allocated.
    checkImageSize(width, height, spp * bps / 8.0, filename);
    // Packed row length rounded up to whole bytes. For example, width 10, one sample of 1 bit: (10
    // + 7) / 8 = 2 bytes.
    const size_t rowBytes = (static_cast<size_t>(width) * spp * bps + 7) / 8;
    image.components = colours;
    // MinIsWhite data is written unchanged; imageXObject then adds a /Decode array of [1 0] per
    // component.
    image.invert = photometric == PHOTOMETRIC_MINISWHITE;
    const bool narrow = read.narrow16 && bps == 16;
    image.bitsPerComponent = narrow ? 8 : bps;
    image.alphaBits = image.bitsPerComponent;
    image.encoding = Encoding::Flate;
    // Each row is split into colour and alpha and compressed as it comes.
    FlateWriter colourOut, alphaOut;
    bool opaque = true;
    std::string colourRow, alphaRow;
    const size_t sampleBytes = bps / 8, outBytes = narrow ? 1 : sampleBytes,
                 colourBytes = static_cast<size_t>(colours) * sampleBytes;
    // `max` is the fully opaque alpha value at this depth.
    const unsigned max = bps == 16 ? 65535 : 255;
    auto value = [&](const unsigned char* b) {
      return sampleBytes == 2 ? static_cast<unsigned>(b[0] << 8 | b[1]) : b[0];
    };
    // Changes the row in place: it swaps byte order and un-premultiplies colour before copying
    // samples out.
    auto row = [&](unsigned char* in) {
      // libtiff returns 16-bit samples in host byte order, while PDF needs big-endian. The probe
      // detects a little-endian host, where each pair of bytes is swapped.
      if (bps == 16)
        for (size_t i = 0; i + 1 < rowBytes; i += 2) {
          const uint16_t probe = 1;
          if (*reinterpret_cast<const unsigned char*>(&probe) == 1) std::swap(in[i], in[i + 1]);
        }
      // Without extra samples and without narrowing, the row is already in PDF layout and is
      // compressed as is.
      if (extraCount == 0 && !narrow) {
        colourOut.add(in, rowBytes);
        return;
      }
      colourRow.clear();
      alphaRow.clear();
      for (uint32_t x = 0; x < width; ++x) {
        // Pixel stride is the colour bytes plus one extra sample, if any. For example, 8-bit RGBA
        // gives 3 + 1 = 4 bytes.
        unsigned char* px = in + x * (colourBytes + (extraCount ? sampleBytes : 0));
        if (extraCount && alpha) {
          const unsigned a = value(px + colourBytes);
          opaque = opaque && a == max;
          // Associated alpha means colour was multiplied by alpha, so dividing restores it. For
          // example, at 8 bits with a = 128 and stored 64: 64 * 255 / 128 = 127. Values are
          // clamped to `max`, and a = 0 gives 0.
          if (extraTypes[0] == EXTRASAMPLE_ASSOCALPHA && a < max)  // stored premultiplied
            for (int c = 0; c < colours; ++c) {
              const unsigned v = a == 0 ? 0 : std::min(max, value(px + static_cast<size_t>(c) * sampleBytes) * max / a);
              if (sampleBytes == 2) {
                px[2 * c] = static_cast<unsigned char>(v >> 8);
                px[2 * c + 1] = static_cast<unsigned char>(v & 0xFF);
              } else {
                px[c] = static_cast<unsigned char>(v);
              }
            }
          // When narrowed, `outBytes` is 1, and after the swap the first byte is the high byte,
          // e.g. 0x1234 becomes 0x12.
          alphaRow.append(reinterpret_cast<const char*>(px + colourBytes), outBytes);
        }
        // Only the colour samples are copied; an extra sample that is not alpha is left out here.
        for (int c = 0; c < colours; ++c)
          colourRow.append(reinterpret_cast<const char*>(px + static_cast<size_t>(c) * sampleBytes), outBytes);
      }
      colourOut.add(colourRow.data(), colourRow.size());
      // When there is no alpha, `alphaRow` stays empty and nothing is added.
      alphaOut.add(alphaRow.data(), alphaRow.size());
    };
    if (tiled) {
      uint32_t tw = 0, th = 0;
      TIFFGetField(tif.get(), TIFFTAG_TILEWIDTH, &tw);
      TIFFGetField(tif.get(), TIFFTAG_TILELENGTH, &th);
      if (tw == 0 || th == 0) damaged("no tile size");
      const size_t pixelBytes = static_cast<size_t>(spp) * bps / 8;
      std::vector<unsigned char> tile(static_cast<size_t>(TIFFTileSize(tif.get())));
      // The tile buffer must hold a full tw × th tile, because rows are copied out of it at a
      // stride of tw pixels.
      if (tile.size() < static_cast<size_t>(tw) * th * pixelBytes) damaged("bad tile size");
      // One row of tiles at a time.
      std::string band(rowBytes * th, '\0');
      for (uint32_t ty = 0; ty < height; ty += th) {
        for (uint32_t tx = 0; tx < width; tx += tw) {
          if (TIFFReadTile(tif.get(), tile.data(), tx, ty, 0, 0) < 0) damaged("unreadable tile");
          // Clips tiles at the right edge. For example, width 100 with tw 64: the tile at tx 64
          // gives 36 columns.
          const size_t columns = std::min(tw, width - tx);
          // Clips tiles at the bottom edge, so rows past `height` are never copied or passed on.
          for (uint32_t r = 0; r < th && ty + r < height; ++r)
            std::memcpy(&band[r * rowBytes + tx * pixelBytes], tile.data() + r * tw * pixelBytes, columns * pixelBytes);
        }
        for (uint32_t r = 0; r < th && ty + r < height; ++r) row(reinterpret_cast<unsigned char*>(&band[r * rowBytes]));
      }
    } else {
      // Each scanline is read into a buffer of libtiff's size, and `row` reads `rowBytes` from it,
      // so that buffer must be at least `rowBytes` long.
      if (static_cast<size_t>(TIFFScanlineSize64(tif.get())) < rowBytes) damaged("bad scanline size");
      std::vector<unsigned char> line(static_cast<size_t>(TIFFScanlineSize64(tif.get())));
      for (uint32_t y = 0; y < height; ++y) {
        if (TIFFReadScanline(tif.get(), line.data(), y, 0) < 0) damaged("unreadable row " + std::to_string(y));
        row(line.data());
      }
    }
    image.samples = colourOut.finish();
    std::string alphaData = alphaOut.finish();
    // Alpha is attached only when it is present and at least one pixel is not fully opaque.
    if (alpha && !opaque) image.alpha = std::move(alphaData);
    return image;
  }

  char reason[1024] = {};
  // Every image that is not native must be one the RGBA reader accepts; `reason` carries libtiff's
  // explanation.
  if (!TIFFRGBAImageOK(tif.get(), reason))
    imageError(filename, std::string("this kind of TIFF is not supported (") + reason + ")");
  // Bytes per pixel: 4 for the packed raster plus 3 colour and 1 alpha bytes written out.
  checkImageSize(width, height, 4 + 4, filename);
  std::vector<uint32_t> raster(static_cast<size_t>(width) * height);
  // Asking for the file's own orientation leaves the rows in stored order.
  if (!TIFFReadRGBAImageOriented(tif.get(), width, height, raster.data(), image.orientation, 0))
    damaged("unreadable pixels");
  // The RGBA reader always yields 8-bit RGB. imageXObject uses a kept ICC profile only if it
  // describes 3 components.
  image.components = 3;
  image.bitsPerComponent = 8;
  // The colours were converted to RGB: a CMYK or Lab profile no longer describes them.
  image.samples.resize(raster.size() * 3);
  image.alpha.resize(raster.size());
  bool opaque = true;
  // Each raster word packs R, G, B and A, which the TIFFGet macros extract.
  for (size_t i = 0; i < raster.size(); ++i) {
    const uint32_t p = raster[i];
    const unsigned a = TIFFGetA(p);
    opaque = opaque && a == 255;
    const unsigned rgb[3] = {TIFFGetR(p), TIFFGetG(p), TIFFGetB(p)};
    // Divides out the alpha. For example, r = 100 with a = 200 gives 100 * 255 / 200 = 127.
    for (size_t c = 0; c < 3; ++c)  // the RGBA reader gives premultiplied colour
      image.samples[i * 3 + c] = static_cast<char>(a == 255 ? rgb[c] : a == 0 ? 0 : std::min(255u, rgb[c] * 255 / a));
    image.alpha[i] = static_cast<char>(a);
  }
  // If every pixel is fully opaque, the soft mask is dropped.
  if (opaque) image.alpha.clear();
  return image;
}

}  // namespace kj::pdfengine
