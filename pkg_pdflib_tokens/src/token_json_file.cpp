#include "kj/pdflib_tokens/token_json_file.hpp"

#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>
#include <system_error>

#include <nlohmann/json.hpp>

namespace kj::data {

namespace {

using Json = nlohmann::ordered_json;

std::string named(const std::filesystem::path& path) { return "token file " + path.string(); }

// nlohmann's messages start with "[json.exception.parse_error.101] "; keep what follows.
std::string withoutPrefix(const std::string& text) {
  auto end = text.find("] ");
  return end == std::string::npos ? text : text.substr(end + 2);
}

// The JSON type name of a value read from a file.
std::string_view jsonTypeName(const TokenValue& value) {
  switch (value.kind()) {
    case TokenValue::Kind::Map: return "object";
    case TokenValue::Kind::List: return "array";
    case TokenValue::Kind::Text: return "string";
    case TokenValue::Kind::Bool: return "boolean";
    case TokenValue::Kind::Integer:
    case TokenValue::Kind::Double: return "number";
    default: return "null";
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
  bool number_float(number_float_t value, const string_t&) override { return put(static_cast<double>(value)) != nullptr; }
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

}  // namespace

TokenMap readTokenJsonFile(const std::filesystem::path& path) {
  // A folder opens as a stream on some systems and reports a size no file has.
  std::error_code ignored;
  if (std::filesystem::is_directory(path, ignored)) throw TokenFileError(named(path) + " is a folder, not a token tree file");
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) throw TokenFileError(named(path) + " cannot be opened");
  // One read of the whole file.
  std::string text;
  const std::streamoff size = in.tellg();
  if (size > 0) {
    text.resize(static_cast<std::size_t>(size));
    in.seekg(0);
    in.read(text.data(), size);
  }
  if (size < 0 || !in) throw TokenFileError(named(path) + " cannot be read");

  TokenValueBuilder builder;
  if (!Json::sax_parse(text, &builder)) {
    if (builder.tooDeep) {
      throw TokenFileError(named(path) + " is nested deeper than " + std::to_string(kMaxTokenFileDepth) + " levels");
    }
    throw TokenFileError(named(path) + " is not valid JSON: " + builder.error);
  }
  TokenMap* map = builder.root.asMap();
  if (map == nullptr) {
    throw TokenFileError(named(path) + " must hold a JSON object (a token map), not " +
                         std::string(jsonTypeName(builder.root)));
  }
  return std::move(*map);
}

void writeTokenJsonFile(const std::filesystem::path& path, const TokenMap& map) {
  std::string text;
  try {
    text = tokenValueToJson(map).dump(2);
  } catch (const std::invalid_argument& e) {
    throw TokenFileError(named(path) + " cannot be written: " + e.what());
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
      throw TokenFileError(named(path) + " cannot be written");
    }
  }
  std::error_code error;
  std::filesystem::rename(temporary, path, error);
  if (error) {
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    throw TokenFileError(named(path) + " cannot be written: " + error.message());
  }
}

}  // namespace kj::data
