// The pCOS evaluator through its C++ interface (the one the PLOP library uses).
#include "kj/pdfengine/options.hpp"
#include "kj/pdfengine/pcos.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <filesystem>

using namespace kj::pdfengine;
namespace fs = std::filesystem;

namespace {

class Pcos : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/kj_pcos_XXXXXX";
        dir = mkdtemp(pattern);
        file = dir + "/card.pdf";
        kjtest::writeCard(file, 100, 50,
                          "/Rotate 90 /CropBox [10 0 90 50] /Annots [<< /Type /Annot /Subtype /Link /Rect [0 0 1 1] >> "
                          "<< /Type /Annot /Subtype /Text /Rect [0 0 1 1] /Open true >>] /Key#2FSlash 7",
                          "<< /Title (Kaart \\(1\\)) /Author <FEFF004A00F8> /Trapped /False /Count 3 >>");
        doc = PcosDocument::open(file);
    }
    void TearDown() override { fs::remove_all(dir); }
    std::string dir, file;
    std::shared_ptr<PcosDocument> doc;
};

TEST_F(Pcos, NumbersStringsAndTypes) {
    struct Case {
        const char *path;
        const char *text;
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
        {"/Info[0].key", "Author"}, // positional keys in sorted order
        {"/Info[0].val", "Jø"},
        {"length:pages", "1"},
    };
    for (auto &c : strings) EXPECT_EQ(doc->string(c.path), c.text) << c.path;
    struct Number {
        const char *path;
        double value;
    } numbers[] = {
        {"length:pages", 1},
        {"length:pages[0]/annots", 2},
        {"length:/Info", 4},
        {"length:/Info/Title", 0},
        {"pages[0]/width", 50}, // CropBox 80 x 50, turned by /Rotate 90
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
    for (auto &c : numbers) EXPECT_DOUBLE_EQ(doc->number(c.path), c.value) << c.path;
    EXPECT_EQ(doc->pageCount(), 1);
}

TEST_F(Pcos, ErrorsNameThePath) {
    struct Case {
        const char *path;
        const char *message;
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
    for (auto &c : cases) {
        try {
            doc->string(c.path);
            ADD_FAILURE() << "accepted " << c.path;
        } catch (const EngineError &e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
    EXPECT_THROW(doc->number("/Info/Title"), EngineError);
}

TEST_F(Pcos, OpenFailuresAreExpectedErrorsNamingTheFile) {
    std::string junk = dir + "/junk.pdf";
    std::ofstream(junk) << "not a pdf";
    for (auto &[path, message] : {std::pair{junk, "is not a PDF file"}, {dir + "/none.pdf", "file not found"}}) {
        try {
            PcosDocument::open(path);
            ADD_FAILURE() << "opened " << path;
        } catch (const EngineError &e) {
            EXPECT_TRUE(e.expected());
            EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << e.what();
        }
    }
}

TEST_F(Pcos, DamagedFilesAreRepairedUnlessRepairIsOff) {
    std::string text = kjtest::readFile(file);
    text.replace(text.rfind("startxref\n") + 10, std::string::npos, "7\n%%EOF\n"); // xref offset points nowhere
    std::string damaged = dir + "/damaged.pdf";
    std::ofstream(damaged, std::ios::binary) << text;
    EXPECT_EQ(PcosDocument::open(damaged)->string("/Info/Title"), "Kaart (1)");
    EXPECT_THROW(PcosDocument::open(damaged, "", false), EngineError);
}

} // namespace
