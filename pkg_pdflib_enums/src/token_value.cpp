/*
 * Implements the dynamic token value: an insertion-ordered map with linear lookup, equality, a
 * phrase for each kind, and conversion to and from ordered JSON. Lists and maps can nest to any
 * depth, so the destructor and both JSON conversions walk the tree with an explicit work list
 * instead of recursion. Reading turns each JSON value into a scalar or an empty container and
 * fills the containers afterwards. Writing does the same in reverse and refuses functions unless a
 * placeholder is asked for; the error for a refused function names its path.
 */
#include "kj/pdflib_enums/token_value.hpp"

#include <ostream>
#include <stdexcept>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

namespace kj {

TokenMap::TokenMap() = default;
TokenMap::TokenMap(const TokenMap&) = default;
TokenMap::TokenMap(TokenMap&&) noexcept = default;
TokenMap& TokenMap::operator=(const TokenMap&) = default;
TokenMap& TokenMap::operator=(TokenMap&&) noexcept = default;
TokenMap::~TokenMap() = default;

// Linear scan that returns the first entry whose key matches, or null when none does. The pointer
// points into entries_, so a later append to the map can invalidate it.
const TokenValue* TokenMap::find(std::string_view key) const {
  for (const auto& entry : entries_) {
    if (entry.key == key) return &entry.value;
  }
  return nullptr;
}

// An existing key keeps its position and only its value is replaced; a new key is appended.
// Setting a, then b, then a again therefore leaves keys() as a, b. The returned reference points
// into the entry vector, and a later append can invalidate it.
TokenValue& TokenMap::set(std::string_view key, TokenValue value) {
  for (auto& entry : entries_) {
    if (entry.key == key) {
      entry.value = std::move(value);
      return entry.value;
    }
  }
  return entries_.emplace_back(Entry{std::string(key), std::move(value)}).value;
}

// Copies of the keys, in stored order.
std::vector<std::string> TokenMap::keys() const {
  std::vector<std::string> result;
  result.reserve(entries_.size());
  for (const auto& entry : entries_) result.push_back(entry.key);
  return result;
}

// Compares the entry vectors element by element, so the same pairs stored in a different order are
// unequal.
bool TokenMap::operator==(const TokenMap& other) const { return entries_ == other.entries_; }

namespace {
// True only for a list or map with at least one element; scalars and empty containers have nothing
// to hand over for deferred destruction.
bool isContainer(const TokenValue& value) {
  if (const auto* list = value.asList()) return !list->empty();
  if (const auto* map = value.asMap()) return !map->empty();
  return false;
}
}  // namespace

// Moves each non-empty nested container out of this list's items or this map's values onto
// pending, leaving scalars and empty containers in place. The destructor calls it on itself and on
// each value it takes back off pending.
void TokenValue::takeNested(std::vector<TokenValue>& pending) {
  if (auto* list = asList()) {
    for (auto& item : *list) {
      if (isContainer(item)) pending.push_back(std::move(item));
    }
  } else if (auto* map = asMap()) {
    for (auto& entry : map->entries()) {
      if (isContainer(entry.value)) pending.push_back(std::move(entry.value));
    }
  }
}

// Each container moved to pending is taken off the back and has its own nested containers moved
// onto pending. It is then destroyed at the end of the loop body, so nesting depth is carried by
// the pending vector rather than by the call stack. The tests use a depth of 200000.
TokenValue::~TokenValue() {
  if (!isContainer(*this)) return;
  std::vector<TokenValue> pending;
  takeNested(pending);
  while (!pending.empty()) {
    TokenValue last = std::move(pending.back());
    pending.pop_back();
    last.takeNested(pending);
  }
}

// Compares the held data; the tests show that two functions are equal only when they are the same
// shared function, not when they behave alike.
bool TokenValue::operator==(const TokenValue& other) const { return data_ == other.data_; }

// Gives the kind as a noun phrase with its article, such as "an integer". The final return covers
// a value outside the listed enumerators, which the switch does not handle.
std::string_view TokenValue::describe(Kind kind) {
  switch (kind) {
    case Kind::Null:
      return "null";
    case Kind::Bool:
      return "a boolean";
    case Kind::Integer:
      return "an integer";
    case Kind::Double:
      return "a number";
    case Kind::Text:
      return "a text";
    case Kind::List:
      return "a list";
    case Kind::Map:
      return "a map";
    case Kind::Function:
      return "a function";
  }
  return "an unknown value";
}

namespace {

using Json = nlohmann::ordered_json;

// Converts one JSON value without looking inside it: arrays and objects become empty containers
// for tokenValueFromJson to fill. Unsigned values up to INT64_MAX stay integers. Larger ones, such
// as 18446744073709551615, become doubles and can lose precision. Null and every other JSON type
// become a null value.
TokenValue scalarFromJson(const Json& json) {
  switch (json.type()) {
    case Json::value_t::boolean:
      return json.get<bool>();
    case Json::value_t::number_integer:
      return json.get<std::int64_t>();
    case Json::value_t::number_unsigned: {
      auto value = json.get<std::uint64_t>();
      if (value <= static_cast<std::uint64_t>(INT64_MAX)) return static_cast<std::int64_t>(value);
      return static_cast<double>(value);
    }
    case Json::value_t::number_float:
      return json.get<double>();
    case Json::value_t::string:
      return json.get_ref<const std::string&>();
    case Json::value_t::array:
      return TokenList{};
    case Json::value_t::object:
      return TokenMap{};
    default:
      return nullptr;  // null, discarded, binary
  }
}

}  // namespace

TokenValue tokenValueFromJson(const Json& json) {
  // Containers are created empty and filled from a work list of (source, target) pairs. A
  // target is addressed through its parent's storage, which does not move while its own
  // children are being filled because a container is filled completely before the walk
  // descends into its entries.
  TokenValue root = scalarFromJson(json);
  struct Work {
    const Json* source;
    TokenValue* target;
  };
  std::vector<Work> work{{&json, &root}};
  while (!work.empty()) {
    Work item = work.back();
    work.pop_back();
    if (item.source->is_array()) {
      auto& list = *item.target->asList();
      list.reserve(item.source->size());
      for (const auto& element : *item.source) list.push_back(scalarFromJson(element));
      // A second pass queues only nested lists and maps, because scalars are already complete. The
      // work list is a stack, so the last-queued child is filled first; the result does not depend
      // on that order.
      for (std::size_t i = 0; i < list.size(); ++i) {
        if (list[i].asList() || list[i].asMap()) {
          work.push_back({&(*item.source)[i], &list[i]});
        }
      }
    } else if (item.source->is_object()) {
      auto& map = *item.target->asMap();
      for (const auto& [key, element] : item.source->items()) map.set(key, scalarFromJson(element));
      // Keys of a JSON object are unique, so entries line up with the object's items.
      auto entry = map.entries().begin();
      for (const auto& element : *item.source) {
        if (entry->value.asList() || entry->value.asMap()) work.push_back({&element, &entry->value});
        ++entry;
      }
    }
  }
  return root;
}

// Map keys are written in stored order into ordered JSON. The steps vector gets one entry per
// queued container, and step 0 stands for the root, which ends the parent chain in pathOf.
Json tokenValueToJson(const TokenValue& value, FunctionsInJson functions) {
  // Same scheme in the other direction. Each container remembers how it was reached (its
  // parent's step and its own key or index) so that the error for a function can name where
  // it sits without building a path for every value.
  struct Step {
    std::size_t parent;
    std::string key;  // empty for a list element
    std::size_t index;
  };
  std::vector<Step> steps{{0, "", 0}};
  // Builds the path of a value at lastKey or lastIndex under the container of the given step by
  // collecting parts up to step 0, then reversing them. For children[0].width: step 1 is {0,
  // "children"} and step 2 is {1, "", 0}. The parts are width, [0] and children, joined as
  // children[0].width with no dot before an index.
  auto pathOf = [&](std::size_t step, const std::string& lastKey, std::size_t lastIndex, bool inList) {
    std::vector<std::string> parts;
    parts.push_back(inList ? "[" + std::to_string(lastIndex) + "]" : lastKey);
    for (std::size_t s = step; s != 0; s = steps[s].parent) {
      parts.push_back(steps[s].key.empty() ? "[" + std::to_string(steps[s].index) + "]" : steps[s].key);
    }
    std::string path;
    for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
      if (!path.empty() && it->front() != '[') path += '.';
      path += *it;
    }
    return path;
  };
  // The where callback is invoked only when a function is refused, so no path is built for
  // ordinary values. A function becomes the text "<function>" or throws std::invalid_argument.
  auto scalar = [&](const TokenValue& v, auto&& where) -> Json {
    switch (v.kind()) {
      case TokenValue::Kind::Null:
        return nullptr;
      case TokenValue::Kind::Bool:
        return *v.asBool();
      case TokenValue::Kind::Integer:
        return *v.asInteger();
      case TokenValue::Kind::Double:
        return *v.asDouble();
      case TokenValue::Kind::Text:
        return *v.asText();
      case TokenValue::Kind::List:
        return Json::array();
      case TokenValue::Kind::Map:
        return Json::object();
      case TokenValue::Kind::Function:
        if (functions == FunctionsInJson::AsPlaceholder) return "<function>";
        throw std::invalid_argument("a function cannot be written as JSON (at " + where() + ")");
    }
    return nullptr;
  };
  // A function at the root is reported as being at "the top".
  Json root = scalar(value, [] { return std::string("the top"); });
  struct Work {
    const TokenValue* source;
    Json* target;
    std::size_t step;
  };
  std::vector<Work> work{{&value, &root, 0}};
  while (!work.empty()) {
    Work item = work.back();
    work.pop_back();
    if (const auto* list = item.source->asList()) {
      for (std::size_t i = 0; i < list->size(); ++i) {
        // The lambda captures item and i by reference; scalar calls it at once, before either of
        // them changes.
        item.target->push_back(scalar((*list)[i], [&] { return pathOf(item.step, "", i, true); }));
      }
      for (std::size_t i = 0; i < list->size(); ++i) {
        if ((*list)[i].asList() || (*list)[i].asMap()) {
          steps.push_back({item.step, "", i});
          // Element pointers are taken only after every element of this array has been pushed, so
          // growing the array cannot move them. Deeper containers are then filled inside their own
          // storage.
          work.push_back({&(*list)[i], &(*item.target)[i], steps.size() - 1});
        }
      }
    } else if (const auto* map = item.source->asMap()) {
      for (const auto& entry : map->entries()) {
        (*item.target)[entry.key] = scalar(entry.value, [&] { return pathOf(item.step, entry.key, 0, false); });
      }
      for (const auto& entry : map->entries()) {
        if (entry.value.asList() || entry.value.asMap()) {
          steps.push_back({item.step, entry.key, 0});
          // The key was written in the loop above, so operator[] finds that element.
          work.push_back({&entry.value, &(*item.target)[entry.key], steps.size() - 1});
        }
      }
    }
  }
  return root;
}

// Never throws for a function, which shows as "<function>"; dump() gives compact JSON with no
// spaces, as the tests expect.
std::string debugText(const TokenValue& value) {
  return tokenValueToJson(value, FunctionsInJson::AsPlaceholder).dump();
}

// These PrintTo overloads are found by googletest, so failed expectations show the values as this
// JSON text.
void PrintTo(const TokenValue& value, std::ostream* out) { *out << debugText(value); }

void PrintTo(const TokenMap& map, std::ostream* out) { *out << debugText(map); }

}  // namespace kj
