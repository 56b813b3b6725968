#include "content.hpp"

#include <zlib.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace kj::pdfengine {

const std::vector<std::string> kPolicies = {"legacy", "return", "exception"};

std::string num(double value) {
  if (std::fabs(value) < 5e-7) return "0";
  if (!std::isfinite(value) || std::fabs(value) > kMaxContentNumber) {
    char shown[32];
    std::snprintf(shown, sizeof shown, "%g", value);
    fail(ErrorCode::ValueOutOfRange,
         std::string("value ") + shown + " cannot be written into a PDF page (outside +/-1e15)");
  }
  char buffer[64];
  auto res = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 6);
  if (res.ec != std::errc()) fail(ErrorCode::ValueOutOfRange, "value cannot be written into a PDF page");
  std::string text(buffer, res.ptr);
  if (text.find('.') != std::string::npos) {
    while (text.back() == '0') text.pop_back();
    if (text.back() == '.') text.pop_back();
  }
  return text;
}

std::string matrixText(const Matrix& m) {
  return num(m.a) + " " + num(m.b) + " " + num(m.c) + " " + num(m.d) + " " + num(m.e) + " " + num(m.f) + " cm\n";
}

QPDFObjectHandle rectArray(const Rect& r) {
  for (double v : {r.llx, r.lly, r.urx, r.ury})
    if (!std::isfinite(v) || std::fabs(v) > kMaxContentNumber) num(v);  // raises the error naming the value
  return QPDFObjectHandle::newArray(
      std::vector<QPDFObjectHandle>{QPDFObjectHandle::newReal(r.llx, 4), QPDFObjectHandle::newReal(r.lly, 4),
                                    QPDFObjectHandle::newReal(r.urx, 4), QPDFObjectHandle::newReal(r.ury, 4)});
}

Rect toRect(const std::vector<double>& v) {
  return {std::min(v[0], v[2]), std::min(v[1], v[3]), std::max(v[0], v[2]), std::max(v[1], v[3])};
}

// Streams are stored compressed from the start: the writer then copies them as they are instead
// of compressing them again each time its linearization pass visits them.
QPDFObjectHandle flateStream(QPDF& pdf, const std::string& data) {
  // Compressed piece by piece: the output grows with what deflate gives, so a large image needs
  // no buffer of its decoded size beside its samples.
  z_stream z{};
  if (deflateInit(&z, Z_DEFAULT_COMPRESSION) != Z_OK) return pdf.newStream(data);
  std::string packed;
  unsigned char chunk[1 << 16];
  size_t at = 0;
  int status = Z_OK;
  do {
    const size_t piece = std::min(data.size() - at, size_t{1} << 30);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data() + at));
    z.avail_in = static_cast<uInt>(piece);
    at += piece;
    const int flush = at == data.size() ? Z_FINISH : Z_NO_FLUSH;
    do {
      z.next_out = chunk;
      z.avail_out = sizeof chunk;
      status = deflate(&z, flush);
      packed.append(reinterpret_cast<const char*>(chunk), sizeof chunk - z.avail_out);
    } while (z.avail_out == 0);
  } while (status != Z_STREAM_END && status != Z_STREAM_ERROR);
  deflateEnd(&z);
  if (status != Z_STREAM_END) return pdf.newStream(data);
  QPDFObjectHandle stream = pdf.newStream();
  stream.replaceStreamData(packed, QPDFObjectHandle::newName("/FlateDecode"), QPDFObjectHandle::newNull());
  return stream;
}

}  // namespace kj::pdfengine
