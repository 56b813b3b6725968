#pragma once
// One native call followed by the library's error check, shared by the PDF and PLOP wrappers.
#include <string>
#include <type_traits>

#include "kj/pdflib/extensions.hpp"

namespace kj::detail {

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
