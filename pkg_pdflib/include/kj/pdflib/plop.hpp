#pragma once
// pCOS reads through the PLOP library, used by version-8 bindings of the PDF library.
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <spdlog/spdlog.h>

#include "kj/pdflib/native_library.hpp"
#include "kj/pdflib/pcos_cache.hpp"

namespace kj {

// The loaded PLOP library record (version 5.4.2).
class _Plop final {
 public:
  // Loads the library from the folder searchPlopFolder() finds beside the executable.
  _Plop();
  // Loads libraryPath(folder); a missing or unloadable file throws std::runtime_error.
  explicit _Plop(std::string folder);
  // Binds through `resolver` instead of opening a file (recording tables in tests).
  _Plop(std::string folder, SymbolResolver resolver);

  // folder + "/bin/plop/<os>/java_5_4_2/libplop_java.<ext>"
  static std::string libraryPath(const std::string& folder);

  static constexpr const char* versionTag = "5_4_2";
  static constexpr int major = 5;
  static constexpr int minor = 4;
  static constexpr int revision = 2;

  const std::string& folder() const { return _folder; }
  NativeLibrary& bindings();
  void close();

 private:
  std::string _folder;
  std::optional<NativeLibrary> _bindings;
};

// One PLOP object with cached pCOS reads per document. Raised native errors are thrown as
// PdflibException; -1 document handles are returned unchanged.
class PlopWrapper final {
 public:
  PlopWrapper();
  explicit PlopWrapper(std::unique_ptr<_Plop> plop);
  ~PlopWrapper();
  PlopWrapper(const PlopWrapper&) = delete;
  PlopWrapper& operator=(const PlopWrapper&) = delete;

  int open_document(const std::string& filename);
  void close_document(int doc);
  std::string pcos_get_string(int doc, const std::string& path);
  double pcos_get_number(int doc, const std::string& path);
  // The operation "delete".
  void delete_();
  // "5.4.2"
  std::string get_version() const;
  // "5_4_2"
  std::string get_actualVersion() const;

  PLOP* handle() const { return _handle; }

 private:
  template <PlopFunction F, class... Args>
  auto _native(Args... args);
  void _checkError();

  std::shared_ptr<spdlog::logger> _log;
  std::unique_ptr<_Plop> _plop;
  PLOP* _handle = nullptr;
  PcosCache _pcos;
};

}  // namespace kj
