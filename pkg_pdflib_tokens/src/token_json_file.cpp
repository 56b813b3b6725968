#include "kj/pdflib_tokens/token_json_file.hpp"

#include "kj/pdflib_tokens/token_json.hpp"

#include "json_quick_reader.hpp"

#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>
#include <system_error>

#include <nlohmann/json.hpp>

namespace kj::data {

namespace {

using Json = nlohmann::ordered_json;

std::string named(const std::filesystem::path& path) { return "token file " + path.string(); }

// "1.5 MB", "256 MB"; below a megabyte "900 bytes".
std::string megabytes(std::uintmax_t bytes) {
  if (bytes < (std::uintmax_t{1} << 20)) return std::to_string(bytes) + " bytes";
  const std::uintmax_t tenths = (bytes * 10 + (std::uintmax_t{1} << 19)) >> 20;
  return std::to_string(tenths / 10) + (tenths % 10 != 0 ? "." + std::to_string(tenths % 10) : "") + " MB";
}

// What the path is when it is not a regular file (links followed), for the message.
std::optional<std::string> notAFile(const std::filesystem::path& path) {
  namespace fs = std::filesystem;
  std::error_code error;
  switch (fs::status(path, error).type()) {
    case fs::file_type::regular:
      return std::nullopt;
    case fs::file_type::not_found:
      return "does not exist";
    case fs::file_type::directory:
      return "is a folder, not a file";
    case fs::file_type::fifo:
      return "is a FIFO (named pipe), not a file";
    case fs::file_type::socket:
      return "is a socket, not a file";
    case fs::file_type::block:
    case fs::file_type::character:
      return "is a device, not a file";
    default:
      return "cannot be opened: " + (error ? error.message() : std::string("unknown kind of file"));
  }
}

// nlohmann's messages start with "[json.exception.parse_error.101] "; keep what follows.
std::string withoutPrefix(const std::string& text) {
  auto end = text.find("] ");
  return end == std::string::npos ? text : text.substr(end + 2);
}

// The whole file in one read, refused before reading when it is larger than maxBytes.
std::string readWholeFile(const std::filesystem::path& path, std::uintmax_t maxBytes) {
  // Opening a FIFO would wait for a writer; a folder would read as nothing.
  if (const auto problem = notAFile(path)) throw TokenFileError(named(path) + " " + *problem, path);
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) throw TokenFileError(named(path) + " cannot be opened", path, ErrorCategory::Io);
  std::string text;
  const std::streamoff size = in.tellg();
  if (size > 0 && static_cast<std::uintmax_t>(size) > maxBytes) {
    throw TokenFileError(named(path) + " is " + megabytes(static_cast<std::uintmax_t>(size)) +
                             ", more than the limit of " + megabytes(maxBytes) +
                             " for token files (setting maxTokenFileMegabytes)",
                         path);
  }
  if (size > 0) {
    text.resize(static_cast<std::size_t>(size));
    in.seekg(0);
    in.read(text.data(), size);
  }
  if (size < 0 || !in) throw TokenFileError(named(path) + " cannot be read", path, ErrorCategory::Io);
  return text;
}

// Parses `text` into a builder made by `make`: first with the quick reader, and when that gives up,
// again from the start with nlohmann into a fresh builder. False after a syntax error or a refusal.
template <class Builder, class Make>
bool parseInto(const std::string& text, std::optional<Builder>& builder, Make make) {
  builder.emplace(make());
  switch (detail::QuickJsonReader<Builder>(text, *builder).read()) {
    case detail::QuickRead::done:
      return true;
    case detail::QuickRead::stopped:
      return false;
    case detail::QuickRead::gaveUp:
      break;
  }
  builder.emplace(make());
  return Json::sax_parse(text, &*builder);
}

TokenFileError tooDeep(const std::filesystem::path& path) {
  return TokenFileError(named(path) + " is nested deeper than " + std::to_string(kMaxTokenFileDepth) + " levels", path);
}

TokenFileError notAMap(const std::filesystem::path& path, std::string_view found) {
  return TokenFileError(named(path) + " must hold a JSON object (a token map), not " + std::string(found), path);
}

// The JSON type name of a value read from a file.
std::string_view jsonTypeName(const TokenValue& value) {
  switch (value.kind()) {
    case TokenValue::Kind::Map:
      return "object";
    case TokenValue::Kind::List:
      return "array";
    case TokenValue::Kind::Text:
      return "string";
    case TokenValue::Kind::Bool:
      return "boolean";
    case TokenValue::Kind::Integer:
    case TokenValue::Kind::Double:
      return "number";
    default:
      return "null";
  }
}

// Builds the token values straight from the parser's events, without a JSON document in
// between. Each open list or map is filled completely before its parent gets its next entry,
// so the pointers on the stack stay valid while they are open.
class TokenValueBuilder final : public nlohmann::json_sax<Json> {
 public:
  TokenValue root;
  std::string error;  // the parser's message after a syntax error
  bool tooDeep = false;

  bool null() override { return put(nullptr) != nullptr; }
  bool boolean(bool value) override { return put(value) != nullptr; }
  bool number_integer(number_integer_t value) override { return put(static_cast<std::int64_t>(value)) != nullptr; }
  bool number_unsigned(number_unsigned_t value) override {
    if (value <= static_cast<number_unsigned_t>(INT64_MAX)) return put(static_cast<std::int64_t>(value)) != nullptr;
    return put(static_cast<double>(value)) != nullptr;
  }
  bool number_float(number_float_t value, const string_t&) override {
    return put(static_cast<double>(value)) != nullptr;
  }
  bool string(string_t& value) override { return put(std::move(value)) != nullptr; }
  bool binary(binary_t&) override { return put(nullptr) != nullptr; }  // JSON text holds no binary values
  bool start_object(std::size_t) override {
    // Token maps hold up to 16 keys or so: room for them at once saves the growing.
    TokenMap map;
    map.entries().reserve(16);
    return open(std::move(map));
  }
  bool key(string_t& value) override {
    key_ = std::move(value);
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(TokenList{}); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    error = withoutPrefix(e.what());
    return false;
  }

 private:
  // The value is made in place from `value`, where it is stored.
  template <class T>
  TokenValue* put(T&& value) {
    if (open_.empty()) {
      root = TokenValue(std::forward<T>(value));
      return &root;
    }
    TokenValue& parent = *open_.back();
    if (TokenMap* map = parent.asMap()) return &map->set(key_, TokenValue(std::forward<T>(value)));
    return &parent.asList()->emplace_back(std::forward<T>(value));
  }
  template <class Container>
  bool open(Container&& empty) {
    if (open_.size() == kMaxTokenFileDepth) {
      tooDeep = true;
      return false;
    }
    open_.push_back(put(std::forward<Container>(empty)));
    return true;
  }
  bool close() {
    open_.pop_back();
    return true;
  }

  std::vector<TokenValue*> open_;
  std::string key_;
};

// Builds the tokens straight from the parser's events. Every open container has a role: a token's
// map (its keys collected in a small map, its children as finished tokens), the "children" list
// of a token, a value kept as it is (lists and maps inside attributes), or a part of a children
// list that is no token (skipped, as tokenTreeFromJson skips it). A token is made when its map
// ends and only the token is kept.
class TokenTreeBuilder final : public nlohmann::json_sax<Json> {
 public:
  explicit TokenTreeBuilder(TokenMaker make) : make_(make) {}

  TokenPtr root;
  std::string_view rootTypeName = "null";  // what the top level was, when it was no map
  std::string error;
  bool tooDeep = false;

  bool null() override { return put(nullptr); }
  bool boolean(bool value) override { return put(value); }
  bool number_integer(number_integer_t value) override { return put(static_cast<std::int64_t>(value)); }
  bool number_unsigned(number_unsigned_t value) override {
    if (value <= static_cast<number_unsigned_t>(INT64_MAX)) return put(static_cast<std::int64_t>(value));
    return put(static_cast<double>(value));
  }
  bool number_float(number_float_t value, const string_t&) override { return put(static_cast<double>(value)); }
  bool string(string_t& value) override { return put(std::move(value)); }
  bool binary(binary_t&) override { return put(nullptr); }
  bool key(string_t& value) override {
    open_.back().key = std::move(value);
    return true;
  }
  bool start_object(std::size_t) override {
    if (open_.empty() || open_.back().role == Role::Children) {
      // A token's map lives only until its token is made: room for its keys at once.
      TokenMap map;
      map.entries().reserve(16);
      return push(Role::Token, std::move(map));
    }
    return push(childRole(), TokenMap{});
  }
  bool start_array(std::size_t) override {
    if (open_.empty()) return push(Role::Skip, nullptr);
    Open& parent = open_.back();
    if (parent.role == Role::Token && parent.key == "children") {
      // A later "children" replaces an earlier one, as a repeated key's last value does.
      parent.children.clear();
      parent.value.asMap()->set("children", TokenList{});
      return push(Role::Children, nullptr);
    }
    return push(childRole(), TokenList{});
  }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    error = withoutPrefix(e.what());
    return false;
  }

 private:
  enum class Role { Token, Children, Value, Skip };
  struct Open {
    Role role;
    TokenValue value;        // Token: its map; Value: the list or map being filled
    std::string key;         // maps: the key of the next value
    TokenChildren children;  // Token: the children made so far
  };

  // Containers inside values are values; inside skipped parts or children lists, skipped.
  Role childRole() const {
    const Role parent = open_.back().role;
    return parent == Role::Token || parent == Role::Value ? Role::Value : Role::Skip;
  }

  bool push(Role role, TokenValue empty) {
    if (open_.size() == kMaxTokenFileDepth) {
      tooDeep = true;
      return false;
    }
    if (open_.empty() && role != Role::Token) rootTypeName = "array";
    open_.push_back(Open{role, std::move(empty), {}, {}});
    return true;
  }

  bool put(TokenValue value) {
    if (open_.empty()) {
      rootTypeName = jsonTypeName(value);
      return true;
    }
    Open& top = open_.back();
    switch (top.role) {
      case Role::Token:
        if (top.key == "children") top.children.clear();  // not a list: reading the map names the fault
        [[fallthrough]];
      case Role::Value:
        if (TokenMap* map = top.value.asMap()) {
          map->set(top.key, std::move(value));
        } else {
          top.value.asList()->push_back(std::move(value));
        }
        break;
      case Role::Children:
      case Role::Skip:
        break;  // entries of a children list that are not maps are skipped
    }
    return true;
  }

  bool close() {
    Open done = std::move(open_.back());
    open_.pop_back();
    if (done.role == Role::Skip || done.role == Role::Children) return true;
    if (done.role == Role::Value) return put(std::move(done.value));
    const TokenMap& map = *done.value.asMap();
    const TokenType kind = readTokenType(map);
    readChildrenList(map, kind);  // a "children" that is no list is an error
    TokenPtr token = make_(kind, map, std::move(done.children));
    if (open_.empty()) {
      root = std::move(token);
    } else {
      // A token map is always an entry of its parent token's children list.
      open_[open_.size() - 2].children.push_back(std::move(token));
    }
    return true;
  }

  TokenMaker make_;
  std::vector<Open> open_;
};

}  // namespace

TokenMap readTokenJsonFile(const std::filesystem::path& path, std::uintmax_t maxBytes) {
  const std::string text = readWholeFile(path, maxBytes);
  std::optional<TokenValueBuilder> builder;
  if (!parseInto(text, builder, [] { return TokenValueBuilder(); })) {
    if (builder->tooDeep) throw tooDeep(path);
    throw TokenFileError(named(path) + " is not valid JSON: " + builder->error, path);
  }
  TokenMap* map = builder->root.asMap();
  if (map == nullptr) throw notAMap(path, jsonTypeName(builder->root));
  return std::move(*map);
}

TokenPtr readTokenTreeFile(const std::filesystem::path& path, TokenMaker make, std::uintmax_t maxBytes) {
  const std::string text = readWholeFile(path, maxBytes);
  std::optional<TokenTreeBuilder> builder;
  if (!parseInto(text, builder, [make] { return TokenTreeBuilder(make); })) {
    if (builder->tooDeep) throw tooDeep(path);
    throw TokenFileError(named(path) + " is not valid JSON: " + builder->error, path);
  }
  if (builder->root == nullptr) throw notAMap(path, builder->rootTypeName);
  return std::move(builder->root);
}

void writeTokenJsonFile(const std::filesystem::path& path, const TokenMap& map) {
  std::string text;
  try {
    text = tokenValueToJson(map).dump(2);
  } catch (const std::invalid_argument& e) {
    throw TokenFileError(named(path) + " cannot be written: " + e.what(), path, ErrorCategory::Io);
  }
  text += '\n';

  auto temporary = path;
  temporary += ".tmp-" + std::to_string(::getpid());
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out) {
      std::error_code ignored;
      std::filesystem::remove(temporary, ignored);
      throw TokenFileError(named(path) + " cannot be written", path, ErrorCategory::Io);
    }
  }
  std::error_code error;
  std::filesystem::rename(temporary, path, error);
  if (error) {
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    throw TokenFileError(named(path) + " cannot be written: " + error.message(), path, ErrorCategory::Io);
  }
}

}  // namespace kj::data
