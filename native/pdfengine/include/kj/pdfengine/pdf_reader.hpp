// The engine's PDF reader: a PDF document opened with qpdf for reading (imported pages, pCOS
// queries, the PLOP library), with its pages, their boxes and rotation. Files from outside pass
// the input guard (input_guard.hpp, probe.hpp) before qpdf reads them.
#pragma once

#include "kj/pdfengine/pcos_path.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

class QPDF;
class QPDFObjectHandle;

namespace kj::pdfengine {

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

  // Path evaluation (pcos_query.cpp); throws EngineError when the path is malformed or has the
  // wrong type.
  double number(std::string_view path) const;
  std::string string(std::string_view path) const;
  PcosType type(std::string_view path) const;

  const std::string& filename() const;
  uintmax_t filesize() const;
  int pageCount() const;
  // The page dictionary of page `index` (0-based) and its inherited attributes.
  QPDFObjectHandle page(int index) const;
  QPDFObjectHandle inherited(int index, const std::string& key) const;
  // A page box with the fallbacks of the interface (crop -> media; bleed/trim/art -> crop).
  // Boxes and rotations are read once per page (the document is only read).
  PcosBox box(int index, const std::string& which) const;
  int rotation(int index) const;  // 0, 90, 180 or 270
  // The pcosid: of a direct dictionary or array, found at `trail` (keys and indexes) below the
  // indirect object `holder` (number, generation): one id per place, above every object number.
  int directObjectId(int holderNumber, int holderGeneration, const std::string& trail) const;
  std::shared_ptr<QPDF> qpdf() const;

 private:
  struct Impl;
  explicit PcosDocument(std::unique_ptr<Impl> impl);
  PcosBox readBox(int index, const std::string& which) const;
  std::unique_ptr<Impl> impl_;
};

// "object 12 0" for an indirect object, as errors name it; empty for a direct one.
std::string objectName(const QPDFObjectHandle& object);

}  // namespace kj::pdfengine
