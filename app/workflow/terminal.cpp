/*
 * Shows a one-row progress line on a terminal and prints output lines around it, or prints plain
 * lines when output is not a terminal. Terminal keeps a ProgressState and its draw flags under one
 * mutex. progress and activity update the state and redraw, while line, errorLine and warning
 * clear the bar, print, and draw it again. The free functions choose the style and width and
 * render the line from the state; finish, also run by the destructor, clears the bar and resets
 * the state.
 */
#include "kj/app/terminal.hpp"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace kj {
namespace {

constexpr int barCells = 20;
// Redraws of the progress line come at most this often: a stack reports every page.
constexpr auto redrawInterval = std::chrono::milliseconds(50);
constexpr std::string_view clearLine = "\r\x1b[2K";

// A line of output fit for one terminal row: control characters (tabs, escape sequences, a
// carriage return) become blanks.
std::string printable(std::string_view text) {
  // Each control byte becomes one blank, so the byte length stays the same. Bytes of 0x80 and
  // above pass through unchanged, which keeps UTF-8 sequences whole.
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    out += byte < 0x20 || byte == 0x7f ? ' ' : c;
  }
  return out;
}

// The longest start of text that takes at most `columns` columns (one per code point).
std::string_view cutToColumns(std::string_view text, int columns) {
  // Columns are counted by skipping continuation bytes. A cut therefore falls on the lead byte of
  // the first code point past the limit and never splits a sequence; for example, "é" takes two
  // bytes and one column.
  int used = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if ((byte & 0xC0) == 0x80) continue;  // a continuation byte belongs to the code point before
    if (used == columns) return text.substr(0, i);
    ++used;
  }
  return text;
}

int columnsOf(std::string_view text) {
  return static_cast<int>(
      std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// each is called for every piece between newlines. A trailing newline adds a final empty piece,
// and empty text gives one call with an empty piece.
template <class Each>
void forEachLine(std::string_view text, Each each) {
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find('\n', start);
    each(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return;
    start = end + 1;
  }
}

// The first variable that is set and not empty decides the result, even when it does not name
// UTF-8; later variables are not looked at.
bool unicodeLocale() {
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') continue;
    const std::string_view text(value);
    return text.find("UTF-8") != std::string_view::npos || text.find("utf8") != std::string_view::npos ||
           text.find("utf-8") != std::string_view::npos || text.find("UTF8") != std::string_view::npos;
  }
  return false;
}

}  // namespace

OutputStyle detectOutputStyle(int fd) {
  // Output that is not a terminal, or a terminal whose TERM is "dumb", gets plain lines with no
  // redraws.
  if (::isatty(fd) != 1) return OutputStyle::plain;
  const char* term = std::getenv("TERM");
  if (term != nullptr && std::string_view(term) == "dumb") return OutputStyle::plain;
  return OutputStyle::terminal;
}

int terminalWidth(int fd) {
  winsize size{};
  // The window size comes from ioctl first, then from a positive COLUMNS, and otherwise 80.
  if (::ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  if (const char* columns = std::getenv("COLUMNS")) {
    const int value = std::atoi(columns);
    if (value > 0) return value;
  }
  return 80;
}

std::string progressLine(const ProgressState& state, int width) {
  static const bool unicode = unicodeLocale();
  // One column is left unused, with a minimum of 1. Without a step, only the activity is shown.
  const int columns = std::max(width - 1, 1);
  if (state.step.empty()) return std::string(cutToColumns(printable(state.activity), columns));
  std::string line = "[" + state.step + " " + std::to_string(state.n) + " of " + std::to_string(state.of) + "]";
  // The bar shows the pages of the current item, or the items done before it.
  double done = 0;
  // For example, page 3 of 10 gives 0.3; with no pages and item 2 of 4, the items done give 1/4 =
  // 0.25.
  if (state.pages > 0)
    done = static_cast<double>(state.page) / state.pages;
  else if (state.of > 0)
    done = static_cast<double>(std::max(state.n - 1, 0)) / state.of;
  done = std::clamp(done, 0.0, 1.0);
  // The bar is at most 20 cells and is shrunk by the bracket's columns plus 24 kept free. Width 60
  // with "[stack 2 of 7]" (14 columns) gives 59-14-24=21, so 20 cells; fewer than 5 cells means no
  // bar is drawn.
  const int cells = std::min(barCells, std::max(columns - columnsOf(line) - 24, 0));
  if (cells >= 5) {
    // For example, 0.3 of 20 cells rounds to 6 full cells.
    const int full = static_cast<int>(std::lround(done * cells));
    line += ' ';
    for (int i = 0; i < cells; ++i) line += i < full ? (unicode ? "\u2588" : "#") : (unicode ? "\u2591" : "-");
  }
  if (state.pages > 0) line += " page " + std::to_string(state.page) + " of " + std::to_string(state.pages);
  if (!state.activity.empty()) line += "  " + printable(state.activity);
  return std::string(cutToColumns(line, columns));
}

Terminal::Terminal(Write out, Write err, OutputStyle style, int width, bool errOnSameScreen)
    : _out(std::move(out)), _err(std::move(err)), _style(style), _width(width), _errOnSameScreen(errOnSameScreen) {}

Terminal::~Terminal() { finish(); }

void Terminal::printLocked(const Write& write, std::string_view text) {
  // The bar is cleared and redrawn only when the text goes to _out, or to _err that shares the
  // same screen.
  const bool onScreen = &write == &_out || _errOnSameScreen;
  if (onScreen) clearLocked();
  std::string lines;
  forEachLine(text, [&](std::string_view each) {
    lines += each;
    lines += '\n';
  });
  write(lines);
  if (onScreen) drawLocked(true);
}

void Terminal::clearLocked() {
  if (!_drawn) return;
  _out(clearLine);
  _drawn = false;
}

void Terminal::drawLocked(bool force) {
  if (_style != OutputStyle::terminal || !_active) return;
  const auto now = std::chrono::steady_clock::now();
  // A draw that is not forced is skipped within 50 ms of the last one; when nothing is on screen,
  // the draw always goes ahead.
  if (!force && _drawn && now - _lastDraw < redrawInterval) return;
  _out(std::string(clearLine) + progressLine(_state, _width));
  _drawn = true;
  _lastDraw = now;
}

void Terminal::line(std::string_view text) {
  std::lock_guard lock(_mutex);
  printLocked(_out, text);
}

void Terminal::errorLine(std::string_view text) {
  std::lock_guard lock(_mutex);
  printLocked(_err, text);
}

void Terminal::warning(std::string_view text) {
  std::lock_guard lock(_mutex);
  ++_warnings;
  printLocked(_err, "warning: " + std::string(text));
}

int Terminal::warningCount() const {
  std::lock_guard lock(_mutex);
  return _warnings;
}

void Terminal::progress(std::string_view what, int n, int of) {
  std::lock_guard lock(_mutex);
  const bool page = what == "page";
  if (_style == OutputStyle::plain) {
    // A page line only for long items, one per tenth, so that a log shows a long stack moving.
    const bool tenth = page && of >= 1000 && n != of && n % (of / 10) == 0;
    // The "tenth" check needs of ≥ 1000, so of / 10 is at least 100 and never zero. With 2500
    // pages, lines appear at pages 250, 500 and so on up to 2250, but not for the last page.
    if (!page || tenth)
      printLocked(_out, "[" + std::string(what) + " " + std::to_string(n) + " of " + std::to_string(of) + "]");
    return;
  }
  _active = true;
  if (page) {
    _state.page = n;
    _state.pages = of;
    // The last page forces a redraw, so the final count is shown in spite of the redraw limit.
    drawLocked(n == of);
  } else {
    // What the bridge or a tool printed during the item before is stale now.
    _state = ProgressState{std::string(what), n, of, 0, 0, {}};
    // Starting a new item also resets the page and the page count to 0.
    drawLocked(true);
  }
}

void Terminal::activity(std::string_view text) {
  std::lock_guard lock(_mutex);
  if (_style == OutputStyle::plain) {
    printLocked(_out, text);
    return;
  }
  _active = true;
  _state.activity = std::string(text);
  drawLocked(false);
}

// This is also run from the destructor. It clears a drawn bar and turns drawing off until the next
// progress or activity call.
void Terminal::finish() {
  std::lock_guard lock(_mutex);
  clearLocked();
  _active = false;
  _state = {};
}

}  // namespace kj
