#include "file_input.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <qpdf/QPDF.hh>

namespace kj::pdfengine {

FileInput::FileInput(const std::string& path) : name_(path), window_(new char[kWindow]) {
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat status {};
  if (fd_ < 0 || ::fstat(fd_, &status) != 0) {
    const int error = errno;
    if (fd_ >= 0) ::close(fd_);
    throw std::runtime_error("cannot open " + path + ": " + std::strerror(error));
  }
  size_ = static_cast<qpdf_offset_t>(status.st_size);
}

FileInput::~FileInput() {
  if (fd_ >= 0) ::close(fd_);
}

bool FileInput::fill() {
  if (position_ >= windowStart_ && position_ < windowStart_ + static_cast<qpdf_offset_t>(windowLength_)) return true;
  if (position_ >= size_) return false;
  // Windows start on their own size: a parser stepping back a little finds the bytes still there.
  windowStart_ = position_ - position_ % static_cast<qpdf_offset_t>(kWindow);
  windowLength_ = 0;
  while (windowLength_ < kWindow) {
    const ssize_t n = ::pread(fd_, window_.get() + windowLength_, kWindow - windowLength_,
                              static_cast<off_t>(windowStart_) + static_cast<off_t>(windowLength_));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw std::runtime_error("cannot read " + name_ + ": " + std::strerror(errno));
    if (n == 0) break;
    windowLength_ += static_cast<size_t>(n);
  }
  return position_ < windowStart_ + static_cast<qpdf_offset_t>(windowLength_);
}

size_t FileInput::read(char* out, size_t length) {
  last_offset = position_;
  size_t done = 0;
  while (done < length && fill()) {
    const size_t at = static_cast<size_t>(position_ - windowStart_);
    const size_t n = std::min(length - done, windowLength_ - at);
    std::memcpy(out + done, window_.get() + at, n);
    done += n;
    position_ += static_cast<qpdf_offset_t>(n);
  }
  return done;
}

void FileInput::seek(qpdf_offset_t offset, int whence) {
  qpdf_offset_t target = offset;
  switch (whence) {
    case SEEK_SET:
      break;
    case SEEK_CUR:
      target = position_ + offset;
      break;
    case SEEK_END:
      target = size_ + offset;
      break;
    default:
      throw std::logic_error("FileInput::seek: unknown whence");
  }
  if (target < 0) throw std::runtime_error(name_ + ": seek before the start of the file");
  position_ = target;
}

void FileInput::unreadCh(char) {
  if (position_ > 0) --position_;
}

qpdf_offset_t FileInput::findAndSkipNextEOL() {
  // The offset of the next CR or LF (or of the end of the file), leaving the position after the
  // whole run of CR and LF that starts there.
  while (fill()) {
    const size_t at = static_cast<size_t>(position_ - windowStart_);
    const char* begin = window_.get() + at;
    const char* end = window_.get() + windowLength_;
    const char* eol = std::find_if(begin, end, [](char c) { return c == '\r' || c == '\n'; });
    position_ += eol - begin;
    if (eol == end) continue;
    const qpdf_offset_t found = position_;
    while (fill()) {
      const char c = window_[static_cast<size_t>(position_ - windowStart_)];
      if (c != '\r' && c != '\n') break;
      ++position_;
    }
    return found;
  }
  // No end of line before the end of the file: stand at the end, as qpdf's memory source does.
  position_ = std::min(position_, size_);
  return position_;
}

void processFile(QPDF& pdf, const std::string& path, const std::string& password) {
  pdf.processInputSource(std::make_shared<FileInput>(path), password.c_str());
}

}  // namespace kj::pdfengine
