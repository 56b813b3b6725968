// The pCOS evaluator through its C++ interface (the one the PLOP library uses).
#include "kj/pdfengine/error.hpp"
#include "kj/pdfengine/pdf_reader.hpp"
#include "kj/pdfengine/probe.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

using namespace kj::pdfengine;
namespace fs = std::filesystem;

namespace {

class Pcos : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp rewrites the XXXXXX in this writable array in place; dir copies the result before
    // the array goes out of scope.
    char pattern[] = "/tmp/kj_pcos_XXXXXX";
    dir = mkdtemp(pattern);
    file = dir + "/card.pdf";
    // Builds a 100 x 50 page with extra page keys and an info dictionary. The title uses escaped
    // parentheses, and the author is a hex UTF-16 string the tests expect to read as "Jø".
    kjtest::writeCard(file, 100, 50,
                      "/Rotate 90 /CropBox [10 0 90 50] /Annots [<< /Type /Annot /Subtype /Link /Rect [0 0 1 1] >> "
                      "<< /Type /Annot /Subtype /Text /Rect [0 0 1 1] /Open true >>] /Key#2FSlash 7",
                      "<< /Title (Kaart \\(1\\)) /Author <FEFF004A00F8> /Trapped /False /Count 3 >>");
    doc = PcosDocument::open(file);
  }
  // Removes the whole directory, including any files a test adds to it.
  void TearDown() override { fs::remove_all(dir); }
  std::string dir, file;
  std::shared_ptr<PcosDocument> doc;
};

// The "type:" and "length:" prefixes change what a path yields. A missing key or an out-of-range
// index such as pages[5] yields type null instead of an error. string() renders names, numbers and
// booleans as text.
TEST_F(Pcos, NumbersStringsAndTypes) {
  struct Case {
    const char* path;
    const char* text;
  } strings[] = {
      {"/Info/Title", "Kaart (1)"},
      {"/Info/Author", "Jø"},
      {"/Info/Trapped", "False"},
      {"/Info/Count", "3"},
      {"type:/Info/Title", "string"},
      {"type:/Info/Trapped", "name"},
      {"type:/Info/Missing", "null"},
      {"type:/Info", "dict"},
      {"type:pages", "array"},
      {"type:pages[0]", "dict"},
      {"type:pages[5]", "null"},
      {"type:pages[0]/Contents", "stream"},
      {"type:pages[0]/annots", "array"},
      {"type:pages[0]/annots[1]/Open", "boolean"},
      {"pages[0]/annots[0]/Subtype", "Link"},
      {"pages[0]/annots[1]/Subtype", "Text"},
      {"pages[0]/annots[1]/Open", "true"},
      {"pages[0]/label", "1"},
      {"pdfversionstring", "1.4"},
      {"/Root/Type", "Catalog"},
      {"/Info[0].key", "Author"},  // positional keys in sorted order
      {"/Info[0].val", "Jø"},
      {"length:pages", "1"},
  };
  for (auto& c : strings) EXPECT_EQ(doc->string(c.path), c.text) << c.path;
  struct Number {
    const char* path;
    double value;
  } numbers[] = {
      {"length:pages", 1},
      {"length:pages[0]/annots", 2},
      {"length:/Info", 4},
      {"length:/Info/Title", 0},
      {"pages[0]/width", 50},  // CropBox 80 x 50, turned by /Rotate 90
      {"pages[0]/height", 80},
      {"pages[0]/Rotate", 90},
      {"pages[0]/MediaBox[2]", 100},
      {"pages[0]/CropBox[0]", 10},
      {"pages[0]/Key#2FSlash", 7},
      {"pages[0]/annots[1]/Open", 1},
      {"type:/Info/Title", 4},
      {"type:/Info/Missing", 0},
      {"pdfversion", 14},
      {"pcosmode", 2},
  };
  // number() of a "type:" path gives a numeric code: 4 for the string Title, 0 for null.
  for (auto& c : numbers) EXPECT_DOUBLE_EQ(doc->number(c.path), c.value) << c.path;
  EXPECT_EQ(doc->pageCount(), 1);
}

// pcosid: one id per object, the same however it is reached: shared (indirect) objects by their
// number, direct ones by their place, inherited ones from where they sit; none for what is missing
// or made up by the interface.
TEST_F(Pcos, PcosidTellsSharedObjectsApart) {
  // Builds a three-page file whose pages share an indirect TrimBox and Resources. The first two
  // pages share one content stream and the third has its own. Each page gets a direct CropBox, and
  // MediaBox sits only on the Pages node, where all pages inherit it.
  const std::string shared = dir + "/shared.pdf";
  {
    QPDF pdf;
    pdf.emptyPDF();
    auto array = [](std::vector<double> v) {
      std::vector<QPDFObjectHandle> items;
      // newReal(x, 2) writes each value with two decimal places.
      for (double x : v) items.push_back(QPDFObjectHandle::newReal(x, 2));
      return QPDFObjectHandle::newArray(items);
    };
    QPDFObjectHandle trim = pdf.makeIndirectObject(array({5, 5, 95, 45}));
    QPDFObjectHandle resources = pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /ProcSet [/PDF] >>"));
    QPDFObjectHandle content = QPDFObjectHandle::newStream(&pdf, "0 0 m 10 10 l S");
    QPDFPageDocumentHelper pages(pdf);
    for (int i = 0; i < 3; ++i) {
      QPDFObjectHandle page = pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Page >>"));
      page.replaceKey("/TrimBox", trim);
      page.replaceKey("/CropBox", array({0, 0, 100, 50}));  // direct: one per page
      page.replaceKey("/Resources", resources);
      page.replaceKey("/Contents", i < 2 ? content : QPDFObjectHandle::newStream(&pdf, "0 0 m 5 5 l S"));
      pages.addPage(page, false);
    }
    pdf.getRoot().getKey("/Pages").replaceKey("/MediaBox", array({0, 0, 100, 50}));  // inherited by all
    QPDFWriter writer(pdf, shared.c_str());
    // The writer and the QPDF object end with this block, so the file is complete before it is
    // reopened below.
    writer.write();
  }
  auto pdf = PcosDocument::open(shared);
  auto id = [&](const std::string& path) { return pdf->number("pcosid:" + path); };
  EXPECT_EQ(id("pages[0]/TrimBox"), id("pages[2]/TrimBox"));
  EXPECT_EQ(id("pages[0]/Resources"), id("pages[1]/Resources"));
  EXPECT_EQ(id("pages[0]/Contents"), id("pages[1]/Contents"));
  EXPECT_NE(id("pages[0]/Contents"), id("pages[2]/Contents"));
  EXPECT_NE(id("pages[0]/CropBox"), id("pages[1]/CropBox"));
  // Reaching the same direct object by the same path twice must give the same id.
  EXPECT_EQ(id("pages[0]/CropBox"), id("pages[0]/CropBox"));
  EXPECT_EQ(id("pages[0]/MediaBox"), id("pages[2]/MediaBox"));
  // An inherited key gets the id of the entry on the node it comes from.
  EXPECT_EQ(id("pages[0]/MediaBox"), id("/Root/Pages/MediaBox"));
  EXPECT_NE(id("pages[0]/MediaBox"), id("pages[0]/CropBox"));
  EXPECT_NE(id("pages[0]"), id("pages[1]"));
  // Each of these paths gives -1: the missing Group and Rotate keys, an element of TrimBox, and
  // the pages array.
  for (const char* none : {"pages[0]/Group", "pages[0]/TrimBox[0]", "pages[0]/Rotate", "pages"})
    EXPECT_EQ(id(none), -1) << none;
  // The string form of a pcosid is the number formatted by formatPcosNumber.
  EXPECT_EQ(pdf->string("pcosid:pages[1]/TrimBox"), formatPcosNumber(id("pages[0]/TrimBox")));
  // Kids[2] is the third page, reached through the page tree rather than the pages array; the
  // shared TrimBox gives the same id either way.
  EXPECT_EQ(id("pages[0]/TrimBox"), pdf->number("pcosid:/Root/Pages/Kids[2]/TrimBox"));
}

TEST_F(Pcos, ErrorsNameThePath) {
  struct Case {
    const char* path;
    const char* message;
  } cases[] = {
      {"", "Bad pCOS path '': empty path"},
      {"size:pages", "Bad pCOS path 'size:pages': unknown prefix 'size:'"},
      {"pages[x]", "Bad pCOS path 'pages[x]': bad index 'x'"},
      {"pages[0", "Bad pCOS path 'pages[0': missing ']'"},
      {"/Info[0]", "Bad pCOS path '/Info[0]': a dictionary indexed by position needs .key or .val"},
      {"/Info/Title#4", "Bad pCOS path '/Info/Title#4': bad #xx escape"},
      {"nosuch", "Bad pCOS path 'nosuch': unknown pseudo object 'nosuch'"},
      {"/Info/Missing", "pCOS path '/Info/Missing' is of type null, not a string"},
  };
  for (auto& c : cases) {
    try {
      doc->string(c.path);
      ADD_FAILURE() << "accepted " << c.path;
    } catch (const EngineError& e) {
      // Each message is compared whole, and every one ends with the document's file name in
      // brackets.
      EXPECT_EQ(e.what(), c.message + (" [file '" + file + "']")) << "the message names the document";
    }
  }
  // number() on a string-valued path throws rather than converting.
  EXPECT_THROW(doc->number("/Info/Title"), EngineError);
}

TEST_F(Pcos, OpenFailuresAreExpectedErrorsNamingTheFile) {
  std::string junk = dir + "/junk.pdf";
  std::ofstream(junk) << "not a pdf";
  // A file that exists but is not a PDF and a file that does not exist are both reported as
  // expected() errors naming the path.
  for (auto& [path, message] : {std::pair{junk, "is not a PDF file"}, {dir + "/none.pdf", "file not found"}}) {
    try {
      PcosDocument::open(path);
      ADD_FAILURE() << "opened " << path;
    } catch (const EngineError& e) {
      EXPECT_TRUE(e.expected());
      EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << e.what();
    }
  }
}

TEST_F(Pcos, DamagedFilesAreRepairedUnlessRepairIsOff) {
  std::string text = kjtest::readFile(file);
  // "startxref\n" is 10 characters long. Everything after it is replaced, so the xref offset
  // becomes 7, inside the file header.
  text.replace(text.rfind("startxref\n") + 10, std::string::npos, "7\n%%EOF\n");  // xref offset points nowhere
  std::string damaged = dir + "/damaged.pdf";
  std::ofstream(damaged, std::ios::binary) << text;
  EXPECT_EQ(PcosDocument::open(damaged)->string("/Info/Title"), "Kaart (1)");
  // With false as the third argument the same file fails to open, while the default open above
  // repairs it.
  EXPECT_THROW(PcosDocument::open(damaged, "", false), EngineError);
}

// The reader guard with stand-ins for the probe program: each run is counted in a file, so the
// verdict remembered per file identity shows as a probe that is not run again.
TEST_F(Pcos, TheGuardRefusesWhatTheProbeDiesOnAndProbesEachFileOnce) {
  const std::string runs = dir + "/runs";
  auto probe = [&](const std::string& name, const std::string& body) {
    const std::string path = dir + "/" + name;
    std::ofstream(path) << "#!/bin/sh\necho run >> '" << runs << "'\n" << body << "\n";
    fs::permissions(path, fs::perms::owner_all);
    return path;
  };
  auto runCount = [&] {
    std::ifstream in(runs);
    return std::count(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>(), '\n');
  };
  // passing prints ok only when its standard input is exactly "secret". crashing ends on SIGSEGV.
  // silent exits 0 without printing and is refused as well.
  const std::string passing = probe("passing", "[ \"$(cat)\" = secret ] && printf ok");
  const std::string crashing = probe("crashing", "kill -SEGV $$");
  const std::string silent = probe("silent", "exit 0");

  guardOpenWith(passing, file, "secret");
  guardOpenWith(passing, file, "secret");
  EXPECT_EQ(runCount(), 1) << "a file seen before is not probed again";
  // The different password means this case is not taken from the cache: the probe runs and fails.
  EXPECT_THROW(guardOpenWith(passing, file, "other"), EngineError) << "the probe got the password on its input";
  EXPECT_EQ(runCount(), 2) << "another password is another verdict";

  for (const std::string& program : {crashing, silent}) {
    // Each program gets its own copy of the card, so its verdict is not the one already cached for
    // file.
    const std::string copy = dir + "/copy-" + fs::path(program).filename().string() + ".pdf";
    fs::copy_file(file, copy);
    for (int attempt = 0; attempt < 2; ++attempt) {
      try {
        guardOpenWith(program, copy, "");
        ADD_FAILURE() << program << " let the file through";
      } catch (const EngineError& e) {
        EXPECT_TRUE(e.expected());
        EXPECT_EQ(std::string(e.what()),
                  "PDF document '" + copy + "' cannot be read: the reader failed on it (damaged or hostile file)");
      }
    }
  }
  // Two programs each tried twice add only 2 runs, from 2 to 4, because the second attempt on each
  // copy uses the stored refusal.
  EXPECT_EQ(runCount(), 4) << "a refusal is remembered as well";

  // A changed file is a new file.
  std::ofstream(file, std::ios::app) << "\n";
  guardOpenWith(passing, file, "secret");
  EXPECT_EQ(runCount(), 5);
}

TEST_F(Pcos, TheRealProbeIsFoundAndPassesAGoodFile) {
  ASSERT_FALSE(probeProgramPath().empty());
  // A newly copied file, so the real probe program actually runs on it.
  const std::string copy = dir + "/unseen.pdf";
  fs::copy_file(file, copy);
  EXPECT_NO_THROW(guardOpenWith(probeProgramPath(), copy, ""));
}

}  // namespace
