/*
 * Gives a service value its printable name and finds an executable on a colon-separated search
 * path.
 */
#include "kj/local_services/local_service.hpp"

#include <unistd.h>

#include <cstdlib>

namespace kj {

std::string toString(LocalService service) {
  // Indexes the name table by the enum's value; at() throws out_of_range for a value outside the
  // table.
  return "LocalService." + std::string(localServiceNames.at(static_cast<std::size_t>(service)));
}

std::optional<std::string> findExecutable(std::string_view name, std::optional<std::string_view> searchPath) {
  std::string path;
  if (searchPath) {
    path = *searchPath;
  } else if (const char* env = std::getenv("PATH")) {
    path = env;
  }
  std::size_t start = 0;
  // <= lets the text after the last colon be read; for "/usr/bin/:/opt" and name x the candidates
  // are /usr/bin/x, then /opt/x.
  while (start <= path.size()) {
    std::size_t colon = path.find(':', start);
    if (colon == std::string::npos) colon = path.size();
    std::string folder = path.substr(start, colon - start);
    start = colon + 1;
    if (folder.empty()) continue;  // an empty entry would mean the working folder: never searched
    if (folder.back() == '/') folder.pop_back();
    std::string candidate = folder + "/" + std::string(name);
    std::error_code ec;
    // The error_code form keeps a failing probe from throwing, and access requires execute
    // permission.
    if (std::filesystem::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

}  // namespace kj
