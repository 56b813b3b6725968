#pragma once
// Services for command-line tools: each only looks its tool(s) up and carries an install hint.
#include <string>
#include <vector>

#include "kj/local_services/local_service.hpp"

namespace kj {

// How a tool service finds its executables.
struct ToolDescription {
  std::vector<std::string> executables;  // looked up in order; the first fills toolPath, the second secondToolPath
  bool ownPathFirst = false;             // the process's PATH before searchPath
  std::string searchPath;                // folders separated by ":"
  std::string hint;
};

// One or two tools: a tool not found throws the hint and caches nothing; otherwise present is
// whether the found files exist, and that is cached.
class ToolService : public AbstractService {
 public:
  explicit ToolService(ToolDescription description) : _description(std::move(description)) {}
  bool isPresent() override;
  const ToolDescription& description() const { return _description; }
  const std::string& toolPath() const { return _toolPath; }
  const std::string& secondToolPath() const { return _secondToolPath; }

 protected:
  // The path of the executable, or "" when it is not found.
  std::string lookUp(const std::string& executable) const;
  ToolDescription _description;
  std::string _toolPath;
  std::string _secondToolPath;
};

// clang-format off
#define KJ_TOOL_SERVICE_CLASSES(X)                                                                             \
  X(ExifService) X(FileToPreviewService) X(FileToThumbnailService) X(FontInfoService) X(ImageInfoService)    \
  X(ImagesToMovieService) X(PdfCustomColorsService) X(PdfInfoService) X(PdfToJpgService) X(PdfToTextService) \
  X(PngOptimizeService) X(RemoveBackgroundService) X(SpreadsheetService)
// clang-format on

#define KJ_DECLARE_TOOL_SERVICE(Name)                             \
  class Name final : public ToolService, public Singleton<Name> { \
    friend class Singleton<Name>;                                 \
    Name();                                                       \
  };
KJ_TOOL_SERVICE_CLASSES(KJ_DECLARE_TOOL_SERVICE)
#undef KJ_DECLARE_TOOL_SERVICE

// The package manager: not found gives false without a hint; found but missing throws the hint
// once, after which the cached false is returned.
class BrewService final : public ToolService, public Singleton<BrewService> {
 public:
  bool isPresent() override;

 private:
  friend class Singleton<BrewService>;
  BrewService();
};

// A test service: the first call throws its hint and caches false; later calls return false.
class CrashService final : public AbstractService, public Singleton<CrashService> {
 public:
  static constexpr std::string_view hint =
      "Crash service should always throw the first time.\nLook here: https://en.wikipedia.org/wiki/Crash_(computing)";
  bool isPresent() override;

 private:
  friend class Singleton<CrashService>;
  CrashService() = default;
};

}  // namespace kj
