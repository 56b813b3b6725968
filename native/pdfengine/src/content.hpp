// Pieces every module uses to write PDF: number text for content streams, rectangles, compressed
// streams, and the one way to raise an engine error.
#pragma once

#include "kj/pdfengine/error.hpp"
#include "kj/pdfengine/fit.hpp"
#include "kj/pdfengine/options.hpp"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <string>
#include <vector>

namespace kj::pdfengine {

struct Rect {
  double llx = 0, lly = 0, urx = 0, ury = 0;
};

[[noreturn]] inline void fail(ErrorCode code, const std::string& message, bool expected = false,
                              ErrorContext context = {}) {
  throw EngineError(code, message, expected, std::move(context));
}

// The largest magnitude written into a content stream. Far beyond any page (PDF viewers work in
// single precision), small enough that the fixed notation with six decimals stays short.
inline constexpr double kMaxContentNumber = 1e15;

// Locale-proof number text for content streams: up to six decimals, no trailing zeros. A value
// that is not finite or too large for a content stream is an error naming it.
std::string num(double value);
std::string matrixText(const Matrix& m);  // "a b c d e f cm\n"

QPDFObjectHandle rectArray(const Rect& r);
Rect toRect(const std::vector<double>& v);  // normalised: llx <= urx, lly <= ury

// A stream stored compressed from the start, so that the writer copies it as it is.
QPDFObjectHandle flateStream(QPDF& pdf, const std::string& data);

// Keywords shared by the option tables of many functions.
extern const std::vector<std::string> kPolicies;  // errorpolicy

}  // namespace kj::pdfengine
