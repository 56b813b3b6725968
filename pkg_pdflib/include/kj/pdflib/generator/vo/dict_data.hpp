#pragma once
// Per-document state shared by the tokens of a run: PDF library handles (-1 meaning none) and
// registries from a token's name to what it created. Cleared at the end of every document.
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kj/core/interrupt.hpp"
#include "kj/pdflib/pdi/pdi.hpp"
#include "kj/pdflib/vo/box.hpp"
#include "kj/pdflib_enums/token_value.hpp"

namespace kj {

// A name-keyed registry that keeps the order in which names first arrived: queries walk it in
// that order. Setting an existing name replaces its value in place.
template <class V>
class Registry {
 public:
  using Entry = std::pair<std::string, V>;

  void set(std::string_view name, V value) {
    for (auto& [key, old] : _entries) {
      if (key == name) {
        old = std::move(value);
        return;
      }
    }
    _entries.emplace_back(std::string(name), std::move(value));
  }
  const V* find(std::string_view name) const {
    for (const auto& [key, value] : _entries) {
      if (key == name) return &value;
    }
    return nullptr;
  }
  V* find(std::string_view name) { return const_cast<V*>(static_cast<const Registry*>(this)->find(name)); }
  bool contains(std::string_view name) const { return find(name) != nullptr; }
  const std::vector<Entry>& entries() const { return _entries; }
  std::size_t size() const { return _entries.size(); }
  bool empty() const { return _entries.empty(); }
  void clear() { _entries.clear(); }

 private:
  std::vector<Entry> _entries;
};

struct DictData {
  std::string basePath;
  int documentHandle = -1;
  // The document's output being written: a stop signal removes its partial files.
  std::shared_ptr<interrupt::PartialWork> partialWork;
  MediaBox pageMediaBox;
  int blocksContainer = -1;
  int masterPageHandle = -1;
  int templatePageHandle = -1;
  std::vector<int> pocaContainers;
  Registry<int> pdiDocuments;             // file name -> PDI document
  Registry<int> pdiPages;                 // key -> PDI page
  Registry<int> masterDocuments;          // "masterpage_" + name -> PDI document
  Registry<int> templateDocuments;        // template name -> PDI document
  std::map<int, int> templatePageOwners;  // template page -> its PDI document
  Registry<int> spotColors;
  Registry<int> images;
  Registry<int> graphics;
  Registry<int> fonts;
  Registry<std::string> fontEncodings;
  Registry<int> graphicsStates;
  Registry<int> layers;
  Registry<int> textflows;
  Registry<Registry<std::string>> templateInfos;
  Registry<Registry<std::string>> templateFields;                // template -> field name -> block name
  Registry<Registry<std::shared_ptr<PdiBlock>>> templateBlocks;  // template -> field name -> block
  std::string styleSheet;

  // Back to the initial state, except the template page handle, which the page end resets.
  void clear();
};

}  // namespace kj
