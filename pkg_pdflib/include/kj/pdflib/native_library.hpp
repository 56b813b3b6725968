#pragma once
// Binding tables over the native PDF and PLOP libraries.
//
// A table knows every entry point a version may call by its exported name and looks each one up
// on first use, so a library lacking a function the program never calls still loads. The C
// signatures are those of pdfengine.h and plop.h; the libraries themselves are opened at run
// time, never linked.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "pdfengine.h"
#include "plop.h"

namespace kj {

// Finds an exported function by name; nullptr when the library does not export it.
using SymbolResolver = std::function<void*(const std::string& name)>;

// Opens the shared library at `path` and returns its symbol lookup. The library stays loaded for
// the life of the process. Throws std::runtime_error with the path and the loader's reason.
SymbolResolver openSharedLibrary(const std::string& path);

// The entry points of one library version, resolved lazily.
class NativeLibrary final {
 public:
  struct Entry {
    std::string_view name;
    bool bound;  // false: this version does not offer the function
  };

  NativeLibrary(std::string label, std::vector<Entry> entries, SymbolResolver resolver);

  // The address of entry `index`, looked up on first use. Throws std::logic_error for a
  // function the version does not offer and std::runtime_error when the library lacks it.
  void* address(std::size_t index);

  const std::string& label() const { return _label; }

 private:
  std::string _label;
  std::vector<Entry> _entries;
  std::vector<void*> _addresses;
  SymbolResolver _resolve;
};

enum class PdfFunction : std::size_t {
#define KJ_PDFLIB_FUNCTION(name, flavours) name,
#include "kj/pdflib/pdflib_functions.def"
#undef KJ_PDFLIB_FUNCTION
};

enum class PlopFunction : std::size_t {
#define KJ_PLOP_FUNCTION(name) name,
#include "kj/pdflib/plop_functions.def"
#undef KJ_PLOP_FUNCTION
};

// The C function pointer type of an entry point.
template <auto F>
struct NativeSignature;
#define KJ_PDFLIB_FUNCTION(name, flavours)    \
  template <>                                 \
  struct NativeSignature<PdfFunction::name> { \
    using type = decltype(&::name);           \
  };
#include "kj/pdflib/pdflib_functions.def"
#undef KJ_PDFLIB_FUNCTION
#define KJ_PLOP_FUNCTION(name)                 \
  template <>                                  \
  struct NativeSignature<PlopFunction::name> { \
    using type = decltype(&::name);            \
  };
#include "kj/pdflib/plop_functions.def"
#undef KJ_PLOP_FUNCTION

template <auto F>
using NativeFunction = typename NativeSignature<F>::type;

// Exported names of every known entry point, in enumeration order.
std::string_view exportedName(PdfFunction f);
std::string_view exportedName(PlopFunction f);

// The typed entry point F of a table.
template <auto F>
NativeFunction<F> entry(NativeLibrary& library) {
  return reinterpret_cast<NativeFunction<F>>(library.address(static_cast<std::size_t>(F)));
}

// The PDF library table for a version tag: "10_0_0" and "10_0_1" bind the version-10 functions,
// any other tag the 8.0.2 ones.
NativeLibrary pdflibBindings(const std::string& versionTag, SymbolResolver resolver);
bool isVersion10Tag(const std::string& versionTag);

// The PLOP 5.4.2 table.
NativeLibrary plopBindings(SymbolResolver resolver);

}  // namespace kj
