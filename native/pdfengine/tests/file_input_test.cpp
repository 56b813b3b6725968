// The engine's file source must answer every call exactly as qpdf's own memory source does on
// the same bytes, across the edges of its read window.
#include <gtest/gtest.h>

#include <qpdf/Buffer.hh>
#include <qpdf/BufferInputSource.hh>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "file_input.hpp"

namespace {

namespace fs = std::filesystem;

TEST(FileInput, AnswersLikeQpdfsMemorySourceAcrossWindowEdges) {
  // Text with runs of CR and LF, long enough for several windows; runs sit across their edges.
  std::mt19937 random(7);
  // The fixed seed makes every step, and any failure, repeat exactly. About a fifth of the bytes
  // are CR, a fifth LF, and the rest letters.
  std::string bytes;
  while (bytes.size() < 300 * 1024) {
    const auto pick = static_cast<unsigned>(random() % 10);
    bytes += pick < 2 ? '\r' : pick < 4 ? '\n' : static_cast<char>('a' + random() % 26);
  }
  // Replaces the two bytes before and the two after each multiple of 64 KiB with "\r\n\r\n", so a
  // CRLF pair always straddles those boundaries.
  for (std::size_t edge = 64 * 1024; edge < bytes.size(); edge += 64 * 1024) bytes.replace(edge - 2, 4, "\r\n\r\n");
  // The process id in the name keeps concurrent runs from sharing a file.
  const fs::path file = fs::temp_directory_path() / ("kj_file_input_" + std::to_string(::getpid()) + ".bin");
  std::ofstream(file, std::ios::binary) << bytes;

  kj::pdfengine::FileInput ours(file.string());
  Buffer buffer(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size());
  // qpdf's memory source reads the same bytes, without a file, for reference.
  BufferInputSource theirs("memory", &buffer);
  const auto size = static_cast<qpdf_offset_t>(bytes.size());
  for (int step = 0; step < 20000; ++step) {
    SCOPED_TRACE("step " + std::to_string(step) + " at " + std::to_string(theirs.tell()));
    switch (random() % 6) {
      case 0: {
        // Absolute targets reach up to nine bytes past the end, to compare behaviour beyond the
        // data.
        const qpdf_offset_t to = static_cast<qpdf_offset_t>(random() % (bytes.size() + 10));
        ours.seek(to, SEEK_SET);
        theirs.seek(to, SEEK_SET);
        break;
      }
      case 1: {
        const qpdf_offset_t back = -static_cast<qpdf_offset_t>(random() % 100);
        // The relative seek is skipped when it would go below zero or when the position is already
        // past the end.
        if (theirs.tell() + back < 0 || theirs.tell() > size) break;
        ours.seek(back, SEEK_CUR);
        theirs.seek(back, SEEK_CUR);
        break;
      }
      case 2: {
        // Static so 140 KB of buffers stay off the stack. One read in three asks for up to 70000
        // bytes, which spans a 64 KiB boundary; the rest ask for under 40.
        static char a[70000], b[70000];
        const size_t n = random() % 3 == 0 ? random() % sizeof a : random() % 40;
        const size_t got = theirs.read(b, n);
        ASSERT_EQ(ours.read(a, n), got);
        ASSERT_EQ(std::string(a, got), std::string(b, got));
        ASSERT_EQ(ours.getLastOffset(), theirs.getLastOffset());
        break;
      }
      case 3:
        ASSERT_EQ(ours.findAndSkipNextEOL(), theirs.findAndSkipNextEOL());
        break;
      case 4:
        // Unreading happens only at positions within the data.
        if (theirs.tell() > 0 && theirs.tell() <= size) {
          ours.unreadCh('x');
          theirs.unreadCh('x');
        }
        break;
      case 5: {
        const qpdf_offset_t back = -static_cast<qpdf_offset_t>(random() % 50);
        ours.seek(back, SEEK_END);
        theirs.seek(back, SEEK_END);
        break;
      }
    }
    // Positions are compared after every step, whatever it did.
    ASSERT_EQ(ours.tell(), theirs.tell());
  }
  // A negative absolute position throws instead of being compared.
  EXPECT_THROW(ours.seek(-1, SEEK_SET), std::runtime_error);
  fs::remove(file);
  // Opening the removed file must throw at construction.
  EXPECT_THROW(kj::pdfengine::FileInput((file.string())), std::runtime_error);
}

}  // namespace
