/*
 * Implements the recording fakes. Each function listed in the two .def files gets a Fake whose
 * call turns its arguments into text, appends "name(args)" to the shared Recorder, clears or
 * raises the error state, and returns the next scripted result converted to the function's return
 * type. recordingResolver hands these functions out by exported name. Error queries answer from
 * the stored state and are not recorded, so a wrapper checking for errors leaves no trace in
 * calls.
 */
#include "recording_native.hpp"

#include <cstdarg>
#include <filesystem>
#include <optional>
#include <type_traits>

#include "kj/core/numbers.hpp"

namespace kj::testing {

std::vector<std::string> Recorder::callsOf(const std::string& prefix) const {
  std::vector<std::string> found;
  for (const std::string& c : calls) {
    // rfind with position 0 matches only at the start, making this a prefix test.
    if (c.rfind(prefix, 0) == 0) found.push_back(c);
  }
  return found;
}

Recorder& recorder() {
  // One Recorder, created on first use, is shared by every fake and every test.
  static Recorder instance;
  return instance;
}

namespace {

// Any non-null address serves as the native object.
char nativeObject;

template <class T>
std::optional<std::string> describe(T value) {
  // Pointer arguments other than text are the native handle and are left out, which is why
  // "PDF_end_document()" shows no arguments.
  if constexpr (std::is_pointer_v<T> && !std::is_same_v<T, const char*>) {
    return std::nullopt;  // the native object
  } else if constexpr (std::is_same_v<T, const char*>) {
    return std::string(value);
  } else if constexpr (std::is_floating_point_v<T>) {
    // The tests' expected calls show whole numbers written with a decimal: 10 becomes "10.0",
    // 842.5 stays "842.5".
    return numberText(value);
  } else {
    return std::to_string(value);
  }
}

bool isErrorQuery(std::string_view name) {
  return name.ends_with("_get_errnum") || name.ends_with("_get_errmsg") || name.ends_with("_get_apiname");
}

template <class R>
R scriptedResult(std::string_view name, std::vector<std::optional<std::string>> args) {
  Recorder& r = recorder();
  std::string fn(name);
  // Error queries neither reset errnum nor appear in calls, so an error stays readable until the
  // next recorded call.
  if (isErrorQuery(fn)) {
    if constexpr (std::is_same_v<R, int>) return r.errnum;
    if constexpr (std::is_same_v<R, const char*>) return fn.ends_with("errmsg") ? r.errmsg.c_str() : r.apiname.c_str();
  }
  std::string text = fn + "(";
  bool first = true;
  for (auto& a : args) {
    if (!a) continue;
    text += (first ? "" : ", ") + *a;
    first = false;
  }
  r.calls.push_back(text + ")");
  // Every recorded call starts error-free; clearing raiseOn makes a scripted error fire exactly
  // once.
  r.errnum = 0;
  if (r.raiseOn == fn) {
    r.errnum = r.raiseErrnum;
    r.errmsg = r.raiseMessage;
    r.apiname = fn;
    r.raiseOn.clear();
  }
  std::string value;
  // Scripted results are consumed front first; with no queue or an empty one, value stays empty
  // and converts to 0, 0.0 or "".
  if (auto queued = r.results.find(fn); queued != r.results.end() && !queued->second.empty()) {
    value = queued->second.front();
    queued->second.pop_front();
  } else if (fn == "PDF_locate_resource") {
    // Unscripted, a lookup answers as the engine does with an empty search path.
    std::error_code error;
    // Index 0 holds the handle's nullopt, so the file name is the second entry.
    const std::filesystem::path file(args.at(1).value_or(""));  // after the native object
    const auto status = std::filesystem::status(file, error);
    if (std::filesystem::exists(status) && !std::filesystem::is_directory(status)) value = file.string();
  }
  if constexpr (std::is_void_v<R>) {
    return;
  } else if constexpr (std::is_same_v<R, const char*>) {
    // The text is kept in the Recorder so the returned pointer stays valid until the next text
    // result.
    r.returned = value;
    return r.returned.c_str();
  } else if constexpr (std::is_pointer_v<R>) {
    // Handle-returning functions such as PDF_new all receive the same non-null address.
    return reinterpret_cast<R>(&nativeObject);
  } else if constexpr (std::is_floating_point_v<R>) {
    return value.empty() ? 0.0 : std::stod(value);
  } else {
    return value.empty() ? 0 : std::stoi(value);
  }
}

template <auto F, class Signature>
struct Fake;

template <auto F, class R, class... A>
struct Fake<F, R (*)(A...)> {
  static R call(A... args) { return scriptedResult<R>(exportedName(F), {describe(args)...}); }
};

// The pCOS functions take a format and its arguments; the fakes record the format and one text
// argument when the format is "%s".
template <auto F, class Handle, class R>
R pcosCall(Handle, int doc, const char* format, va_list ap) {
  // Only the document number, the format and a single "%s" text argument are recorded; the handle
  // is not, and other formats record no variadic values.
  std::vector<std::optional<std::string>> args{std::to_string(doc), std::string(format)};
  if (std::string_view(format) == "%s") args.push_back(std::string(va_arg(ap, const char*)));
  return scriptedResult<R>(exportedName(F), args);
}

template <auto F, class R, class Handle>
struct Fake<F, R (*)(Handle, int, const char*, ...)> {
  static R call(Handle h, int doc, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    R result = pcosCall<F, Handle, R>(h, doc, format, ap);
    va_end(ap);
    return result;
  }
};

const std::map<std::string, void*>& fakes() {
  // Built once from the .def lists; the variadic pCOS signature selects the second Fake
  // specialisation, every other signature the first.
  static const std::map<std::string, void*> table{
#define KJ_PDFLIB_FUNCTION(name, flavours) \
  {#name, reinterpret_cast<void*>(&Fake<PdfFunction::name, NativeFunction<PdfFunction::name>>::call)},
#include "kj/pdflib/pdflib_functions.def"
#undef KJ_PDFLIB_FUNCTION
#define KJ_PLOP_FUNCTION(name) \
  {#name, reinterpret_cast<void*>(&Fake<PlopFunction::name, NativeFunction<PlopFunction::name>>::call)},
#include "kj/pdflib/plop_functions.def"
#undef KJ_PLOP_FUNCTION
  };
  return table;
}

}  // namespace

SymbolResolver recordingResolver() {
  // Names absent from the table resolve to nullptr.
  return [](const std::string& name) -> void* {
    auto found = fakes().find(name);
    return found != fakes().end() ? found->second : nullptr;
  };
}

}  // namespace kj::testing
