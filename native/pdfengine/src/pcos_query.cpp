// Evaluating a pCOS path on an open document: pseudo objects, pages, blocks and PDF objects.
#include "kj/pdfengine/error.hpp"
#include "kj/pdfengine/pcos_path.hpp"
#include "kj/pdfengine/pdf_reader.hpp"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageLabelDocumentHelper.hh>

#include <cstdlib>
#include <iterator>
#include <optional>
#include <set>

namespace kj::pdfengine {

namespace {

// The value reached after each step of a path. Its kind decides which fields count: object for
// Object, DictEntry, Blocks and Block; page for Page, Blocks and Block; number for Number and for
// Bool (1 or 0); text for Text and for a DictEntry's key without its slash. A default Node is
// Missing, which every caller treats as a path that leads nowhere.
struct Node {
  // Blocks: the blocks dictionary of a page, indexed by position without .key/.val; Block: one
  // block of page `page`, which offers the pseudo key rect.
  enum Kind { Missing, Object, Pages, Page, Number, Text, Bool, DictEntry, Blocks, Block } kind = Missing;
  QPDFObjectHandle object;
  int page = 0;
  double number = 0;
  std::string text;
  // For pcosid: the nearest indirect object above a direct one and the steps from it down; a
  // value made up by the interface (a default MediaBox, a block's rect) has no id.
  QPDFObjGen holder;
  // Steps from holder down to this node, written by stepText. It is cleared whenever an indirect
  // object or a page is reached, so together with holder it names one place in the file.
  std::string trail;
  // Set once a value is invented, and carried through later steps. number() then answers -1 for
  // pcosid.
  bool madeUp = false;
};

// Writes a step the way it reads in a path, so equal paths from the same holder give equal trails.
// For example, Key "Resources" and then Index 2 give "/Resources[2]". The trail only serves as
// part of the key for directObjectId.
std::string stepText(const PcosStep& step) {
  switch (step.kind) {
    case PcosStep::Key:
      return "/" + step.key;
    case PcosStep::Index:
      return "[" + std::to_string(step.index) + "]";
    case PcosStep::DotKey:
      return ".key";
    case PcosStep::DotVal:
      return ".val";
  }
  return "";
}

// True when /Filter names a filter outside the set, either as a single name or as any item of an
// array. An array item that is not a name also counts. A missing filter or any other type gives
// false, so [/FlateDecode /DCTDecode] is true and a lone /LZW is false.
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

// Checks run from most to least specific type. Integers and reals both give Number. A stream
// becomes FStream when its filters are outside the supported set. Anything left over, such as
// null, gives Null.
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

// Pseudo nodes report the type they act as: pages is an array, and a page, a blocks dictionary and
// a block are dictionaries. DictEntry reports Null because it must be followed by .key or .val.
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
  // Anything but an array of exactly four numbers gives no rect, and the path then ends Missing.
  if (!rect.isArray() || rect.getArrayNItems() != 4) return std::nullopt;
  double v[4];
  for (int k = 0; k < 4; ++k) {
    auto item = rect.getArrayItem(k);
    if (!item.isNumber()) return std::nullopt;
    v[k] = item.getNumericValue();
  }
  // Corners are first made relative to the crop box's lower left corner. They are then turned to
  // the displayed orientation, using the crop box width or height as the new origin.
  PcosBox box = doc.box(page, "crop");
  double xs[2], ys[2];
  for (int corner = 0; corner < 2; ++corner) {
    double x = v[2 * corner] - box.llx, y = v[2 * corner + 1] - box.lly;
    // Example: a 600 by 800 crop box at 0 0, rotation 90, and a corner at 100 200. Here x is 100
    // and y is 200, so the corner becomes xs 200, ys 600 - 100 = 500.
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
  // Turning can swap which corner is lower left, so min and max restore the llx lly urx ury order.
  // The values are written as reals with six decimals.
  std::vector<QPDFObjectHandle> out;
  for (double value : {std::min(xs[0], xs[1]), std::min(ys[0], ys[1]), std::max(xs[0], xs[1]), std::max(ys[0], ys[1])})
    out.push_back(QPDFObjectHandle::newReal(value, 6, true));
  return QPDFObjectHandle::newArray(out);
}

// Evaluation lives in one function so that the three result kinds share it.
static Node evaluate(const PcosDocument& doc, QPDF& pdf, const PcosPath& parsed, std::string_view path,
                     uintmax_t filesize) {
  Node node;
  size_t i = 0;
  // An absolute path walks from the trailer. Any other path names a pseudo object in its first
  // step, and the walk resumes at the second step.
  if (parsed.absolute) {
    node = {Node::Object, pdf.getTrailer()};
  } else {
    const std::string& name = parsed.steps[0].key;
    i = 1;
    auto number = [](double v) { return Node{Node::Number, {}, 0, v}; };
    auto text = [](std::string v) { return Node{Node::Text, {}, 0, 0, std::move(v)}; };
    // Pages are asked for most, often once per page: the version is read only when asked for.
    std::string version;
    int extension = 0;
    double versionNumber = 0;
    if (name != "pages") {
      version = pdf.getPDFVersion();
      extension = pdf.getExtensionLevel();
      // The version "1.7" gives 1 * 10 + 7 = 17, and with extension level 3 fullpdfversion is 173.
      // A version string without a dot leaves both at 0.
      auto dot = version.find('.');
      if (dot != std::string::npos)
        versionNumber = std::atoi(version.c_str()) * 10 + std::atoi(version.c_str() + dot + 1);
    }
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
      badPcosPath(path, "unknown pseudo object '" + name + "'");
  }
  // Each pass applies one step to node. The id bookkeeping is copied first, so that each branch
  // can reset or extend it before it is stored back into the new node.
  for (; i < parsed.steps.size(); ++i) {
    const PcosStep& step = parsed.steps[i];
    // A branch that re-reads the current step on the object itself lowers i. Comparing i with
    // consumed after the switch tells that case apart.
    const size_t consumed = i;
    QPDFObjGen holder = node.holder;
    std::string trail = node.trail;
    bool madeUp = node.madeUp;
    // A dictionary entry reached by position only takes .key or .val. Every other step is rejected
    // before the switch.
    if (node.kind == Node::DictEntry && step.kind != PcosStep::DotKey && step.kind != PcosStep::DotVal)
      badPcosPath(path, "a dictionary indexed by position needs .key or .val");
    switch (node.kind) {
      // Once Missing, the remaining steps are not checked, and the result stays Missing.
      case Node::Missing:
        return node;
      case Node::Pages:
        if (step.kind != PcosStep::Index) badPcosPath(path, "pages needs an index");
        // An index past the last page ends in Missing, not an error. The Page node keeps only the
        // index; its holder is taken from the page object after the switch.
        if (step.index >= doc.pageCount()) return Node{};
        node = {Node::Page, {}, static_cast<int>(step.index)};
        break;
      case Node::Page: {
        int page = node.page;
        if (step.kind == PcosStep::Key && (step.key == "width" || step.key == "height")) {
          PcosBox box = doc.box(page, "crop");
          // With a rotation of 90 or 270, width and height trade places. A 600 by 800 crop box
          // rotated 90 reports width 800.
          bool swap = doc.rotation(page) % 180 != 0;
          bool wantWidth = (step.key == "width") != swap;
          node = {Node::Number, {}, 0, wantWidth ? box.width() : box.height()};
        } else if (step.kind == PcosStep::Key && step.key == "blocks") {
          QPDFObjectHandle blocks = doc.page(page);
          // Each level has to be a dictionary. A missing level turns blocks into null, and the
          // path then ends Missing.
          for (const char* key : {"/PieceInfo", "/PDFlib", "/Private", "/Blocks"})
            blocks = blocks.isDictionary() ? blocks.getKey(key) : QPDFObjectHandle::newNull();
          if (!blocks.isDictionary()) return Node{};
          node = {Node::Blocks, blocks, page};
        } else if (step.kind == PcosStep::Key && step.key == "annots") {
          node = {Node::Object, doc.page(page).getKey("/Annots")};
        } else if (step.kind == PcosStep::Key && step.key == "label") {
          QPDFPageLabelDocumentHelper labels(pdf);
          // Pages count from 1 unless the page label tree gives a string label for this page.
          std::string label = std::to_string(page + 1);
          if (labels.hasPageLabels()) {
            auto value = labels.getLabelForPage(page);
            if (value.isString()) label = value.getUTF8Value();
          }
          node = {Node::Text, {}, 0, 0, label};
        } else if (step.kind == PcosStep::Key) {
          const std::string key = "/" + step.key;
          // Any other key is looked up with inheritance through the page tree, for the keys that
          // inherited() lets climb.
          QPDFObjectHandle value = doc.inherited(page, key);
          // Where an inherited value sits: the page or the first node above it that has it.
          holder = doc.page(page).getObjGen();
          trail.clear();
          madeUp = false;
          // Only a value that was inherited needs this walk. It moves the holder to the nearest
          // ancestor (at most 64 levels) that has the key, so pcosid names the object that really
          // holds it.
          if (!value.isNull() && !doc.page(page).hasKey(key)) {
            QPDFObjectHandle above = doc.page(page).getKey("/Parent");
            for (int depth = 0; depth < 64 && above.isDictionary(); ++depth, above = above.getKey("/Parent"))
              if (above.hasKey(key)) {
                holder = above.getObjGen();
                break;
              }
          }
          // A page never lacks /Rotate or /MediaBox. When absent, 0 or the computed media box is
          // invented and marked madeUp, so pcosid answers -1 for it.
          if (value.isNull() && key == "/Rotate") value = QPDFObjectHandle::newInteger(0), madeUp = true;
          if (value.isNull() && key == "/MediaBox") {
            PcosBox b = doc.box(page, "media");
            value = QPDFObjectHandle::newArray(std::vector<QPDFObjectHandle>{
                QPDFObjectHandle::newReal(b.llx, 0, true), QPDFObjectHandle::newReal(b.lly, 0, true),
                QPDFObjectHandle::newReal(b.urx, 0, true), QPDFObjectHandle::newReal(b.ury, 0, true)});
            madeUp = true;
          }
          node = value.isNull() ? Node{} : Node{Node::Object, value};
        } else {
          // A step that is not a key, such as an index, applies to the page dictionary. i is
          // lowered so the next pass reads the same step on that dictionary; pages[0][2] gives the
          // page dictionary's third entry.
          node = {Node::Object, doc.page(page)};
          --i;  // index the page dictionary itself
        }
        break;
      }
      case Node::Object: {
        QPDFObjectHandle object = node.object;
        // Keys and indices on a stream apply to its dictionary.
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
            // A position in a dictionary follows the order getKeys returns. The DictEntry keeps
            // the value and the key without its slash until .key or .val picks one.
            auto keys = object.getKeys();
            if (static_cast<size_t>(step.index) >= keys.size()) return Node{};
            auto it = std::next(keys.begin(), step.index);
            node = {Node::DictEntry, object.getKey(*it), 0, 0, it->substr(1)};
          } else {
            return Node{};
          }
        } else {
          badPcosPath(path, ".key and .val follow a dictionary index");
        }
        break;
      }
      case Node::Blocks: {
        QPDFObjectHandle block;
        if (step.kind == PcosStep::Key) {
          // Blocks are chosen by name or by position among the keys. Anything that is not a
          // dictionary ends the path Missing.
          block = node.object.getKey("/" + step.key);
        } else if (step.kind == PcosStep::Index) {
          auto keys = node.object.getKeys();
          if (static_cast<size_t>(step.index) >= keys.size()) return Node{};
          block = node.object.getKey(*std::next(keys.begin(), step.index));
        } else {
          badPcosPath(path, ".key and .val follow a dictionary index");
        }
        if (!block.isDictionary()) return Node{};
        node = {Node::Block, block, node.page};
        break;
      }
      case Node::Block:
        // rect is the only pseudo key of a block. Every other step re-reads on the block
        // dictionary, as for pages.
        if (step.kind == PcosStep::Key && step.key == "rect") {
          auto rect = blockRect(doc, node.page, node.object.getKey("/Rect"));
          if (!rect) return Node{};
          node = {Node::Object, *rect};
          madeUp = true;
        } else {
          node.kind = Node::Object;
          --i;  // the block dictionary itself
        }
        break;
      case Node::DictEntry:
        if (step.kind == PcosStep::DotKey)
          node = {Node::Object, QPDFObjectHandle::newName("/" + node.text)};
        else
          node = {Node::Object, node.object};
        break;
      default:
        return Node{};
    }
    // A re-read step appends nothing to the trail, since the next pass handles it. Otherwise,
    // reaching an indirect object or a page restarts the id at that object, and a direct value
    // extends the trail. Example: pages[0]/Resources/Font, with /Resources held directly by page
    // object 5, ends with holder 5 0 and trail "/Resources/Font".
    if (i < consumed) {
      // The step is read again on the object itself (a page or block dictionary).
      if (node.object.isInitialized() && node.object.isIndirect()) holder = node.object.getObjGen(), trail.clear();
    } else if (node.object.isInitialized() && node.object.isIndirect()) {
      holder = node.object.getObjGen();
      trail.clear();
    } else if (node.kind == Node::Page) {
      holder = doc.page(node.page).getObjGen();
      trail.clear();
    } else {
      trail += stepText(step);
    }
    node.holder = holder;
    node.trail = std::move(trail);
    node.madeUp = madeUp;
  }
  // type: of a dictionary entry by position tells the type of its value.
  if (node.kind == Node::DictEntry && parsed.prefix == "type") return Node{Node::Object, node.object};
  if (node.kind == Node::DictEntry) badPcosPath(path, "a dictionary indexed by position needs .key or .val");
  return node;
}

namespace {

// The parsed path is kept next to the result, because the callers decide by its prefix.
struct Evaluated {
  PcosPath parsed;
  Node node;
};

// Parse errors keep their own code and message. They only gain the document's filename before
// being rethrown.
PcosPath parseIn(const PcosDocument& doc, std::string_view path) {
  try {
    return parsePcosPath(path);
  } catch (EngineError& e) {
    e.addContext({doc.filename()});
    throw;
  }
}

// Engine errors from evaluation gain the filename. Any other exception, including one thrown by
// qpdf while reading a damaged object, becomes BadPcosPath with its message.
Evaluated run(const PcosDocument& doc, QPDF& pdf, std::string_view path, uintmax_t filesize) {
  Evaluated out;
  out.parsed = parseIn(doc, path);
  try {
    out.node = evaluate(doc, pdf, out.parsed, path, filesize);
  } catch (EngineError& e) {
    e.addContext({doc.filename()});
    throw;
  } catch (const std::exception& e) {
    throw EngineError(ErrorCode::BadPcosPath, "pCOS path '" + std::string(path) + "' cannot be read (" + e.what() + ")",
                      false, {doc.filename()});
  }
  return out;
}

// The message names the type found and the one wanted. An indirect object also names itself in the
// error context.
[[noreturn]] void wrongType(const PcosDocument& doc, std::string_view path, const Node& node, const char* wanted) {
  throw EngineError(
      ErrorCode::BadPcosPath,
      "pCOS path '" + std::string(path) + "' is of type " + pcosTypeName(nodeType(node)) + ", not " + wanted, false,
      {doc.filename(), 0, node.kind == Node::Object ? objectName(node.object) : ""});
}

}  // namespace

double PcosDocument::number(std::string_view path) const {
  auto [parsed, node] = run(*this, *qpdf(), path, filesize());
  // type: answers the numeric value of the PcosType.
  if (parsed.prefix == "type") return static_cast<double>(nodeType(node));
  if (parsed.prefix == "pcosid") {
    // Indirect objects are known by their number, direct ones by where they are.
    if (node.kind == Node::Page) return page(node.page).getObjectID();
    // Only objects, blocks dictionaries and blocks have an id; anything madeUp has none.
    if ((node.kind != Node::Object && node.kind != Node::Blocks && node.kind != Node::Block) || node.madeUp) return -1;
    QPDFObjectHandle object = node.object;
    // Scalars have no id, even when they are indirect.
    if (!object.isDictionary() && !object.isArray() && !object.isStream()) return -1;
    if (object.isIndirect()) return object.getObjectID();
    // A direct array, dictionary or stream gets a made-up id from its holder and trail. The same
    // place asked again through the same path gets the same id.
    return directObjectId(node.holder.getObj(), node.holder.getGen(), node.trail);
  }
  if (parsed.prefix == "length") {
    // Pages count pages; pages, blocks dictionaries and blocks count keys; arrays count items.
    // Scalars and Missing answer 0.
    if (node.kind == Node::Pages) return pageCount();
    if (node.kind == Node::Page) return static_cast<double>(page(node.page).getKeys().size());
    if (node.kind == Node::Blocks || node.kind == Node::Block) return static_cast<double>(node.object.getKeys().size());
    if (node.kind != Node::Object) return 0;
    QPDFObjectHandle object = node.object.isStream() ? node.object.getDict() : node.object;
    if (object.isArray()) return object.getArrayNItems();
    if (object.isDictionary()) return static_cast<double>(object.getKeys().size());
    return 0;
  }
  // Without a prefix, only numbers and booleans convert; booleans give 1 or 0.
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
  wrongType(*this, path, node, "a number");
}

std::string PcosDocument::string(std::string_view path) const {
  auto [parsed, node] = run(*this, *qpdf(), path, filesize());
  if (parsed.prefix == "type") return pcosTypeName(nodeType(node));
  // These prefixes delegate to number(), which parses and evaluates the path a second time.
  if (parsed.prefix == "length" || parsed.prefix == "pcosid") return formatPcosNumber(number(path));
  switch (node.kind) {
    case Node::Number:
      return formatPcosNumber(node.number);
    case Node::Text:
      return node.text;
    case Node::Bool:
      return node.number != 0 ? "true" : "false";
    case Node::Object: {
      auto o = node.object;
      // Names lose their leading slash; strings come back as UTF-8.
      if (o.isName()) return o.getName().substr(1);
      if (o.isString()) return o.getUTF8Value();
      if (o.isNumber()) return formatPcosNumber(o.getNumericValue());
      if (o.isBool()) return o.getBoolValue() ? "true" : "false";
      break;
    }
    default:
      break;
  }
  wrongType(*this, path, node, "a string");
}

PcosType PcosDocument::type(std::string_view path) const {
  auto parsed = parseIn(*this, path);
  // Any prefix makes the answer a number. The path is then only parsed, never evaluated.
  if (!parsed.prefix.empty()) return PcosType::Number;
  return nodeType(run(*this, *qpdf(), path, filesize()).node);
}

}  // namespace kj::pdfengine
