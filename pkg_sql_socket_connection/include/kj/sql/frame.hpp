#pragma once
// Framing of the bridge protocol: "<length>\r\n<json>", where length counts the JSON text in
// UTF-16 code units while the text itself travels as UTF-8.
#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "kj/core/error.hpp"

namespace kj {

// Every failure of the bridge client (connection, protocol, the bridge's own error text).
class SqlError : public Error {
 public:
  explicit SqlError(const std::string& message) : Error(ErrorCategory::Io, message) {}
};

// Largest answer we accept, in UTF-16 code units. A week's rows are a few hundred kilobytes;
// anything near this is a broken or hostile peer, not an answer.
inline constexpr std::size_t kMaxFrameLength = 64u * 1024u * 1024u;

// UTF-16 code units of a UTF-8 text. Throws SqlError when the text is not valid UTF-8.
std::size_t utf16Length(std::string_view utf8);

// "<utf16Length(json)>\r\n<json>".
std::string encodeFrame(std::string_view json);

// Collects the bytes of one answer, fed in chunks split anywhere (inside the length digits,
// inside a multi-byte character), and yields the answer's JSON text once exactly the announced
// number of UTF-16 code units is there. Protocol faults throw SqlError: a length that is not
// decimal digits or exceeds the limit, more text than announced, text that is not UTF-8.
class FrameReceiver {
 public:
  explicit FrameReceiver(std::size_t maxLength = kMaxFrameLength) : maxLength_(maxLength) {}

  // Forgets everything received so far (a new command was sent).
  void reset();

  // Appends a chunk; returns the answer text when it is complete. After a complete answer any
  // further byte is a protocol error until reset().
  std::optional<std::string> receive(std::string_view chunk);

  // True while part of an answer has been received.
  bool inProgress() const { return !buffer_.empty(); }

 private:
  void readHeader();
  void countBody();

  std::size_t maxLength_;
  std::string buffer_;
  std::optional<std::size_t> announced_;  // set once the header is read
  std::size_t bodyStart_ = 0;             // offset of the JSON text in buffer_
  std::size_t scanned_ = 0;               // offset up to which complete characters are counted
  std::size_t units_ = 0;                 // UTF-16 code units counted so far
  bool complete_ = false;
};

}  // namespace kj
