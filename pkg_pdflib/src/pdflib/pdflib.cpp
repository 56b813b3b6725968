/*
 * Holds the version and folder of one loaded PDFlib library together with its bindings. The
 * constructors chain: a tag alone finds the folder, a folder loads the shared library from
 * libraryPath, and the resolver builds the bindings for that tag's flavour. close drops the
 * bindings, and bindings() throws from then on.
 */
#include <filesystem>
#include <stdexcept>

#include "kj/core/log.hpp"
#include "kj/pdflib/library_folder.hpp"
#include "kj/pdflib/pdflib.hpp"
#include "pdflib/native_call.hpp"

namespace kj {

namespace {

struct Version {
  int major, minor, revision;
};

Version versionOfTag(const std::string& tag) {
  if (tag == "10_0_1") return {10, 0, 1};
  if (tag == "10_0_0") return {10, 0, 0};
  // Any other tag counts as 8.0.2, which matches the flavour that pdflibBindings picks for it.
  return {8, 0, 2};
}

}  // namespace

const std::string& buildVersionTag() {
  static const std::string tag = KJ_PDFLIB_VERSION_TAG;
  return tag;
}

_Pdflib::_Pdflib(const std::string& versionTag) : _Pdflib(versionTag, findPdflibFolder()) {}

_Pdflib::_Pdflib(const std::string& versionTag, const std::string& folder)
    : _Pdflib(versionTag, folder, detail::loadLogged("_Pdflib", libraryPath(folder, versionTag))) {}

_Pdflib::_Pdflib(std::string versionTag, std::string folder, SymbolResolver resolver)
    : _versionTag(std::move(versionTag)),
      _folder(std::move(folder)),
      _bindings(pdflibBindings(_versionTag, std::move(resolver))) {
  Version v = versionOfTag(_versionTag);
  _major = v.major;
  _minor = v.minor;
  _revision = v.revision;
}

std::string _Pdflib::libraryPath(const std::string& folder, const std::string& versionTag) {
  // Example: folder "/p" with tag "10_0_1" gives "/p/bin/pdflib/<os
  // folder>/java_10_0_1/libpdf_java.<extension>".
  return folder + "/bin/pdflib/" + kNativeOsFolder + "/java_" + versionTag + "/libpdf_java." + kNativeLibraryExtension;
}

std::string _Pdflib::version() const {
  return std::to_string(_major) + "_" + std::to_string(_minor) + "_" + std::to_string(_revision);
}

NativeLibrary& _Pdflib::bindings() {
  if (!_bindings) throw std::logic_error("The PDFlib binding is closed");
  return *_bindings;
}

void _Pdflib::close() { _bindings.reset(); }

}  // namespace kj
