#pragma once
// Where the shipped native libraries are looked for.
//
// The package folder ("pkg_pdflib") holds bin/pdflib/<os>/java_<tag>/ and bin/plop/<os>/java_5_4_2/.
// It is looked for below a few base folders, in the two asset layouts of an installed program,
// then taken from the environment variable PKG_PDFLIB, then from "../pkg_pdflib".
#include <string>

namespace kj {

// The PDF library's package folder as seen from these bases: the executable folder, the working
// folder, its parent and its grandparent, each with both asset layouts; then PKG_PDFLIB (or ".")
// and "../pkg_pdflib". Throws std::filesystem::filesystem_error "Exists failed" when an asset
// folder cannot be probed.
std::string searchPdflibFolder(const std::string& executableFolder);

// The same search, answered once per process: the first asset folder found is remembered (a
// fallback answer is not).
std::string findPdflibFolder();
// Forgets the remembered folder (tests that move between asset trees).
void forgetPdflibFolderForTesting();

// The PLOP library's package folder: only the executable folder is a base; then "." (or
// PKG_PDFLIB) and "../pkg_pdflib". Never remembered.
std::string searchPlopFolder(const std::string& executableFolder);

// "<os>" folder and library file extension of this platform.
inline constexpr const char* kNativeOsFolder =
#ifdef __APPLE__
    "macos";
#else
    "linux";
#endif
inline constexpr const char* kNativeLibraryExtension =
#ifdef __APPLE__
    "dylib";
#else
    "so";
#endif

}  // namespace kj
