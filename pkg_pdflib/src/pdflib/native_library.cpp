/*
 * Resolves native entry points by name on first use, from tables generated out of the PDFlib and
 * PLOP function lists. openSharedLibrary loads a library with dlopen and returns a resolver over
 * its handle. pdflibBindings and plopBindings pair that resolver with the names the chosen flavour
 * binds. NativeLibrary::address then looks each name up once and caches the address it finds.
 */
#include "kj/pdflib/native_library.hpp"

#include <dlfcn.h>

#include <array>
#include <stdexcept>

#include "kj/core/error.hpp"

namespace kj {
namespace {

enum class Flavours { ALL, V8, V10 };

struct PdfRow {
  std::string_view name;
  Flavours flavours;
};

// exportedName indexes this array by the enum's numeric value, so the enum and the function list
// must keep the same order.
constexpr std::array kPdfRows{
#define KJ_PDFLIB_FUNCTION(name, flavours) PdfRow{#name, Flavours::flavours},
#include "kj/pdflib/pdflib_functions.def"
#undef KJ_PDFLIB_FUNCTION
};

constexpr std::array kPlopNames{
#define KJ_PLOP_FUNCTION(name) std::string_view{#name},
#include "kj/pdflib/plop_functions.def"
#undef KJ_PLOP_FUNCTION
};

}  // namespace

SymbolResolver openSharedLibrary(const std::string& path) {
  // RTLD_LOCAL keeps the flavours apart: both export the same names.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* reason = dlerror();
    throw Error(ErrorCategory::Io,
                "Cannot load native library '" + path + "': " + (reason != nullptr ? reason : "unknown error"), path);
  }
  // The resolver captures the raw handle, and a null dlsym result for an unknown name is reported
  // later by address.
  return [handle](const std::string& name) { return dlsym(handle, name.c_str()); };
}

NativeLibrary::NativeLibrary(std::string label, std::vector<Entry> entries, SymbolResolver resolver)
    : _label(std::move(label)),
      _entries(std::move(entries)),
      _addresses(_entries.size(), nullptr),
      _resolve(std::move(resolver)) {}

void* NativeLibrary::address(std::size_t index) {
  // at() throws out_of_range for an index outside the table, and a cached address is returned at
  // once.
  if (_addresses.at(index) != nullptr) return _addresses[index];
  const Entry& e = _entries[index];
  // A name that belongs only to the other flavour is refused before any lookup.
  if (!e.bound) {
    throw std::logic_error(std::string(e.name) + " is not part of the " + _label + " binding");
  }
  void* found = _resolve(std::string(e.name));
  if (found == nullptr) {
    throw Error(ErrorCategory::Missing, "The " + _label + " library does not export " + std::string(e.name), {},
                std::string(e.name));
  }
  _addresses[index] = found;
  return found;
}

std::string_view exportedName(PdfFunction f) { return kPdfRows.at(static_cast<std::size_t>(f)).name; }
std::string_view exportedName(PlopFunction f) { return kPlopNames.at(static_cast<std::size_t>(f)); }

bool isVersion10Tag(const std::string& versionTag) { return versionTag == "10_0_0" || versionTag == "10_0_1"; }

NativeLibrary pdflibBindings(const std::string& versionTag, SymbolResolver resolver) {
  const bool v10 = isVersion10Tag(versionTag);
  std::vector<NativeLibrary::Entry> entries;
  entries.reserve(kPdfRows.size());
  for (const PdfRow& row : kPdfRows) {
    // ALL rows are always bound, V10 rows only for a version-10 tag, and V8 rows only for any
    // other tag.
    bool bound = row.flavours == Flavours::ALL || (row.flavours == Flavours::V10) == v10;
    entries.push_back({row.name, bound});
  }
  // Any tag other than the two version-10 tags is labelled 8_0_2.
  return NativeLibrary("PDFlib " + (v10 ? versionTag : std::string("8_0_2")), std::move(entries), std::move(resolver));
}

NativeLibrary plopBindings(SymbolResolver resolver) {
  std::vector<NativeLibrary::Entry> entries;
  for (std::string_view name : kPlopNames) entries.push_back({name, true});
  return NativeLibrary("PLOP 5_4_2", std::move(entries), std::move(resolver));
}

}  // namespace kj
