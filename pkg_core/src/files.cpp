/*
 * Builds absolute paths and joins paths by plain text. resolvedPath only rewrites the text and
 * never follows links: it splits on '/', drops empty and "." segments, and cancels each ".."
 * together with the segment before it. For example, "/a/b/../c" gives "/a/c", and "/../x" keeps
 * its leading "..".
 */
#include "kj/core/files.hpp"

#include <algorithm>
#include <optional>
#include <vector>

namespace kj {

std::string resolvedPath(const std::filesystem::path& path) {
  const std::string absolute = std::filesystem::absolute(path).string();
  // A segment that is nullopt is a leading ".." that could not be resolved; it is written back
  // as ".." at the end.
  std::vector<std::optional<std::string>> segments;
  std::size_t start = 0;
  while (start <= absolute.size()) {
    std::size_t slash = absolute.find('/', start);
    if (slash == std::string::npos) slash = absolute.size();
    std::string segment = absolute.substr(start, slash - start);
    if (!segment.empty() && segment != ".") segments.emplace_back(std::move(segment));
    start = slash + 1;
  }
  for (;;) {
    auto dots = std::find_if(segments.begin(), segments.end(),
                             [](const std::optional<std::string>& s) { return s && *s == ".."; });
    if (dots == segments.end()) break;
    if (dots == segments.begin()) {
      dots->reset();
    } else {
      // Removes the ".." and the segment it cancels; the search starts again from the front.
      segments.erase(dots - 1, dots + 1);
    }
  }
  std::string result;
  for (const auto& segment : segments) {
    result += '/';
    result += segment ? *segment : std::string("..");
  }
  // Every segment cancelled, as in "/a/..": the root.
  return result.empty() ? "/" : result;
}

std::filesystem::path FileExtension::withParent(const std::filesystem::path& file,
                                                const std::filesystem::path& folder) {
  // Plain text joining with "/": unlike operator/, an absolute file is still placed under folder,
  // so "/x" and "/y" give "/x//y".
  return std::filesystem::path(folder.string() + "/" + file.string());
}

}  // namespace kj
