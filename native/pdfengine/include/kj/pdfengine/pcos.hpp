// pCOS: read-only queries into a PDF document by path, e.g. "length:pages", "pages[0]/width",
// "/Info/Title", "type:pages[1]/annots[0]/Subtype".
#pragma once

#include <qpdf/Pipeline.hh>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

class QPDF;
class QPDFObjectHandle;

namespace kj::pdfengine {

// pCOS object types, numbered as the interface numbers them.
enum class PcosType {
  Null = 0,
  Boolean = 1,
  Number = 2,
  Name = 3,
  String = 4,
  Array = 5,
  Dict = 6,
  Stream = 7,
  FStream = 8
};
const char* pcosTypeName(PcosType type);

struct PcosBox {
  double llx = 0, lly = 0, urx = 0, ury = 0;
  double width() const { return urx - llx; }
  double height() const { return ury - lly; }
};

class PcosDocument {
 public:
  // Opens a PDF for reading; a damaged file is repaired as far as possible. Throws EngineError
  // (expected) naming the file when it cannot be read or needs a password.
  static std::shared_ptr<PcosDocument> open(const std::string& filename, const std::string& password = "",
                                            bool repair = true);
  // Reads a PDF this engine made itself in memory (no guard against hostile input); `name` names
  // it in messages.
  static std::shared_ptr<PcosDocument> openMemory(const std::string& name, std::string data);
  ~PcosDocument();
  PcosDocument(const PcosDocument&) = delete;
  PcosDocument& operator=(const PcosDocument&) = delete;

  // Path evaluation; throws EngineError when the path is malformed or has the wrong type.
  double number(std::string_view path) const;
  std::string string(std::string_view path) const;
  PcosType type(std::string_view path) const;

  const std::string& filename() const;
  int pageCount() const;
  // The page dictionary of page `index` (0-based) and its inherited attributes.
  QPDFObjectHandle page(int index) const;
  QPDFObjectHandle inherited(int index, const std::string& key) const;
  // A page box with the fallbacks of the interface (crop -> media; bleed/trim/art -> crop).
  // Boxes and rotations are read once per page (the document is only read).
  PcosBox box(int index, const std::string& which) const;
  int rotation(int index) const;  // 0, 90, 180 or 270
  std::shared_ptr<QPDF> qpdf() const;

 private:
  struct Impl;
  explicit PcosDocument(std::unique_ptr<Impl> impl);
  PcosBox readBox(int index, const std::string& which) const;
  std::unique_ptr<Impl> impl_;
};

// Splits a pCOS path into its parts; exposed for the fuzz driver. Throws EngineError when malformed.
struct PcosStep {
  enum Kind { Key, Index, DotKey, DotVal } kind;
  std::string key;
  long index = 0;
};
struct PcosPath {
  std::string prefix;  // "", "length", "type"
  std::vector<PcosStep> steps;
  bool absolute = false;  // starts at the trailer
};
PcosPath parsePcosPath(std::string_view path);

std::string formatPcosNumber(double value);

// Collects decoded page content, refusing more than `limit` bytes (decompression bombs).
class ContentSink : public Pipeline {
 public:
  explicit ContentSink(std::string& out, size_t limit = size_t{256} << 20);
  void write(unsigned char const* data, size_t len) override;
  void finish() override;

 private:
  std::string& out_;
  size_t limit_;
};

}  // namespace kj::pdfengine
