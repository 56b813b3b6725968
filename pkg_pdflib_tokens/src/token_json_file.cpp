#include "kj/pdflib_tokens/token_json_file.hpp"

#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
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

}  // namespace

TokenMap readTokenJsonFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw TokenFileError(named(path) + " cannot be opened");
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) throw TokenFileError(named(path) + " cannot be read");

  struct TooDeep {};
  Json json;
  try {
    json = Json::parse(text.str(), [](int depth, Json::parse_event_t, Json&) {
      if (static_cast<std::size_t>(depth) > kMaxTokenFileDepth) throw TooDeep{};
      return true;
    });
  } catch (const TooDeep&) {
    throw TokenFileError(named(path) + " is nested deeper than " +
                         std::to_string(kMaxTokenFileDepth) + " levels");
  } catch (const Json::parse_error& e) {
    throw TokenFileError(named(path) + " is not valid JSON: " + withoutPrefix(e.what()));
  }
  if (!json.is_object()) {
    throw TokenFileError(named(path) + " must hold a JSON object (a token map), not " +
                         std::string(json.type_name()));
  }
  return std::move(*tokenValueFromJson(json).asMap());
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
