// Stack assembly on real folders with a stack writer that records its jobs (the real writer is
// the stack document builder): folders, report file, the seven jobs, and the refusals.
#include "kj/app/home_state.hpp"

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "kj/app/workflow_rules.hpp"
#include "kj/core/paths.hpp"
#include "kj/pdflib/pdflib.hpp"
#include "kj/testing/scoped.hpp"

namespace kj {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

class RecordingWriter final : public StackWriter {
 public:
  // Writes a file where the stack would be, as the real writer does.
  void write(const StackJob& job, PdflibWrapper&) override {
    jobs.push_back(job);
    std::ofstream(job.folder + "/" + job.fileName) << "%PDF-1.7\n";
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
  std::vector<std::string> statuses, appended, progressed;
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
    state->orderRows = {row({{"OrderName", "KJ Schapkaarten"}}), row({{"OrderName", "ASPKJ OTC"}})};
    state->mediaRows = {
        card("2023 week 50KJ/004/", "a.pdf", "2"),   card("2023 week 50KJ/005/", "b.pdf", "1"),
        card("2023 week 50KJ/006/", "c.pdf", "3"),   card("2023 week 50ASPKJ/004/", "d.pdf", "1"),
        card("2023 week 50ASPKJ/005/", "e.pdf", "2"), card("2023 week 50KJ_ASPKJ/006/", "f.pdf", "1"),
        card("2023 week 50VAST_LAAG/005/", "g.pdf", "5"),  // no VAST_LAAG order: no stack
    };
  }
  void TearDown() override { Paths::resetForTesting(); }

  SqlRow card(const std::string& folder, const std::string& file, const std::string& oplage) {
    kj::testing::writeFile(downloads / folder / file, "card");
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
  EXPECT_EQ(state->statusText, "Stacks worden gemaakt.\nEven geduld!\nStacks zijn klaar en staan in de download map!");
  EXPECT_EQ(observer.progressed.back(), "stack 7/7");
  EXPECT_THAT(observer.progressed, ::testing::IsSupersetOf({"stack 1/7", "page 1/1", "stack 6/7", "page 4/4"}));
}

TEST_F(MakeStacksTest, ASecondRunRewritesTheReportAndStopsAtTheFirstExistingStack) {
  state->_ON_MakeStacks();
  const fs::path report = downloads / "2023 week 50_KJ_Aantallen.txt";
  fs::resize_file(report, 0);
  writer->jobs.clear();
  try {
    state->_ON_MakeStacks();
    FAIL() << "second run succeeded";
  } catch (const WorkflowError& e) {
    EXPECT_EQ(std::string(e.what()), "File " + (downloads / "2023 week 50/ASPKJ/Schapkaart/2023 week 50_aspkj_schapkaarten.pdf").string() +
                                         " should not exist.");
  }
  EXPECT_TRUE(writer->jobs.empty());
  EXPECT_GT(fs::file_size(report), 0u);
  EXPECT_EQ(state->statusText, "Stacks worden gemaakt.\nEven geduld!");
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
