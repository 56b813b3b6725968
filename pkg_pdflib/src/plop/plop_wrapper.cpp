/*
 * Loads the PLOP native library, either from a folder found beside the executable or from a given
 * one, and wraps one native PLOP object behind checked calls. _Plop holds the resolved bindings
 * until close() releases them. PlopWrapper creates its handle with PLOP_new when it is built and
 * sends each later call through _native, so a failing call raises PLOP's pending error. delete_
 * releases the handle first and the bindings after it, and after that every use of the bindings
 * throws. Results of pcos lookups go through _pcos, which drops one document on close_document and
 * everything on delete_.
 */
#include <filesystem>
#include <stdexcept>
#include <type_traits>

#include "kj/core/log.hpp"
#include "kj/core/paths.hpp"
#include "kj/core/tracer.hpp"
#include "kj/pdflib/extensions.hpp"
#include "pdflib/native_call.hpp"
#include "kj/pdflib/library_folder.hpp"
#include "kj/pdflib/errors.hpp"
#include "kj/pdflib/plop.hpp"

namespace kj {

_Plop::_Plop() : _Plop(searchPlopFolder(executableFolder().string())) {}

_Plop::_Plop(std::string folder)
    : _folder(std::move(folder)), _bindings(plopBindings(detail::loadLogged("_Plop", libraryPath(_folder)))) {}

_Plop::_Plop(std::string folder, SymbolResolver resolver)
    : _folder(std::move(folder)), _bindings(plopBindings(std::move(resolver))) {}

std::string _Plop::libraryPath(const std::string& folder) {
  return folder + "/bin/plop/" + kNativeOsFolder + "/java_" + versionTag + "/libplop_java." + kNativeLibraryExtension;
}

NativeLibrary& _Plop::bindings() {
  // After close(), every call that needs the bindings fails here with logic_error instead of
  // reaching released symbols; this includes a second delete_.
  if (!_bindings) throw std::logic_error("The PLOP binding is closed");
  return *_bindings;
}

void _Plop::close() { _bindings.reset(); }

PlopWrapper::PlopWrapper() : PlopWrapper(std::make_unique<_Plop>()) {}

PlopWrapper::PlopWrapper(std::unique_ptr<_Plop> plop) : _log(logger("PlopWrapper")), _plop(std::move(plop)) {
  trace(*_log);
  // The entry is called directly rather than through _native, because _native passes _handle as
  // the first argument and there is no handle yet.
  _handle = entry<PlopFunction::PLOP_new>(_plop->bindings())();
  if (_handle == nullptr) throw Error(ErrorCategory::Internal, "PLOP_new could not create a PLOP object");
  _log->info("PLOP {} (wrapper)", get_version());
}

PlopWrapper::~PlopWrapper() {
  // A null handle means delete_ already ran, since delete_ clears it first, so the object is never
  // released twice.
  if (_handle == nullptr) return;
  // Errors are logged instead of leaving the destructor, where an escaping exception would
  // terminate the program.
  try {
    delete_();
  } catch (const std::exception& e) {
    _log->error("PLOP object not released: {}", e.what());
  }
}

template <PlopFunction F, class... Args>
auto PlopWrapper::_native(Args... args) {
  // checkedCall gets the resolved entry, the error hook and _handle in front of the caller's
  // arguments. The hook reads PLOP's errnum, errmsg and apiname to throw the pending error.
  return detail::checkedCall(
      entry<F>(_plop->bindings()), [this] { _checkError(); }, _handle, args...);
}

void PlopWrapper::_checkError() {
  detail::throwPendingError<PlopFunction::PLOP_get_errnum, PlopFunction::PLOP_get_errmsg,
                            PlopFunction::PLOP_get_apiname>(_plop->bindings(), _handle);
}

int PlopWrapper::open_document(const std::string& filename) {
  trace(*_log);
  return _native<PlopFunction::PLOP_open_document>(filename.c_str(), 0, "");
}

void PlopWrapper::close_document(int doc) {
  trace(*_log);
  // Whatever _pcos holds for doc is dropped before the native close, so it is gone even if that
  // close throws.
  _pcos.forget(doc);
  _native<PlopFunction::PLOP_close_document>(doc, "");
}

// The path goes as an argument of "%s", so a "%" in it is never read as a directive.
std::string PlopWrapper::pcos_get_string(int doc, const std::string& path) {
  trace(*_log);
  return _pcos.string(doc, path, [&] { return _native<PlopFunction::PLOP_pcos_get_string>(doc, "%s", path.c_str()); });
}

double PlopWrapper::pcos_get_number(int doc, const std::string& path) {
  trace(*_log);
  return _pcos.number(doc, path, [&] { return _native<PlopFunction::PLOP_pcos_get_number>(doc, "%s", path.c_str()); });
}

void PlopWrapper::delete_() {
  if (accepts(*_log, LogLevel::INFO)) _log->info("PlopWrapper.delete");
  _pcos.clear();
  // The handle is cleared before PLOP_delete, so if the call throws, the destructor does not try
  // again with the same handle.
  PLOP* handle = _handle;
  _handle = nullptr;
  // Called directly rather than through _native, because _handle is already null and the error
  // check would need it.
  entry<PlopFunction::PLOP_delete>(_plop->bindings())(handle);
  _plop->close();
}

std::string PlopWrapper::get_version() const {
  std::string version = _Plop::versionTag;
  // Underscores become dots, so a tag written as 1_2_3 reads 1.2.3.
  for (char& c : version) {
    if (c == '_') c = '.';
  }
  return version;
}

std::string PlopWrapper::get_actualVersion() const {
  // Joins the numeric parts with underscores, the same form versionTag uses.
  return std::to_string(_Plop::major) + "_" + std::to_string(_Plop::minor) + "_" + std::to_string(_Plop::revision);
}

}  // namespace kj
