/*
 * Tests the function tables returned by pdflibBindings and plopBindings over a symbol resolver.
 * Each version tag binds its own set of functions, and entries are looked up lazily and only once.
 * A missing export or an unloadable file raises an error that names it.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>

#include "kj/pdflib/native_library.hpp"
#include "recording_native.hpp"

namespace kj {
namespace {

using ::testing::HasSubstr;

// Counts lookups so a test sees that each entry is resolved once, on first use.
struct CountingResolver {
  std::map<std::string, int> lookups;
  // Forwards every lookup to the recording resolver after counting it by name.
  SymbolResolver resolver() {
    return [this](const std::string& name) {
      ++lookups[name];
      return testing::recordingResolver()(name);
    };
  }
};

TEST(NativeLibrary, EachTagBindsItsOwnFunctions) {
  struct Case {
    const char* tag;
    PdfFunction offered;
    PdfFunction withheld;
  };
  // Each tag pairs a function it binds with one it does not; asking for the latter throws
  // logic_error naming it.
  for (auto c : {Case{"10_0_0", PdfFunction::PDF_set_graphics_option, PdfFunction::PDF_set_parameter},
                 Case{"10_0_1", PdfFunction::PDF_poca_new, PdfFunction::PDF_get_majorversion},
                 Case{"8_0_2", PdfFunction::PDF_setmiterlimit, PdfFunction::PDF_load_graphics},
                 Case{"9_9_9", PdfFunction::PDF_get_parameter, PdfFunction::PDF_fit_graphics}}) {
    NativeLibrary lib = pdflibBindings(c.tag, testing::recordingResolver());
    EXPECT_NE(lib.address(static_cast<std::size_t>(c.offered)), nullptr) << c.tag;
    try {
      lib.address(static_cast<std::size_t>(c.withheld));
      ADD_FAILURE() << c.tag << " offers " << exportedName(c.withheld);
    } catch (const std::logic_error& e) {
      EXPECT_THAT(e.what(), HasSubstr(std::string(exportedName(c.withheld)))) << c.tag;
    }
  }
}

TEST(NativeLibrary, LooksEachEntryUpOnceOnFirstUse) {
  CountingResolver counting;
  NativeLibrary lib = pdflibBindings("10_0_0", counting.resolver());
  // Binding resolves nothing up front.
  EXPECT_TRUE(counting.lookups.empty());
  auto first = entry<PdfFunction::PDF_set_option>(lib);
  auto second = entry<PdfFunction::PDF_set_option>(lib);
  // The second use returns the same pointer without another lookup.
  EXPECT_EQ(first, second);
  EXPECT_EQ(counting.lookups, (std::map<std::string, int>{{"PDF_set_option", 1}}));
}

TEST(NativeLibrary, MissingExportNamesTheFunction) {
  // A resolver that finds nothing still binds; the error only comes on the first use of PLOP_new.
  NativeLibrary lib = plopBindings([](const std::string&) -> void* { return nullptr; });
  EXPECT_THAT([&] { entry<PlopFunction::PLOP_new>(lib); },
              ::testing::ThrowsMessage<std::runtime_error>(HasSubstr("PLOP_new")));
}

TEST(NativeLibrary, UnloadableFileNamesThePath) {
  // A path under a missing folder, so loading cannot succeed.
  std::string path = ::testing::TempDir() + "/no_such_dir/libpdf_java.so";
  EXPECT_THAT([&] { openSharedLibrary(path); }, ::testing::ThrowsMessage<std::runtime_error>(HasSubstr(path)));
}

}  // namespace
}  // namespace kj
