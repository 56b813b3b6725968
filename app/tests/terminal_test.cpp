// The headless commands' output: the progress line, plain lines for pipes, and the capture of
// whatever the process writes to its standard output and error.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "kj/app/output_capture.hpp"
#include "kj/app/terminal.hpp"
#include "kj/core/process.hpp"
#include "kj/testing/scoped.hpp"

namespace kj {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

TEST(ProgressLine, ShowsTheItemItsPagesAndTheLatestOutputWithinTheWidth) {
  kj::testing::ScopedEnv locale("LC_ALL", "C.UTF-8");
  struct Case {
    ProgressState state;
    int width;
    std::string expected;
  };
  const std::string full = "\u2588", empty = "\u2591";
  auto bar = [&](int done, int cells) {
    std::string text;
    for (int i = 0; i < cells; ++i) text += i < done ? full : empty;
    return text;
  };
  for (const Case& c : {
           Case{{"stack", 3, 7, 120, 240, ""}, 80, "[stack 3 of 7] " + bar(10, 20) + " page 120 of 240"},
           // Without pages the bar shows the items done before this one.
           Case{{"order", 3, 4, 0, 0, "cp: done"}, 80, "[order 3 of 4] " + bar(10, 20) + "  cp: done"},
           // Control characters of a child's output do not reach the terminal.
           Case{{"order", 1, 4, 0, 0, "a\tb\x1b[1m"}, 80, "[order 1 of 4] " + bar(0, 20) + "  a b [1m"},
           // Cut to width - 1 columns, counting code points, not bytes.
           Case{{"stack", 1, 7, 0, 0, "QUERY: éééééééééééééééééééé"},
                50,
                "[stack 1 of 7] " + bar(0, 11) + "  QUERY: éééééééééééééé"},
           // No room for a bar.
           Case{{"stack", 2, 7, 5, 10, ""}, 30, "[stack 2 of 7] page 5 of 10"},
           Case{{"", 0, 0, 0, 0, "ZovuziZav: listening"}, 80, "ZovuziZav: listening"},
       }) {
    const std::string line = progressLine(c.state, c.width);
    EXPECT_EQ(line, c.expected);
    int columns = 0;
    for (char ch : line) columns += (static_cast<unsigned char>(ch) & 0xC0) != 0x80;
    EXPECT_LT(columns, c.width) << line;
  }
}

struct Screen {
  std::string out, err;
  Terminal terminal(OutputStyle style, bool sameScreen = true) {
    return Terminal([this](std::string_view t) { out += t; }, [this](std::string_view t) { err += t; }, style, 80,
                    sameScreen);
  }
};

TEST(Terminal, PlainStylePrintsEveryReportAsALineAndLongItemsByTenths) {
  Screen screen;
  {
    Terminal terminal = screen.terminal(OutputStyle::plain);
    terminal.line("Stacks worden gemaakt.\nEven geduld!");
    terminal.progress("stack", 1, 7);
    for (int page = 1; page <= 12; ++page) terminal.progress("page", page, 12);
    terminal.progress("stack", 2, 7);
    for (int page = 1; page <= 2000; ++page) terminal.progress("page", page, 2000);
    terminal.activity("QUERY: {}");
    terminal.warning("File does not exist: a.pdf");
    EXPECT_EQ(terminal.warningCount(), 1);
  }
  EXPECT_EQ(
      screen.out,
      "Stacks worden gemaakt.\nEven geduld!\n[stack 1 of 7]\n[stack 2 of 7]\n[page 200 of 2000]\n[page 400 of 2000]\n"
      "[page 600 of 2000]\n[page 800 of 2000]\n[page 1000 of 2000]\n[page 1200 of 2000]\n[page 1400 of 2000]\n"
      "[page 1600 of 2000]\n[page 1800 of 2000]\nQUERY: {}\n");
  EXPECT_EQ(screen.err, "warning: File does not exist: a.pdf\n");
}

TEST(Terminal, OnATerminalLinesGoAboveTheProgressLineWhichIsRedrawnInPlace) {
  Screen screen;
  {
    Terminal terminal = screen.terminal(OutputStyle::terminal);
    terminal.line("de orders worden opgehaald!");
    terminal.progress("stack", 1, 7);
    terminal.activity("QUERY: {\"type\":\"close\"}");
    terminal.errorLine("mkdir: cannot create directory");
    terminal.progress("page", 3, 3);
    terminal.line("Stacks zijn klaar");
  }
  // No line feed ever ends a progress line: it is cleared and drawn again on its row.
  EXPECT_THAT(screen.out, Not(HasSubstr("of 7]\n")));
  EXPECT_THAT(screen.out, HasSubstr("de orders worden opgehaald!\n\r\x1b[2K[stack 1 of 7]"));
  EXPECT_THAT(screen.out, HasSubstr("\r\x1b[2K[stack 1 of 7]"));
  EXPECT_THAT(screen.out, HasSubstr("page 3 of 3  QUERY: {\"type\":\"close\"}\r\x1b[2KStacks zijn klaar\n"));
  // The error line is written after the progress line was taken away, and it comes back after.
  EXPECT_EQ(screen.err, "mkdir: cannot create directory\n");
  EXPECT_TRUE(screen.out.ends_with("\r\x1b[2K"));  // finished: nothing left on the last row
  std::size_t lineFeeds = 0;
  for (char c : screen.out) lineFeeds += c == '\n';
  EXPECT_EQ(lineFeeds, 2u);
}

TEST(Terminal, AnErrorStreamOnAnotherScreenLeavesTheProgressLineAlone) {
  Screen screen;
  Terminal terminal = screen.terminal(OutputStyle::terminal, /*sameScreen=*/false);
  terminal.progress("order", 1, 2);
  const std::string drawn = screen.out;
  terminal.errorLine("cp: no such file");
  EXPECT_EQ(screen.out, drawn);
  EXPECT_EQ(screen.err, "cp: no such file\n");
}

ino_t inodeOf(int fd) {
  struct stat info {};
  ::fstat(fd, &info);
  return info.st_ino;
}

TEST(OutputCapture, TakesEveryWriterLineByLineAndGivesTheDescriptorsBack) {
  std::vector<std::string> out, err;
  const ino_t before = inodeOf(STDOUT_FILENO);
  {
    OutputCapture capture([&](std::string_view l) { out.emplace_back(l); },
                          [&](std::string_view l) { err.emplace_back(l); });
    std::cout << "from a stream" << std::endl;
    std::printf("from stdio, ");
    std::printf("in two pieces\n");
    ::write(STDERR_FILENO, "from write\nunfinished", 21);
    std::fflush(stdout);
    capture.writeOut("");  // the originals stay writable
  }
  EXPECT_EQ(inodeOf(STDOUT_FILENO), before);
  EXPECT_THAT(out, ElementsAre("from a stream", "from stdio, in two pieces"));
  EXPECT_THAT(err, ElementsAre("from write", "unfinished"));
}

}  // namespace
}  // namespace kj
