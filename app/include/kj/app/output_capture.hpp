#pragma once
// Takes over this process's standard output and error while it lives: whatever is written to
// them (C stdio, C++ streams, other threads, the bridge's echo) arrives line by line at the
// handlers, so that the terminal shows it around the progress line and the log file keeps it.
#include <functional>
#include <string_view>
#include <thread>

namespace kj {

class OutputCapture {
 public:
  using LineHandler = std::function<void(std::string_view line)>;  // without its line feed
  // Throws std::runtime_error when the descriptors cannot be redirected.
  OutputCapture(LineHandler onOut, LineHandler onErr);
  // Puts the descriptors back and delivers what is left, a last unfinished line included.
  ~OutputCapture();
  OutputCapture(const OutputCapture&) = delete;
  OutputCapture& operator=(const OutputCapture&) = delete;

  // Writes all of text to the standard output or error the process had before the capture.
  void writeOut(std::string_view text) const;
  void writeErr(std::string_view text) const;
  int originalOut() const { return _savedOut; }
  int originalErr() const { return _savedErr; }

 private:
  void read();

  LineHandler _onOut;
  LineHandler _onErr;
  int _savedOut = -1;
  int _savedErr = -1;
  int _outPipe = -1;  // read ends
  int _errPipe = -1;
  int _wake[2] = {-1, -1};  // tells the reader to finish
  std::thread _reader;
};

}  // namespace kj
