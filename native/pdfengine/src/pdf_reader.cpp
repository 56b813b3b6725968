// Opening a PDF document with qpdf and reading its pages: boxes, rotation, inherited attributes.
#include "kj/pdfengine/pdf_reader.hpp"

#include "file_input.hpp"
#include "input_guard.hpp"
#include "kj/pdfengine/error.hpp"
#include "kj/pdfengine/probe.hpp"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <tuple>

namespace kj::pdfengine {

// State of one open document. pages holds the page dictionaries in document order, and each cache
// below is keyed by page index.
struct PcosDocument::Impl {
  std::shared_ptr<QPDF> pdf;
  // processMemoryFile reads from this string's data. Keeping it in Impl ties its life to that of
  // pdf.
  std::string memory;  // the bytes of a document read from memory
  std::string filename;
  uintmax_t filesize = 0;
  std::vector<QPDFObjectHandle> pages;
  // Boxes and rotations worked out before: a stack places the same page on every page.
  std::map<std::pair<int, std::string>, PcosBox> boxes;
  std::map<int, int> rotations;
  // Maps (holder number, holder generation, trail) to a made-up id, given out in the order first
  // asked for.
  std::map<std::tuple<int, int, std::string>, int> directIds;
};

PcosDocument::PcosDocument(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
PcosDocument::~PcosDocument() = default;

// Checks run before qpdf sees the file: it must exist as a regular file, then raw facts may refuse
// it, then guardOpen is called. Every failure becomes an EngineError carrying the filename.
std::shared_ptr<PcosDocument> PcosDocument::open(const std::string& filename, const std::string& password,
                                                 bool repair) {
  auto impl = std::make_unique<Impl>();
  impl->filename = filename;
  const ErrorContext in{filename};
  std::error_code ec;
  if (!std::filesystem::is_regular_file(filename, ec))
    throw EngineError(ErrorCode::FileIo, "Couldn't open PDF file '" + filename + "' for reading (file not found)", true,
                      in);
  // The error_code overload reports failure through ec instead of throwing.
  impl->filesize = std::filesystem::file_size(filename, ec);
  const RawFacts facts = rawFacts(filename);
  refuseByRawFacts(filename, facts);
  guardOpen(filename, password);
  impl->pdf = std::make_shared<QPDF>();
  impl->pdf->setSuppressWarnings(true);
  impl->pdf->setAttemptRecovery(repair);
  try {
    processFile(*impl->pdf, filename, password);
    // Pages are collected inside the try, so a broken page tree is reported like any other
    // unreadable file.
    for (auto& page : QPDFPageDocumentHelper(*impl->pdf).getAllPages()) impl->pages.push_back(page.getObjectHandle());
  } catch (const QPDFExc& e) {
    // A password failure gets its own code. Otherwise an unsupported filter seen in the raw facts
    // is named as the cause, before falling back to a damaged-file error that names the failing
    // object.
    if (e.getErrorCode() == qpdf_e_password)
      throw EngineError(ErrorCode::PdfNeedsPassword, "PDF document '" + filename + "' is protected by a password", true,
                        in);
    if (const std::string filter = unsupportedFilter(facts); !filter.empty())
      throw EngineError(
          ErrorCode::PdfUnreadable,
          "PDF document '" + filename + "' cannot be read: it uses the filter /" + filter + ", which is not supported",
          true, in);
    throw EngineError(ErrorCode::PdfUnreadable,
                      "PDF document '" + filename + "' is damaged beyond repair (" + e.getMessageDetail() + ")", true,
                      {filename, 0, e.getObject()});
  } catch (const std::exception& e) {
    throw EngineError(ErrorCode::PdfUnreadable, "PDF document '" + filename + "' cannot be read (" + e.what() + ")",
                      true, in);
  }
  // A document without pages is refused, so page 0 exists for every open document.
  if (impl->pages.empty())
    throw EngineError(ErrorCode::PdfWithoutPages, "PDF document '" + filename + "' has no pages", true, in);
  return std::shared_ptr<PcosDocument>(new PcosDocument(std::move(impl)));
}

// No raw-fact checks, guard, password or repair setting apply to a document read from memory.
std::shared_ptr<PcosDocument> PcosDocument::openMemory(const std::string& name, std::string data) {
  auto impl = std::make_unique<Impl>();
  impl->filename = name;
  impl->memory = std::move(data);
  impl->filesize = impl->memory.size();
  impl->pdf = std::make_shared<QPDF>();
  impl->pdf->setSuppressWarnings(true);
  try {
    impl->pdf->processMemoryFile(name.c_str(), impl->memory.data(), impl->memory.size());
    for (auto& page : QPDFPageDocumentHelper(*impl->pdf).getAllPages()) impl->pages.push_back(page.getObjectHandle());
  } catch (const std::exception& e) {
    throw EngineError(ErrorCode::PdfUnreadable, "PDF made from '" + name + "' cannot be read (" + e.what() + ")", true,
                      {name});
  }
  if (impl->pages.empty())
    throw EngineError(ErrorCode::PdfWithoutPages, "PDF made from '" + name + "' has no pages", true, {name});
  return std::shared_ptr<PcosDocument>(new PcosDocument(std::move(impl)));
}

// Gives "object 12 0" style text for an indirect object, and an empty string otherwise.
std::string objectName(const QPDFObjectHandle& object) {
  if (!object.isInitialized() || !object.isIndirect()) return "";
  return "object " + std::to_string(object.getObjectID()) + " " + std::to_string(object.getGeneration());
}

const std::string& PcosDocument::filename() const { return impl_->filename; }
uintmax_t PcosDocument::filesize() const { return impl_->filesize; }
int PcosDocument::pageCount() const { return static_cast<int>(impl_->pages.size()); }
std::shared_ptr<QPDF> PcosDocument::qpdf() const { return impl_->pdf; }

// at() throws std::out_of_range for an index outside the pages.
QPDFObjectHandle PcosDocument::page(int index) const { return impl_->pages.at(static_cast<size_t>(index)); }

// The page's own value comes first. Past that, only /MediaBox, /CropBox, /Resources and /Rotate
// climb /Parent, at most 64 levels. The seen set stops a /Parent chain that loops back.
QPDFObjectHandle PcosDocument::inherited(int index, const std::string& key) const {
  QPDFObjectHandle node = page(index);
  // Most keys are the page's own: asked for often, they are found before any walk up the tree.
  if (node.isDictionary()) {
    QPDFObjectHandle own = node.getKey(key);
    if (!own.isNull()) return own;
  }
  std::set<QPDFObjGen> seen;  // a /Parent loop must not hang us
  for (int depth = 0; depth < 64 && node.isDictionary(); ++depth) {
    if (node.isIndirect() && !seen.insert(node.getObjGen()).second) break;
    QPDFObjectHandle value = node.getKey(key);
    if (!value.isNull()) return value;
    if (key != "/MediaBox" && key != "/CropBox" && key != "/Resources" && key != "/Rotate") break;
    node = node.getKey("/Parent");
  }
  return QPDFObjectHandle::newNull();
}

namespace {
// Corners are reordered, so [612 792 0 0] gives 0 0 612 792. A box of zero or negative width or
// height is rejected, and the caller falls back to its default.
std::optional<PcosBox> toBox(QPDFObjectHandle array) {
  if (!array.isArray() || array.getArrayNItems() != 4) return std::nullopt;
  double v[4];
  for (int i = 0; i < 4; ++i) {
    auto item = array.getArrayItem(i);
    if (!item.isNumber()) return std::nullopt;
    v[i] = item.getNumericValue();
  }
  PcosBox box{std::min(v[0], v[2]), std::min(v[1], v[3]), std::max(v[0], v[2]), std::max(v[1], v[3])};
  if (box.width() <= 0 || box.height() <= 0) return std::nullopt;
  return box;
}
}  // namespace

// Each (page, box name) pair is read once and then served from the cache.
PcosBox PcosDocument::box(int index, const std::string& which) const {
  auto known = impl_->boxes.find({index, which});
  if (known != impl_->boxes.end()) return known->second;
  return impl_->boxes.emplace(std::pair{index, which}, readBox(index, which)).first->second;
}

PcosBox PcosDocument::readBox(int index, const std::string& which) const {
  auto read = [&](const char* key) { return toBox(inherited(index, key)); };
  auto media = read("/MediaBox").value_or(PcosBox{0, 0, 612, 792});  // the common default for a missing MediaBox
  auto crop = read("/CropBox").value_or(media);
  // A crop box reaching outside the media box is cut to it, as viewers do.
  crop = {std::max(crop.llx, media.llx), std::max(crop.lly, media.lly), std::min(crop.urx, media.urx),
          std::min(crop.ury, media.ury)};
  // A crop box that does not overlap the media box falls back to the media box.
  if (crop.width() <= 0 || crop.height() <= 0) crop = media;
  if (which == "media") return media;
  if (which == "crop") return crop;
  // A name other than media, crop, bleed or trim reads /ArtBox. A missing or unusable box falls
  // back to the crop box.
  const char* key = which == "bleed" ? "/BleedBox" : which == "trim" ? "/TrimBox" : "/ArtBox";
  return read(key).value_or(crop);
}

int PcosDocument::rotation(int index) const {
  auto known = impl_->rotations.find(index);
  if (known != impl_->rotations.end()) return known->second;
  auto value = inherited(index, "/Rotate");
  // A non-integer /Rotate counts as 0. -90 becomes 270, and a value that is not a multiple of 90,
  // such as 45, becomes 0.
  int rotate = value.isInteger() ? static_cast<int>(value.getIntValue() % 360) : 0;
  if (rotate < 0) rotate += 360;
  return impl_->rotations[index] = rotate % 90 == 0 ? rotate : 0;
}

int PcosDocument::directObjectId(int holderNumber, int holderGeneration, const std::string& trail) const {
  // ISO 32000-1 Annex C: object numbers stay below 8,388,607, so these ids meet none of them.
  constexpr int kFirstDirectId = 8388608;
  auto key = std::make_tuple(holderNumber, holderGeneration, trail);
  auto known = impl_->directIds.find(key);
  if (known != impl_->directIds.end()) return known->second;
  // Ids run on from kFirstDirectId, one per distinct key, so the first place asked for gets
  // 8388608 and the second 8388609.
  const int id = kFirstDirectId + static_cast<int>(impl_->directIds.size());
  return impl_->directIds.emplace(std::move(key), id).first->second;
}

}  // namespace kj::pdfengine
