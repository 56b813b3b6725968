// Object containers (poca_new, poca_insert, poca_remove, poca_delete) and their conversion into
// PDF objects of the output document.
#include "engine.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <set>

namespace kj::pdfengine {

namespace {

// The keywords accepted for option 'type'. In pocaInsertParsed, "array" and "dict" both fall to
// the last branch, where the value is the handle of another container rather than a PDF value.
const std::vector<std::string> kValueTypes = {"boolean", "integer", "float",      "name",  "string",
                                              "array",   "dict",    "percentage", "color", "stream"};

// The insertion options; poca_new takes them too, beside the container's own.
OptionTable insertionTable() {
  // This builds a new table on each call. The "values" list takes 1 to 1 << 20 (1048576) elements,
  // which is the same cap pocaInsertParsed puts on an array container's length.
  return {
      {"type", OptionType::Keyword, kValueTypes},
      {"key", OptionType::String},
      {"index", OptionType::Integer},
      {"value", OptionType::String},
      {"values", OptionType::StringList, {}, 1, 1 << 20},
      {"direct", OptionType::Boolean},
      {"hypertextencoding", OptionType::String},
  };
}
const OptionTable& newTable() {
  // The lambda runs once, on first use. It appends 'containertype' and 'usage' to the insertion
  // options, so a single poca_new call can both make a container and insert its first value.
  static const OptionTable table = [] {
    OptionTable t = insertionTable();
    t.push_back({"containertype", OptionType::Keyword, {"dict", "array", "stream"}});
    t.push_back({"usage", OptionType::Keyword, {"blocks", "dpm", "richmediaargs"}});
    return t;
  }();
  return table;
}
const OptionTable& insertTable() {
  // This is a static copy of the insertion options, so the table is built only once however often
  // poca_insert is called.
  static const OptionTable table = insertionTable();
  return table;
}
const OptionTable& deleteTable() {
  // 'recursive' is the only option. Without it, pocaDelete drops just the named container.
  static const OptionTable table = {{"recursive", OptionType::Boolean}};
  return table;
}
const OptionTable& removeTable() {
  // The table takes 'key' and 'index'. pocaRemove itself decides which one is required from the
  // container's kind.
  static const OptionTable table = {{"key", OptionType::String}, {"index", OptionType::Integer}};
  return table;
}

// A device or Lab colour of an option list as a block colour array: [/DeviceGray g],
// [/DeviceRGB [r g b]], [/DeviceCMYK [c m y k]] or [[/Lab] [L a b]]; SVG colour names and #RRGGBB
// are rgb. Empty when `text` is of another colour space.
std::optional<QPDFObjectHandle> processColor(const std::vector<std::string>& parts, const std::string& text,
                                             const std::string& function) {
  // Each component becomes a real rounded to 6 decimals, with trailing zeros trimmed by QPDF.
  auto reals = [](const std::vector<double>& values) {
    std::vector<QPDFObjectHandle> items;
    for (double v : values) items.push_back(QPDFObjectHandle::newReal(v, 6, true));
    return items;
  };
  // One component (gray) stays a bare number, while several go into an array. Lab's space name is
  // wrapped in its own array, giving [[/Lab] [L a b]] as opposed to [/DeviceRGB [r g b]].
  auto entry = [&](const char* space, const std::vector<double>& values) {
    std::vector<QPDFObjectHandle> items = reals(values);
    QPDFObjectHandle components = items.size() == 1 ? items[0] : QPDFObjectHandle::newArray(items);
    QPDFObjectHandle name =
        std::string(space) == "/Lab"
            ? QPDFObjectHandle::newArray(std::vector<QPDFObjectHandle>{QPDFObjectHandle::newName(space)})
            : QPDFObjectHandle::newName(space);
    return QPDFObjectHandle::newArray(std::vector<QPDFObjectHandle>{name, components});
  };
  // A single part can be an SVG colour name or #RRGGBB. Example: "#FF8000" passes "xFF8000" to
  // parseOptionInteger. The shifts then give 255, 128 and 0, which become [/DeviceRGB [1 0.501961
  // 0]].
  if (parts.size() == 1) {
    std::optional<unsigned> rgb = svgColor(parts[0]);
    if (!rgb && parts[0].size() == 7 && parts[0][0] == '#')
      if (auto hex = parseOptionInteger("x" + parts[0].substr(1))) rgb = static_cast<unsigned>(*hex);
    if (rgb)
      return entry("/DeviceRGB",
                   {static_cast<double>((*rgb >> 16) & 0xFF) / 255.0, static_cast<double>((*rgb >> 8) & 0xFF) / 255.0,
                    static_cast<double>(*rgb & 0xFF) / 255.0});
  }
  struct Space {
    const char *keyword, *pdfName;
    size_t components;
  };
  // Each space's component count fixes how many parts it needs. The keyword is compared
  // case-insensitively at the loop below.
  static const Space spaces[] = {
      {"gray", "/DeviceGray", 1}, {"rgb", "/DeviceRGB", 3}, {"cmyk", "/DeviceCMYK", 4}, {"lab", "/Lab", 3}};
  for (const Space& space : spaces) {
    if (parts.empty() || toLower(parts[0]) != space.keyword) continue;
    // The text needs the keyword plus exactly the component count. Example: "cmyk 0 0 0 1" has
    // five parts, and "cmyk 0 0 1" fails here.
    if (parts.size() != space.components + 1)
      fail(ErrorCode::OptionValueCount,
           function + ": colour '" + text + "' needs " + std::to_string(space.components) + " values");
    std::vector<double> values;
    for (size_t i = 1; i < parts.size(); ++i) {
      auto number = parseOptionNumber(parts[i]);
      // Among the three-component spaces, only "/Lab" has 'L' after the slash. For Lab, L must lie
      // in 0..100 and a and b in -128..127; every other component must lie in 0..1.
      const bool lab = space.components == 3 && space.pdfName[1] == 'L';
      const double low = lab ? (i == 1 ? 0 : -128) : 0, high = lab ? (i == 1 ? 100 : 127) : 1;
      // The comparison is negated, so a NaN value fails here too, because both of its comparisons
      // are false.
      if (!number || !(*number >= low && *number <= high))
        fail(ErrorCode::BadNumberValue, function + ": colour '" + text + "' has the bad value '" + parts[i] + "'");
      values.push_back(*number);
    }
    return entry(space.pdfName, values);
  }
  // No known keyword matched. Returning empty rather than failing lets blockColor go on to try the
  // spot forms.
  return std::nullopt;
}

}  // namespace

// A colour option as a block colour array (see processColor), or a spot colour:
// [[/Separation /Name] tint] with its alternate as a third element where it is known.
QPDFObjectHandle Engine::blockColor(const std::string& text) {
  std::vector<std::string> parts;
  for (auto& element : splitOptionElements(text, true)) parts.push_back(element.text);
  // Device and Lab colours are tried first. The spot syntax is considered only when processColor
  // returns empty.
  if (auto process = processColor(parts, text, currentFunction)) return *process;
  // Empty text gives an empty space keyword, which matches nothing and reaches the final failure.
  const std::string space = parts.empty() ? "" : toLower(parts[0]);
  if (space == "spot" || space == "spotname") {
    // "spot" needs exactly keyword, handle and tint. "spotname" also allows a fourth part as the
    // alternate colour, e.g. "spotname Gold 0.5" has three parts.
    if (parts.size() != 3 && !(space == "spotname" && parts.size() == 4))
      fail(ErrorCode::OptionValueCount, currentFunction + ": colour '" + text + "' needs a spot colour, a tint" +
                                            (space == "spotname" ? " and maybe an alternate colour" : ""));
    auto tint = parseOptionNumber(parts[2]);
    // The tint must lie in 0..1; a NaN tint fails as well.
    if (!tint || !(*tint >= 0 && *tint <= 1))
      fail(ErrorCode::BadNumberValue, currentFunction + ": colour '" + text + "' has the bad tint '" + parts[2] + "'");
    std::string name = parts[1];
    std::optional<QPDFObjectHandle> alternate;
    if (space == "spot") {
      // A handle names a spot colour of the current document, whose alternate is known.
      auto handle = parseOptionInteger(parts[1]);
      // A spot colour handle belongs to a document, so it is refused outside one before the handle
      // is used.
      if (!doc_)
        fail(ErrorCode::WrongScope,
             currentFunction + ": colour '" + text + "' names a spot colour handle outside a document");
      if (!handle) fail(ErrorCode::BadHandle, currentFunction + ": '" + parts[1] + "' is not a spot colour handle");
      const SpotColor& spot = spotColor(static_cast<int>(*handle));
      name = spot.name;
      std::string altText;
      // The alternate is rebuilt as option text: the space keyword, then each value formatted by
      // num(). processColor then parses it with the same range checks as typed colours. An
      // alternate space missing from this map leaves the array without a third element.
      static const std::map<Color::Space, std::string> names = {{Color::Space::Gray, "gray"},
                                                                {Color::Space::Rgb, "rgb"},
                                                                {Color::Space::Cmyk, "cmyk"},
                                                                {Color::Space::Lab, "lab"}};
      if (auto known = names.find(spot.alternate.space); known != names.end()) {
        std::vector<std::string> alt = {known->second};
        for (int i = 0; i < colorComponents(spot.alternate.space, -1); ++i)
          alt.push_back(num(spot.alternate.values[static_cast<size_t>(i)]));
        alternate = processColor(alt, text, currentFunction);
      }
    } else if (parts.size() == 4) {
      std::vector<std::string> alt;
      for (auto& element : splitOptionElements(parts[3], true)) alt.push_back(element.text);
      // The fourth part is split again as its own option list. It must be a device or Lab colour,
      // not a name, which processColor reports by returning empty.
      alternate = processColor(alt, parts[3], currentFunction);
      if (!alternate)
        fail(ErrorCode::BadKeywordValue, currentFunction + ": the alternate colour '" + parts[3] +
                                             "' of a block colour must be gray, rgb, cmyk or lab");
    }
    // The check also covers names taken from a spot colour handle, not only typed ones.
    if (name.empty() || name.size() > 63)
      fail(ErrorCode::ValueOutOfRange, currentFunction + ": spot colour name '" + name + "' must have 1 to 63 bytes");
    // Example: "spotname Gold 0.5" gives [[/Separation /Gold] 0.5], and an alternate colour array,
    // if any, is appended as a third element.
    std::vector<QPDFObjectHandle> entry = {
        QPDFObjectHandle::newArray(std::vector<QPDFObjectHandle>{QPDFObjectHandle::newName("/Separation"),
                                                                 QPDFObjectHandle::newName("/" + name)}),
        QPDFObjectHandle::newReal(*tint, 6, true)};
    if (alternate) entry.push_back(*alternate);
    return QPDFObjectHandle::newArray(entry);
  }
  fail(ErrorCode::BadKeywordValue,
       currentFunction + ": colour '" + text +
           "' cannot be a block colour (gray, rgb, cmyk, lab, spot, spotname, a colour name or "
           "#RRGGBB; not iccbased, pattern or devicen)");
}

PocaContainer& Engine::pocaContainer(int handle) {
  // Handles are indexes into poca_. Deleted containers are reset, not erased, so other handles
  // keep their meaning, and a deleted handle fails here.
  if (handle < 0 || handle >= static_cast<int>(poca_.size()) || !poca_[static_cast<size_t>(handle)])
    fail(ErrorCode::BadHandle, currentFunction + ": no object container with handle " + std::to_string(handle));
  return *poca_[static_cast<size_t>(handle)];
}

int Engine::pocaNew(const std::string& optlist) {
  Options options = parseOptions(optlist, newTable());
  // Both options are checked before anything is made, so a failure here leaves no container
  // behind.
  if (!options.has("containertype"))
    fail(ErrorCode::OptionWithoutValue, currentFunction + ": option 'containertype' is required");
  if (!options.has("usage")) fail(ErrorCode::OptionWithoutValue, currentFunction + ": option 'usage' is required");
  const std::string kind = options.keyword("containertype", "");
  // The library this engine follows documents stream containers as not implemented; stream
  // values are inserted with type=stream instead.
  if (kind == "stream")
    fail(ErrorCode::NotAvailable, currentFunction +
                                      ": containertype=stream is not available (insert stream data with "
                                      "type=stream into a dict or array container)");
  PocaContainer container;
  // Any containertype other than "dict" that gets this far is "array".
  container.dict = kind == "dict";
  container.usage = options.keyword("usage", "");
  // The handle is the new slot's index. Slots are never erased, so a handle is never given to a
  // second container.
  poca_.emplace_back(std::move(container));
  const int handle = static_cast<int>(poca_.size() - 1);
  if (options.has("type")) {
    // On a failed first insertion, the slot is reset and the error rethrown. The caller gets no
    // handle, and the slot stays empty for good.
    try {
      pocaInsertParsed(handle, options);
    } catch (...) {
      poca_[static_cast<size_t>(handle)].reset();
      throw;
    }
  }
  return handle;
}

void Engine::pocaInsert(int handle, const std::string& optlist) {
  Options options = parseOptions(optlist, insertTable());
  pocaInsertParsed(handle, options);
}

void Engine::pocaInsertParsed(int handle, const Options& options) {
  PocaContainer& container = pocaContainer(handle);
  // A container taken by a page (see pocaFreeze) must keep the contents that were written.
  if (container.frozen)
    fail(ErrorCode::OptionConflict,
         currentFunction + ": container " + std::to_string(handle) + " has been used by a page and cannot change");
  if (!options.has("type")) fail(ErrorCode::OptionWithoutValue, currentFunction + ": option 'type' is required");
  const std::string type = options.keyword("type", "");
  // These usage rules apply per value type: dpm takes no stream or name values, and percentage and
  // color need usage=blocks.
  if (type == "stream" && container.usage == "dpm")
    fail(ErrorCode::OptionConflict, currentFunction + ": usage=dpm does not allow type=stream");
  if ((type == "percentage" || type == "color") && container.usage != "blocks")
    fail(ErrorCode::OptionConflict, currentFunction + ": type=" + type + " needs usage=blocks");
  if (type == "name" && container.usage == "dpm")
    fail(ErrorCode::OptionConflict, currentFunction + ": usage=dpm does not allow type=name");
  // The two has() results are equal exactly when both options or neither are given.
  if (options.has("value") == options.has("values"))
    fail(ErrorCode::OptionWithoutValue,
         currentFunction + ": exactly one of the options 'value' and 'values' must be given");
  std::vector<std::string> texts =
      options.has("value") ? std::vector<std::string>{options.string("value", "")} : options.strings("values");
  if (container.dict) {
    if (!options.has("key"))
      fail(ErrorCode::OptionWithoutValue, currentFunction + ": option 'key' is required for a dict container");
    // A dict accepts 'values' only when the list holds a single element.
    if (options.has("values") && texts.size() != 1)
      fail(ErrorCode::OptionValueCount, currentFunction + ": a dict container takes one value per insertion");
    if (options.has("index"))
      fail(ErrorCode::OptionConflict, currentFunction + ": option 'index' is for array containers");
  } else if (options.has("key")) {
    fail(ErrorCode::OptionConflict, currentFunction + ": option 'key' is for dict containers");
  }
  // Containers default to being written inline; direct=false makes them indirect objects, which
  // pocaObject shares and which may form cycles.
  const bool direct = options.boolean("direct", true);

  // All values are converted before the container is touched. If any value fails, the container
  // stays unchanged.
  std::vector<PocaItem> made;
  for (const std::string& text : texts) {
    PocaItem item;
    item.direct = direct;
    // Only type=float uses this lambda; the other numeric types parse on their own.
    auto number = [&]() {
      auto value = parseOptionNumber(text);
      if (!value)
        fail(ErrorCode::BadNumberValue, currentFunction + ": '" + text + "' is not a number (type=" + type + ")");
      return *value;
    };
    if (type == "boolean") {
      // true and false are accepted in any letter case.
      const std::string word = toLower(text);
      if (word != "true" && word != "false")
        fail(ErrorCode::BadBooleanValue, currentFunction + ": '" + text + "' is not true or false");
      item.scalar = QPDFObjectHandle::newBool(word == "true");
    } else if (type == "integer") {
      auto value = parseOptionInteger(text);
      if (!value) fail(ErrorCode::BadIntegerValue, currentFunction + ": '" + text + "' is not an integer");
      item.scalar = QPDFObjectHandle::newInteger(*value);
    } else if (type == "float") {
      item.scalar = QPDFObjectHandle::newReal(number(), 6, true);
    } else if (type == "name") {
      // The name is stored with a leading '/' added, so the text itself must not contain one.
      if (text.size() > 127 || text.find('/') != std::string::npos)
        fail(ErrorCode::BadArgument, currentFunction + ": name '" + text + "' is longer than 127 bytes or holds '/'");
      item.scalar = QPDFObjectHandle::newName("/" + text);
    } else if (type == "string") {
      item.scalar = QPDFObjectHandle::newUnicodeString(text);
    } else if (type == "percentage") {
      // A trailing '%' is optional. Example: "50%" and "50" both give [50 (%)].
      std::string digits = text;
      if (!digits.empty() && digits.back() == '%') digits.pop_back();
      auto value = parseOptionNumber(digits);
      if (!value) fail(ErrorCode::BadNumberValue, currentFunction + ": '" + text + "' is not a percentage");
      item.scalar = QPDFObjectHandle::newArray(std::vector<QPDFObjectHandle>{QPDFObjectHandle::newReal(*value, 6, true),
                                                                             QPDFObjectHandle::newUnicodeString("%")});
    } else if (type == "stream") {
      // The value is the stream's data; a stream is always an indirect object of the document.
      item.streamData = text;
      item.direct = false;
    } else if (type == "color") {
      item.scalar = blockColor(text);
    } else {  // array, dict: a container handle of the same usage
      auto value = parseOptionInteger(text);
      if (!value) fail(ErrorCode::BadIntegerValue, currentFunction + ": '" + text + "' is not a container handle");
      const int child = static_cast<int>(*value);
      PocaContainer& inner = pocaContainer(child);
      if (inner.dict != (type == "dict"))
        fail(ErrorCode::OptionConflict, currentFunction + ": container " + text + " is not of type " + type);
      if (inner.usage != container.usage)
        fail(ErrorCode::OptionConflict,
             currentFunction + ": container " + text + " has usage=" + inner.usage + ", not " + container.usage);
      // Only the one-step self reference is caught here. Longer direct cycles are detected by
      // pocaObject's path when the container is written.
      if (child == handle && direct)
        fail(ErrorCode::OptionConflict, currentFunction + ": a container cannot hold itself directly");
      item.container = child;
    }
    made.push_back(std::move(item));
  }

  if (container.dict) {
    const std::string key = options.string("key", "");
    // pocaObject prepends '/', so a key that already begins with one, or is empty, is refused.
    if (key.empty() || key[0] == '/')
      fail(ErrorCode::BadArgument, currentFunction + ": key '" + key + "' must not be empty or begin with '/'");
    // An existing key keeps its place and gets the new value. A new key is appended, so output
    // order is the order of first insertion.
    auto found =
        std::find_if(container.keys.begin(), container.keys.end(), [&](auto& entry) { return entry.first == key; });
    if (found != container.keys.end())
      found->second = made[0];
    else
      container.keys.emplace_back(key, made[0]);
    return;
  }
  // An index of -1, the default, appends; an index below -1 is an error.
  long index = options.integer("index", -1);
  if (index < -1)
    fail(ErrorCode::ValueOutOfRange, currentFunction + ": index " + std::to_string(index) + " is negative");
  size_t at = index == -1 ? container.items.size() : static_cast<size_t>(index);
  // Example: with 3 items, index 5 and two values, the container grows to 7. Slots 3 and 4 become
  // null, and 5 and 6 get the values. Slots that already exist in the range are overwritten, not
  // shifted.
  if (at + made.size() > (1u << 20))
    fail(ErrorCode::ValueOutOfRange, currentFunction + ": index " + std::to_string(at) + " is too large");
  if (container.items.size() < at + made.size())
    container.items.resize(at + made.size(), PocaItem{QPDFObjectHandle::newNull()});
  for (size_t i = 0; i < made.size(); ++i) container.items[at + i] = made[i];
}

void Engine::pocaRemove(int handle, const std::string& optlist) {
  Options options = parseOptions(optlist, removeTable());
  PocaContainer& container = pocaContainer(handle);
  if (container.frozen)
    fail(ErrorCode::OptionConflict,
         currentFunction + ": container " + std::to_string(handle) + " has been used by a page and cannot change");
  if (container.dict) {
    if (!options.has("key"))
      fail(ErrorCode::OptionWithoutValue, currentFunction + ": option 'key' is required for a dict container");
    const std::string key = options.string("key", "");
    // A key that is not present is silently ignored.
    std::erase_if(container.keys, [&](auto& entry) { return entry.first == key; });
  } else {
    if (!options.has("index"))
      fail(ErrorCode::OptionWithoutValue, currentFunction + ": option 'index' is required for an array container");
    int index = options.integer("index", -1);
    // An out-of-range index is ignored. Erasing shifts later items down, unlike insertion, which
    // overwrites in place.
    if (index >= 0 && index < static_cast<int>(container.items.size()))
      container.items.erase(container.items.begin() + index);
  }
}

void Engine::pocaDelete(int handle, const std::string& optlist) {
  Options options = parseOptions(optlist, deleteTable());
  // This call validates the handle and fails on a deleted or unknown one.
  pocaContainer(handle);
  std::set<int> doomed{handle};
  if (options.boolean("recursive", false)) {
    std::vector<int> pending{handle};
    // This is a depth-first walk over live child containers. The insert into doomed returns false
    // for handles already seen, so cycles end. Children are deleted even when other containers
    // still refer to them.
    while (!pending.empty()) {
      const PocaContainer& c = *poca_[static_cast<size_t>(pending.back())];
      pending.pop_back();
      auto visit = [&](const PocaItem& item) {
        if (item.container >= 0 && poca_[static_cast<size_t>(item.container)] && doomed.insert(item.container).second)
          pending.push_back(item.container);
      };
      for (auto& [key, item] : c.keys) visit(item);
      for (auto& item : c.items) visit(item);
    }
  }
  for (int gone : doomed) poca_[static_cast<size_t>(gone)].reset();
  // What referred to a deleted container loses the entry; array slots become null.
  for (auto& container : poca_) {
    if (!container) continue;
    std::erase_if(container->keys, [&](auto& entry) { return doomed.count(entry.second.container) > 0; });
    for (auto& item : container->items)
      if (doomed.count(item.container)) item = PocaItem{QPDFObjectHandle::newNull()};
  }
}

void Engine::pocaFreeze(int handle) {
  // This marks the handle and every container reachable from it. An already-frozen container is
  // skipped, which also ends cycles.
  std::vector<int> pending{handle};
  while (!pending.empty()) {
    PocaContainer& c = pocaContainer(pending.back());
    pending.pop_back();
    if (c.frozen) continue;
    c.frozen = true;
    for (auto& [key, item] : c.keys)
      if (item.container >= 0) pending.push_back(item.container);
    for (auto& item : c.items)
      if (item.container >= 0) pending.push_back(item.container);
  }
}

QPDFObjectHandle Engine::pocaObject(int handle, std::map<int, QPDFObjectHandle>& indirect, std::vector<int>& path) {
  // path holds the containers being built through direct nesting. Meeting one again would recurse
  // forever, so it fails here.
  if (std::find(path.begin(), path.end(), handle) != path.end())
    fail(ErrorCode::OptionConflict, currentFunction + ": container " + std::to_string(handle) +
                                        " holds itself through direct objects; insert it with direct=false");
  PocaContainer& container = pocaContainer(handle);
  path.push_back(handle);
  auto value = [&](const PocaItem& item) -> QPDFObjectHandle {
    // A stream item yields a new stream of doc_ each time it is written, so this needs an open
    // document.
    if (item.streamData) return doc_->pdf.newStream(*item.streamData);
    if (item.container < 0) {
      QPDFObjectHandle scalar = item.scalar;
      // The stored scalar is shallow-copied, not placed itself, into each output. An item never
      // given a scalar is written as null.
      return scalar.isInitialized() ? scalar.shallowCopy() : QPDFObjectHandle::newNull();
    }
    // A direct container is built inline, with the same path, so its nesting is checked for
    // cycles.
    if (item.direct) return pocaObject(item.container, indirect, path);
    auto known = indirect.find(item.container);
    // indirect is shared for the whole build, so a container inserted indirectly in several places
    // becomes one object.
    if (known != indirect.end()) return known->second;
    // Made before it is filled, so that containers may refer to each other in a cycle.
    PocaContainer& inner = pocaContainer(item.container);
    // The empty object is registered before filling. A back reference met while filling finds it
    // in indirect and stops, e.g. A holds B and B holds A, both with direct=false. The fresh path
    // reflects that an indirect object breaks the chain of direct nesting.
    QPDFObjectHandle object =
        doc_->pdf.makeIndirectObject(inner.dict ? QPDFObjectHandle::newDictionary() : QPDFObjectHandle::newArray());
    indirect.emplace(item.container, object);
    std::vector<int> innerPath;
    QPDFObjectHandle filled = pocaObject(item.container, indirect, innerPath);
    if (inner.dict)
      for (auto& key : filled.getKeys()) object.replaceKey(key, filled.getKey(key));
    else
      for (auto& element : filled.aitems()) object.appendItem(element);
    return object;
  };
  QPDFObjectHandle out;
  if (container.dict) {
    out = QPDFObjectHandle::newDictionary();
    // Keys are written in the container's insertion order, each with '/' prepended.
    for (auto& [key, item] : container.keys) out.replaceKey("/" + key, value(item));
  } else {
    out = QPDFObjectHandle::newArray();
    for (auto& item : container.items) out.appendItem(value(item));
  }
  // The handle leaves the path once built, so a sibling may hold the same container directly
  // again.
  path.pop_back();
  return out;
}

}  // namespace kj::pdfengine
