/*
 * Finds the folder that holds the native PDFlib and PLOP files. Candidates are two asset folders
 * tried under each base in turn, followed by the PKG_PDFLIB environment variable or ".", and then
 * "../pkg_pdflib" as the last fallback. probe throws on a file system error instead of treating
 * the path as absent. findPdflibFolder remembers its answer under a mutex, but only when it came
 * from an asset folder, and forgetPdflibFolderForTesting drops that answer.
 */
#include "kj/pdflib/library_folder.hpp"

#include "kj/core/files.hpp"
#include "kj/core/paths.hpp"

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

namespace kj {
namespace fs = std::filesystem;
namespace {

// Written with backslashes as the program has always named them; turned into "/" before use.
constexpr std::string_view kAssetFolders[] = {
    "data\\kestrel_assets\\packages\\pkg_pdflib",
    "..\\Frameworks\\App.framework\\Resources\\kestrel_assets\\packages\\pkg_pdflib",
};

std::string replaceAll(std::string text, std::string_view from, std::string_view to) {
  // The search resumes after the inserted text, so the replacement itself is never searched again.
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

bool probe(const std::string& path) {
  std::error_code ec;
  bool found = fs::exists(path, ec);
  if (ec) throw fs::filesystem_error("Exists failed", fs::path(path), ec);
  return found;
}

std::optional<std::string> firstAssetFolder(const std::vector<std::string>& bases) {
  for (const std::string& base : bases) {
    for (std::string_view relative : kAssetFolders) {
      // Example: base "/opt/app/" joins to "/opt/app//data/...", and the double slash is folded to
      // one before resolvedPath.
      std::string joined = replaceAll(base + "/" + replaceAll(std::string(relative), "\\", "/"), "//", "/");
      std::string folder = resolvedPath(joined);
      if (probe(folder)) return folder;
    }
  }
  return std::nullopt;
}

std::optional<std::string> pkgPdflibVariable() {
  const char* value = std::getenv("PKG_PDFLIB");
  return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

std::string withoutTrailingSlash(std::string folder) {
  if (!folder.empty() && folder.back() == '/') folder.pop_back();
  return folder;
}

std::string pdflibFolder(const std::string& executable, bool* fromAssets) {
  std::string cwd = fs::current_path().string();
  // The bases are tried in this order, and for each base both asset folders are tried before
  // moving to the next base.
  if (auto found = firstAssetFolder({executable, cwd, cwd + "/..", cwd + "/../.."})) {
    *fromAssets = true;
    return *found;
  }
  *fromAssets = false;
  std::string folder = pkgPdflibVariable().value_or(".");
  // The last fallback is returned without being probed.
  if (!probe(folder)) folder = "../pkg_pdflib";
  return withoutTrailingSlash(folder);
}

}  // namespace

std::string searchPdflibFolder(const std::string& executable) {
  bool fromAssets = false;
  return pdflibFolder(executable, &fromAssets);
}

namespace {
std::mutex rememberedGuard;
std::optional<std::string> rememberedFolder;
}  // namespace

std::string findPdflibFolder() {
  std::lock_guard lock(rememberedGuard);
  if (rememberedFolder) return *rememberedFolder;
  bool fromAssets = false;
  std::string folder = pdflibFolder(executableFolder().string(), &fromAssets);
  // A fallback result is not remembered, so the next call searches again.
  if (fromAssets) rememberedFolder = folder;
  return folder;
}

void forgetPdflibFolderForTesting() {
  std::lock_guard lock(rememberedGuard);
  rememberedFolder.reset();
}

std::string searchPlopFolder(const std::string& executable) {
  // PLOP searches only under the executable; when no asset folder is found, PKG_PDFLIB replaces
  // "." if it is set.
  std::string folder = firstAssetFolder({executable}).value_or(".");
  if (folder == ".") folder = pkgPdflibVariable().value_or(folder);
  if (!probe(folder)) folder = "../pkg_pdflib";
  return withoutTrailingSlash(folder);
}

}  // namespace kj
