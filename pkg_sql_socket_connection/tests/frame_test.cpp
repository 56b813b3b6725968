/*
 * Checks how bridge answers are framed: a decimal length counted in UTF-16 code units, then CR LF,
 * then the text. utf16Length counts and validates the text, and encodeFrame adds the prefix.
 * FrameReceiver collects chunks until the announced length is complete, and refuses anything
 * malformed or longer than its limit.
 */
#include "kj/sql/frame.hpp"

#include <gtest/gtest.h>

namespace kj {
namespace {

// A character outside the basic plane, such as 😀, takes four UTF-8 bytes but two UTF-16 units.
// "crème" is six bytes but five units, because è takes two bytes and one unit.
TEST(Utf16Length, CountsCodeUnitsNotBytes) {
  const struct {
    std::string text;
    std::size_t units;
  } cases[] = {
      {"", 0}, {"abc", 3}, {"crème", 5}, {"€2", 2}, {"😀", 2}, {"a😀é€", 5},
  };
  for (const auto& c : cases) EXPECT_EQ(utf16Length(c.text), c.units) << c.text;
  // None of these byte sequences is valid UTF-8, so counting them throws instead of returning a
  // length.
  for (const std::string bad : {"\xff", "\xc3", "\xc3\x28", "\xe0\x80\x80", "\xed\xa0\x80", "\xf4\x90\x80\x80"}) {
    EXPECT_THROW(utf16Length(bad), SqlError);
  }
}

TEST(EncodeFrame, PrefixesTheUtf16LengthAndCrLf) {
  EXPECT_EQ(encodeFrame(R"({"type":"ok"})"), "13\r\n{\"type\":\"ok\"}");
  // Worked count: two quotes, the nine letters of Handcrème, two spaces, €, 2 and the two units of
  // 😀 make 17, although the byte count is higher.
  EXPECT_EQ(encodeFrame("\"Handcrème €2 😀\""), "17\r\n\"Handcrème €2 😀\"");
}

// Every answer split into two chunks at every byte position (inside the digits, the CR LF and
// multi-byte characters) and fed one byte at a time completes exactly once, at the last byte.
TEST(FrameReceiver, CompletesOnlyWhenTheWholeAnnouncedLengthIsThere) {
  const std::string answers[] = {
      R"({"type":"ok"})",
      R"({"type":"query","rows":[{"MediaFilename":"KJ_W50_Wobbler_Handcrème_€2_korting.pdf"}],"columns":{"MediaFilename":"text"}})",
      "{\"x\":\"😀😀 ünï\"}",
      std::string(1234, 'a'),
  };
  for (const std::string& answer : answers) {
    const std::string frame = encodeFrame(answer);
    // Split 0 sends an empty first chunk. A split equal to the frame size sends the whole frame at
    // once, which must complete on the first call.
    for (std::size_t split = 0; split <= frame.size(); ++split) {
      FrameReceiver receiver;
      const auto first = receiver.receive(frame.substr(0, split));
      if (split == frame.size()) {
        ASSERT_EQ(first, answer) << "split " << split;
        continue;
      }
      ASSERT_FALSE(first) << "split " << split;
      ASSERT_EQ(receiver.receive(frame.substr(split)), answer) << "split " << split;
    }
    FrameReceiver receiver;
    // Every byte except the last must leave the answer unfinished.
    for (std::size_t i = 0; i + 1 < frame.size(); ++i) ASSERT_FALSE(receiver.receive(frame.substr(i, 1))) << i;
    EXPECT_EQ(receiver.receive(frame.substr(frame.size() - 1)), answer);
  }
}

TEST(FrameReceiver, ResetStartsAFreshAnswer) {
  FrameReceiver receiver;
  // Twenty units are announced but only seven arrive, so the receiver stays in progress until
  // reset discards the partial answer.
  EXPECT_FALSE(receiver.receive("20\r\n{\"type\""));
  EXPECT_TRUE(receiver.inProgress());
  receiver.reset();
  EXPECT_FALSE(receiver.inProgress());
  EXPECT_EQ(receiver.receive(encodeFrame("{}")), "{}");
  receiver.reset();
  EXPECT_EQ(receiver.receive(encodeFrame("[]")), "[]");
}

TEST(FrameReceiver, RefusesMalformedFrames) {
  const struct {
    const char* what;
    std::vector<std::string> chunks;
    std::size_t limit;
  } cases[] = {
      {"letters in the length", {"1x\r\n{}"}, kMaxFrameLength},
      {"a sign before the length", {"-2\r\n{}"}, kMaxFrameLength},
      {"no length at all", {"\r\n{}"}, kMaxFrameLength},
      {"more text than announced, same chunk", {"2\r\n{}}"}, kMaxFrameLength},
      {"more text than announced, later chunk", {"2\r\n{}", "\""}, kMaxFrameLength},
      {"a second frame after the answer", {"2\r\n{}", "2\r\n{}"}, kMaxFrameLength},
      {"length above the limit", {"101\r\n"}, 100},
      {"endless digits", {std::string(25, '1')}, kMaxFrameLength},
      {"invalid UTF-8", {"3\r\n\"\xff\""}, kMaxFrameLength},
      {"broken multi-byte character across chunks", {"3\r\n\"\xc3", "(\""}, kMaxFrameLength},
  };
  // Each case gets a fresh receiver. The throw may come on any chunk, so all chunks are fed inside
  // the expectation. The limit of 100 lets the 101 case fail on the length alone, before any text
  // arrives.
  for (const auto& c : cases) {
    FrameReceiver receiver(c.limit);
    EXPECT_THROW(
        {
          for (const auto& chunk : c.chunks) receiver.receive(chunk);
        },
        SqlError)
        << c.what;
  }
}

}  // namespace
}  // namespace kj
