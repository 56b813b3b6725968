#include "kj/sql/frame.hpp"

#include "kj/core/utf8.hpp"

#include <cstdint>

namespace kj {
namespace {

// Longest header we wait for: the digits of kMaxFrameLength with room to spare.
constexpr std::size_t kMaxHeaderLength = 20;

using utf8::sequenceLength;

// Checks the sequence of `length` bytes at `p` (overlong forms, surrogates, range).
bool validSequence(const unsigned char* p, std::size_t length) {
  for (std::size_t i = 1; i < length; ++i) {
    if ((p[i] & 0xC0) != 0x80) return false;
  }
  if (length == 3) {
    if (p[0] == 0xE0 && p[1] < 0xA0) return false;   // overlong
    if (p[0] == 0xED && p[1] >= 0xA0) return false;  // UTF-16 surrogate
  }
  if (length == 4) {
    if (p[0] == 0xF0 && p[1] < 0x90) return false;   // overlong
    if (p[0] == 0xF4 && p[1] >= 0x90) return false;  // above U+10FFFF
  }
  return true;
}

// Counts UTF-16 code units of the complete characters in [begin, end) starting at `pos`;
// advances `pos` past them and stops before an incomplete trailing sequence.
std::size_t countUnits(std::string_view text, std::size_t& pos) {
  std::size_t units = 0;
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  while (pos < text.size()) {
    const std::size_t length = sequenceLength(bytes[pos]);
    if (length == 0) throw SqlError("answer is not valid UTF-8");
    if (pos + length > text.size()) {
      // Only the bytes present can be checked; the rest arrives with a later chunk.
      for (std::size_t i = pos + 1; i < text.size(); ++i) {
        if ((bytes[i] & 0xC0) != 0x80) throw SqlError("answer is not valid UTF-8");
      }
      break;
    }
    if (!validSequence(bytes + pos, length)) throw SqlError("answer is not valid UTF-8");
    units += length == 4 ? 2 : 1;
    pos += length;
  }
  return units;
}

}  // namespace

std::size_t utf16Length(std::string_view utf8) {
  std::size_t pos = 0;
  const std::size_t units = countUnits(utf8, pos);
  if (pos != utf8.size()) throw SqlError("text is not valid UTF-8");
  return units;
}

std::string encodeFrame(std::string_view json) {
  std::string frame = std::to_string(utf16Length(json));
  frame += "\r\n";
  frame += json;
  return frame;
}

void FrameReceiver::reset() {
  buffer_.clear();
  announced_.reset();
  bodyStart_ = scanned_ = units_ = 0;
  complete_ = false;
}

std::optional<std::string> FrameReceiver::receive(std::string_view chunk) {
  if (chunk.empty()) return std::nullopt;
  if (complete_) throw SqlError("more text than announced in the answer's length");
  buffer_.append(chunk);
  if (!announced_) readHeader();
  if (!announced_) return std::nullopt;
  countBody();
  if (units_ > *announced_) throw SqlError("more text than announced in the answer's length");
  if (units_ < *announced_ || scanned_ != buffer_.size()) return std::nullopt;
  complete_ = true;
  return buffer_.substr(bodyStart_);
}

void FrameReceiver::readHeader() {
  const std::size_t crlf = buffer_.find("\r\n");
  const std::size_t headerEnd = crlf == std::string::npos ? buffer_.size() : crlf;
  for (std::size_t i = 0; i < headerEnd; ++i) {
    // A lone CR may be the first half of the separator still on its way.
    if (crlf == std::string::npos && i + 1 == headerEnd && buffer_[i] == '\r') break;
    if (buffer_[i] < '0' || buffer_[i] > '9') throw SqlError("answer does not start with a decimal length");
  }
  if (headerEnd > kMaxHeaderLength) throw SqlError("answer length is too long");
  if (crlf == std::string::npos) return;
  if (crlf == 0) throw SqlError("answer does not start with a decimal length");
  std::size_t length = 0;
  for (std::size_t i = 0; i < crlf; ++i) {
    length = length * 10 + static_cast<std::size_t>(buffer_[i] - '0');
    if (length > maxLength_) {
      throw SqlError("answer length " + buffer_.substr(0, crlf) + " exceeds the limit of " +
                     std::to_string(maxLength_));
    }
  }
  announced_ = length;
  bodyStart_ = scanned_ = crlf + 2;
}

void FrameReceiver::countBody() {
  std::size_t pos = scanned_;
  units_ += countUnits(buffer_, pos);
  scanned_ = pos;
}

}  // namespace kj
