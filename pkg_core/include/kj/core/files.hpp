#pragma once
// File and folder path helpers.
#include <filesystem>
#include <string>

namespace kj {

// The absolute, normalised path text: relative paths are taken against the working directory,
// empty and "." segments dropped, each ".." removed with the segment before it; a leading ".."
// that has nothing before it stays ("/a/./b//c/../d" -> "/a/b/d", "/../x" -> "/../x").
// Purely textual: symbolic links are not followed and nothing needs to exist.
std::string resolvedPath(const std::filesystem::path& path);

namespace FileExtension {
// folder + "/" + file, joined as text without normalising ("a/b.pdf", "/x/D" -> "/x/D/a/b.pdf").
std::filesystem::path withParent(const std::filesystem::path& file, const std::filesystem::path& folder);
inline std::string resolvedPath(const std::filesystem::path& file) { return kj::resolvedPath(file); }
}  // namespace FileExtension

namespace DirectoryExtension {
inline std::string resolvedPath(const std::filesystem::path& folder) { return kj::resolvedPath(folder); }
}  // namespace DirectoryExtension

}  // namespace kj
