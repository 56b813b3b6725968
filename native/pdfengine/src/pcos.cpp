/*
 * Opens a PDF through qpdf and answers pCOS path queries about it. open first scans the raw bytes
 * for the header, objects, trailers and filter names, so hopeless or hostile files are refused
 * before qpdf parses them; openMemory skips that scan. A query is split by parsePcosPath into
 * steps. evaluate walks those steps from a pseudo object or the trailer to a Node, and number,
 * string and type turn that Node into an answer, applying the length: or type: prefix last. Page
 * boxes and rotations are worked out on demand and cached in the Impl, which also owns the QPDF
 * object and the page handles.
 */
#include "kj/pdfengine/pcos.hpp"

#include "kj/pdfengine/options.hpp"
#include "kj/pdfengine/probe.hpp"
#include "file_input.hpp"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageLabelDocumentHelper.hh>

#include <qpdf/Pipeline.hh>

#include <charconv>
#include <cmath>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <set>

namespace kj::pdfengine {

// Indexes the names by the integer value of type, so their order must follow the declaration order
// of PcosType, and type must be one of its nine values.
const char* pcosTypeName(PcosType type) {
  static const char* names[] = {"null", "boolean", "number", "name", "string", "array", "dict", "stream", "fstream"};
  return names[static_cast<int>(type)];
}

std::string formatPcosNumber(double value) {
  if (std::isfinite(value) && value == std::trunc(value) && std::fabs(value) < 1e15)
    return std::to_string(static_cast<long long>(value));
  char buffer[64];
  auto res = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, res.ptr);
}

namespace {

// Every error about the path itself goes through here, so all such messages share one form and the
// pcos error number.
[[noreturn]] void badPath(std::string_view path, const std::string& why) {
  throw EngineError(errnum::pcos, "Bad pCOS path '" + std::string(path) + "': " + why);
}

// Gives the value of one hex digit in either case, or -1 so the caller can reject the escape.
int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// Splits a path into an optional prefix and a list of Key, Index, DotKey and DotVal steps. In a
// relative path the first Key names a pseudo object. An absolute path (leading '/') starts from
// the trailer and has no step for it. Example: "length:pages[3]/Annots" gives prefix "length" and
// the steps Key pages, Index 3, Key Annots.
PcosPath parsePcosPath(std::string_view path) {
  PcosPath out;
  // A leading UTF-8 byte order mark is dropped before anything else is looked at.
  if (path.size() >= 3 && static_cast<unsigned char>(path[0]) == 0xEF && static_cast<unsigned char>(path[1]) == 0xBB &&
      static_cast<unsigned char>(path[2]) == 0xBF)
    path.remove_prefix(3);
  std::string_view rest = path;
  size_t colon = rest.find(':');
  // A colon counts as the prefix separator only when no '/' or '[' comes before it, so in
  // "/Info/Ti:tle" the colon stays part of a key.
  if (colon != std::string_view::npos && rest.substr(0, colon).find_first_of("/[") == std::string_view::npos) {
    out.prefix = std::string(rest.substr(0, colon));
    if (out.prefix != "length" && out.prefix != "type") badPath(path, "unknown prefix '" + out.prefix + ":'");
    rest.remove_prefix(colon + 1);
  }
  // This is also reached by a prefix with nothing after its colon, such as "type:".
  if (rest.empty()) badPath(path, "empty path");
  size_t i = 0;
  if (rest[0] == '/') out.absolute = true;
  // Reads one name starting at from, up to the next '/' or '['. It decodes #xx escapes, so "A#20B"
  // becomes "A B", and leaves i just past the name for the main loop.
  auto readName = [&](size_t from) {
    std::string name;
    size_t j = from;
    while (j < rest.size() && rest[j] != '/' && rest[j] != '[') {
      if (rest[j] == '#') {
        // An escape needs two hex digits after '#'. A truncated or non-hex escape is an error; it
        // is not kept literally.
        if (j + 2 >= rest.size() + 0 || hexDigit(rest[j + 1]) < 0 || hexDigit(rest[j + 2]) < 0)
          badPath(path, "bad #xx escape");
        name.push_back(static_cast<char>(hexDigit(rest[j + 1]) * 16 + hexDigit(rest[j + 2])));
        j += 3;
        continue;
      }
      name.push_back(rest[j++]);
    }
    i = j;
    return name;
  };
  // A relative path must open with a name, such as "pages" in "pages[0]". A path opening with '['
  // leaves the name empty and is refused.
  if (!out.absolute) {
    std::string name = readName(0);
    if (name.empty()) badPath(path, "missing name");
    out.steps.push_back({PcosStep::Key, name});
  }
  while (i < rest.size()) {
    char c = rest[i];
    if (c == '/') {
      std::string name = readName(i + 1);
      // An empty key, as in "/Info//Title" or "/Info/", is an error, except for the bare path let
      // through on the next line.
      if (name.empty()) {
        if (i + 1 == rest.size() && out.steps.empty()) break;  // "/" alone: the trailer
        badPath(path, "empty key");
      }
      out.steps.push_back({PcosStep::Key, name});
    } else if (c == '[') {
      // The index is everything up to the first ']' after '[', and it must be plain decimal
      // digits. "[-1]", "[ 2]", "[+2]" and "[]" are all refused.
      size_t close = rest.find(']', i);
      if (close == std::string_view::npos) badPath(path, "missing ']'");
      auto digits = rest.substr(i + 1, close - i - 1);
      long index = 0;
      auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), index);
      if (digits.empty() || ec != std::errc() || ptr != digits.data() + digits.size() || index < 0)
        badPath(path, "bad index '" + std::string(digits) + "'");
      out.steps.push_back({PcosStep::Index, "", index});
      i = close + 1;
      // A '.' right after ']' must begin .key or .val. i then skips the dot and three letters, so
      // a trailing character such as the 'x' in ".keyx" is met by the main loop and refused.
      if (i < rest.size() && rest[i] == '.') {
        auto word = rest.substr(i + 1, 3);
        if (word == "key")
          out.steps.push_back({PcosStep::DotKey, ""});
        else if (word == "val")
          out.steps.push_back({PcosStep::DotVal, ""});
        else
          badPath(path, "expected .key or .val");
        i += 4;
      }
    } else {
      badPath(path, std::string("unexpected '") + c + "'");
    }
  }
  return out;
}

// A terminal qpdf pipeline with no next stage that appends every written byte to the caller's
// string; out must outlive the sink.
ContentSink::ContentSink(std::string& out, size_t limit) : Pipeline("content", nullptr), out_(out), limit_(limit) {}

// The limit covers the total collected so far. The write that would first pass it throws and its
// bytes are not appended. The message gives the limit in whole MB (limit_ >> 20).
void ContentSink::write(unsigned char const* data, size_t len) {
  if (out_.size() + len > limit_)
    throw EngineError(errnum::pdi + 30, "page content is larger than " + std::to_string(limit_ >> 20) + " MB");
  out_.append(reinterpret_cast<const char*>(data), len);
}

// Bytes go straight into out_, so there is nothing buffered to flush.
void ContentSink::finish() {}

namespace {

// qpdf rebuilds the cross-reference table of a damaged file by trying every "trailer" keyword it
// finds; crafted files with thousands of them take it minutes. A real file has one per update.
constexpr size_t kMaxTrailers = 256;

// What a look at the raw bytes says before qpdf spends time on a file.
struct RawFacts {
  bool header = false;            // "%PDF-" somewhere
  size_t objects = 0;             // "obj" keywords after white space ("1 0 obj")
  size_t trailers = 0;            // "trailer" keywords
  std::set<std::string> filters;  // names ending in "Decode"
};

// Reads the whole file into memory and scans it as text. An object counts only with white space
// before "obj", so "1 0 obj" counts and "endobj" does not. For filter names it walks back over
// letters and digits from each "Decode" and keeps the run only if a '/' precedes it, so
// "/FlateDecode" yields "FlateDecode". At most 16 distinct names are kept.
RawFacts rawFacts(const std::string& filename) {
  RawFacts facts;
  std::ifstream in(filename, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  facts.header = text.find("%PDF-") != std::string::npos;
  for (size_t at = text.find("obj"); at != std::string::npos; at = text.find("obj", at + 3))
    if (at > 0 && std::isspace(static_cast<unsigned char>(text[at - 1]))) ++facts.objects;
  // Every occurrence counts, including any inside stream data or strings.
  for (size_t at = text.find("trailer"); at != std::string::npos; at = text.find("trailer", at + 7)) ++facts.trailers;
  for (size_t at = text.find("Decode"); at != std::string::npos && facts.filters.size() < 16;
       at = text.find("Decode", at + 6)) {
    size_t start = at;
    while (start > 0 && std::isalnum(static_cast<unsigned char>(text[start - 1]))) --start;
    // "/Decode" alone is the decode array of an image, not a filter.
    if (start > 0 && start < at && text[start - 1] == '/') facts.filters.insert(text.substr(start, at + 6 - start));
  }
  return facts;
}

// Refuses before any parsing what cannot be a PDF file or would take the reader minutes.
void refuseByRawFacts(const std::string& filename, const RawFacts& facts) {
  // The check is split in two so the message says whether the header is missing as well. Any file
  // with zero objects is refused either way.
  if (!facts.header && facts.objects == 0)
    throw EngineError(errnum::pdi, "PDF document '" + filename + "' is not a PDF file (no PDF header and no objects)",
                      true);
  if (facts.objects == 0)
    throw EngineError(errnum::pdi, "PDF document '" + filename + "' is not a PDF file (it holds no objects)", true);
  // More than kMaxTrailers is refused outright, so 257 trailers fail while 256 go on to qpdf.
  if (facts.trailers > kMaxTrailers)
    throw EngineError(errnum::pdi,
                      "PDF document '" + filename + "' has " + std::to_string(facts.trailers) +
                          " trailers, more than " + std::to_string(kMaxTrailers) + " (damaged or hostile file)",
                      true);
}

// A stream filter that neither ISO 32000 nor qpdf knows, when the file names one: the likely reason
// a file that looks like PDF cannot be read.
std::string unsupportedFilter(const RawFacts& facts) {
  // Returns the first name not listed, in the set's alphabetical order, or an empty string when
  // every name seen is known.
  static const std::set<std::string> known = {"ASCIIHexDecode",  "ASCII85Decode",  "LZWDecode",   "FlateDecode",
                                              "RunLengthDecode", "CCITTFaxDecode", "JBIG2Decode", "DCTDecode",
                                              "JPXDecode",       "AHxDecode",      "A85Decode"};
  for (const auto& name : facts.filters)
    if (!known.count(name)) return name;
  return "";
}

}  // namespace

// Holds everything a document owns: the QPDF parser, the page dictionaries and the per-page
// caches. box and rotation fill those caches lazily from const methods, which works because impl_
// is a pointer.
struct PcosDocument::Impl {
  std::shared_ptr<QPDF> pdf;
  std::string memory;  // the bytes of a document read from memory
  std::string filename;
  // The value reported by the filesize pseudo object: the size on disk for open, or the byte count
  // for openMemory.
  uintmax_t filesize = 0;
  // Page dictionaries in the order QPDFPageDocumentHelper lists them. Every page index in this
  // file is a zero-based position in this vector.
  std::vector<QPDFObjectHandle> pages;
  // Boxes and rotations worked out before: a stack places the same page on every page.
  std::map<std::pair<int, std::string>, PcosBox> boxes;
  // The normalized /Rotate per page index, always 0, 90, 180 or 270.
  std::map<int, int> rotations;
};

PcosDocument::PcosDocument(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
PcosDocument::~PcosDocument() = default;

// Refuses a file in stages, from cheapest to costliest: existence, the raw byte facts, guardOpen,
// and finally full parsing by qpdf, with recovery only when repair is set. qpdf errors become
// EngineErrors. A password error gets its own number; otherwise an unknown filter found in the raw
// scan is blamed, and only then is the file called damaged.
std::shared_ptr<PcosDocument> PcosDocument::open(const std::string& filename, const std::string& password,
                                                 bool repair) {
  auto impl = std::make_unique<Impl>();
  impl->filename = filename;
  std::error_code ec;
  // The error_code overload makes a missing or unreadable path report "file not found" without
  // throwing a filesystem error.
  if (!std::filesystem::is_regular_file(filename, ec))
    throw EngineError(errnum::io, "Couldn't open PDF file '" + filename + "' for reading (file not found)", true);
  impl->filesize = std::filesystem::file_size(filename, ec);
  // The facts are kept so that, if qpdf fails below, unsupportedFilter can name the likely cause.
  const RawFacts facts = rawFacts(filename);
  refuseByRawFacts(filename, facts);
  guardOpen(filename, password);
  impl->pdf = std::make_shared<QPDF>();
  impl->pdf->setSuppressWarnings(true);
  impl->pdf->setAttemptRecovery(repair);
  try {
    processFile(*impl->pdf, filename, password);
    // The page list is read inside the try, so a failure while walking the page tree is reported
    // like a parse failure.
    for (auto& page : QPDFPageDocumentHelper(*impl->pdf).getAllPages()) impl->pages.push_back(page.getObjectHandle());
  } catch (const QPDFExc& e) {
    if (e.getErrorCode() == qpdf_e_password)
      throw EngineError(errnum::pdi + 8, "PDF document '" + filename + "' is protected by a password", true);
    if (const std::string filter = unsupportedFilter(facts); !filter.empty())
      throw EngineError(
          errnum::pdi,
          "PDF document '" + filename + "' cannot be read: it uses the filter /" + filter + ", which is not supported",
          true);
    throw EngineError(errnum::pdi,
                      "PDF document '" + filename + "' is damaged beyond repair (" + e.getMessageDetail() + ")", true);
  } catch (const std::exception& e) {
    throw EngineError(errnum::pdi, "PDF document '" + filename + "' cannot be read (" + e.what() + ")", true);
  }
  // A document that parses but lists no pages is refused, so every PcosDocument has at least one
  // page.
  if (impl->pages.empty()) throw EngineError(errnum::pdi + 2, "PDF document '" + filename + "' has no pages", true);
  return std::shared_ptr<PcosDocument>(new PcosDocument(std::move(impl)));
}

// Parses bytes held in memory without the raw-byte screening, password or repair setting that open
// uses. Every std::exception becomes one generic read error. data is moved into the Impl, so the
// buffer handed to qpdf lives as long as the document.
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
    throw EngineError(errnum::pdi, "PDF made from '" + name + "' cannot be read (" + e.what() + ")", true);
  }
  if (impl->pages.empty()) throw EngineError(errnum::pdi + 2, "PDF made from '" + name + "' has no pages", true);
  return std::shared_ptr<PcosDocument>(new PcosDocument(std::move(impl)));
}

const std::string& PcosDocument::filename() const { return impl_->filename; }
int PcosDocument::pageCount() const { return static_cast<int>(impl_->pages.size()); }
std::shared_ptr<QPDF> PcosDocument::qpdf() const { return impl_->pdf; }

// index is zero-based. Out of range makes at() throw std::out_of_range, which run reports as a
// pCOS path error.
QPDFObjectHandle PcosDocument::page(int index) const { return impl_->pages.at(static_cast<size_t>(index)); }

// Looks key up on the page itself. Only for the inheritable keys MediaBox, CropBox, Resources and
// Rotate does it go on up the /Parent chain. It stops after 64 levels or at an indirect node seen
// before, and returns a null object when nothing is found.
QPDFObjectHandle PcosDocument::inherited(int index, const std::string& key) const {
  QPDFObjectHandle node = page(index);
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
// Turns a four-number array into a box with its corners ordered, so [612 792 0 0] becomes 0 0 612
// 792. A wrong length, a non-number entry, or zero width or height yields nothing, and the caller
// falls back to another box.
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

// Cached per page and box name: the first call computes the box with readBox and stores it, and
// later calls return the stored copy.
PcosBox PcosDocument::box(int index, const std::string& which) const {
  auto known = impl_->boxes.find({index, which});
  if (known != impl_->boxes.end()) return known->second;
  return impl_->boxes.emplace(std::pair{index, which}, readBox(index, which)).first->second;
}

// which is "media", "crop", "bleed" or "trim"; any other name reads /ArtBox. Bleed, trim and art
// boxes fall back to the clipped crop box, and they are not clipped themselves.
PcosBox PcosDocument::readBox(int index, const std::string& which) const {
  auto read = [&](const char* key) { return toBox(inherited(index, key)); };
  auto media = read("/MediaBox").value_or(PcosBox{0, 0, 612, 792});  // the common default for a missing MediaBox
  auto crop = read("/CropBox").value_or(media);
  // A crop box reaching outside the media box is cut to it, as viewers do.
  crop = {std::max(crop.llx, media.llx), std::max(crop.lly, media.lly), std::min(crop.urx, media.urx),
          std::min(crop.ury, media.ury)};
  // If clipping leaves nothing, for example when the crop box lies wholly outside the media box,
  // the media box is used instead.
  if (crop.width() <= 0 || crop.height() <= 0) crop = media;
  if (which == "media") return media;
  if (which == "crop") return crop;
  const char* key = which == "bleed" ? "/BleedBox" : which == "trim" ? "/TrimBox" : "/ArtBox";
  return read(key).value_or(crop);
}

// Reads /Rotate with inheritance and normalizes it. -90 % 360 is -90, and adding 360 gives 270;
// 450 gives 90. A value that is not a multiple of 90, such as 45, or a non-integer entry gives 0.
// The result is cached per page.
int PcosDocument::rotation(int index) const {
  auto known = impl_->rotations.find(index);
  if (known != impl_->rotations.end()) return known->second;
  auto value = inherited(index, "/Rotate");
  int rotate = value.isInteger() ? static_cast<int>(value.getIntValue() % 360) : 0;
  if (rotate < 0) rotate += 360;
  return impl_->rotations[index] = rotate % 90 == 0 ? rotate : 0;
}

namespace {

// One value reached while walking a path, either a real PDF object or a pseudo value. object holds
// the PDF object for Object, Blocks and Block, and the entry's value for DictEntry. page is the
// page index for Page, Blocks and Block. number holds numbers and also booleans as 1 or 0. text
// holds strings, and for DictEntry the key name without its '/'. A default Node is Missing, which
// every failed lookup returns.
struct Node {
  // Blocks: the blocks dictionary of a page, indexed by position without .key/.val; Block: one
  // block of page `page`, which offers the pseudo key rect.
  enum Kind { Missing, Object, Pages, Page, Number, Text, Bool, DictEntry, Blocks, Block } kind = Missing;
  QPDFObjectHandle object;
  int page = 0;
  double number = 0;
  std::string text;
};

// Tells whether a stream's /Filter names anything outside the listed filters, full or abbreviated.
// A filter array counts if any element is unlisted or is not a name; no /Filter at all counts as
// supported. Such streams are typed fstream instead of stream.
bool unsupportedFilter(QPDFObjectHandle dict) {
  static const std::set<std::string> supported = {"/FlateDecode",     "/Fl",  "/LZWDecode",     "/LZW",
                                                  "/ASCIIHexDecode",  "/AHx", "/ASCII85Decode", "/A85",
                                                  "/RunLengthDecode", "/RL"};
  auto filter = dict.getKey("/Filter");
  if (filter.isName()) return !supported.count(filter.getName());
  if (filter.isArray())
    for (auto& item : filter.aitems())
      if (!item.isName() || !supported.count(item.getName())) return true;
  return false;
}

// Maps a qpdf object to its pCOS type; anything not matched, including null, becomes Null.
PcosType objectType(QPDFObjectHandle object) {
  if (object.isBool()) return PcosType::Boolean;
  if (object.isNumber()) return PcosType::Number;
  if (object.isName()) return PcosType::Name;
  if (object.isString()) return PcosType::String;
  if (object.isArray()) return PcosType::Array;
  if (object.isDictionary()) return PcosType::Dict;
  if (object.isStream()) return unsupportedFilter(object.getDict()) ? PcosType::FStream : PcosType::Stream;
  return PcosType::Null;
}

// Pseudo values take the type they stand for: pages is an array, and a page, a blocks dictionary
// or a block is a dict. DictEntry is null because it is only a position inside a dictionary until
// .key or .val picks a part.
PcosType nodeType(const Node& node) {
  switch (node.kind) {
    case Node::Missing:
      return PcosType::Null;
    case Node::Object:
      return objectType(node.object);
    case Node::Pages:
      return PcosType::Array;
    case Node::Page:
      return PcosType::Dict;
    case Node::Number:
      return PcosType::Number;
    case Node::Text:
      return PcosType::String;
    case Node::Bool:
      return PcosType::Boolean;
    case Node::DictEntry:
      return PcosType::Null;
    case Node::Blocks:
    case Node::Block:
      return PcosType::Dict;
  }
  return PcosType::Null;
}

}  // namespace

// The pseudo key rect of a block: its Rect in the page as displayed, i.e. relative to the lower
// left corner of the visible box (CropBox, else MediaBox) and turned by /Rotate, ordered ll/ur.
static std::optional<QPDFObjectHandle> blockRect(const PcosDocument& doc, int page, QPDFObjectHandle rect) {
  if (!rect.isArray() || rect.getArrayNItems() != 4) return std::nullopt;
  double v[4];
  for (int k = 0; k < 4; ++k) {
    auto item = rect.getArrayItem(k);
    if (!item.isNumber()) return std::nullopt;
    v[k] = item.getNumericValue();
  }
  // Coordinates are taken relative to the lower-left corner of the clipped crop box. With crop 0 0
  // 612 792 and /Rotate 90, the corner (100, 200) becomes x = 200 and y = 612 - 100 = 512.
  PcosBox box = doc.box(page, "crop");
  double xs[2], ys[2];
  for (int corner = 0; corner < 2; ++corner) {
    double x = v[2 * corner] - box.llx, y = v[2 * corner + 1] - box.lly;
    switch (doc.rotation(page)) {
      case 90:
        xs[corner] = y, ys[corner] = box.width() - x;
        break;
      case 180:
        xs[corner] = box.width() - x, ys[corner] = box.height() - y;
        break;
      case 270:
        xs[corner] = box.height() - y, ys[corner] = x;
        break;
      default:
        xs[corner] = x, ys[corner] = y;
    }
  }
  // Turning can swap the corners, so min and max rebuild a lower-left/upper-right rect. The values
  // are written as reals rounded to six decimal places.
  std::vector<QPDFObjectHandle> out;
  for (double value : {std::min(xs[0], xs[1]), std::min(ys[0], ys[1]), std::max(xs[0], xs[1]), std::max(ys[0], ys[1])})
    out.push_back(QPDFObjectHandle::newReal(value, 6, true));
  return QPDFObjectHandle::newArray(out);
}

// Evaluation lives in one function so that the three result kinds share it.
static Node evaluate(const PcosDocument& doc, QPDF& pdf, const PcosPath& parsed, std::string_view path,
                     uintmax_t filesize) {
  // Walks the steps from a start node: the trailer for an absolute path, otherwise the pseudo
  // object named by the first step. Each step replaces node. Any lookup that finds nothing returns
  // a Missing node at once, and misuse such as pages without an index throws through badPath.
  Node node;
  size_t i = 0;
  if (parsed.absolute) {
    node = {Node::Object, pdf.getTrailer()};
  } else {
    const std::string& name = parsed.steps[0].key;
    i = 1;
    std::string version = pdf.getPDFVersion();
    int extension = pdf.getExtensionLevel();
    auto number = [](double v) { return Node{Node::Number, {}, 0, v}; };
    auto text = [](std::string v) { return Node{Node::Text, {}, 0, 0, std::move(v)}; };
    // The version string "1.7" becomes 17, the major number times ten plus the minor.
    // fullpdfversion appends the extension level, so level 3 gives 17 * 10 + 3 = 173, and
    // pdfversionstring gives "1.7ext3". A version without a dot leaves 0.
    double versionNumber = 0;
    {
      auto dot = version.find('.');
      if (dot != std::string::npos)
        versionNumber = std::atoi(version.c_str()) * 10 + std::atoi(version.c_str() + dot + 1);
    }
    // An unknown pseudo name is an error, unlike an unknown key later in the path, which only
    // yields null.
    if (name == "pages")
      node = {Node::Pages};
    else if (name == "pdfversion")
      node = number(versionNumber);
    else if (name == "pdfversionstring")
      node = text(version + (extension > 0 ? "ext" + std::to_string(extension) : ""));
    else if (name == "fullpdfversion")
      node = number(versionNumber * 10 + extension);
    else if (name == "extensionlevel")
      node = number(extension);
    else if (name == "filename")
      node = text(doc.filename());
    else if (name == "filesize")
      node = number(static_cast<double>(filesize));
    else if (name == "linearized")
      node = {Node::Bool, {}, 0, pdf.isLinearized() ? 1.0 : 0.0};
    else if (name == "encrypted")
      node = {Node::Bool, {}, 0, pdf.isEncrypted() ? 1.0 : 0.0};
    else if (name == "pcosmode")
      node = number(2);
    else if (name == "pcosmodename")
      node = text("full");
    else if (name == "pcosinterface")
      node = number(8);
    else if (name == "major")
      node = number(10);
    else if (name == "minor" || name == "revision")
      node = number(0);
    else
      badPath(path, "unknown pseudo object '" + name + "'");
  }
  for (; i < parsed.steps.size(); ++i) {
    const PcosStep& step = parsed.steps[i];
    // Once an index has landed on a dictionary entry, only .key or .val may follow, so
    // "/Info[0]/Title" is refused.
    if (node.kind == Node::DictEntry && step.kind != PcosStep::DotKey && step.kind != PcosStep::DotVal)
      badPath(path, "a dictionary indexed by position needs .key or .val");
    switch (node.kind) {
      case Node::Missing:
        return node;
      case Node::Pages:
        if (step.kind != PcosStep::Index) badPath(path, "pages needs an index");
        // A page index past the last page gives a null result, not an error.
        if (step.index >= doc.pageCount()) return Node{};
        node = {Node::Page, {}, static_cast<int>(step.index)};
        break;
      case Node::Page: {
        int page = node.page;
        // width and height come from the clipped crop box and swap at 90 or 270 degrees, so a 612
        // by 792 crop on a page turned 90 reports width 792.
        if (step.kind == PcosStep::Key && (step.key == "width" || step.key == "height")) {
          PcosBox box = doc.box(page, "crop");
          bool swap = doc.rotation(page) % 180 != 0;
          bool wantWidth = (step.key == "width") != swap;
          node = {Node::Number, {}, 0, wantWidth ? box.width() : box.height()};
        } else if (step.kind == PcosStep::Key && step.key == "blocks") {
          // Follows /PieceInfo, /PDFlib, /Private and /Blocks from the page dictionary. A missing
          // or non-dictionary level at any point gives a null result.
          QPDFObjectHandle blocks = doc.page(page);
          for (const char* key : {"/PieceInfo", "/PDFlib", "/Private", "/Blocks"})
            blocks = blocks.isDictionary() ? blocks.getKey(key) : QPDFObjectHandle::newNull();
          if (!blocks.isDictionary()) return Node{};
          node = {Node::Blocks, blocks, page};
        } else if (step.kind == PcosStep::Key && step.key == "annots") {
          node = {Node::Object, doc.page(page).getKey("/Annots")};
        } else if (step.kind == PcosStep::Key && step.key == "label") {
          // Without page labels, or when a label is not a string, the label is the one-based page
          // number, such as "3" for page index 2.
          QPDFPageLabelDocumentHelper labels(pdf);
          std::string label = std::to_string(page + 1);
          if (labels.hasPageLabels()) {
            auto value = labels.getLabelForPage(page);
            if (value.isString()) label = value.getUTF8Value();
          }
          node = {Node::Text, {}, 0, 0, label};
        } else if (step.kind == PcosStep::Key) {
          const std::string key = "/" + step.key;
          QPDFObjectHandle value = doc.inherited(page, key);
          if (value.isNull() && key == "/Rotate") value = QPDFObjectHandle::newInteger(0);
          if (value.isNull() && key == "/MediaBox") {
            PcosBox b = doc.box(page, "media");
            value = QPDFObjectHandle::newArray(std::vector<QPDFObjectHandle>{
                QPDFObjectHandle::newReal(b.llx, 0, true), QPDFObjectHandle::newReal(b.lly, 0, true),
                QPDFObjectHandle::newReal(b.urx, 0, true), QPDFObjectHandle::newReal(b.ury, 0, true)});
          }
          node = value.isNull() ? Node{} : Node{Node::Object, value};
        } else {
          // A step that is not a key moves to the plain page dictionary and decrements i, so the
          // loop applies the same step to it. For example, "pages[0][1]" reads the page
          // dictionary's second entry by position, and .key here is refused by the Object case.
          node = {Node::Object, doc.page(page)};
          --i;  // index the page dictionary itself
        }
        break;
      }
      case Node::Object: {
        QPDFObjectHandle object = node.object;
        // A stream is indexed through its dictionary.
        if (object.isStream()) object = object.getDict();
        if (step.kind == PcosStep::Key) {
          if (!object.isDictionary()) return Node{};
          QPDFObjectHandle value = object.getKey("/" + step.key);
          node = value.isNull() ? Node{} : Node{Node::Object, value};
        } else if (step.kind == PcosStep::Index) {
          if (object.isArray()) {
            if (step.index >= object.getArrayNItems()) return Node{};
            node = {Node::Object, object.getArrayItem(static_cast<int>(step.index))};
          } else if (object.isDictionary()) {
            // By position, a dictionary entry is the index-th key in the order getKeys yields. The
            // node keeps both the value and the key name for a later .key or .val.
            auto keys = object.getKeys();
            if (static_cast<size_t>(step.index) >= keys.size()) return Node{};
            auto it = std::next(keys.begin(), step.index);
            node = {Node::DictEntry, object.getKey(*it), 0, 0, it->substr(1)};
          } else {
            return Node{};
          }
        } else {
          badPath(path, ".key and .val follow a dictionary index");
        }
        break;
      }
      case Node::Blocks: {
        QPDFObjectHandle block;
        // A block is looked up by name or by position, with no .key/.val step. Anything that is
        // not a dictionary counts as missing.
        if (step.kind == PcosStep::Key) {
          block = node.object.getKey("/" + step.key);
        } else if (step.kind == PcosStep::Index) {
          auto keys = node.object.getKeys();
          if (static_cast<size_t>(step.index) >= keys.size()) return Node{};
          block = node.object.getKey(*std::next(keys.begin(), step.index));
        } else {
          badPath(path, ".key and .val follow a dictionary index");
        }
        if (!block.isDictionary()) return Node{};
        node = {Node::Block, block, node.page};
        break;
      }
      case Node::Block:
        // rect is computed by blockRect. Any other step drops to the block dictionary and runs
        // again, so "pages[0]/blocks/B/Rect" still reads the raw /Rect.
        if (step.kind == PcosStep::Key && step.key == "rect") {
          auto rect = blockRect(doc, node.page, node.object.getKey("/Rect"));
          if (!rect) return Node{};
          node = {Node::Object, *rect};
        } else {
          node.kind = Node::Object;
          --i;  // the block dictionary itself
        }
        break;
      case Node::DictEntry:
        // .key yields the entry's key as a name object, and .val yields its value.
        if (step.kind == PcosStep::DotKey)
          node = {Node::Object, QPDFObjectHandle::newName("/" + node.text)};
        else
          node = {Node::Object, node.object};
        break;
      default:
        return Node{};
    }
  }
  // type: of a dictionary entry by position tells the type of its value.
  if (node.kind == Node::DictEntry && parsed.prefix == "type") return Node{Node::Object, node.object};
  // Any other path that ends on a bare dictionary position is refused.
  if (node.kind == Node::DictEntry) badPath(path, "a dictionary indexed by position needs .key or .val");
  return node;
}

namespace {
// Pairs the parsed path with its result, so callers can check the prefix after evaluation.
struct Evaluated {
  PcosPath parsed;
  Node node;
};
}  // namespace

// Parsing happens outside the try, so path syntax errors reach the caller unchanged. EngineErrors
// from evaluation also pass through untouched. Other exceptions, such as qpdf errors on broken
// objects or an out-of-range page index, become pcos errors naming the path.
static Evaluated run(const PcosDocument& doc, QPDF& pdf, std::string_view path, uintmax_t filesize) {
  Evaluated out;
  out.parsed = parsePcosPath(path);
  try {
    out.node = evaluate(doc, pdf, out.parsed, path, filesize);
  } catch (const EngineError&) {
    throw;
  } catch (const std::exception& e) {
    throw EngineError(errnum::pcos, "pCOS path '" + std::string(path) + "' cannot be read (" + e.what() + ")");
  }
  return out;
}

// type: answers with the integer value of the PcosType. length: counts the elements of pages, a
// page, blocks, a block, an array or a dictionary, reading a stream through its dictionary, and
// gives 0 for anything else, including a missing value. Without a prefix, only numbers and
// booleans (as 1 or 0) are accepted; any other type throws, naming the type.
double PcosDocument::number(std::string_view path) const {
  auto [parsed, node] = run(*this, *impl_->pdf, path, impl_->filesize);
  if (parsed.prefix == "type") return static_cast<double>(nodeType(node));
  if (parsed.prefix == "length") {
    if (node.kind == Node::Pages) return pageCount();
    if (node.kind == Node::Page) return static_cast<double>(page(node.page).getKeys().size());
    if (node.kind == Node::Blocks || node.kind == Node::Block) return static_cast<double>(node.object.getKeys().size());
    if (node.kind != Node::Object) return 0;
    QPDFObjectHandle object = node.object.isStream() ? node.object.getDict() : node.object;
    if (object.isArray()) return object.getArrayNItems();
    if (object.isDictionary()) return static_cast<double>(object.getKeys().size());
    return 0;
  }
  switch (node.kind) {
    case Node::Number:
    case Node::Bool:
      return node.number;
    case Node::Object:
      if (node.object.isNumber()) return node.object.getNumericValue();
      if (node.object.isBool()) return node.object.getBoolValue() ? 1 : 0;
      break;
    default:
      break;
  }
  throw EngineError(errnum::pcos, "pCOS path '" + std::string(path) + "' is of type " + pcosTypeName(nodeType(node)) +
                                      ", not a number");
}

// type: gives the type's name. length: gives the count from number as text, which evaluates the
// path a second time. Names lose their leading '/', strings come back as UTF-8, and numbers go
// through formatPcosNumber. Arrays, dictionaries, streams and missing values throw.
std::string PcosDocument::string(std::string_view path) const {
  auto [parsed, node] = run(*this, *impl_->pdf, path, impl_->filesize);
  if (parsed.prefix == "type") return pcosTypeName(nodeType(node));
  if (parsed.prefix == "length") return formatPcosNumber(number(path));
  switch (node.kind) {
    case Node::Number:
      return formatPcosNumber(node.number);
    case Node::Text:
      return node.text;
    case Node::Bool:
      return node.number != 0 ? "true" : "false";
    case Node::Object: {
      auto o = node.object;
      if (o.isName()) return o.getName().substr(1);
      if (o.isString()) return o.getUTF8Value();
      if (o.isNumber()) return formatPcosNumber(o.getNumericValue());
      if (o.isBool()) return o.getBoolValue() ? "true" : "false";
      break;
    }
    default:
      break;
  }
  throw EngineError(errnum::pcos, "pCOS path '" + std::string(path) + "' is of type " + pcosTypeName(nodeType(node)) +
                                      ", not a string");
}

// A prefixed path reports Number after the parse alone, without being evaluated. An unprefixed
// path is parsed a second time inside run.
PcosType PcosDocument::type(std::string_view path) const {
  auto parsed = parsePcosPath(path);
  if (!parsed.prefix.empty()) return PcosType::Number;
  return nodeType(run(*this, *impl_->pdf, path, impl_->filesize).node);
}

}  // namespace kj::pdfengine
