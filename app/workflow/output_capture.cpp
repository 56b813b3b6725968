/*
 * Redirects the process's standard output and error into pipes and hands each finished line to a
 * handler on a reader thread. writeOut and writeErr still reach the original descriptors. The
 * constructor flushes, saves the old descriptors, swaps the pipes in and starts read. The
 * destructor flushes, restores the descriptors, wakes the reader through a third pipe, joins it
 * and then closes every descriptor.
 */
#include "kj/app/output_capture.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <stdexcept>
#include <string>

#include "kj/core/error.hpp"

namespace kj {
namespace {

// Reads errno from the failed system call, so it must be called before anything else can change
// errno.
[[noreturn]] void fail(const char* what) {
  throw Error(ErrorCategory::Io,
              std::string("Cannot capture the program's output: ") + what + ": " + std::strerror(errno));
}

// Loops because write may take only part of the text; interrupted calls are retried.
void writeAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // nowhere left to write to; the program goes on
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

void flushStreams() {
  std::cout.flush();
  std::cerr.flush();
  std::fflush(stdout);
  std::fflush(stderr);
}

}  // namespace

OutputCapture::OutputCapture(LineHandler onOut, LineHandler onErr)
    : _onOut(std::move(onOut)), _onErr(std::move(onErr)) {
  // Flushing first sends output buffered before the redirect to the old destinations.
  flushStreams();
  int out[2], err[2];
  if (::pipe2(_wake, O_CLOEXEC) != 0) fail("pipe");
  if (::pipe2(out, O_CLOEXEC) != 0) fail("pipe");
  if (::pipe2(err, O_CLOEXEC) != 0) fail("pipe");
  // The copies are placed at 3 or above so they never take the standard numbers, and they are
  // close-on-exec so child processes do not inherit them.
  _savedOut = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  _savedErr = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
  if (_savedOut < 0 || _savedErr < 0) fail("dup");
  // Lines reach the pipe as they are finished, not when a block of them is full.
  std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
  // After dup2 the write ends live on as descriptors 1 and 2; the originals are closed so read
  // sees end of file once those close.
  if (::dup2(out[1], STDOUT_FILENO) < 0 || ::dup2(err[1], STDERR_FILENO) < 0) fail("dup2");
  ::close(out[1]);
  ::close(err[1]);
  _outPipe = out[0];
  _errPipe = err[0];
  _reader = std::thread([this] { read(); });
}

OutputCapture::~OutputCapture() {
  flushStreams();
  ::dup2(_savedOut, STDOUT_FILENO);
  ::dup2(_savedErr, STDERR_FILENO);
  // One byte on the wake pipe tells read to finish; the descriptors were restored first, so later
  // writes no longer go into the pipes.
  writeAll(_wake[1], "x");
  _reader.join();
  for (int fd : {_outPipe, _errPipe, _wake[0], _wake[1], _savedOut, _savedErr}) ::close(fd);
}

void OutputCapture::writeOut(std::string_view text) const { writeAll(_savedOut, text); }
void OutputCapture::writeErr(std::string_view text) const { writeAll(_savedErr, text); }

void OutputCapture::read() {
  std::string pending[2];
  const LineHandler* handlers[2] = {&_onOut, &_onErr};
  pollfd fds[3] = {{_outPipe, POLLIN, 0}, {_errPipe, POLLIN, 0}, {_wake[0], POLLIN, 0}};
  char buffer[8192];
  bool finishing = false;
  // Passes each complete line, without its newline, to that stream's handler and keeps the
  // unfinished rest. With `all` set, the rest goes out too: pending "a\nb" gives "a" and keeps
  // "b", then a final call delivers "b".
  const auto deliver = [&](int k, bool all) {
    std::string& text = pending[k];
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
      if (*handlers[k]) (*handlers[k])(std::string_view(text).substr(start, end - start));
    }
    text.erase(0, start);
    if (all && !text.empty()) {
      if (*handlers[k]) (*handlers[k])(text);
      text.clear();
    }
  };
  while (fds[0].fd >= 0 || fds[1].fd >= 0) {
    // Once told to finish, take only what is in the pipes already: a child that inherited a
    // descriptor could keep it open for ever.
    const int ready = ::poll(fds, finishing ? 2 : 3, finishing ? 0 : -1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    // Once woken, polls use a zero timeout, so the loop ends when both pipes are empty and poll
    // returns 0.
    if (!finishing && fds[2].revents != 0) finishing = true;
    for (int k = 0; k < 2; ++k) {
      if (fds[k].fd < 0 || fds[k].revents == 0) continue;
      const ssize_t n = ::read(fds[k].fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      // End of file or an error retires that stream; poll ignores a negative fd, and the loop ends
      // when both are retired.
      if (n <= 0) {
        fds[k].fd = -1;
        continue;
      }
      pending[k].append(buffer, static_cast<std::size_t>(n));
      deliver(k, false);
    }
  }
  // Text left without a trailing newline is delivered as a last line.
  deliver(0, true);
  deliver(1, true);
}

}  // namespace kj
