/*
 * Turns option-list text into validated, typed options. splitOptionElements cuts the text into
 * bare or braced elements, resolving one level of backslash escapes and reading "name[N]" keys
 * whose value is exactly N bytes. Options::parse then walks those elements as key/value pairs,
 * checks each key against an OptionTable and each value against its spec's type, and stores the
 * raw text (plus split items for list types) in a shared Parsed map. The accessors convert that
 * raw text only when asked and fall back when a key is absent, so several of them rely on parse
 * having already rejected malformed values.
 */
#include "kj/pdfengine/options.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>

namespace kj::pdfengine {
namespace {

// Whitespace always separates; '=' separates key from value only outside list mode, so inside a
// list "a=b" stays one item.
bool isSeparator(char c, bool listMode) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v' || (!listMode && c == '=');
}

// Marked noreturn so closingBrace can fall off its end after calling it without returning a value.
[[noreturn]] void unbalanced(std::string_view text) {
  throw EngineError(ErrorCode::UnbalancedBraces, "Braces aren't balanced in option list '" + std::string(text) + "'");
}

// Copies text[from, to) resolving the escapes of one level: a run of backslashes in front of a
// brace holds doubled backslashes, an odd one out makes the brace literal. Nested groups are
// copied verbatim; they are unescaped when their own level is parsed.
std::string unescapeLevel(std::string_view text, size_t from, size_t to) {
  std::string out;
  int depth = 0;
  size_t i = from;
  while (i < to) {
    if (text[i] == '\\') {
      size_t run = i;
      while (run < to && text[run] == '\\') ++run;
      size_t count = run - i;
      // The brace may be the group's own closing brace just past `to`.
      bool beforeBrace = run < text.size() && (text[run] == '{' || text[run] == '}');
      // At depth 0 the run is halved. For example, three backslashes before '{' yield one
      // backslash and a literal '{', while two yield one backslash and leave the '{' to open a
      // nested group.
      if (beforeBrace && depth == 0) {
        out.append(count / 2, '\\');
        if (count % 2 == 1) {
          out.push_back(text[run]);
          i = run + 1;
          continue;
        }
        // With an even run the brace is not escaped, so it is left for the depth counting below.
        i = run;
        continue;
      }
      // Inside a nested group the backslashes are copied untouched, so that group's own parse can
      // still see them.
      out.append(text.substr(i, count));
      i = run;
      if (beforeBrace && count % 2 == 1) {  // escaped brace inside a nested group stays as written
        out.push_back(text[i]);
        ++i;
      }
      continue;
    }
    // Depth tells the escape handling above whether it is at this level or inside a nested group.
    if (text[i] == '{') ++depth;
    if (text[i] == '}') --depth;
    out.push_back(text[i]);
    ++i;
  }
  return out;
}

// Index one past the brace that closes the group opening at `open`.
size_t closingBrace(std::string_view text, size_t open) {
  // Depth starts at 0, and the brace at `open` raises it to 1, so the first return happens at its
  // matching brace.
  int depth = 0;
  size_t i = open;
  while (i < text.size()) {
    char c = text[i];
    if (c == '\\') {
      size_t run = i;
      while (run < text.size() && text[run] == '\\') ++run;
      // A brace behind an odd run of backslashes is escaped; it is skipped without changing the
      // depth.
      if (run < text.size() && (text[run] == '{' || text[run] == '}') && (run - i) % 2 == 1) {
        i = run + 1;  // escaped brace
        continue;
      }
      // With an even run only the backslashes are skipped; any brace after them is counted on the
      // next pass.
      i = run;
      continue;
    }
    if (c == '{') ++depth;
    if (c == '}') {
      --depth;
      if (depth == 0) return i + 1;
    }
    ++i;
  }
  // The text ran out before the group closed.
  unbalanced(text);
}

// Recognises "name[N]", e.g. "text[5]" gives name "text" and length 5. The shortest accepted form
// is four characters such as "a[1]", and a key that starts with '[' is rejected.
bool isLengthPrefixed(std::string_view bare, std::string& name, size_t& length) {
  if (bare.size() < 4 || bare.back() != ']') return false;
  size_t open = bare.find('[');
  if (open == std::string_view::npos || open == 0) return false;
  // These are the characters between '[' and the final ']'.
  auto digits = bare.substr(open + 1, bare.size() - open - 2);
  if (digits.empty() ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return std::isdigit((unsigned char)c); }))
    return false;
  auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), length);
  if (ec != std::errc()) return false;  // an absurd length is no length: the key is then unknown
  name = std::string(bare.substr(0, open));
  return true;
}

std::string joinKeywords(const std::vector<std::string>& keywords) {
  std::string out;
  for (const auto& k : keywords) out += (out.empty() ? "" : " ") + k;
  return out;
}

bool contains(const std::vector<std::string>& list, const std::string& value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

}  // namespace

std::string toLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower((unsigned char)c));
  return out;
}

std::vector<OptionElement> splitOptionElements(std::string_view text, bool listMode) {
  // A binary zero anywhere rejects the whole list before any splitting.
  if (text.find('\0') != std::string_view::npos)
    throw EngineError(ErrorCode::BadArgument, "Option list contains a binary zero");
  std::vector<OptionElement> elements;
  size_t i = 0;
  while (true) {
    while (i < text.size() && isSeparator(text[i], listMode)) ++i;
    if (i >= text.size()) break;
    // A closing brace where an element should begin has no opening brace to match.
    if (text[i] == '}') unbalanced(text);
    if (text[i] == '{') {
      size_t end = closingBrace(text, i);
      // The element is the group's inside, with its own level of escapes resolved and nested
      // groups kept as written.
      elements.push_back({unescapeLevel(text, i + 1, end - 1), true});
      i = end;
      // After a group there must be a separator or the end. A '}' here is let through only so that
      // the next line can report it as unbalanced.
      if (i < text.size() && !isSeparator(text[i], listMode) && text[i] != '}')
        throw EngineError(ErrorCode::UnknownOption, "Separator missing after '" + std::string(text.substr(0, i)) +
                                                        "' in option list '" + std::string(text) + "'");
      if (i < text.size() && text[i] == '}') unbalanced(text);
      continue;
    }
    size_t start = i;
    // A bare element ends at a separator or at an unescaped brace.
    while (i < text.size() && !isSeparator(text[i], listMode) && text[i] != '{' && text[i] != '}') {
      if (text[i] == '\\') {  // a backslash escapes a following brace in a bare element
        size_t run = i;
        while (run < text.size() && text[run] == '\\') ++run;
        // An odd run of backslashes makes the next brace part of the element; an even run leaves
        // the brace to end it.
        i = (run < text.size() && (text[run] == '{' || text[run] == '}') && (run - i) % 2 == 1) ? run + 1 : run;
        continue;
      }
      ++i;
    }
    std::string_view bare = text.substr(start, i - start);
    std::string name;
    size_t length = 0;
    // After a length-prefixed key, the value is taken verbatim as exactly that many bytes, escapes
    // and braces included. For example, in "text[3] {a}b}" the value is "a}b" and the final '}'
    // closes the group.
    if (!listMode && isLengthPrefixed(bare, name, length)) {
      elements.push_back({name, false});
      while (i < text.size() && isSeparator(text[i], false)) ++i;
      bool braced = i < text.size() && text[i] == '{';
      if (braced) ++i;
      if (i + length > text.size())
        throw EngineError(ErrorCode::OptionValueCount, "Option '" + name + "' announces " + std::to_string(length) +
                                                           " bytes but the option list ends earlier");
      elements.push_back({std::string(text.substr(i, length)), braced});
      i += length;
      if (braced) {
        if (i >= text.size() || text[i] != '}') unbalanced(text);
        ++i;
      }
      continue;
    }
    // Text such as "key{value}" lacks a separator between the key and the group.
    if (i < text.size() && text[i] == '{')
      throw EngineError(ErrorCode::UnknownOption, "Separator missing between '" + std::string(bare) +
                                                      "' and '{' in option list '" + std::string(text) + "'");
    if (i < text.size() && text[i] == '}') unbalanced(text);
    // The bare element also has its escaped braces resolved at this level.
    elements.push_back({unescapeLevel(text, start, i), false});
  }
  return elements;
}

// Commas are read as decimal points, so "1,5" gives 1.5. A leading '+' is skipped because
// std::from_chars does not accept it. Text that does not parse fully as a finite double falls back
// to integer parsing of the original text, so "0x10" gives 16, while "inf" and "nan" give no
// value.
std::optional<double> parseOptionNumber(std::string_view text) {
  std::string s(text);
  std::replace(s.begin(), s.end(), ',', '.');
  if (s.empty()) return std::nullopt;
  const char* begin = s.data();
  if (*begin == '+') ++begin;
  double value = 0;
  auto [ptr, ec] = std::from_chars(begin, s.data() + s.size(), value);
  if (ec != std::errc() || ptr != s.data() + s.size() || !std::isfinite(value)) {
    auto integer = parseOptionInteger(text);
    if (integer) return static_cast<double>(*integer);
    return std::nullopt;
  }
  return value;
}

// Hexadecimal is written "0x1F" or "x1F", both giving 31. A '+' is accepted only in decimal, and a
// '-' is handled by std::from_chars.
std::optional<long long> parseOptionInteger(std::string_view text) {
  std::string s(text);
  int base = 10;
  size_t skip = 0;
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    skip = 2;
  } else if (s.size() > 1 && (s[0] == 'x' || s[0] == 'X')) {
    base = 16;
    skip = 1;
  }
  const char* begin = s.data() + skip;
  if (base == 10 && *begin == '+') ++begin;
  long long value = 0;
  auto [ptr, ec] = std::from_chars(begin, s.data() + s.size(), value, base);
  // Trailing characters, overflow, or an empty digit part (e.g. a lone "+") all give no value.
  if (ec != std::errc() || ptr != s.data() + s.size() || begin == s.data() + s.size()) return std::nullopt;
  return value;
}

Options Options::parse(std::string_view text, const OptionTable& table, std::string_view function) {
  auto parsed = std::make_shared<Parsed>();
  parsed->function = std::string(function);
  const std::string prefix = std::string(function) + ": ";
  // The lambda returns the exception rather than throwing it, so each call site writes `throw
  // fail(...)`.
  auto fail = [&](ErrorCode code, const std::string& message) { return EngineError(code, prefix + message); };
  std::vector<OptionElement> elements;
  try {
    // Splitting errors are rethrown with the function name put in front of their message.
    elements = splitOptionElements(text, false);
  } catch (EngineError& e) {
    e.addPrefix(prefix);
    throw;
  }
  // Keys are lowercased before this exact comparison, so only a table name written in lowercase
  // can ever match.
  auto specOf = [&](const std::string& key) -> const OptionSpec* {
    for (const auto& spec : table)
      if (key == spec.name) return &spec;
    return nullptr;
  };
  for (size_t i = 0; i < elements.size(); ++i) {
    const std::string key = toLower(elements[i].text);
    // A braced element in key position can never name an option.
    if (elements[i].braced) throw fail(ErrorCode::UnknownOption, "Unknown option '" + elements[i].text + "'");
    const OptionSpec* spec = specOf(key);
    Value value;
    // "no" before a Boolean key sets it to false: "nodrawleft" stores drawleft=false. This is
    // tried only when the whole key is unknown, and never for the bare word "no".
    if (!spec && key.size() > 2 && key.rfind("no", 0) == 0) {
      const OptionSpec* positive = specOf(key.substr(2));
      if (positive && positive->type == OptionType::Boolean) {
        value.spec = positive;
        value.raw = "false";
        parsed->values[positive->name] = value;
        continue;
      }
    }
    if (!spec) throw fail(ErrorCode::UnknownOption, "Unknown option '" + elements[i].text + "'");
    value.spec = spec;
    const std::string name = spec->name;
    if (spec->type == OptionType::Boolean) {
      value.raw = "true";
      // A Boolean takes the next element only if it is a bare "true" or "false"; otherwise that
      // element is read as the next key, and a braced {false} is never taken as the value.
      if (i + 1 < elements.size() && !elements[i + 1].braced) {
        std::string next = toLower(elements[i + 1].text);
        if (next == "true" || next == "false") {
          value.raw = next;
          ++i;
        }
      }
      parsed->values[name] = value;
      continue;
    }
    if (i + 1 >= elements.size()) throw fail(ErrorCode::OptionWithoutValue, "Option '" + name + "' has no value");
    // The value is the next element's text, whether braced or not, so "fillcolor {red}" and
    // "fillcolor red" store the same "red".
    value.raw = elements[++i].text;
    auto bad = [&](ErrorCode code, const std::string& what) {
      return fail(code, "Option '" + name + "' has " + what + " '" + value.raw + "'");
    };
    auto listItems = [&]() {
      std::vector<std::string> items;
      try {
        for (auto& element : splitOptionElements(value.raw, true)) items.push_back(element.text);
      } catch (EngineError& e) {
        e.addPrefix(prefix + "Option '" + name + "': ");
        throw;
      }
      return items;
    };
    auto checkCount = [&](size_t count) {
      if ((int)count < spec->minCount || (int)count > spec->maxCount) {
        std::string expected = spec->minCount == spec->maxCount
                                   ? std::to_string(spec->minCount)
                                   : std::to_string(spec->minCount) + " to " + std::to_string(spec->maxCount);
        throw fail(ErrorCode::OptionValueCount, "Option '" + name + "' needs " + expected + " values, not " +
                                                    std::to_string(count) + " in '" + value.raw + "'");
      }
    };
    auto isNumberItem = [&](const std::string& item) {
      std::string t = item;
      // A trailing '%' is accepted only when the spec allows percentages.
      if (spec->percent && !t.empty() && t.back() == '%') t.pop_back();
      return parseOptionNumber(t).has_value();
    };
    switch (spec->type) {
      case OptionType::Boolean:
        break;
      case OptionType::Integer:
        if (!parseOptionInteger(value.raw)) throw bad(ErrorCode::BadIntegerValue, "a bad integer value");
        break;
      case OptionType::Float:
        // A Float may also be one of the spec's keywords; number() then falls back for it.
        if (!isNumberItem(value.raw) && !contains(spec->keywords, toLower(value.raw)))
          throw bad(ErrorCode::BadNumberValue, "a bad number");
        break;
      case OptionType::Keyword:
        if (!contains(spec->keywords, toLower(value.raw)))
          throw fail(ErrorCode::BadKeywordValue, "Option '" + name + "' has bad keyword '" + value.raw +
                                                     "' (allowed: " + joinKeywords(spec->keywords) + ")");
        break;
      case OptionType::String:
        break;
      case OptionType::FloatList: {
        value.items = listItems();
        checkCount(value.items.size());
        double previous[2] = {0, 0};
        for (size_t k = 0; k < value.items.size(); ++k) {
          std::string item = value.items[k];
          // In four-value lists, every item but the first may end in 'r' to be relative to the
          // previous x or y: "10 20 5r 5r" becomes 10 20 15 25, because previous[k % 2] pairs x
          // with x and y with y.
          bool relative = spec->maxCount == 4 && k > 0 && item.size() > 1 && (item.back() == 'r' || item.back() == 'R');
          if (relative) item.pop_back();
          if (!isNumberItem(item)) throw bad(ErrorCode::BadNumberValue, "a bad number in");
          // Absolute non-percent items in four-value lists are also re-stored through
          // std::to_chars, which also updates `previous` for any following relative item.
          if (relative || (item.back() != '%' && spec->maxCount == 4)) {
            double v = *parseOptionNumber(item) + (relative ? previous[k % 2] : 0);
            previous[k % 2] = v;
            char buffer[64];
            auto res = std::to_chars(buffer, buffer + sizeof buffer, v);
            item.assign(buffer, res.ptr);
          }
          value.items[k] = item;
        }
        break;
      }
      case OptionType::Position: {
        value.items = listItems();
        checkCount(value.items.size());
        // Each item must be a number or one of these words; which axis a word belongs to is sorted
        // out by position().
        static const std::vector<std::string> words = {"left", "center", "right", "bottom", "top"};
        for (auto& item : value.items)
          if (!parseOptionNumber(item) && !contains(words, toLower(item)))
            throw bad(ErrorCode::BadKeywordValue, "a bad position value in");
        break;
      }
      case OptionType::KeywordList:
        value.items = listItems();
        checkCount(value.items.size());
        for (auto& item : value.items) {
          // The items are lowercased in place, so keyword lookups later need no case folding.
          item = toLower(item);
          if (!contains(spec->keywords, item))
            throw fail(ErrorCode::BadKeywordValue, "Option '" + name + "' has bad keyword '" + item +
                                                       "' (allowed: " + joinKeywords(spec->keywords) + ")");
        }
        break;
      case OptionType::StringList:
        // String lists are split into items without count or content checks here.
        value.items = listItems();
        break;
      case OptionType::OptionList:
        // A nested list is parsed only to report its errors now. The result is dropped, and
        // nested() parses the text again on each call.
        if (spec->nested)
          (void)Options::parse(value.raw, *spec->nested, std::string(function) + " option '" + name + "'");
        break;
      case OptionType::NamePairs: {
        std::vector<OptionElement> pairs;
        try {
          // Outside list mode '=' also separates, so "a=b c=d" gives four items; an odd count
          // leaves a name without a value.
          pairs = splitOptionElements(value.raw, false);
        } catch (EngineError& e) {
          e.addPrefix(prefix + "Option '" + name + "': ");
          throw;
        }
        if (pairs.size() % 2 != 0) throw bad(ErrorCode::OptionValueCount, "a name without a value in");
        for (auto& element : pairs) value.items.push_back(element.text);
        break;
      }
    }
    parsed->values[name] = value;  // a key given twice keeps its last value
  }
  Options options;
  // Parsed sits behind a shared_ptr, so copies of Options share one parsed map.
  options.parsed_ = std::move(parsed);
  return options;
}

const Options::Value* Options::find(const std::string& key) const {
  // A default Options has no parsed map, so every accessor returns its fallback.
  if (!parsed_) return nullptr;
  auto it = parsed_->values.find(key);
  return it == parsed_->values.end() ? nullptr : &it->second;
}

bool Options::boolean(const std::string& key, bool fallback) const {
  const Value* it = find(key);
  // Parse stores only "true" or "false" for Booleans, so any other text counts as false.
  return !it ? fallback : it->raw == "true";
}

double Options::number(const std::string& key, double fallback) const {
  const Value* it = find(key);
  if (!it) return fallback;
  // A value that is not a number, such as a Float keyword, yields the fallback.
  auto v = parseOptionNumber(it->raw);
  return v ? *v : fallback;
}

double Options::numberOrPercent(const std::string& key, double fallback, double base) const {
  const Value* it = find(key);
  if (!it) return fallback;
  std::string raw = it->raw;
  // A percentage is scaled by base: "50%" with base 200 gives 100.
  if (!raw.empty() && raw.back() == '%') {
    raw.pop_back();
    return *parseOptionNumber(raw) / 100.0 * base;
  }
  auto v = parseOptionNumber(raw);
  return v ? *v : fallback;
}

int Options::integer(const std::string& key, int fallback) const {
  const Value* it = find(key);
  if (!it) return fallback;
  // This depends on parse having checked the value as an Integer; the result is narrowed to int.
  return static_cast<int>(*parseOptionInteger(it->raw));
}

std::string Options::keyword(const std::string& key, const std::string& fallback) const {
  const Value* it = find(key);
  return !it ? fallback : toLower(it->raw);
}

std::string Options::string(const std::string& key, const std::string& fallback) const {
  const Value* it = find(key);
  return !it ? fallback : it->raw;
}

std::vector<double> Options::numbers(const std::string& key) const {
  std::vector<double> out;
  const Value* it = find(key);
  if (!it) return out;
  for (auto item : it->items) {
    // The '%' is dropped without scaling, so "50%" is returned as 50.
    if (!item.empty() && item.back() == '%') item.pop_back();
    out.push_back(*parseOptionNumber(item));
  }
  return out;
}

std::vector<std::string> Options::strings(const std::string& key) const {
  const Value* it = find(key);
  return !it ? std::vector<std::string>{} : it->items;
}

std::vector<std::pair<std::string, std::string>> Options::pairs(const std::string& key) const {
  std::vector<std::pair<std::string, std::string>> out;
  auto items = strings(key);
  // Items are paired in order; parse has already rejected an odd count for NamePairs.
  for (size_t i = 0; i + 1 < items.size(); i += 2) out.emplace_back(items[i], items[i + 1]);
  return out;
}

Options Options::nested(const std::string& key) const {
  const Value* it = find(key);
  // An absent key, or a spec without a nested table, gives an empty Options whose accessors all
  // return their fallbacks.
  if (!it || !it->spec->nested) return Options{};
  return Options::parse(it->raw, *it->spec->nested, parsed_->function + " option '" + key + "'");
}

std::pair<double, double> Options::position(const std::string& key, std::pair<double, double> fallback) const {
  const Value* it = find(key);
  if (!it) return fallback;
  // Maps an item to a fraction: left/bottom give 0, center gives 0.5, right/top give 1, and a
  // number is read as a percentage, so 25 gives 0.25.
  auto fraction = [](const std::string& item, bool& isX, bool& isY) {
    std::string word = toLower(item);
    isX = word == "left" || word == "right";
    isY = word == "bottom" || word == "top";
    if (word == "left" || word == "bottom") return 0.0;
    if (word == "center") return 0.5;
    if (word == "right" || word == "top") return 1.0;
    return *parseOptionNumber(item) / 100.0;
  };
  const auto& items = it->items;
  bool isX = false, isY = false;
  double first = fraction(items[0], isX, isY);
  if (items.size() == 1) {
    // A lone x keyword centres vertically and a lone y keyword centres horizontally, as the
    // single-keyword form "center" = {50 50} suggests; a lone number applies to both axes.
    if (isX) return {first, 0.5};
    if (isY) return {0.5, first};
    return {first, first};
  }
  // With two items the first is always x and the second y, whatever words are used: {30 70} gives
  // (0.3, 0.7).
  bool x2 = false, y2 = false;
  double second = fraction(items[1], x2, y2);
  return {first, second};
}

}  // namespace kj::pdfengine
