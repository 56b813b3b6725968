// Fuzz entry point for the image readers written here or new to the engine: BMP, the JPEG 2000
// box reader, the JBIG2 segment splitter, the JPEG frame scan and arithmetic decoding, and the
// PNG row splitter. The format is chosen by the first bytes, as load_image does; raw bytes that
// match none go to the BMP reader. Any input must end in an image or an EngineError, never a
// crash, a sanitizer report or a hang.
#include "images.hpp"

#include <cstddef>
#include <cstdint>
#include <string>

using namespace kj::pdfengine;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const std::string type = detectImageType(bytes);
  try {
    RasterImage image = type == "jpeg2000" ? readJpx(bytes, "fuzz")
                        : type == "jbig2"  ? readJbig2(bytes, "fuzz", 1 + static_cast<int>(size % 2))
                        : type == "jpeg"   ? readJpeg(bytes, "fuzz")
                        : type == "png"    ? readPng(bytes, "fuzz", {size % 2 == 0})
                                           : readBmp(bytes, "fuzz");
    (void)image;
  } catch (const EngineError&) {
  }
  return 0;
}
