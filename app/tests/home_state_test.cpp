// Stack assembly on real folders with a stack writer that records its jobs (the real writer is
// the stack document builder): folders, report file, the seven jobs, and the refusals.
#include "kj/app/home_state.hpp"

#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "kj/app/workflow_rules.hpp"
#include "kj/core/paths.hpp"
#include "kj/core/run_lock.hpp"
#include "kj/pdflib/pdflib.hpp"
#include "kj/testing/scoped.hpp"
#include "test_support.hpp"

namespace kj {
namespace {

namespace fs = std::filesystem;

// A one-page card of w x h points painted in CMYK, as the press wants it (nothing for the
// press preflight to warn about).
void writeCmykCard(const fs::path& file, double w, double h) {
  const std::string content = "0 1 1 0 k 0 0 " + std::to_string(w) + " " + std::to_string(h) + " re f";
  const std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + std::to_string(w) + " " + std::to_string(h) +
          "] /Contents 4 0 R /Resources << >> >>",
      "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream"};
  std::string pdf = "%PDF-1.4\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const std::size_t xref = pdf.size();
  pdf += "xref\n0 5\n0000000000 65535 f \n";
  for (std::size_t offset : offsets) {
    char line[32];
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
    pdf += line;
  }
  pdf += "trailer\n<< /Size 5 /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  std::ofstream(file, std::ios::binary) << pdf;
}
using ::testing::ElementsAre;
using ::testing::HasSubstr;

constexpr double mm = 2.834645669291339;

class RecordingWriter final : public StackWriter {
 public:
  // Writes a one-page PDF where the stack would be, as the real writer writes one there.
  void write(const StackJob& job, PdflibWrapper&) override {
    jobs.push_back(job);
    kjtest::writeCard(job.folder + "/" + job.fileName, job.pageSize[0] * mm, job.pageSize[1] * mm);
    const int pages = static_cast<int>(job.entries.size());
    for (int page = 1; page <= pages; ++page) job.onPage(page, pages);
  }
  std::vector<StackJob> jobs;
};

class RecordingObserver final : public HomeObserver {
 public:
  void statusSet(const std::string& text) override { statuses.push_back(text); }
  void statusAppended(const std::string& text) override { appended.push_back(text); }
  void progress(const std::string& what, int n, int of) override {
    progressed.push_back(what + " " + std::to_string(n) + "/" + std::to_string(of));
  }
  void canMakeStacksChanged(bool) override {}
  void stacksMade(const std::vector<StackSummary>& stacks) override { made = stacks; }
  std::vector<std::string> statuses, appended, progressed;
  std::vector<StackSummary> made;
};

SqlRow row(std::initializer_list<std::pair<const char*, std::string>> values) {
  SqlRow r;
  for (const auto& [key, value] : values) r[key] = SqlValue(value);
  return r;
}

std::string readFile(const fs::path& file) {
  std::stringstream text;
  text << std::ifstream(file, std::ios::binary).rdbuf();
  return text.str();
}

class MakeStacksTest : public ::testing::Test {
 protected:
  kj::testing::TempDir home;
  kj::testing::ScopedEnv homeEnv{"HOME", home.path().string()};
  std::unique_ptr<HomeState> state;
  std::shared_ptr<RecordingWriter> writer = std::make_shared<RecordingWriter>();
  RecordingObserver observer;
  fs::path downloads;

  void SetUp() override {
    fs::create_directories(home / "Documents");
    fs::create_directories(home / "Downloads");
    downloads = home / "Downloads";
    Paths::resetForTesting();
    state = std::make_unique<HomeState>(Settings::defaults());
    state->setObserver(&observer);
    state->setStackWriter(writer);
    state->orderRows = {row({{"OrderName", "KJ Schapkaarten"}, {"OrderRootFolder", "2023 week 50KJ"}}),
                        row({{"OrderName", "ASPKJ OTC"}, {"OrderRootFolder", "2023 week 50ASPKJ"}})};
    state->mediaRows = {
        card("2023 week 50KJ/004/", "a.pdf", "2"),        card("2023 week 50KJ/005/", "b.pdf", "1"),
        card("2023 week 50KJ/006/", "c.pdf", "3"),        card("2023 week 50ASPKJ/004/", "d.pdf", "1"),
        card("2023 week 50ASPKJ/005/", "e.pdf", "2"),     card("2023 week 50KJ_ASPKJ/006/", "f.pdf", "1"),
        card("2023 week 50VAST_LAAG/005/", "g.pdf", "5"),  // no VAST_LAAG order: no stack
    };
  }
  void TearDown() override { Paths::resetForTesting(); }

  // A card PDF of its kind's stack page size, unless a size (mm) is given.
  SqlRow card(const std::string& folder, const std::string& file, const std::string& oplage,
              std::array<double, 2> size = {}) {
    if (size[0] == 0) {
      size = folder.find("/004/") != std::string::npos   ? std::array<double, 2>{140, 88}
             : folder.find("/005/") != std::string::npos ? std::array<double, 2>{90, 88}
                                                         : std::array<double, 2>{110, 110};
    }
    fs::create_directories(downloads / folder);
    writeCmykCard(downloads / folder / file, size[0] * mm, size[1] * mm);
    return row({{"FolderPath", folder}, {"MediaFilename", file}, {"oplage", oplage}});
  }
};

TEST_F(MakeStacksTest, MakesFoldersReportAndOneJobPerStackInOrder) {
  state->_ON_MakeStacks();

  const fs::path week = downloads / "2023 week 50";
  for (const char* folder : {"KJ/Schapkaart", "KJ/OTC Schapkaart", "KJ/Wobbler", "ASPKJ/Schapkaart",
                             "ASPKJ/OTC Schapkaart", "ASPKJ/Wobbler"}) {
    EXPECT_TRUE(fs::is_directory(week / folder)) << folder;
  }
  EXPECT_FALSE(fs::exists(week / "VAST_LAAG"));

  const std::string report = readFile(downloads / "2023 week 50_KJ_Aantallen.txt");
  EXPECT_TRUE(report.starts_with("//ASPA ------------------------\nAspKj Schapkaart items: 0\n"));
  EXPECT_TRUE(report.ends_with("VAST LAAG OTC Schapkaart vel: 0\n-------------------------------"));

  ASSERT_EQ(writer->jobs.size(), 6u);
  std::vector<std::string> names;
  for (const auto& job : writer->jobs) names.push_back(job.fileName + " " + std::to_string(job.entries.size()));
  EXPECT_THAT(names, ElementsAre("2023 week 50_aspkj_schapkaarten.pdf 1", "2023 week 50_aspkj_otcschapkaarten.pdf 2",
                                 "2023 week 50_aspkj_wobblers.pdf 1", "2023 week 50_kj_schapkaarten.pdf 2",
                                 "2023 week 50_kj_otcschapkaarten.pdf 1", "2023 week 50_kj_wobblers.pdf 4"));
  const StackJob& first = writer->jobs.front();
  EXPECT_EQ(first.folder, (week / "ASPKJ/Schapkaart").string());
  EXPECT_EQ(first.pageSize, (std::array<double, 2>{140, 88}));
  EXPECT_EQ(first.trimBox, (std::array<double, 4>{5, 5, 135, 83}));
  EXPECT_EQ(first.entries.front(), (StackEntry{"2023 week 50ASPKJ/004/d.pdf", "1"}));
  EXPECT_EQ(writer->jobs[5].pageSize, (std::array<double, 2>{110, 110}));

  EXPECT_EQ(observer.statuses.front(), "Stacks worden gemaakt.\nEven geduld!");
  // The cards fit their stacks: no warning; one summary line per stack after the closing line.
  EXPECT_TRUE(state->warnings().empty());
  EXPECT_THAT(
      state->statusText,
      ::testing::StartsWith("Stacks worden gemaakt.\nEven geduld!\nStacks zijn klaar en staan in de download map!\n"
                            "2023 week 50_aspkj_schapkaarten.pdf: 1 kaart, 1 exemplaar, 1 pagina, "));
  EXPECT_THAT(state->statusText, HasSubstr("\n2023 week 50_kj_wobblers.pdf: 2 kaarten, 4 exemplaren, 1 pagina, "));
  ASSERT_EQ(observer.made.size(), 6u);
  EXPECT_EQ(observer.made[5].file, week / "KJ/Wobbler/2023 week 50_kj_wobblers.pdf");
  EXPECT_EQ(observer.made[5].bytes, fs::file_size(observer.made[5].file));
  EXPECT_EQ(observer.progressed.back(), "stack 7/7");
  EXPECT_THAT(observer.progressed, ::testing::IsSupersetOf({"stack 1/7", "page 1/1", "stack 6/7", "page 4/4"}));
}

// A second run for the same week is refused before anything is touched; asked to replace, it
// moves the earlier week folder and report aside whole and writes the stacks again.
TEST_F(MakeStacksTest, ASecondRunIsRefusedUnlessAskedToReplaceWhichMovesTheEarlierWeekAside) {
  state->_ON_MakeStacks();
  const fs::path report = downloads / "2023 week 50_KJ_Aantallen.txt";
  const fs::path week = downloads / "2023 week 50";
  kj::testing::writeFile(report, "earlier report");
  writer->jobs.clear();
  try {
    state->_ON_MakeStacks();
    FAIL() << "second run succeeded";
  } catch (const WeekExistsError& e) {
    EXPECT_THAT(e.what(), ::testing::StartsWith(
                              "File " + (week / "ASPKJ/Schapkaart/2023 week 50_aspkj_schapkaarten.pdf").string() +
                              " should not exist.\nDeze week is al (deels) gemaakt in " + week.string()));
    EXPECT_THAT(e.what(), HasSubstr("\"opnieuw maken\" (kjrunner run --replace)"));
  }
  EXPECT_TRUE(writer->jobs.empty());
  EXPECT_EQ(readFile(report), "earlier report");
  EXPECT_EQ(state->statusText, "Stacks worden gemaakt.\nEven geduld!");

  const auto earlierStack = fs::file_size(week / "KJ/Wobbler/2023 week 50_kj_wobblers.pdf");
  state->_ON_MakeStacks(/*replace=*/true);
  ASSERT_TRUE(state->movedAside());
  const fs::path aside = *state->movedAside();
  EXPECT_EQ(aside.parent_path(), downloads);
  EXPECT_THAT(aside.filename().string(), ::testing::MatchesRegex("2023 week 50 \\(vervangen [0-9-]+ [0-9.]+\\)"));
  EXPECT_EQ(fs::file_size(aside / "KJ/Wobbler/2023 week 50_kj_wobblers.pdf"), earlierStack);
  EXPECT_EQ(readFile(aside / "2023 week 50_KJ_Aantallen.txt"), "earlier report");
  EXPECT_EQ(writer->jobs.size(), 6u);
  EXPECT_TRUE(fs::exists(week / "KJ/Wobbler/2023 week 50_kj_wobblers.pdf"));
  EXPECT_THAT(readFile(report), ::testing::StartsWith("//ASPA"));
  EXPECT_THAT(state->statusText, HasSubstr("\nDe vorige map van deze week is opzij gezet: " + week.string() +
                                           " staat nu in " + aside.string()));
  // A third replacing run in the same second gets a folder of its own.
  state->_ON_MakeStacks(true);
  EXPECT_NE(*state->movedAside(), aside);
  EXPECT_TRUE(fs::exists(aside / "KJ/Wobbler/2023 week 50_kj_wobblers.pdf"));
}

// A week without orders has nothing to stack: no folder, no report.
TEST_F(MakeStacksTest, AWeekWithoutOrdersWritesNothing) {
  state->orderRows.clear();
  EXPECT_THROW(state->_ON_MakeStacks(), NoOrdersError);
  EXPECT_FALSE(fs::exists(downloads / "2023 week 50"));
  EXPECT_FALSE(fs::exists(downloads / "2023 week 50_KJ_Aantallen.txt"));
}

// A card with quantity 0 makes no page and is named in its stack's summary; a stack of nothing
// else says so where it is skipped.
TEST_F(MakeStacksTest, CardsWithQuantityZeroAreCountedInTheSummary) {
  state->mediaRows.push_back(card("2023 week 50KJ/006/", "zero.pdf", "0"));
  state->mediaRows[3] = card("2023 week 50ASPKJ/004/", "d.pdf", "0");
  state->_ON_MakeStacks();
  ASSERT_EQ(writer->jobs.size(), 5u);
  EXPECT_THAT(state->statusText, HasSubstr("\nGeen kaarten voor 2023 week 50_aspkj_schapkaarten.pdf: deze stack is "
                                           "overgeslagen (1 kaart met aantal 0)."));
  const std::string& status = state->statusText;
  const std::size_t line = status.find("\n2023 week 50_kj_wobblers.pdf: 2 kaarten, 4 exemplaren, ");
  ASSERT_NE(line, std::string::npos) << status;
  EXPECT_THAT(status.substr(line + 1, status.find('\n', line + 1) - line - 1),
              ::testing::EndsWith("; 1 kaart met aantal 0 overgeslagen"));
}

// "stoppen": the run ends at its next step with WorkflowStopped; what was finished stays.
TEST_F(MakeStacksTest, AStopEndsTheRunAtTheNextPage) {
  writer = std::make_shared<RecordingWriter>();
  state->setStackWriter(writer);
  int pages = 0;
  class StoppingObserver final : public HomeObserver {
   public:
    StoppingObserver(HomeState& state, int& pages) : _state(state), _pages(pages) {}
    void statusSet(const std::string&) override {}
    void statusAppended(const std::string&) override {}
    void progress(const std::string& what, int, int) override {
      if (what == "page" && ++_pages == 3) _state.requestStop();
    }
    void canMakeStacksChanged(bool) override {}
    void overallProgress(int done, int total, const std::string& text) override {
      overall.push_back(std::to_string(done) + "/" + std::to_string(total) + " " + text);
    }
    std::vector<std::string> overall;

   private:
    HomeState& _state;
    int& _pages;
  } stopping(*state, pages);
  state->setObserver(&stopping);
  EXPECT_THROW(state->_ON_MakeStacks(), WorkflowStopped);
  EXPECT_EQ(writer->jobs.size(), 2u);  // stopped on the second stack's second page
  // One measure for the whole run: 11 pages over six stacks.
  EXPECT_THAT(stopping.overall,
              ::testing::Contains("0/11 stack 1 van 7: 2023 week 50_aspkj_schapkaarten.pdf, 1 pagina"));
  EXPECT_THAT(stopping.overall,
              ::testing::Contains("2/11 stack 2 van 7: 2023 week 50_aspkj_otcschapkaarten.pdf, pagina 1 van 2"));
  // The stop request ends with the run: the next one runs to the end.
  writer->jobs.clear();
  pages = 100;
  state->_ON_MakeStacks(true);
  EXPECT_EQ(writer->jobs.size(), 6u);
}

TEST_F(MakeStacksTest, MissingCardFilesStopTheRunBeforeTheStackIsWritten) {
  fs::remove(downloads / "2023 week 50KJ/004/a.pdf");
  fs::remove(downloads / "2023 week 50KJ_ASPKJ/006/f.pdf");
  try {
    state->_ON_MakeStacks();
    FAIL() << "run succeeded";
  } catch (const WorkflowError& e) {
    EXPECT_THAT(e.what(), HasSubstr("2023 week 50_aspkj_wobblers.pdf not written"));
    EXPECT_THAT(e.what(), HasSubstr("2023 week 50KJ_ASPKJ/006/f.pdf"));
  }
  ASSERT_EQ(writer->jobs.size(), 2u);  // the two ASPKJ stacks before it
  EXPECT_FALSE(fs::exists(downloads / "2023 week 50/ASPKJ/Wobbler/2023 week 50_aspkj_wobblers.pdf"));
}

TEST_F(MakeStacksTest, ACardThatIsALinkOutOfDownloadsAndTheVolumeStopsTheRun) {
  kj::testing::writeFile(home / "private/notes.pdf", "not a card");
  fs::remove(downloads / "2023 week 50ASPKJ/004/d.pdf");
  fs::create_symlink(home / "private/notes.pdf", downloads / "2023 week 50ASPKJ/004/d.pdf");
  try {
    state->_ON_MakeStacks();
    FAIL() << "run succeeded";
  } catch (const WorkflowError& e) {
    EXPECT_THAT(e.what(), HasSubstr("card 2023 week 50ASPKJ/004/d.pdf is a link that leads outside"));
  }
  EXPECT_TRUE(writer->jobs.empty());
}

TEST_F(MakeStacksTest, AStackWithoutCardsIsSkippedWithAStatusLine) {
  state->mediaRows.erase(state->mediaRows.begin() + 3);  // the only ASPKJ shelf card
  state->_ON_MakeStacks();
  ASSERT_EQ(writer->jobs.size(), 5u);
  EXPECT_EQ(writer->jobs.front().fileName, "2023 week 50_aspkj_otcschapkaarten.pdf");
  EXPECT_THAT(observer.appended.front(), HasSubstr("2023 week 50_aspkj_schapkaarten.pdf"));
  EXPECT_THAT(state->statusText, HasSubstr("Stacks zijn klaar"));
}

TEST_F(MakeStacksTest, AWeekThatCannotNameAFolderIsRefusedBeforeAnythingStarts) {
  state->_ON_WeekMapChanged("../2023 week 50");
  EXPECT_THROW(state->_ON_MakeStacks(), WorkflowError);
  EXPECT_TRUE(observer.statuses.empty());
  EXPECT_FALSE(fs::exists(home / "2023 week 50"));
}

// Before the first stack is written every card is compared with its stack; the stacks are still
// written and the warnings come again at the end.
TEST_F(MakeStacksTest, CardsThatDoNotFitTheirStackAreNamedBeforeTheStacksAndAtTheEnd) {
  state->mediaRows[3] = card("2023 week 50ASPKJ/004/", "d.pdf", "1", {110, 110});
  // Drawn at the trim size, without bleed. It goes to the KJ and the ASPKJ wobbler stacks of one
  // size: one warning. Its folder is no order's root ("2023 week 50KJ" is not a folder of it).
  state->mediaRows[5] = card("2023 week 50KJ_ASPKJ/006/", "f.pdf", "1", {100, 100});
  kj::testing::writeFile(downloads / "2023 week 50KJ/005/b.pdf", "not a PDF");
  state->_ON_MakeStacks();

  EXPECT_EQ(writer->jobs.size(), 6u);
  EXPECT_THAT(
      state->warnings(),
      ElementsAre("Let op: kaart \"d.pdf\" (order 2023 week 50ASPKJ) is 110 \u00d7 110 mm, stack is 140 \u00d7 88 mm"
                  " (wordt 20 % verkleind).",
                  "Let op: kaart \"f.pdf\" (order 2023 week 50KJ_ASPKJ) heeft geen afloop: 100 \u00d7 100 mm is het"
                  " snijformaat, stack is 110 \u00d7 110 mm.",
                  ::testing::StartsWith("Let op: kaart \"b.pdf\" (order 2023 week 50KJ) kan niet gelezen worden: ")));
  // Each warning is in the status box before the first stack's progress, and in the summary.
  const std::string& status = state->statusText;
  EXPECT_THAT(status, ::testing::StartsWith("Stacks worden gemaakt.\nEven geduld!\nLet op: kaart \"d.pdf\""));
  EXPECT_THAT(
      status,
      HasSubstr("\nLet op: 3 waarschuwingen bij de kaarten:\n  kaart \"d.pdf\" (order 2023 week 50ASPKJ) is 110"));
  EXPECT_TRUE(status.find("Stacks zijn klaar") < status.find("\n  kaart \"f.pdf\""));
  EXPECT_EQ(observer.appended.size(), 3u + 1u + 6u + 1u);  // warnings, closing line, summaries, warning summary
}

// A report that cannot be written says why, and leaves neither half a report nor its partial.
TEST_F(MakeStacksTest, AFullDiskStopsTheReportWithItsCause) {
  if (::mount("kjtest", downloads.c_str(), "tmpfs", 0, "size=64k") != 0)
    GTEST_SKIP() << "cannot mount a small file system here";
  {
    std::ofstream filler(downloads / "filler", std::ios::binary);
    const std::string block(4096, 'x');
    while (filler.write(block.data(), static_cast<std::streamsize>(block.size()))) {
    }
  }
  try {
    state->_doWriteTxt(std::string(8192, 'r'));
    ADD_FAILURE() << "the report was written";
  } catch (const WorkflowError& e) {
    EXPECT_EQ(std::string(e.what()),
              "Cannot write the counts report " + state->_localFile().string() + ": No space left on device");
  }
  EXPECT_FALSE(fs::exists(state->_localFile()));
  EXPECT_FALSE(fs::exists(state->_localFile().string() + ".partial"));
  ::umount2(downloads.c_str(), MNT_DETACH);
}

// While another process works on the week, "maak stacks" changes nothing and names it.
TEST_F(MakeStacksTest, AWeekThatAnotherRunHoldsIsLeftAlone) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const pid_t other = ::fork();
  if (other == 0) {
    auto lock = RunLock::acquire(downloads / ".2023 week 50.kj-lock", "the week");
    if (::write(fds[1], "x", 1) != 1) ::_exit(1);
    ::pause();
    ::_exit(0);
  }
  char byte;
  ASSERT_EQ(::read(fds[0], &byte, 1), 1);
  EXPECT_THROW(state->_ON_MakeStacks(), RunLockBusy);
  ::kill(other, SIGKILL);
  ::waitpid(other, nullptr, 0);
  ::close(fds[0]);
  ::close(fds[1]);
  EXPECT_FALSE(fs::exists(downloads / "2023 week 50"));
  EXPECT_TRUE(writer->jobs.empty());
}

TEST_F(MakeStacksTest, OrderExistIsACaseSensitiveSubstringTest) {
  EXPECT_TRUE(state->orderExist("KJ"));
  EXPECT_TRUE(state->orderExist("ASPKJ"));
  EXPECT_FALSE(state->orderExist("aspkj"));
  EXPECT_FALSE(state->orderExist("VAST_LAAG"));
  state->orderRows.clear();
  EXPECT_FALSE(state->orderExist(""));
}

}  // namespace
}  // namespace kj
