// Object containers (poca_new, poca_insert, poca_remove, poca_delete) and their conversion into
// PDF objects of the output document.
#include "engine.hpp"

#include <algorithm>
#include <set>

namespace kj::pdfengine {

namespace {

const std::vector<std::string> kValueTypes = {"boolean", "integer", "float",      "name",  "string",
                                              "array",   "dict",    "percentage", "color", "stream"};

// The insertion options; poca_new takes them too, beside the container's own.
OptionTable insertionTable() {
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
  static const OptionTable table = [] {
    OptionTable t = insertionTable();
    t.push_back({"containertype", OptionType::Keyword, {"dict", "array", "stream"}});
    t.push_back({"usage", OptionType::Keyword, {"blocks", "dpm", "richmediaargs"}});
    return t;
  }();
  return table;
}
const OptionTable& insertTable() {
  static const OptionTable table = insertionTable();
  return table;
}
const OptionTable& deleteTable() {
  static const OptionTable table = {{"recursive", OptionType::Boolean}};
  return table;
}
const OptionTable& removeTable() {
  static const OptionTable table = {{"key", OptionType::String}, {"index", OptionType::Integer}};
  return table;
}

// A colour option as a block colour array: [/DeviceGray g], [/DeviceRGB [r g b]], [/DeviceCMYK [c m y k]].
QPDFObjectHandle blockColor(const std::string& text, const std::string& function) {
  std::vector<std::string> parts;
  for (auto& element : splitOptionElements(text, true)) parts.push_back(element.text);
  struct Space {
    const char *keyword, *pdfName;
    size_t components;
  };
  static const Space spaces[] = {{"gray", "/DeviceGray", 1}, {"rgb", "/DeviceRGB", 3}, {"cmyk", "/DeviceCMYK", 4}};
  for (const Space& space : spaces) {
    if (parts.empty() || toLower(parts[0]) != space.keyword) continue;
    if (parts.size() != space.components + 1)
      fail(ErrorCode::OptionValueCount,
           function + ": colour '" + text + "' needs " + std::to_string(space.components) + " values");
    std::vector<QPDFObjectHandle> values;
    for (size_t i = 1; i < parts.size(); ++i) {
      auto number = parseOptionNumber(parts[i]);
      if (!number)
        fail(ErrorCode::BadNumberValue, function + ": colour '" + text + "' has the bad value '" + parts[i] + "'");
      values.push_back(QPDFObjectHandle::newReal(*number, 6, true));
    }
    QPDFObjectHandle components = space.components == 1 ? values[0] : QPDFObjectHandle::newArray(values);
    return QPDFObjectHandle::newArray(
        std::vector<QPDFObjectHandle>{QPDFObjectHandle::newName(space.pdfName), components});
  }
  fail(ErrorCode::BadKeywordValue,
       function + ": colour '" + text +
           "' is not gray, rgb or cmyk (other colour spaces are not supported in containers)");
}

}  // namespace

PocaContainer& Engine::pocaContainer(int handle) {
  if (handle < 0 || handle >= static_cast<int>(poca_.size()) || !poca_[handle])
    fail(ErrorCode::BadHandle, currentFunction + ": no object container with handle " + std::to_string(handle));
  return *poca_[handle];
}

int Engine::pocaNew(const std::string& optlist) {
  Options options = parseOptions(optlist, newTable());
  if (!options.has("containertype"))
    fail(ErrorCode::OptionWithoutValue, currentFunction + ": option 'containertype' is required");
  if (!options.has("usage")) fail(ErrorCode::OptionWithoutValue, currentFunction + ": option 'usage' is required");
  const std::string kind = options.keyword("containertype", "");
  if (kind == "stream") fail(ErrorCode::NotAvailable, currentFunction + ": containertype=stream is not implemented");
  PocaContainer container;
  container.dict = kind == "dict";
  container.usage = options.keyword("usage", "");
  poca_.emplace_back(std::move(container));
  const int handle = static_cast<int>(poca_.size() - 1);
  if (options.has("type")) {
    try {
      pocaInsertParsed(handle, options);
    } catch (...) {
      poca_[handle].reset();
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
  if (container.frozen)
    fail(ErrorCode::OptionConflict,
         currentFunction + ": container " + std::to_string(handle) + " has been used by a page and cannot change");
  if (!options.has("type")) fail(ErrorCode::OptionWithoutValue, currentFunction + ": option 'type' is required");
  const std::string type = options.keyword("type", "");
  if (type == "stream") fail(ErrorCode::NotAvailable, currentFunction + ": type=stream is not implemented");
  if ((type == "percentage" || type == "color") && container.usage != "blocks")
    fail(ErrorCode::OptionConflict, currentFunction + ": type=" + type + " needs usage=blocks");
  if (type == "name" && container.usage == "dpm")
    fail(ErrorCode::OptionConflict, currentFunction + ": usage=dpm does not allow type=name");
  if (options.has("value") == options.has("values"))
    fail(ErrorCode::OptionWithoutValue,
         currentFunction + ": exactly one of the options 'value' and 'values' must be given");
  std::vector<std::string> texts =
      options.has("value") ? std::vector<std::string>{options.string("value", "")} : options.strings("values");
  if (container.dict) {
    if (!options.has("key"))
      fail(ErrorCode::OptionWithoutValue, currentFunction + ": option 'key' is required for a dict container");
    if (options.has("values") && texts.size() != 1)
      fail(ErrorCode::OptionValueCount, currentFunction + ": a dict container takes one value per insertion");
    if (options.has("index"))
      fail(ErrorCode::OptionConflict, currentFunction + ": option 'index' is for array containers");
  } else if (options.has("key")) {
    fail(ErrorCode::OptionConflict, currentFunction + ": option 'key' is for dict containers");
  }
  const bool direct = options.boolean("direct", true);

  std::vector<PocaItem> made;
  for (const std::string& text : texts) {
    PocaItem item;
    item.direct = direct;
    auto number = [&]() {
      auto value = parseOptionNumber(text);
      if (!value)
        fail(ErrorCode::BadNumberValue, currentFunction + ": '" + text + "' is not a number (type=" + type + ")");
      return *value;
    };
    if (type == "boolean") {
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
      if (text.size() > 127 || text.find('/') != std::string::npos)
        fail(ErrorCode::BadArgument, currentFunction + ": name '" + text + "' is longer than 127 bytes or holds '/'");
      item.scalar = QPDFObjectHandle::newName("/" + text);
    } else if (type == "string") {
      item.scalar = QPDFObjectHandle::newUnicodeString(text);
    } else if (type == "percentage") {
      std::string digits = text;
      if (!digits.empty() && digits.back() == '%') digits.pop_back();
      auto value = parseOptionNumber(digits);
      if (!value) fail(ErrorCode::BadNumberValue, currentFunction + ": '" + text + "' is not a percentage");
      item.scalar = QPDFObjectHandle::newArray(std::vector<QPDFObjectHandle>{QPDFObjectHandle::newReal(*value, 6, true),
                                                                             QPDFObjectHandle::newUnicodeString("%")});
    } else if (type == "color") {
      item.scalar = blockColor(text, currentFunction);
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
      if (child == handle && direct)
        fail(ErrorCode::OptionConflict, currentFunction + ": a container cannot hold itself directly");
      item.container = child;
    }
    made.push_back(std::move(item));
  }

  if (container.dict) {
    const std::string key = options.string("key", "");
    if (key.empty() || key[0] == '/')
      fail(ErrorCode::BadArgument, currentFunction + ": key '" + key + "' must not be empty or begin with '/'");
    auto found =
        std::find_if(container.keys.begin(), container.keys.end(), [&](auto& entry) { return entry.first == key; });
    if (found != container.keys.end())
      found->second = made[0];
    else
      container.keys.emplace_back(key, made[0]);
    return;
  }
  long index = options.integer("index", -1);
  if (index < -1)
    fail(ErrorCode::ValueOutOfRange, currentFunction + ": index " + std::to_string(index) + " is negative");
  size_t at = index == -1 ? container.items.size() : static_cast<size_t>(index);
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
    std::erase_if(container.keys, [&](auto& entry) { return entry.first == key; });
  } else {
    if (!options.has("index"))
      fail(ErrorCode::OptionWithoutValue, currentFunction + ": option 'index' is required for an array container");
    int index = options.integer("index", -1);
    if (index >= 0 && index < static_cast<int>(container.items.size()))
      container.items.erase(container.items.begin() + index);
  }
}

void Engine::pocaDelete(int handle, const std::string& optlist) {
  Options options = parseOptions(optlist, deleteTable());
  pocaContainer(handle);
  std::set<int> doomed{handle};
  if (options.boolean("recursive", false)) {
    std::vector<int> pending{handle};
    while (!pending.empty()) {
      const PocaContainer& c = *poca_[pending.back()];
      pending.pop_back();
      auto visit = [&](const PocaItem& item) {
        if (item.container >= 0 && poca_[item.container] && doomed.insert(item.container).second)
          pending.push_back(item.container);
      };
      for (auto& [key, item] : c.keys) visit(item);
      for (auto& item : c.items) visit(item);
    }
  }
  for (int gone : doomed) poca_[gone].reset();
  // What referred to a deleted container loses the entry; array slots become null.
  for (auto& container : poca_) {
    if (!container) continue;
    std::erase_if(container->keys, [&](auto& entry) { return doomed.count(entry.second.container) > 0; });
    for (auto& item : container->items)
      if (doomed.count(item.container)) item = PocaItem{QPDFObjectHandle::newNull()};
  }
}

void Engine::pocaFreeze(int handle) {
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
  if (std::find(path.begin(), path.end(), handle) != path.end())
    fail(ErrorCode::OptionConflict, currentFunction + ": container " + std::to_string(handle) +
                                        " holds itself through direct objects; insert it with direct=false");
  PocaContainer& container = pocaContainer(handle);
  path.push_back(handle);
  auto value = [&](const PocaItem& item) -> QPDFObjectHandle {
    if (item.container < 0) {
      QPDFObjectHandle scalar = item.scalar;
      return scalar.isInitialized() ? scalar.shallowCopy() : QPDFObjectHandle::newNull();
    }
    if (item.direct) return pocaObject(item.container, indirect, path);
    auto known = indirect.find(item.container);
    if (known != indirect.end()) return known->second;
    // Made before it is filled, so that containers may refer to each other in a cycle.
    PocaContainer& inner = pocaContainer(item.container);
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
    for (auto& [key, item] : container.keys) out.replaceKey("/" + key, value(item));
  } else {
    out = QPDFObjectHandle::newArray();
    for (auto& item : container.items) out.appendItem(value(item));
  }
  path.pop_back();
  return out;
}

}  // namespace kj::pdfengine
