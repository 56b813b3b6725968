// The staged library files, loaded the way the binding loads them: by path with dlopen.
#include "pdfengine.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <cstdio>
#include <string>

namespace {

// Folder holding one subfolder per staged build; Library appends the subfolder name and the fixed
// file name libpdf_java.so, so this path must end in a slash.
const std::string kBin = std::string(KJ_APP_DIR) + "/data/kestrel_assets/packages/pkg_pdflib/bin/pdflib/linux/";

// RTLD_NODELETE: the libraries stay mapped after dlclose, so that what their static initialisers
// allocated stays reachable and the leak checker does not report it.
struct Library {
  // On failure the handle stays null and dlerror() keeps the reason, which the tests print after
  // checking the handle. RTLD_LOCAL keeps each build's symbols out of the global namespace, so the
  // builds opened one after another in the loop do not bind to one another's symbols.
  explicit Library(const std::string& folder)
      : handle(dlopen((kBin + folder + "/libpdf_java.so").c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE)) {}
  // Only a handle that opened is closed; because of RTLD_NODELETE the mapping stays in place even
  // after this call.
  ~Library() {
    if (handle) dlclose(handle);
  }
  template <class F>
  F* get(const char* name) const {
    // A symbol the build lacks comes back as a null pointer, which is how the tests probe which
    // interface a build exports. F is a function type taken with decltype from the header, so
    // calls through the pointer use the header's signature, whatever the library defines.
    return reinterpret_cast<F*>(dlsym(handle, name));
  }
  void* handle;
};

// Each build is opened, probed for the symbols its version must and must not export, and asked for
// its major version through the option call that both versions share.
TEST(Flavours, VersionTenAndVersionEightAnswerAsTheirVersion) {
  for (const char* folder : {"java_10_0_0", "java_10_0_1", "java_8_0_2"}) {
    SCOPED_TRACE(folder);
    Library lib(folder);
    ASSERT_NE(lib.handle, nullptr) << dlerror();
    // Only this one folder is version 8; both 10.0.x folders take the other branch.
    const bool eight = std::string(folder) == "java_8_0_2";
    auto pdfNew = lib.get<decltype(PDF_new)>("PDF_new");
    auto pdfDelete = lib.get<decltype(PDF_delete)>("PDF_delete");
    auto getOption = lib.get<decltype(PDF_get_option)>("PDF_get_option");
    auto errnum = lib.get<decltype(PDF_get_errnum)>("PDF_get_errnum");
    auto errmsg = lib.get<decltype(PDF_get_errmsg)>("PDF_get_errmsg");
    // All five lookups must succeed before any of them is called, because calling a null pointer
    // would crash the loop rather than fail the test.
    ASSERT_TRUE(pdfNew && pdfDelete && getOption && errnum && errmsg);
    // Only the version-8 library has the parameter interface; only version 10 the graphics options.
    EXPECT_EQ(lib.get<void>("PDF_set_parameter") != nullptr, eight);
    EXPECT_EQ(lib.get<void>("PDF_get_majorversion") != nullptr, eight);
    EXPECT_EQ(lib.get<void>("PDF_set_graphics_option") != nullptr, !eight);
    EXPECT_EQ(lib.get<void>("PDF_setlinecap") != nullptr, eight);
    // A mangled C++ constructor name: a null lookup shows that the library exports only its C
    // functions.
    EXPECT_EQ(lib.get<void>("_ZN2kj9pdfengine6EngineC1Ev"), nullptr) << "C++ symbols stay inside";
    // A new handle for each build, deleted at the end of the iteration.
    PDF* p = pdfNew();
    EXPECT_EQ(getOption(p, "major", ""), eight ? 8 : 10);
    if (eight) {
      EXPECT_EQ(lib.get<decltype(PDF_get_majorversion)>("PDF_get_majorversion")(), 8);
      EXPECT_EQ(lib.get<decltype(PDF_get_minorversion)>("PDF_get_minorversion")(), 0);
      auto setParameter = lib.get<decltype(PDF_set_parameter)>("PDF_set_parameter");
      auto getParameter = lib.get<decltype(PDF_get_parameter)>("PDF_get_parameter");
      setParameter(p, "textformat", "utf8");
      // Set under two spellings that differ only in case; the reads below show both values end up
      // in one list, at indexes 1 and 2, and index 3, past its end, reads as an empty string.
      setParameter(p, "SearchPath", "/fonts with space");
      setParameter(p, "searchpath", "/b");
      setParameter(p, "errorpolicy", "exception");
      // The error number is checked once, after all four settings, so any of them failing shows up
      // here together with its message.
      EXPECT_EQ(errnum(p), 0) << errmsg(p);
      EXPECT_STREQ(getParameter(p, "searchpath", 1), "/fonts with space");
      EXPECT_STREQ(getParameter(p, "searchpath", 2), "/b");
      EXPECT_STREQ(getParameter(p, "searchpath", 3), "");
      EXPECT_STREQ(getParameter(p, "textformat", 0), "utf8");
      // The failure is read back from the same handle's error message, compared in full, including
      // the name of the call.
      setParameter(p, "nosuchparameter", "1");
      EXPECT_STREQ(errmsg(p), "PDF_set_parameter: Unknown parameter 'nosuchparameter'");
      auto pocaNew = lib.get<decltype(PDF_poca_new)>("PDF_poca_new");
      // An empty option list makes PDF_poca_new answer -1 and leave a non-zero error number
      // behind.
      EXPECT_EQ(pocaNew(p, ""), -1);
      EXPECT_NE(errnum(p), 0);
    }
    pdfDelete(p);
  }
}

// Version 8 sets line cap, join and miter limit with functions of their own.
TEST(Flavours, VersionEightSetsLineCapJoinAndMiterLimit) {
  Library lib("java_8_0_2");
  ASSERT_NE(lib.handle, nullptr) << dlerror();
  PDF* p = lib.get<decltype(PDF_new)>("PDF_new")();
  auto errmsg = lib.get<decltype(PDF_get_errmsg)>("PDF_get_errmsg");
  auto errnum = lib.get<decltype(PDF_get_errnum)>("PDF_get_errnum");
  // The output goes to the test framework's temporary folder; it and its uncompressed copy are
  // removed at the end, but only when no assertion has stopped the test earlier.
  const std::string out = ::testing::TempDir() + "kj_flavour8_lines.pdf";
  ASSERT_EQ(lib.get<decltype(PDF_begin_document)>("PDF_begin_document")(p, out.c_str(), 0, ""), 1);
  lib.get<decltype(PDF_begin_page_ext)>("PDF_begin_page_ext")(p, 100, 100, "");
  auto setlinecap = lib.get<decltype(PDF_setlinecap)>("PDF_setlinecap");
  // The valid values cap 1, join 2 and miter 3.5 are the three content lines the grep below
  // counts.
  setlinecap(p, 1);
  lib.get<decltype(PDF_setlinejoin)>("PDF_setlinejoin")(p, 2);
  lib.get<decltype(PDF_setmiterlimit)>("PDF_setmiterlimit")(p, 3.5);
  EXPECT_EQ(errnum(p), 0) << errmsg(p);
  // Out-of-range values after the valid ones: each leaves its own message, yet the test still
  // expects the error number to be 0 once the document has ended.
  setlinecap(p, 3);
  EXPECT_STREQ(errmsg(p), "PDF_setlinecap: line cap 3 is not 0, 1 or 2");
  lib.get<decltype(PDF_setmiterlimit)>("PDF_setmiterlimit")(p, 0.5);
  EXPECT_STREQ(errmsg(p), "PDF_setmiterlimit: miter limit 0.5 is below 1");
  lib.get<decltype(PDF_end_page_ext)>("PDF_end_page_ext")(p, "");
  lib.get<decltype(PDF_end_document)>("PDF_end_document")(p, "");
  EXPECT_EQ(errnum(p), 0) << errmsg(p);
  lib.get<decltype(PDF_delete)>("PDF_delete")(p);
  // The content as qpdf uncompresses it.
  std::string plain = out + ".qdf";
  // qpdf in QDF mode writes the content streams uncompressed, one operator per line, so grep -c
  // counts the lines that consist of exactly one of the three operators.
  std::string command = "qpdf --qdf --object-streams=disable '" + out + "' '" + plain +
                        "' && grep -a -c -E '^(1 J|2 j|3.5 M)$' '" + plain + "'";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  char count[16] = {};
  // fgets reads grep's single output line, the count followed by its newline, into the zeroed
  // 16-byte buffer.
  ASSERT_NE(fgets(count, sizeof count, pipe), nullptr);
  pclose(pipe);
  // The newline stays in the buffer because fgets keeps it.
  EXPECT_STREQ(count, "3\n");
  std::remove(out.c_str());
  std::remove(plain.c_str());
}

}  // namespace
