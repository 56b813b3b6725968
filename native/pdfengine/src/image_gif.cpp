// GIF through giflib: the first frame, as an indexed image; its transparent colour becomes a
// colour-key mask. The frame is read line by line after its size has been checked.
#include "images.hpp"

#include <cstring>
#include <memory>
#include <vector>

#include <gif_lib.h>

namespace kj::pdfengine {

namespace {

// A read cursor over the whole input; at never passes bytes.size().
struct Source {
  const std::string& bytes;
  size_t at = 0;
};

// Copies no more than what is left, so a short count at the end of the data lets giflib detect
// truncation. A negative length is treated as 0.
int onRead(GifFileType* gif, GifByteType* out, int length) {
  auto* source = static_cast<Source*>(gif->UserData);
  size_t n = std::min(static_cast<size_t>(std::max(length, 0)), source->bytes.size() - source->at);
  std::memcpy(out, source->bytes.data() + source->at, n);
  source->at += n;
  return static_cast<int>(n);
}

// Closes the giflib handle whenever the pointer leaves scope; the close error code is ignored.
struct Closer {
  void operator()(GifFileType* gif) const {
    int error = 0;
    DGifCloseFile(gif, &error);
  }
};

}  // namespace

RasterImage readGif(const std::string& bytes, const std::string& filename) {
  Source source{bytes};
  int error = 0;
  std::unique_ptr<GifFileType, Closer> gif(DGifOpen(&source, onRead, &error));
  auto damaged = [&](int code) {
    const char* text = GifErrorString(code);
    imageError(filename, std::string("damaged GIF data (") + (text ? text : "unreadable") + ")");
  };
  if (!gif) damaged(error);

  // Holds the index from the last graphic control extension before the first image descriptor; -1
  // means there is none.
  int transparent = -1;
  while (true) {
    GifRecordType record;
    if (DGifGetRecordType(gif.get(), &record) == GIF_ERROR) damaged(gif->Error);
    if (record == TERMINATE_RECORD_TYPE) imageError(filename, "the GIF file holds no image");
    if (record == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* block = nullptr;
      if (DGifGetExtension(gif.get(), &code, &block) == GIF_ERROR) damaged(gif->Error);
      // Graphic control: flags, delay (2 bytes), transparent index.
      if (code == GRAPHICS_EXT_FUNC_CODE && block && block[0] >= 4 && (block[1] & 1)) transparent = block[4];
      // The remaining sub-blocks are drained so that the next record read starts at the right
      // place.
      while (block) {
        if (DGifGetExtensionNext(gif.get(), &block) == GIF_ERROR) damaged(gif->Error);
      }
      continue;
    }
    if (record != IMAGE_DESC_RECORD_TYPE) continue;
    if (DGifGetImageDesc(gif.get()) == GIF_ERROR) damaged(gif->Error);
    break;
  }

  const GifImageDesc& frame = gif->Image;
  checkImageSize(frame.Width, frame.Height, 1, filename);
  // A local colour table takes precedence over the global one.
  const ColorMapObject* colors = frame.ColorMap ? frame.ColorMap : gif->SColorMap;
  if (!colors || colors->ColorCount <= 0) imageError(filename, "damaged GIF data (no colour table)");

  RasterImage image;
  image.type = "gif";
  image.width = frame.Width;
  image.height = frame.Height;
  image.components = 1;
  image.bitsPerComponent = 8;
  for (int i = 0; i < colors->ColorCount; ++i) {
    image.palette.push_back(static_cast<char>(colors->Colors[i].Red));
    image.palette.push_back(static_cast<char>(colors->Colors[i].Green));
    image.palette.push_back(static_cast<char>(colors->Colors[i].Blue));
  }
  image.samples.resize(static_cast<size_t>(image.width) * static_cast<size_t>(image.height));
  // Each row is decoded directly into samples, which hold one byte per pixel.
  auto line = [&](int y) {
    auto* row =
        reinterpret_cast<GifPixelType*>(&image.samples[static_cast<size_t>(y) * static_cast<size_t>(image.width)]);
    if (DGifGetLine(gif.get(), row, image.width) == GIF_ERROR) damaged(gif->Error);
  };
  if (frame.Interlace) {
    // Four passes: every 8th row from 0, every 8th from 4, every 4th from 2, every 2nd from 1.
    static const int start[] = {0, 4, 2, 1}, step[] = {8, 8, 4, 2};
    // For a height of 10 the rows arrive as 0, 8, 4, 2, 6, 1, 3, 5, 7, 9.
    for (int pass = 0; pass < 4; ++pass)
      for (int y = start[pass]; y < image.height; y += step[pass]) line(y);
  } else {
    for (int y = 0; y < image.height; ++y) line(y);
  }
  // Indices beyond the colour table would index past the palette in the PDF.
  const unsigned char last = static_cast<unsigned char>(colors->ColorCount - 1);
  // Out-of-table indices are clamped to the last entry; with a 4-entry table, index 9 becomes 3.
  for (char& c : image.samples)
    if (static_cast<unsigned char>(c) > last) c = static_cast<char>(last);
  // The key covers the single transparent index; an index beyond the table is ignored.
  if (transparent >= 0 && transparent < colors->ColorCount) image.colorKey = {transparent, transparent};
  return image;
}

}  // namespace kj::pdfengine
