// Writing the finished document: document info, writer settings, and the file itself. A file is
// written under a temporary name, every write checked to the end (a full disk is an error, never
// a short file), synced, and renamed to its final name only when complete.
#include "engine.hpp"

#include <qpdf/QPDFCryptoProvider.hh>
#include <qpdf/Pipeline.hh>
#include <qpdf/QPDFWriter.hh>
#include <qpdf/QUtil.hh>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>

namespace fs = std::filesystem;

namespace kj::pdfengine {

namespace {

std::string systemError(int error) { return std::strerror(error); }

// A failed write of the document at `target`; the caller removes its temporary file.
[[noreturn]] void writeFailed(const std::string& target, const std::string& why) {
  fail(ErrorCode::FileIo, "Couldn't write PDF file '" + target + "' (" + why + ")", false, {target});
}

// The end of the writer's pipeline: buffered writes to a file descriptor, each one checked. The
// writer calls finish() from destructors, so a failure is never thrown from the pipeline: the
// first one is kept, later data is dropped, and close() raises it for the document at `target`.
class CheckedFile final : public Pipeline {
 public:
  CheckedFile(int fd, std::string path, std::string target)
      : Pipeline("checked file", nullptr), fd_(fd), path_(std::move(path)), target_(std::move(target)) {
    buffer_.reserve(kBufferSize);
  }
  ~CheckedFile() override {
    if (fd_ >= 0) ::close(fd_);
  }

  void write(unsigned char const* data, size_t len) override {
    if (!error_.empty()) return;
    if (buffer_.size() + len > kBufferSize) flushBuffer();
    if (len >= kBufferSize)
      writeAll(reinterpret_cast<const char*>(data), len);
    else
      buffer_.append(reinterpret_cast<const char*>(data), len);
  }
  void finish() override { flushBuffer(); }

  // Flushes, syncs and closes; the first failure on the way is raised.
  void close() {
    flushBuffer();
    if (error_.empty() && ::fsync(fd_) != 0 && errno != EINVAL)
      error_ = "sync of '" + path_ + "' failed: " + systemError(errno);
    int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0 && error_.empty()) error_ = "closing '" + path_ + "' failed: " + systemError(errno);
    if (!error_.empty()) writeFailed(target_, error_);
  }

 private:
  static constexpr size_t kBufferSize = 1 << 16;

  void flushBuffer() {
    writeAll(buffer_.data(), buffer_.size());
    buffer_.clear();
  }
  void writeAll(const char* data, size_t len) {
    while (len > 0 && error_.empty()) {
      ssize_t n = ::write(fd_, data, len);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        error_ = "writing '" + path_ + "' failed: " + systemError(n < 0 ? errno : ENOSPC);
        return;
      }
      data += n;
      len -= static_cast<size_t>(n);
    }
  }

  int fd_;
  std::string path_;
  std::string target_;
  std::string buffer_;
  std::string error_;  // the first failure
};

// A new file with a unique name beginning with `prefix` and our process id in `folder`; returns
// its descriptor. The process id tells a cleaner whose file it is: a temporary folder is shared
// by every program writing a document of the same name.
int createTemporary(const fs::path& folder, const std::string& prefix, fs::path& name) {
  std::string pattern = (folder / (prefix + "." + std::to_string(::getpid()) + ".XXXXXX")).string();
  std::vector<char> text(pattern.begin(), pattern.end());
  text.push_back('\0');
  int fd = mkstemp(text.data());
  if (fd < 0)
    fail(ErrorCode::FileIo,
         "Couldn't create a temporary file in '" + folder.string() + "' (" + systemError(errno) + ")", false,
         {folder.string()});
  // Readable like any document the user writes (mkstemp creates it for the owner alone).
  ::fchmod(fd, 0644);
  name = text.data();
  return fd;
}

// Copies `from` into a new temporary file beside `target` with checked writes; returns its name.
fs::path copyBeside(const fs::path& from, const fs::path& target) {
  int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) writeFailed(target.string(), "reading '" + from.string() + "' failed: " + systemError(errno));
  fs::path near;
  int out = -1;
  try {
    out = createTemporary(target.parent_path(), "." + target.filename().string(), near);
    CheckedFile file(out, near.string(), target.string());
    out = -1;
    std::vector<unsigned char> chunk(1 << 16);
    for (;;) {
      ssize_t n = ::read(in, chunk.data(), chunk.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) writeFailed(target.string(), "reading '" + from.string() + "' failed: " + systemError(errno));
      if (n == 0) break;
      file.write(chunk.data(), static_cast<size_t>(n));
    }
    file.close();
  } catch (...) {
    ::close(in);
    std::error_code ignore;
    if (!near.empty()) fs::remove(near, ignore);
    throw;
  }
  ::close(in);
  return near;
}

void syncFolder(const fs::path& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

void addInfo(OutputDocument& doc, const std::string& producer) {
  QPDFObjectHandle info = QPDFObjectHandle::newDictionary();
  for (auto& [key, value] : doc.info)
    info.replaceKey("/" + key, key == "Trapped" ? QPDFObjectHandle::newName("/" + value)
                                                : QPDFObjectHandle::newUnicodeString(value));
  info.replaceKey("/Producer", QPDFObjectHandle::newUnicodeString(producer));
  const std::string date = doc.created.empty() ? pdfDateNow() : doc.created;
  info.replaceKey("/CreationDate", QPDFObjectHandle::newString(date));
  info.replaceKey("/ModDate", QPDFObjectHandle::newString(date));
  doc.pdf.getTrailer().replaceKey("/Info", doc.pdf.makeIndirectObject(info));
}

// The first part of the file identifier, which readers take for the document's fingerprint. The
// writer's own identifier hashes the time in seconds and the Info strings, so two documents made
// in the same second with the same Info would share it; random bytes, the target and the time in
// nanoseconds make it unique. The writer keeps this part and makes the second as before.
void setUniqueId(OutputDocument& doc) {
  unsigned char random[16];
  QUtil::initializeWithRandomBytes(random, sizeof random);
  const std::string seed =
      doc.filename + "\n" +
      std::to_string(std::chrono::system_clock::now().time_since_epoch() / std::chrono::nanoseconds(1));
  auto md5 = QPDFCryptoProvider::getImpl();
  md5->MD5_init();
  md5->MD5_update(random, sizeof random);
  md5->MD5_update(reinterpret_cast<const unsigned char*>(seed.data()), seed.size());
  md5->MD5_finalize();
  QPDFCryptoImpl::MD5_Digest digest;
  md5->MD5_digest(digest);
  const std::string id(reinterpret_cast<const char*>(digest), sizeof digest);
  doc.pdf.getTrailer().replaceKey(
      "/ID", QPDFObjectHandle::newArray({QPDFObjectHandle::newString(id), QPDFObjectHandle::newString(id)}));
}

void configure(QPDFWriter& writer, const OutputDocument& doc) {
  std::string version = doc.compatibility.substr(0, 3);
  int extension = doc.compatibility.size() > 3 ? std::stoi(doc.compatibility.substr(6)) : 0;
  writer.setMinimumPDFVersion(version, extension);
  writer.setObjectStreamMode(doc.objectStreams ? qpdf_o_generate : qpdf_o_disable);
  writer.setLinearization(doc.linearize);
}

}  // namespace

std::string pdfDateNow() {
  char date[32];
  std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  std::strftime(date, sizeof date, "D:%Y%m%d%H%M%SZ", &utc);
  return date;
}

void writeDocument(OutputDocument& doc, const std::string& producer, std::string& buffer) {
  addInfo(doc, producer);
  setUniqueId(doc);
  static const std::map<std::string, std::string> modes = {
      {"none", "/UseNone"},          {"bookmarks", "/UseOutlines"}, {"thumbnails", "/UseThumbs"},
      {"fullscreen", "/FullScreen"}, {"layers", "/UseOC"},          {"attachments", "/UseAttachments"}};
  if (!doc.openmode.empty())
    doc.pdf.getRoot().replaceKey("/PageMode", QPDFObjectHandle::newName(modes.at(doc.openmode)));
  doc.pages.replaceKey("/Count", QPDFObjectHandle::newInteger(doc.pageCount));

  if (doc.filename.empty()) {
    QPDFWriter writer(doc.pdf);
    writer.setOutputMemory();
    configure(writer, doc);
    writer.write();
    auto data = writer.getBufferSharedPointer();
    buffer.assign(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
    return;
  }
  // Write beside the target (or into tempdirname) and rename only when complete, so that the
  // final name never holds a partial file.
  fs::path target = doc.filename;
  fs::path folder = doc.tempDir.empty() ? target.parent_path() : fs::path(doc.tempDir);
  fs::path temp;
  int fd = createTemporary(folder, "." + target.filename().string(), temp);
  try {
    {
      CheckedFile file(fd, temp.string(), doc.filename);
      QPDFWriter writer(doc.pdf);
      writer.setOutputPipeline(&file);
      configure(writer, doc);
      writer.write();
      file.close();
    }
    std::error_code ec;
    fs::rename(temp, target, ec);
    if (ec == std::errc::cross_device_link) {
      // tempdirname on another file system: copy next to the target, then rename there.
      fs::path near = copyBeside(temp, target);
      fs::remove(temp, ec);
      temp = near;
      fs::rename(temp, target, ec);
    }
    if (ec) writeFailed(doc.filename, ec.message());
    syncFolder(target.parent_path());
  } catch (const EngineError&) {
    std::error_code ignore;
    fs::remove(temp, ignore);
    throw;
  } catch (const std::exception& e) {
    std::error_code ignore;
    fs::remove(temp, ignore);
    writeFailed(doc.filename, e.what());
  }
}

}  // namespace kj::pdfengine
