// JPEG 2000 (JP2 files and bare codestreams): passed into the PDF (JPXDecode), a codestream in
// a JP2 file of its own. OpenJPEG
// reads the main header and decodes the lowest resolution of every tile, which walks every
// tile-part, so a damaged or truncated file is refused here rather than in the reader. The JP2
// boxes are read for what the image dictionary needs: the colour box (colr), a palette, an
// opacity channel and the capture resolution. Images with an opacity channel are decoded.
#include "images.hpp"

#include <cmath>
#include <cstdint>
#include <algorithm>
#include <cstring>
#include <memory>

#include <openjpeg.h>

namespace kj::pdfengine {

namespace {

struct Source {
  const std::string& bytes;
  size_t at = 0;
};

OPJ_SIZE_T onRead(void* out, OPJ_SIZE_T size, void* user) {
  auto* s = static_cast<Source*>(user);
  if (s->at >= s->bytes.size()) return static_cast<OPJ_SIZE_T>(-1);
  const size_t n = std::min(static_cast<size_t>(size), s->bytes.size() - s->at);
  std::memcpy(out, s->bytes.data() + s->at, n);
  s->at += n;
  return n;
}
OPJ_OFF_T onSkip(OPJ_OFF_T n, void* user) {
  auto* s = static_cast<Source*>(user);
  if (n < 0 || static_cast<size_t>(n) > s->bytes.size() - s->at) return -1;
  s->at += static_cast<size_t>(n);
  return n;
}
OPJ_BOOL onSeek(OPJ_OFF_T to, void* user) {
  auto* s = static_cast<Source*>(user);
  if (to < 0 || static_cast<size_t>(to) > s->bytes.size()) return OPJ_FALSE;
  s->at = static_cast<size_t>(to);
  return OPJ_TRUE;
}

struct Messages {
  std::string error;
  bool truncated = false;
};
void onError(const char* message, void* user) {
  auto* m = static_cast<Messages*>(user);
  if (m->error.empty()) m->error = message;
  while (!m->error.empty() && (m->error.back() == '\n' || m->error.back() == ' ')) m->error.pop_back();
}
void onWarning(const char* message, void* user) {
  // A short tile-part is only a warning to OpenJPEG; a reader would show a damaged picture.
  if (std::strstr(message, "runcat") || std::strstr(message, "too short") || std::strstr(message, "not enough"))
    static_cast<Messages*>(user)->truncated = true;
}
void onInfo(const char*, void*) {}

struct CodecCloser {
  void operator()(opj_codec_t* c) const { opj_destroy_codec(c); }
};
struct StreamCloser {
  void operator()(opj_stream_t* s) const { opj_stream_destroy(s); }
};
struct ImageCloser {
  void operator()(opj_image_t* i) const { opj_image_destroy(i); }
};

uint32_t u32(const std::string& b, size_t at) {
  auto p = reinterpret_cast<const unsigned char*>(b.data()) + at;
  return static_cast<uint32_t>(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3];
}
uint32_t u16(const std::string& b, size_t at) {
  auto p = reinterpret_cast<const unsigned char*>(b.data()) + at;
  return static_cast<uint32_t>(p[0]) << 8 | p[1];
}

// What the JP2 header box says beyond the codestream.
struct Boxes {
  int method = 0;           // colr: 1 enumerated, 2 restricted ICC; 0 none
  uint32_t enumerated = 0;  // 16 sRGB, 17 grey, 18 sYCC, 12 CMYK, ...
  std::string icc;
  bool palette = false;
  bool opacity = false;       // cdef names a channel of type 1 or 2 (opacity)
  double resX = 0, resY = 0;  // capture resolution, dpi
};

// Walks the boxes of `bytes[from, to)` and, inside jp2h and res, those it holds. Malformed
// lengths end the walk; OpenJPEG judges the file as a whole.
void readBoxes(const std::string& bytes, size_t from, size_t to, Boxes& boxes) {
  size_t at = from;
  while (at + 8 <= to) {
    uint64_t length = u32(bytes, at);
    const std::string type = bytes.substr(at + 4, 4);
    size_t body = at + 8;
    if (length == 1) {
      if (at + 16 > to) return;
      length = static_cast<uint64_t>(u32(bytes, at + 8)) << 32 | u32(bytes, at + 12);
      body = at + 16;
    } else if (length == 0) {
      length = to - at;
    }
    if (length < body - at || length > to - at) return;
    const size_t end = at + static_cast<size_t>(length);
    if (type == "jp2h" || type == "res ") {
      readBoxes(bytes, body, end, boxes);
    } else if (type == "colr" && end - body >= 3 && boxes.method == 0) {
      const int method = static_cast<unsigned char>(bytes[body]);
      if (method == 1 && end - body >= 7) {
        boxes.method = 1;
        boxes.enumerated = u32(bytes, body + 3);
      } else if (method == 2) {
        boxes.method = 2;
        boxes.icc = bytes.substr(body + 3, end - body - 3);
      }
    } else if (type == "pclr") {
      boxes.palette = true;
    } else if (type == "cdef" && end - body >= 2) {
      const size_t count = u16(bytes, body);
      for (size_t i = 0; i < count && body + 2 + 6 * (i + 1) <= end; ++i) {
        const uint32_t kind = u16(bytes, body + 2 + 6 * i + 2);
        if (kind == 1 || kind == 2) boxes.opacity = true;
      }
    } else if ((type == "resc" || type == "resd") && end - body >= 10 && boxes.resX == 0) {
      // Grid points per metre: numerator, denominator and a power of ten for each direction.
      auto resolution = [&](size_t n, size_t d, size_t e) {
        const double den = u16(bytes, d);
        const int exp = static_cast<signed char>(bytes[e]);
        return den == 0 ? 0.0 : u16(bytes, n) / den * std::pow(10.0, exp) * 0.0254;
      };
      boxes.resY = resolution(body, body + 2, body + 8);
      boxes.resX = resolution(body + 4, body + 6, body + 9);
    }
    at = end;
  }
}

// A bare codestream inside the smallest JP2 file: readers try the file format first and warn
// about a codestream, and only a JP2 file can say its colour space.
std::string wrapInJp2(const std::string& codestream, uint32_t width, uint32_t height, uint32_t components,
                      uint32_t precision) {
  auto be = [](uint32_t v, int n) {
    std::string out;
    for (int i = n - 1; i >= 0; --i) out += static_cast<char>(v >> (8 * i) & 0xFF);
    return out;
  };
  auto box = [&](const char* type, const std::string& body) {
    return be(static_cast<uint32_t>(8 + body.size()), 4) + type + body;
  };
  const uint32_t space = components == 1 ? 17 : components == 4 ? 12 : 16;  // grey, CMYK, sRGB
  const std::string ihdr =
      be(height, 4) + be(width, 4) + be(components, 2) + be(precision - 1, 1) + be(7, 1) + be(0, 1) + be(0, 1);
  const std::string colr = be(1, 1) + be(0, 1) + be(0, 1) + be(space, 4);
  return box("jP  ", std::string("\r\n\x87\n", 4)) + box("ftyp", std::string("jp2 \0\0\0\0jp2 ", 12)) +
         box("jp2h", box("ihdr", ihdr) + box("colr", colr)) + box("jp2c", codestream);
}

// One decoding pass over the file: codec, stream and the image its header describes.
struct Decoder {
  Source source;
  Messages& messages;
  std::unique_ptr<opj_codec_t, CodecCloser> codec;
  std::unique_ptr<opj_stream_t, StreamCloser> stream;
  std::unique_ptr<opj_image_t, ImageCloser> image;

  Decoder(const std::string& bytes, Messages& m) : source{bytes}, messages(m) {}
  // Reads the main header; "" or what went wrong.
  std::string open(bool jp2) {
    codec.reset(opj_create_decompress(jp2 ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K));
    if (!codec) return "no decoder";
    opj_set_error_handler(codec.get(), onError, &messages);
    opj_set_warning_handler(codec.get(), onWarning, &messages);
    opj_set_info_handler(codec.get(), onInfo, &messages);
    opj_dparameters_t parameters;
    opj_set_default_decoder_parameters(&parameters);
    if (!opj_setup_decoder(codec.get(), &parameters)) return "decoder setup";
    stream.reset(opj_stream_create(1 << 16, OPJ_TRUE));
    if (!stream) return "no stream";
    opj_stream_set_user_data(stream.get(), &source, nullptr);
    opj_stream_set_user_data_length(stream.get(), source.bytes.size());
    opj_stream_set_read_function(stream.get(), onRead);
    opj_stream_set_skip_function(stream.get(), onSkip);
    opj_stream_set_seek_function(stream.get(), onSeek);
    opj_image_t* raw = nullptr;
    if (!opj_read_header(stream.get(), codec.get(), &raw)) {
      opj_image_destroy(raw);
      return "unreadable header";
    }
    image.reset(raw);
    return "";
  }
  bool decode() {
    return opj_decode(codec.get(), stream.get(), image.get()) && opj_end_decompress(codec.get(), stream.get());
  }
};

// Decodes an image with an opacity channel into 8-bit colour and a soft mask: not every reader
// applies SMaskInData (poppler shows the four channels as colour).
void decodeWithAlpha(const std::string& bytes, bool jp2, const std::string& filename, RasterImage& image) {
  Messages messages;
  Decoder d(bytes, messages);
  std::string fault = d.open(jp2);
  if (fault.empty() && !d.decode()) fault = "undecodable data";
  if (!fault.empty())
    imageError(filename, "damaged JPEG 2000 data (" + (messages.error.empty() ? fault : messages.error) + ")");
  const opj_image_t& decoded = *d.image;
  std::vector<const opj_image_comp_t*> colour;
  const opj_image_comp_t* alpha = nullptr;
  for (OPJ_UINT32 i = 0; i < decoded.numcomps; ++i) {
    const opj_image_comp_t& c = decoded.comps[i];
    if (c.w != static_cast<OPJ_UINT32>(image.width) || c.h != static_cast<OPJ_UINT32>(image.height) || !c.data ||
        c.prec < 1 || c.prec > 16)
      imageError(filename, "JPEG 2000 with an opacity channel and subsampled or unusual components is not supported");
    if (c.alpha && !alpha)
      alpha = &c;
    else
      colour.push_back(&c);
  }
  if (!alpha || (colour.size() != 1 && colour.size() != 3))
    imageError(filename, "JPEG 2000 with " + std::to_string(colour.size()) +
                             " colour components and an opacity "
                             "channel is not supported");
  auto sample = [](const opj_image_comp_t& c, size_t i) {
    long v = c.data[i] + (c.sgnd ? 1L << (c.prec - 1) : 0);
    const long max = (1L << c.prec) - 1;
    v = std::clamp(v, 0L, max);
    return static_cast<unsigned char>(c.prec >= 8 ? v >> (c.prec - 8) : v * 255 / max);
  };
  FlateWriter colourOut, alphaOut;
  std::string colourRow, alphaRow;
  bool opaque = true;
  const size_t w = static_cast<size_t>(image.width);
  for (size_t y = 0; y < static_cast<size_t>(image.height); ++y) {
    colourRow.clear();
    alphaRow.clear();
    for (size_t x = 0; x < w; ++x) {
      for (auto* c : colour) colourRow += static_cast<char>(sample(*c, y * w + x));
      const unsigned char a = sample(*alpha, y * w + x);
      opaque = opaque && a == 255;
      alphaRow += static_cast<char>(a);
    }
    colourOut.add(colourRow.data(), colourRow.size());
    alphaOut.add(alphaRow.data(), alphaRow.size());
  }
  image.encoding = Encoding::Flate;
  image.components = static_cast<int>(colour.size());
  image.bitsPerComponent = 8;
  image.jpxOwnColour = false;
  image.smaskInData = false;
  image.samples = colourOut.finish();
  std::string mask = alphaOut.finish();
  if (!opaque) {
    image.alpha = std::move(mask);
    image.alphaBits = 8;
  }
}

}  // namespace

RasterImage readJpx(const std::string& bytes, const std::string& filename) {
  const bool jp2 = bytes.size() >= 12 && bytes.compare(4, 4, "jP  ") == 0;
  Messages messages;
  auto damaged = [&](const std::string& what) {
    imageError(filename, "damaged JPEG 2000 data (" + (messages.error.empty() ? what : messages.error) + ")");
  };
  Decoder d(bytes, messages);
  const std::string opened = d.open(jp2);
  if (!opened.empty()) damaged(opened);
  opj_image_t* header = d.image.get();
  if (header->numcomps < 1) damaged("no components");
  const long long width = static_cast<long long>(header->x1) - header->x0,
                  height = static_cast<long long>(header->y1) - header->y0;
  checkImageSize(width, height, header->numcomps, filename);
  const opj_image_comp_t& first = header->comps[0];
  if (first.prec < 1 || first.prec > 16)
    imageError(filename, "JPEG 2000 with " + std::to_string(first.prec) + " bits per component is not supported");

  // The lowest resolution of every tile: cheap, and every tile-part is read on the way.
  opj_codestream_info_v2_t* info = opj_get_cstr_info(d.codec.get());
  const OPJ_UINT32 resolutions =
      info && info->m_default_tile_info.tccp_info ? info->m_default_tile_info.tccp_info[0].numresolutions : 1;
  opj_destroy_cstr_info(&info);
  if (resolutions > 1 && !opj_set_decoded_resolution_factor(d.codec.get(), resolutions - 1)) damaged("resolutions");
  if (!d.decode()) damaged("undecodable data");
  if (messages.truncated) damaged("the file is truncated");

  Boxes boxes;
  if (jp2) readBoxes(bytes, 0, bytes.size(), boxes);

  RasterImage image;
  image.type = "jpeg2000";
  image.width = static_cast<int>(width);
  image.height = static_cast<int>(height);
  image.encoding = Encoding::Jpx;
  image.bitsPerComponent = static_cast<int>(first.prec);
  image.resX = boxes.resX;
  image.resY = boxes.resY;
  image.smaskInData = boxes.opacity;
  const int colours = static_cast<int>(header->numcomps) - (boxes.opacity ? 1 : 0);
  bool uniform = true, samePrecision = true;
  for (OPJ_UINT32 i = 0; i < header->numcomps; ++i)
    samePrecision = samePrecision && header->comps[i].prec == first.prec;
  for (OPJ_UINT32 i = 0; i < header->numcomps; ++i)
    uniform = uniform && header->comps[i].prec == first.prec && header->comps[i].dx == 1 && header->comps[i].dy == 1 &&
              !header->comps[i].sgnd;
  const bool plainSpace =
      !jp2 || (boxes.method == 1 && (boxes.enumerated == 16 || boxes.enumerated == 17 || boxes.enumerated == 12)) ||
      boxes.method == 2;
  // With an opacity channel the colour space must come from the file: poppler reads an RGBA
  // codestream given /DeviceRGB as four interleaved colour components.
  if (uniform && !boxes.palette && !boxes.opacity && plainSpace && (colours == 1 || colours == 3 || colours == 4)) {
    // Colour and depth go into the dictionary, so that a profile can be applied like any image's.
    image.components = colours;
    image.iccProfile = boxes.icc;
  } else {
    // Palette, sYCC, subsampled or mixed components: the reader takes them from the file itself.
    if (!boxes.palette && colours != 1 && colours != 3 && colours != 4)
      imageError(filename, "JPEG 2000 with " + std::to_string(colours) + " colour components is not supported");
    image.jpxOwnColour = true;
    image.components = boxes.palette ? 3 : colours;
  }
  if (boxes.opacity) {
    image.iccProfile.clear();
    decodeWithAlpha(bytes, jp2, filename, image);
    return image;
  }
  if (jp2 || !samePrecision) {
    image.samples = bytes;
  } else {
    image.samples =
        wrapInJp2(bytes, static_cast<uint32_t>(width), static_cast<uint32_t>(height), header->numcomps, first.prec);
  }
  return image;
}

}  // namespace kj::pdfengine
