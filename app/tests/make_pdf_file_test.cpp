// The stack builder end to end: the real engine writes the stacks, qpdf, pdfinfo and pdftoppm
// read them back.
#include "kj/app/make_pdf_file.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "kj/core/log.hpp"
#include "kj/core/paths.hpp"
#include "kj/pdflib/generator/generator_runner.hpp"
#include "kj/pdflib/library_folder.hpp"
#include "kj/pdflib/pdflib.hpp"
#include "kj/testing/scoped.hpp"
#include "test_support.hpp"

namespace kj {
namespace {

namespace fs = std::filesystem;
using kjtest::Image;
using kjtest::quote;
using kjtest::render;
using kjtest::squeeze;

// The package folder handed to the library through PKG_PDFLIB.
const std::string kBuildPackage = std::string(KJ_APP_DIR) + "/data/kestrel_assets/packages/pkg_pdflib";
// Optional. SetUp copies it only when it exists, and the test that needs it skips otherwise.
const fs::path kCorpusCard = fs::path(KJ_CORPUS_DIR) / "pdf" / "qpdf__minimal.pdf";

// The three card kinds and the texts the builder must write for them.
struct CardKind {
  const char* name;
  std::array<double, 2> page;
  std::array<double, 4> trim;
  const char* width;
  const char* height;
  const char* trimText;
  const char* bleedText;
  const char* pdfinfoTrim;  // as pdfinfo -box prints the boxes
  const char* pdfinfoBleed;
  const char* pdfinfoSize;
};
const CardKind kKinds[] = {
    {"Schapkaart",
     {140, 88},
     {5, 5, 135, 83},
     "396.85039370078744",
     "249.4488188976378",
     "14.173228346456694 14.173228346456694 382.6771653543307 235.27559055118112",
     "5.669291338582678 5.669291338582678 391.18110236220474 243.77952755905514",
     "14.17 14.17 382.68 235.28",
     "5.67 5.67 391.18 243.78",
     "396.85 x 249.449 pts"},
    {"OTC Schapkaart",
     {90, 88},
     {5, 5, 85, 83},
     "255.1181102362205",
     "249.4488188976378",
     "14.173228346456694 14.173228346456694 240.9448818897638 235.27559055118112",
     "5.669291338582678 5.669291338582678 249.4488188976378 243.77952755905514",
     "14.17 14.17 240.94 235.28",
     "5.67 5.67 249.45 243.78",
     "255.118 x 249.449 pts"},
    {"Wobbler",
     {110, 110},
     {5, 5, 105, 105},
     "311.8110236220473",
     "311.8110236220473",
     "14.173228346456694 14.173228346456694 297.6377952755906 297.6377952755906",
     "5.669291338582678 5.669291338582678 306.1417322834646 306.1417322834646",
     "14.17 14.17 297.64 297.64",
     "5.67 5.67 306.14 306.14",
     "311.811 x 311.811 pts"},
};

TEST(MakePdfFile, WritesTheBoxTextsOfEveryCardKind) {
  for (const CardKind& kind : kKinds) {
    SCOPED_TRACE(kind.name);
    // The card file is never opened here; only the box texts are computed.
    MakePdfFile file({{"a/card.pdf", "2"}}, "x.pdf", "/out", kind.page, kind.trim);
    EXPECT_EQ(file.trimText(), kind.trimText);
    EXPECT_EQ(file.bleedText(), kind.bleedText);
    EXPECT_EQ(pointText(kind.page[0]), kind.width);
    EXPECT_EQ(pointText(kind.page[1]), kind.height);
  }
  // Zero is printed with one decimal rather than as "0".
  EXPECT_EQ(pointText(0), "0.0");
}

class StackFile : public ::testing::Test {
 protected:
  void SetUp() override {
    setLogLevel(LogLevel::SEVERE);  // the wrapper logs every call
    Paths::resetForTesting();
    forgetPdflibFolderForTesting();
    fs::create_directories(home / "Documents");
    fs::create_directories(downloads / "cards");
    if (fs::exists(kCorpusCard)) fs::copy_file(kCorpusCard, downloads / "cards" / "corpus.pdf");
    // The wrapper is made after HOME, the package variable and the folders are set up, and
    // TearDown destroys it before Paths is reset.
    wrapper = std::make_unique<PdflibWrapper>();
  }
  void TearDown() override {
    wrapper.reset();
    Paths::resetForTesting();
    setLogLevel(LogLevel::INFO);
  }
  // A red card with a blue corner of the given size in points.
  std::string drawnCard(const std::string& name, double width, double height) {
    kjtest::writeCard((downloads / "cards" / name).string(), width, height);
    // The name is returned relative to the Downloads folder, the form in which stack entries name
    // their cards.
    return "cards/" + name;
  }

  testing::TempDir home;
  testing::ScopedEnv homeVariable{"HOME", home.path().string()};
  testing::ScopedEnv package{"PKG_PDFLIB", kBuildPackage};
  testing::ScopedCwd in{home.path()};
  fs::path downloads = home / "Downloads";
  // Not created here; the builder has to make it when it writes the stack.
  fs::path out = home / "Stacks" / "2023 week 50";
  std::unique_ptr<PdflibWrapper> wrapper;
};

std::string pdfinfoBoxes(const fs::path& file) {
  // pdfinfo pads its columns with spaces, while the expected texts use single spaces, so the
  // output goes through squeeze.
  return squeeze(kjtest::run("pdfinfo -box -f 1 -l 99 " + quote(file.string())).output);
}

// Form XObjects in the file: every imported card page becomes one.
int formCount(const fs::path& file) {
  // QDF form with object streams disabled writes every object as plain text, so each form's
  // /Subtype /Form can be found by a text search.
  std::string qdf = kjtest::run("qpdf --qdf --object-streams=disable " + quote(file.string()) + " -").output;
  int count = 0;
  // The search resumes one character past each hit, so each occurrence is counted once.
  for (std::size_t at = qdf.find("/Subtype /Form"); at != std::string::npos; at = qdf.find("/Subtype /Form", at + 1)) {
    ++count;
  }
  return count;
}

TEST_F(StackFile, EveryCardKindGetsItsBoxesAndEachCardIsStoredOnce) {
  if (!fs::exists(kCorpusCard)) GTEST_SKIP() << "corpus card absent: " << kCorpusCard;
  for (const CardKind& kind : kKinds) {
    SCOPED_TRACE(kind.name);
    // Millimetres to points, the same 72 / 25.4 factor.
    const double width = kind.page[0] * 2.834645669291339;
    const double height = kind.page[1] * 2.834645669291339;
    const std::string exact = drawnCard(std::string(kind.name) + " exact.pdf", width, height);
    const std::string wide = drawnCard(std::string(kind.name) + " wide.pdf", 200, 50);
    const std::string fileName = std::string(kind.name) + ".pdf";
    // Three entries of one card, the corpus card, and a card far wider than the page.
    MakePdfFile({{exact, "3"}, {exact, "3"}, {exact, "3"}, {"cards/corpus.pdf", "1"}, {wide, "1"}}, fileName,
                out.string(), kind.page, kind.trim)
        .run(*wrapper);
    const fs::path file = out / fileName;
    ASSERT_TRUE(fs::exists(file));
    auto check = kjtest::run("qpdf --check " + quote(file.string()));
    EXPECT_EQ(check.status, 0) << check.output;
    const std::string boxes = pdfinfoBoxes(file);
    // Five entries give five pages and no sixth.
    EXPECT_EQ(boxes.find("Page 6 "), std::string::npos) << boxes;
    for (int page = 1; page <= 5; ++page) {
      const std::string prefix = "Page " + std::to_string(page) + " ";
      EXPECT_NE(boxes.find(prefix + "size: " + kind.pdfinfoSize), std::string::npos) << boxes;
      EXPECT_NE(boxes.find(prefix + "MediaBox: 0.00 0.00 "), std::string::npos) << boxes;
      EXPECT_NE(boxes.find(prefix + "TrimBox: " + kind.pdfinfoTrim), std::string::npos) << boxes;
      EXPECT_NE(boxes.find(prefix + "BleedBox: " + kind.pdfinfoBleed), std::string::npos) << boxes;
    }
    // Three forms: the exact card shared by its three entries, the corpus card and the wide card.
    EXPECT_EQ(formCount(file), 3);

    // The exact card fills its pages; the wide one keeps its proportions from the lower left
    // corner and leaves the top of the page empty instead of being cut.
    for (int page = 1; page <= 3; ++page) {
      Image image = render(file.string(), page);
      EXPECT_EQ(image.at(2, 2), 'b');
      EXPECT_EQ(image.at(width - 3, height - 3), 'r');
    }
    Image wideImage = render(file.string(), 5);
    // For the Schapkaart, 396.85 / 200 × 50 gives about 99.2 pt. The pixel 3 pt below that edge is
    // red and the one 3 pt above it is white.
    const double shown = width / 200 * 50;  // height of the card once its width fills the page
    EXPECT_EQ(wideImage.at(2, 2), 'b');
    EXPECT_EQ(wideImage.at(width - 3, shown - 3), 'r');
    EXPECT_EQ(wideImage.at(width - 3, shown + 3), 'w');
  }
}

TEST_F(StackFile, AnExistingStackIsNeitherOverwrittenNorTouched) {
  const std::string card = drawnCard("card.pdf", 100, 100);
  MakePdfFile stack({{card, "1"}, {card, "1"}}, "stack.pdf", out.string(), kKinds[2].page, kKinds[2].trim);
  std::vector<std::string> pages;
  // The callback receives the page number and the page count once for each page written.
  stack.run(*wrapper, [&](int page, int of) { pages.push_back(std::to_string(page) + "/" + std::to_string(of)); });
  EXPECT_EQ(pages, (std::vector<std::string>{"1/2", "2/2"}));
  const auto written = fs::last_write_time(out / "stack.pdf");
  const auto size = fs::file_size(out / "stack.pdf");
  try {
    stack.run(*wrapper);
    FAIL() << "a second run must refuse";
  } catch (const std::exception& error) {
    // The message names the path made canonical, not the path as given.
    EXPECT_EQ(std::string(error.what()),
              "File " + fs::weakly_canonical(out / "stack.pdf").string() + " should not exist.");
  }
  // The same modification time and size show that the refused run did not open the file for
  // writing.
  EXPECT_EQ(fs::last_write_time(out / "stack.pdf"), written);
  EXPECT_EQ(fs::file_size(out / "stack.pdf"), size);
  // The wrapper is still usable for the next stack.
  MakePdfFile({{card, "1"}}, "next.pdf", out.string(), kKinds[2].page, kKinds[2].trim).run(*wrapper);
  EXPECT_TRUE(fs::exists(out / "next.pdf"));
}

TEST_F(StackFile, AStackWithoutCardsIsAClearErrorAndLeavesNoFile) {
  try {
    // An empty card list is refused by run itself, before any document is begun.
    MakePdfFile({}, "empty.pdf", out.string(), kKinds[0].page, kKinds[0].trim).run(*wrapper);
    FAIL() << "an empty stack must be refused";
  } catch (const std::exception& error) {
    EXPECT_NE(std::string(error.what()).find("No cards for " + (out / "empty.pdf").string()), std::string::npos)
        << error.what();
  }
  EXPECT_FALSE(fs::exists(out / "empty.pdf"));
  // Played anyway, the document without pages is refused by the library and nothing is left.
  auto tree = MakePdfFile({}, "empty.pdf", out.string(), kKinds[0].page, kKinds[0].trim).buildTree();
  EXPECT_ANY_THROW(GeneratorRunner().run(*wrapper, tree));
  EXPECT_FALSE(fs::exists(out / "empty.pdf"));
  // The output folder may exist, but it must be empty.
  for (const auto& entry : fs::directory_iterator(out)) ADD_FAILURE() << "left behind: " << entry.path();
  // The library has dropped the refused document and writes the next stack.
  const std::string card = drawnCard("card.pdf", 100, 100);
  MakePdfFile({{card, "1"}}, "next.pdf", out.string(), kKinds[0].page, kKinds[0].trim).run(*wrapper);
  EXPECT_TRUE(fs::exists(out / "next.pdf"));
}

TEST_F(StackFile, TheGridIsDrawnOverTheCard) {
  const std::string card = drawnCard("card.pdf", 396.85039370078744, 249.4488188976378);
  auto tree = MakePdfFile({{card, "1"}}, "grid.pdf", out.string(), kKinds[0].page, kKinds[0].trim).buildTree();
  // showgrid is set on the built tree directly, since MakePdfFile's constructor takes no such
  // option.
  tree->showgrid = true;
  GeneratorRunner().run(*wrapper, tree);
  const fs::path file = out / "grid.pdf";
  auto check = kjtest::run("qpdf --check " + quote(file.string()));
  EXPECT_EQ(check.status, 0) << check.output;
  const std::string qdf = kjtest::run("qpdf --qdf --object-streams=disable " + quote(file.string()) + " -").output;
  EXPECT_NE(qdf.find("0.2 w"), std::string::npos);
  // 10 mm × 2.834645669 = 28.346457 pt, the x where the second vertical grid line starts.
  EXPECT_NE(qdf.find("28.346457 0 m"), std::string::npos) << "the second vertical line, 10 mm in";
  // A lone S on its own line shows that the grid is stroked in the page content.
  EXPECT_NE(qdf.find("\nS\n"), std::string::npos);
  Image image = render(file.string());
  EXPECT_EQ(image.at(2, 2), 'b');
  EXPECT_EQ(image.at(200, 150), 'r');
}

}  // namespace
}  // namespace kj
