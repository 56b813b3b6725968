/*
 * Builds each external tool service from a ToolDescription and checks that its tools are
 * installed. A ToolDescription lists executable names, whether PATH is searched first, a fallback
 * search path and an install hint. isPresent resolves every name through lookUp, keeps the first
 * two paths and caches the answer in _present. BrewService and CrashService replace that check
 * with their own caching and throwing.
 */
#include "kj/local_services/tool_services.hpp"

#include <filesystem>

namespace kj {
namespace {

constexpr const char* localBin = "/usr/local/bin";
constexpr const char* popplerHint = "Use 'brew install poppler' to install Poppler PDF utilities.";
constexpr const char* imageMagickHint = "Use 'brew install imagemagick' to install ImageMagick.";
constexpr const char* previewHint =
    "Use 'brew install mupdf-tools ffmpeg imagemagick' to install MuPDF, ffmpeg and ImageMagick.";

// One executable, searched only on /usr/local/bin because ownPathFirst is false.
ToolDescription localTool(std::string executable, std::string hint) {
  return ToolDescription{{std::move(executable)}, false, localBin, std::move(hint)};
}

// Preview and thumbnail services share this pair: mutool becomes the tool path and convert the
// second path, and both are tried on PATH first.
ToolDescription previewTools() { return ToolDescription{{"mutool", "convert"}, true, localBin, previewHint}; }

// The error_code overload turns a failing probe into false instead of throwing.
bool fileExists(const std::string& path) {
  std::error_code ec;
  return std::filesystem::exists(path, ec);
}

}  // namespace

ExifService::ExifService()
    : ToolService(localTool("exiftool", "https://exiftool.org\nUse 'brew install exiftool' to install Exiftool.")) {}
FileToPreviewService::FileToPreviewService() : ToolService(previewTools()) {}
FileToThumbnailService::FileToThumbnailService() : ToolService(previewTools()) {}
FontInfoService::FontInfoService()
    : ToolService(localTool("fc-query", "Use 'brew install fontconfig' to install font query utility.")) {}
ImageInfoService::ImageInfoService() : ToolService(localTool("identify", imageMagickHint)) {}
ImagesToMovieService::ImagesToMovieService()
    : ToolService(ToolDescription{{"ffmpeg"}, true, localBin, "Use 'brew install ffmpeg to install ffmpeg."}) {}
PdfCustomColorsService::PdfCustomColorsService() : ToolService(localTool("pdftops", popplerHint)) {}
PdfInfoService::PdfInfoService() : ToolService(localTool("pdfinfo", popplerHint)) {}
PdfToJpgService::PdfToJpgService() : ToolService(localTool("convert", imageMagickHint)) {}
PdfToTextService::PdfToTextService() : ToolService(localTool("pdftotext", popplerHint)) {}
PngOptimizeService::PngOptimizeService()
    : ToolService(localTool("pngquant", "Use 'brew install pngquant' to install PNG image optimizing utility.")) {}
RemoveBackgroundService::RemoveBackgroundService()
    : ToolService(localTool("rembg",
                            "https://github.com/danielgatis/rembg\n"
                            "Use 'pip install rembg[cli]' to install rembg,\n"
                            "or 'pip install rembg[gpu,cli]' to install rembg with CUDA support.")) {}
SpreadsheetService::SpreadsheetService()
    : ToolService(ToolDescription{{"soffice"},
                                  false,
                                  "/usr/bin:/usr/local/bin",
                                  "Use 'brew install --cask libreoffice' to install LibreOffice."}) {}
BrewService::BrewService() : ToolService(localTool("brew", "https://brew.sh\nUse the instructions to install.")) {}

// With ownPathFirst set, the process PATH is tried before the description's search path; an empty
// result means neither holds the executable.
std::string ToolService::lookUp(const std::string& executable) const {
  std::optional<std::string> found;
  if (_description.ownPathFirst) found = findExecutable(executable);
  if (!found) found = findExecutable(executable, _description.searchPath);
  return found.value_or("");
}

bool ToolService::isPresent() {
  if (_present) return *_present;
  std::vector<std::string> paths;
  for (const std::string& executable : _description.executables) paths.push_back(lookUp(executable));
  _toolPath = paths.empty() ? "" : paths[0];
  _secondToolPath = paths.size() > 1 ? paths[1] : "";
  bool allExist = true;
  for (const std::string& path : paths) {
    // The hint is thrown before _present is set, so nothing is cached and a tool installed later
    // is found on the next call; a path that resolves but no longer exists caches false instead.
    if (path.empty()) throw LocalServiceNotPresentException(_description.hint);
    allExist = allExist && fileExists(path);
  }
  _present = allExist;
  return allExist;
}

// Unlike the base check, a brew found nowhere caches false without a hint; only a found path that
// no longer exists throws, after caching false, so later calls return false quietly.
bool BrewService::isPresent() {
  if (_present) return *_present;
  _toolPath = lookUp(_description.executables.front());
  if (_toolPath.empty()) {
    _present = false;
    return false;
  }
  _present = fileExists(_toolPath);
  if (!*_present) throw LocalServiceNotPresentException(_description.hint);
  return true;
}

// False is cached before the throw, so only the first call throws and every later call returns
// false.
bool CrashService::isPresent() {
  if (_present) return *_present;
  _present = false;
  throw LocalServiceNotPresentException(std::string(hint));
}

}  // namespace kj
