#pragma once
// What the PDF and PLOP wrappers share around a native call: loading the library, the call with
// the library's error check after it, and the error check itself.
#include <filesystem>
#include <string>
#include <type_traits>

#include "kj/core/log.hpp"
#include "kj/pdflib/extensions.hpp"
#include "kj/pdflib/native_library.hpp"
#include "kj/pdflib/errors.hpp"

namespace kj::detail {

// Opens the library at `path`, logging where from under the logger `who`.
inline SymbolResolver loadLogged(const char* who, const std::string& path) {
  logger(who)->info("Loading: {}", std::filesystem::absolute(path).lexically_normal().string());
  return openSharedLibrary(path);
}

// Throws the error the library holds for `handle`, if any, as PdflibException. Errnum, Errmsg
// and Apiname are the library's three error report functions.
template <auto Errnum, auto Errmsg, auto Apiname, class Handle>
void throwPendingError(NativeLibrary& library, Handle* handle) {
  int errnum = entry<Errnum>(library)(handle);
  if (errnum == 0) return;
  std::string message = toStr(entry<Errmsg>(library)(handle));
  throw PdflibException(errnum, message, toStr(entry<Apiname>(library)(handle)));
}

// Calls fn(args...), then check(). A returned C string is copied before the check, because any
// further call into the library may reuse its buffer.
template <class Fn, class Check, class... Args>
auto checkedCall(Fn fn, Check&& check, Args... args) {
  using Result = decltype(fn(args...));
  if constexpr (std::is_void_v<Result>) {
    fn(args...);
    check();
  } else if constexpr (std::is_same_v<Result, const char*>) {
    std::string text = toStr(fn(args...));
    check();
    return text;
  } else {
    Result result = fn(args...);
    check();
    return result;
  }
}

}  // namespace kj::detail
