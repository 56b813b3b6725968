// A read-only PDF file for qpdf that reads with pread through a window of its own.
//
// qpdf's own file source seeks the C stream before nearly every token, and each seek is a system
// call: reading a stack of 10,000 pages took about 750,000 of them. Here a seek only moves a
// number; the file is read in blocks, and a changing file can give wrong bytes (which the
// parser reports) but never a crash, as a mapped file would.
#pragma once

#include <memory>
#include <string>

#include <qpdf/InputSource.hh>

class QPDF;

namespace kj::pdfengine {

class FileInput final : public InputSource {
 public:
  // Throws std::runtime_error naming the file and the reason when it cannot be opened.
  explicit FileInput(const std::string& path);
  ~FileInput() override;
  FileInput(const FileInput&) = delete;
  FileInput& operator=(const FileInput&) = delete;

  qpdf_offset_t findAndSkipNextEOL() override;
  const std::string& getName() const override { return name_; }
  qpdf_offset_t tell() override { return position_; }
  void seek(qpdf_offset_t offset, int whence) override;
  void rewind() override { position_ = 0; }
  size_t read(char* out, size_t length) override;
  void unreadCh(char ch) override;

 private:
  // Makes the window hold the byte at `position_` if there is one; false at the end of the file.
  bool fill();

  static constexpr size_t kWindow = 64 * 1024;
  std::string name_;
  int fd_ = -1;
  qpdf_offset_t size_ = 0;
  qpdf_offset_t position_ = 0;
  qpdf_offset_t windowStart_ = 0;
  size_t windowLength_ = 0;
  std::unique_ptr<char[]> window_;
};

// Opens `path` in `pdf` through a FileInput (what QPDF::processFile does, without the seeks).
void processFile(QPDF& pdf, const std::string& path, const std::string& password);

}  // namespace kj::pdfengine
