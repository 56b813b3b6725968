#pragma once
// Where the headless commands' output reaches the person who runs them. On a terminal the status
// texts and warnings are lines, and one progress line at the bottom is redrawn in place (order n
// of m, or stack n of 7 with its pages, and the latest line the bridge or a child process
// printed). Anywhere else (a pipe, a file, CI) every report is a plain line.
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

namespace kj {

enum class OutputStyle { terminal, plain };

// terminal when the file descriptor is a terminal and TERM is not "dumb".
OutputStyle detectOutputStyle(int fd);
// The terminal's width in columns; COLUMNS, else 80, when the descriptor cannot tell.
int terminalWidth(int fd);

struct ProgressState {
  std::string step;  // "order", "stack", ...
  int n = 0;
  int of = 0;
  int page = 0;  // pages of the current step, when it reports them
  int pages = 0;
  std::string activity;  // the latest line printed by the bridge or a child process
};

// The progress line, at most width - 1 columns (the last column would wrap on some terminals):
// "[stack 3 of 7] ██████░░░░░░ page 120 of 240  <activity>".
std::string progressLine(const ProgressState& state, int width);

class Terminal {
 public:
  using Write = std::function<void(std::string_view)>;
  // err shares the screen with out when both reach the same terminal: the progress line is
  // taken away before an error line is written and drawn again after it.
  Terminal(Write out, Write err, OutputStyle style, int width = 80, bool errOnSameScreen = true);
  ~Terminal();
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  OutputStyle style() const { return _style; }
  // Each line of text on out (a status text, a summary line, a file written).
  void line(std::string_view text);
  // Each line of text on err.
  void errorLine(std::string_view text);
  // "warning: " + text on err, counted.
  void warning(std::string_view text);
  int warningCount() const;
  // Work item n of `of`; "page" is the page of the current item. Plain style prints a line per
  // item and, for items of a thousand pages or more, one per tenth of its pages.
  void progress(std::string_view what, int n, int of);
  // The latest output of the bridge or a child process: shown in the progress line on a
  // terminal, a plain line otherwise.
  void activity(std::string_view text);
  // Takes the progress line away; later reports draw it again.
  void finish();

 private:
  void printLocked(const Write& write, std::string_view text);
  void drawLocked(bool force);
  void clearLocked();

  Write _out;
  Write _err;
  OutputStyle _style;
  int _width;
  bool _errOnSameScreen;
  mutable std::mutex _mutex;
  ProgressState _state;
  bool _drawn = false;   // a progress line is on the screen
  bool _active = false;  // there is progress to show
  std::chrono::steady_clock::time_point _lastDraw;
  int _warnings = 0;
};

}  // namespace kj
