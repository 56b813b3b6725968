// The pure rules of the workflow: card sorting, quantities, the counts report, the SQL texts and
// the checks of names from the operator and the database.
#include "kj/app/workflow_rules.hpp"

#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "kj/app/report.hpp"
#include "kj/testing/scoped.hpp"

namespace kj::workflow {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Builds a one-row query result with the three columns sortCards reads; the quantity is a SqlValue
// so a test can pass text, an integer or a null.
SqlRow cardRow(const std::string& folderPath, const std::string& file, SqlValue oplage) {
  return {{"FolderPath", SqlValue(folderPath)}, {"MediaFilename", SqlValue(file)}, {"oplage", oplage}};
}
// The common case: file name "card.pdf" and the quantity as text, which sortCards has to read as a
// whole number.
SqlRow cardRow(const std::string& folderPath, const std::string& oplage) {
  return cardRow(folderPath, "card.pdf", SqlValue(oplage));
}

// One folder path and quantity, with the seven list sizes that single row should give.
struct SortCase {
  std::string folderPath;
  std::string oplage;
  // Expected sizes: vastLaagOtc, kjSchap, kjOtc, kjWobbler, aspSchap, aspOtc, aspWobbler.
  std::array<std::size_t, 7> sizes;
};

// From the table: a folder holding both KJ and ASPKJ fills one KJ and one ASPKJ list, "VAST_LAAG
// KJ/005/" fills both the VAST LAAG and the KJ OTC list, and lower-case "kj", card folder 007,
// zero and negative quantities fill nothing.
TEST(SortCards, RowsGoToTheListsOfTheFirstMatchingRule) {
  const SortCase cases[] = {
      {"2023 week 50KJ_ASPKJ/004/", "3", {0, 3, 0, 0, 3, 0, 0}},  // both store types
      {"2023 week 50KJ_ASPKJ/005/", "2", {0, 0, 2, 0, 0, 2, 0}},
      {"2023 week 50KJ_ASPKJ/006/", "1", {0, 0, 0, 1, 0, 0, 1}},
      {"2023 week 50VAST_LAAG KJ/005/", "4", {4, 0, 4, 0, 0, 0, 0}},  // VAST_LAAG test and rule 8
      {"2023 week 50VAST_LAAG/005/", "4", {4, 0, 0, 0, 0, 0, 0}},
      {"2023 week 50ASPKJ/004/", "5", {0, 0, 0, 0, 5, 0, 0}},  // ASPKJ only
      {"2023 week 50ASPKJ/006/", "2", {0, 0, 0, 0, 0, 0, 2}},
      {"2023 week 50KJ/004/", "2", {0, 2, 0, 0, 0, 0, 0}},
      {"2023 week 50KJ/006/", "7", {0, 0, 0, 7, 0, 0, 0}},
      {"2023 week 50kj/004/", "2", {0, 0, 0, 0, 0, 0, 0}},  // tests are case-sensitive
      {"2023 week 50KJ/007/", "2", {0, 0, 0, 0, 0, 0, 0}},  // no card kind: no stack
      {"2023 week 50KJ/004/", "0", {0, 0, 0, 0, 0, 0, 0}},
      {"2023 week 50KJ/004/", "-2", {0, 0, 0, 0, 0, 0, 0}},
  };
  // Each case sorts a single row, so a size is the number of copies of that one card in that list.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folderPath + " x " + c.oplage);
    // Worked: "2023 week 50KJ_ASPKJ/004/" with "3" gives 3 entries in the KJ shelf-card list and 3
    // in the ASPKJ shelf-card list, all others 0.
    const StackCards cards = sortCards({cardRow(c.folderPath, c.oplage)});
    // Sizes are gathered in the order of SortCase's comment so the whole case compares in one
    // check.
    const std::array<std::size_t, 7> sizes{cards.vastLaagOtcCards.size(),     cards.kjSchapkaartCards.size(),
                                           cards.kjOtcCards.size(),           cards.kjWobblerCards.size(),
                                           cards.aspKjSchapkaartCards.size(), cards.aspKjOtcCards.size(),
                                           cards.aspKjWobblerCards.size()};
    EXPECT_EQ(sizes, c.sizes);
  }
}

TEST(SortCards, EntriesCarryTheRelativePathAndQuantityInRowOrder) {
  // One quantity as text and one as a 64-bit integer; both are accepted and stored as text in the
  // entries.
  const StackCards cards = sortCards({cardRow("W KJ/004/", "a.pdf", SqlValue(std::string("2"))),
                                      cardRow("W KJ/004/", "b.pdf", SqlValue(std::int64_t{1}))});
  // An entry is repeated once per copy, its path is FolderPath and MediaFilename joined as they
  // are (FolderPath already ends in "/"), and rows keep their order: a.pdf twice, then b.pdf once.
  const std::vector<StackEntry> expected{{"W KJ/004/a.pdf", "2"}, {"W KJ/004/a.pdf", "2"}, {"W KJ/004/b.pdf", "1"}};
  EXPECT_EQ(cards.kjSchapkaartCards, expected);
}

TEST(SortCards, AQuantityThatIsNoWholeNumberStopsTheRunNamingTheCard) {
  // Trailing letters, an empty text, a leading space, a fraction and a null value are each
  // refused.
  for (const SqlValue& bad : {SqlValue(std::string("12x")), SqlValue(std::string("")), SqlValue(std::string(" 7")),
                              SqlValue(std::string("1.5")), SqlValue()}) {
    try {
      sortCards({cardRow("W KJ/004/", "x.pdf", bad)});
      // Reached only if sortCards returned; the loop then goes on with the next value.
      ADD_FAILURE() << "accepted " << bad.toString();
    } catch (const WorkflowError& e) {
      // The message names the card by its folder path and file name together.
      EXPECT_THAT(e.what(), HasSubstr("W KJ/004/x.pdf"));
      EXPECT_THAT(e.what(), HasSubstr("Invalid quantity"));
    }
  }
  // A leading plus sign is accepted: "+2" gives two entries.
  EXPECT_EQ(sortCards({cardRow("W KJ/004/", "+2")}).kjSchapkaartCards.size(), 2u);
}

TEST(SortCards, AQuantityAboveTheLimitIsRefusedBeforeAnyPageIsMade) {
  // The second argument is the copy limit; a quantity equal to it passes.
  EXPECT_EQ(sortCards({cardRow("W KJ/004/", "3")}, 3).kjSchapkaartCards.size(), 3u);
  // One above the limit, and a very large integer, are refused with a message naming the limit and
  // its setting.
  for (const SqlValue& huge : {SqlValue(std::string("4")), SqlValue(std::int64_t{2000000000})}) {
    try {
      sortCards({cardRow("W KJ/004/", "x.pdf", huge)}, 3);
      ADD_FAILURE() << "accepted " << huge.toString();
    } catch (const WorkflowError& e) {
      EXPECT_THAT(e.what(), HasSubstr("of card W KJ/004/x.pdf is above the limit of 3 copies (setting maxQuantity)"));
    }
  }
  // Without a limit argument a default one applies, and it refuses 2,000,000,000 given as text.
  EXPECT_THROW(sortCards({cardRow("W KJ/004/", "2000000000")}), WorkflowError);  // the default limit
}

TEST(ReportLines, EachLineShowsItsOwnResultAndVastLaagReadsZeroWhenNotQueried) {
  // items(n) makes n rows; the report's "items" line shows how many rows a count result has, not a
  // value inside them.
  const auto items = [](std::size_t n) { return SqlRows(n, SqlRow{{"MediaID", SqlValue(std::int64_t{1})}}); };
  // sum(v) makes one row with column "Sum"; the "vel" line prints that value.
  const auto sum = [](std::int64_t value) { return SqlRows{{{"Sum", SqlValue(value)}}}; };
  // The database's sum over no rows: a row whose Sum is null, printed as "null".
  const SqlRows nullSum{{{"Sum", SqlValue()}}};
  CountResults results;
  results.aspKjSchapkaartCount = items(1);
  results.aspKjSchapkaartSum = sum(101);
  // aspKjOtcCount stays empty, so its items line reads 0.
  results.aspKjOtcSum = nullSum;  // no items, and the database's sum of nothing
  results.aspKjWobblerCount = items(3);
  results.aspKjWobblerSum = sum(103);
  results.kjSchapkaartCount = items(4);
  results.kjSchapkaartSum = sum(104);
  results.kjOtcCount = items(5);
  results.kjOtcSum = sum(105);
  results.kjWobblerCount = items(6);
  results.kjWobblerSum = sum(106);
  // Three blocks, each with a heading, an items and a vel line per kind separated by " ", and a
  // dashed closing line; the first two blocks end with a further " ".
  const std::vector<std::string> expected{"//ASPA ------------------------",
                                          "AspKj Schapkaart items: 1",
                                          "AspKj Schapkaart vel: 101",
                                          " ",
                                          "AspKj OTC Schapkaart items: 0",
                                          "AspKj OTC Schapkaart vel: null",
                                          " ",
                                          "AspKj Wobbler items: 3",
                                          "AspKj Wobbler vel: 103",
                                          "-------------------------------",
                                          " ",
                                          "//KJ --------------------------",
                                          "Kj Schapkaart items: 4",
                                          "Kj Schapkaart vel: 104",
                                          " ",
                                          "Kj OTC Schapkaart items: 5",
                                          "Kj OTC Schapkaart vel: 105",
                                          " ",
                                          "Kj Wobbler items: 6",
                                          "Kj Wobbler vel: 106",
                                          "-------------------------------",
                                          " ",
                                          "//VAST LAAG --------------------------",
                                          "VAST LAAG OTC Schapkaart items: 0",
                                          "VAST LAAG OTC Schapkaart vel: 0",
                                          "-------------------------------"};
  // Here the VAST LAAG count and sum are both empty results, so its vel line reads 0, unlike the
  // ASPKJ OTC sum above, which is a null row and reads "null".
  EXPECT_EQ(reportLines(results), expected);

  // Queried: an empty count with an absent sum, then real results.
  results.vastLaagOtcSum = nullSum;
  // Indexes 23 and 24 are the VAST LAAG items and vel lines of the expected list above.
  auto lines = reportLines(results);
  EXPECT_EQ(lines[23], "VAST LAAG OTC Schapkaart items: 0");
  EXPECT_EQ(lines[24], "VAST LAAG OTC Schapkaart vel: null");
  results.vastLaagOtcCount = items(7);
  results.vastLaagOtcSum = sum(107);
  lines = reportLines(results);
  EXPECT_EQ(lines[23], "VAST LAAG OTC Schapkaart items: 7");
  EXPECT_EQ(lines[24], "VAST LAAG OTC Schapkaart vel: 107");

  // Each spec holds a pointer to a CountResults member, so the loop checks that clearing emptied
  // every field the spec list names.
  clearCountResults(results);
  for (const CountResultSpec& spec : countResultSpecs) EXPECT_TRUE((results.*spec.field).empty());
}

TEST(SqlText, TheWeekIsAnEscapedLiteralAndItsWildcardsMatchThemselves) {
  // A single quote inside the text is doubled.
  EXPECT_EQ(quotedLiteral("O'Neill week 1"), "'O''Neill week 1'");
  // %, _, [ and backslash get a backslash under ESCAPE '\', the quote is doubled, and the kj store
  // type appends "KJ%".
  EXPECT_EQ(likeCondition("FolderPath", "50%_[x]\\'", StoreType::kj),
            "FolderPath LIKE '50\\%\\_\\[x]\\\\''KJ%' ESCAPE '\\'");
  // aspKj lets anything come between the week and "ASPKJ"; vastLaag appends "VAST%".
  EXPECT_EQ(likeCondition("FolderPath", "W", StoreType::aspKj), "FolderPath LIKE 'W%ASPKJ%' ESCAPE '\\'");
  EXPECT_EQ(likeCondition("FolderPath", "W", StoreType::vastLaag), "FolderPath LIKE 'WVAST%' ESCAPE '\\'");
  // A week ending in a digit excludes a following digit where the pattern lets anything follow.
  const std::string week5 = likeCondition("FolderPath", "2023 week 5", StoreType::week);
  EXPECT_THAT(week5, HasSubstr("(FolderPath LIKE '2023 week 5%' ESCAPE '\\' AND FolderPath NOT LIKE '2023 week 50%'"));
  EXPECT_THAT(week5, HasSubstr("AND FolderPath NOT LIKE '2023 week 59%' ESCAPE '\\')"));
  // aspKj gets the same exclusion, since its pattern has a % right after the week.
  EXPECT_THAT(likeCondition("FolderPath", "2023 week 5", StoreType::aspKj), HasSubstr("NOT LIKE '2023 week 57%'"));
  // The kj pattern puts "KJ" right after the week, so no digit can follow and nothing is added.
  EXPECT_EQ(likeCondition("FolderPath", "2023 week 5", StoreType::kj), "FolderPath LIKE '2023 week 5KJ%' ESCAPE '\\'");
  // A week that ends in % rather than a digit gets no exclusion.
  EXPECT_THAT(likeCondition("OrderNumber", "50%", StoreType::week), Not(HasSubstr("NOT LIKE")));
  const LookupIds ids{118, 2953};
  // The last argument names the count column; the card folder name is quoted as a literal, and the
  // count query text has a statement before its SELECT, ended by a semicolon.
  const std::string count = countQuery("W", ids, StoreType::kj, "004", "TotalSchapkaartKJ");
  EXPECT_THAT(count, HasSubstr("; SELECT COUNT(*) AS TotalSchapkaartKJ FROM (SELECT Media.MediaID FROM Media"));
  EXPECT_THAT(count, HasSubstr("Folders.FolderName = '004'"));
  // Each value is cast to INT before summing, under the column name [Sum] that the report reads.
  EXPECT_THAT(sumQuery("W", ids, StoreType::aspKj, "006"),
              HasSubstr("SUM(CAST(Userfielditems.UserfielditemValue AS INT)) AS [Sum]"));
}

TEST(NameChecks, WeeksThatCannotNameAFolderAreRefused) {
  // 213 bytes is the longest week whose longest stack file still has room for the engine's
  // temporary name ("." + name + "." + pid + ".XXXXXX") in 255 bytes.
  for (const std::string& week :
       std::vector<std::string>{"", ".", "..", "2023/week 50", std::string(214, 'w'), std::string("a\0b", 3)}) {
    // Refused: empty, dot-only names, a slash, 214 bytes and an embedded NUL.
    EXPECT_TRUE(weekProblem(week)) << week;
  }
  // At 229 bytes the message states the room left for the week.
  EXPECT_THAT(weekProblem(std::string(229, 'w')).value_or(""), HasSubstr("leaves 213 bytes for the week"));
  // Quotes, SQL wildcards, a name that starts with dots but has more, and exactly 213 bytes are
  // accepted.
  for (const std::string& week :
       std::vector<std::string>{"2023 week 50", "O'Neill week 1", "50% week_1", ".. week", std::string(213, 'w')}) {
    EXPECT_FALSE(weekProblem(week)) << week;
  }
}

// An order folder is copied over whatever has its name in Downloads: never over the week's
// stacks or the run's own files, and never over or into another order folder of the week.
TEST(NameChecks, OrderFoldersStayClearOfTheWeeksFilesAndOfEachOther) {
  const std::string week = "2023 week 50";
  // KJ with a folder inside it, and ASPKJ listed twice, once with a trailing slash.
  const std::vector<std::string> roots{"2023 week 50KJ", "2023 week 50KJ/extra", "2023 week 50ASPKJ",
                                       "2023 week 50ASPKJ/"};
  const struct {
    std::string root;
    const char* problem;  // empty: accepted
  } cases[] = {
      {"2023 week 50KJ", "it holds the order folder \"2023 week 50KJ/extra\""},
      {"2023 week 50KJ/extra", "it lies inside the order folder \"2023 week 50KJ\""},
      {"2023 week 50ASPKJ", ""},  // the same folder twice is one copy
      {"./2023 week 50ASPKJ", ""},
      {"2023 week 50", "it is or lies inside the week's stacks folder \"2023 week 50\""},
      {"2023 week 50/", "the week's stacks folder"},
      {"./2023 week 50/KJ", "the week's stacks folder"},
      {"2023 week 50_KJ_Aantallen.txt", "it is the run's own file \"2023 week 50_KJ_Aantallen.txt\""},
      {".2023 week 50.kj-lock", "the run's own file"},
      {"2023 week 500", ""},
      {"x/" + std::string(235, 'n'), ""},
      {"x/" + std::string(236, 'n'), "its last folder name is longer than the 235 bytes"},
  };
  // Each root is checked against the week and the whole roots list; a root that is the same folder
  // as itself, written as "./x" or "x/", is no conflict.
  for (const auto& c : cases) {
    const auto problem = destinationProblem(c.root, week, roots);
    // The empty string marks a root that must be accepted.
    if (*c.problem == 0)
      EXPECT_EQ(problem, std::nullopt) << c.root;
    else
      EXPECT_THAT(problem.value_or("accepted"), HasSubstr(c.problem)) << c.root;
  }
  // The copy's working name is hidden: a dot, the root, a dot, the given number and ".kj-partial",
  // the kind of dot entry the fault tests look for after a failure.
  EXPECT_EQ(copyFolderName("2023 week 50KJ", 4194304), ".2023 week 50KJ.4194304.kj-partial");
}

TEST(NameChecks, DatabaseTextsInStatusLinesCannotStartALineOfTheirOwn) {
  EXPECT_EQ(printable("2023 week 50KJ"), "2023 week 50KJ");
  // Line breaks, carriage returns and tabs become backslash escapes, so a database text cannot
  // print the success line on a line of its own.
  EXPECT_EQ(printable("a\nBestanden staan in de Download map!\r\tb"), "a\\nBestanden staan in de Download map!\\r\\tb");
  // Other control bytes, NUL included, become \x with two upper-case hex digits.
  EXPECT_EQ(printable(std::string("\x1b[2J\x7f\0", 6)), "\\x1B[2J\\x7F\\x00");
  // Bytes above 0x7F and backslashes pass unchanged.
  EXPECT_EQ(printable("k\xc3\xa4rt \\ 'q'"), "k\xc3\xa4rt \\ 'q'");  // UTF-8 and backslashes stay
}

TEST(NameChecks, PathsFromTheDatabaseStayBelowTheirRoot) {
  for (const std::string& path :
       std::vector<std::string>{"/etc", "../x", "a/../../x", "a/..", "", ".", "./", std::string("a\0b", 3)}) {
    // Refused: absolute paths, ".." that climbs above the start, "a/.." that ends at the root
    // itself, empty, ".", "./" and an embedded NUL.
    EXPECT_TRUE(relativePathProblem(path)) << path;
  }
  // Odd but harmless names stay below the root: they reach the file system as they are (never a
  // shell), which refuses what it cannot hold (a name too long) with its own error.
  for (const std::string path : {"2023 week 50KJ", "2023 week 50KJ/004/card.pdf", "./a", "a..b/c", "a/", "a\nb/c.pdf",
                                 "it's \"q\" $(x) `y`/c.pdf", "\xff\xfe/\xc3.pdf", "~/c.pdf", "-rf/c.pdf"}) {
    // Only the position below the root is judged here: quotes, shell characters, a line break,
    // bytes that are not UTF-8, a leading "~" or "-" all pass.
    EXPECT_FALSE(relativePathProblem(path)) << path;
  }
  // Length is not checked by this rule.
  EXPECT_FALSE(relativePathProblem(std::string(300, 'x') + "/c.pdf"));
}

// Names that are plain can still lead elsewhere on disk: links are resolved before a folder of
// the volume is copied, and a link out of it refuses the folder.
TEST(NameChecks, LinksInsideTheVolumeThatLeadOutsideAreRefused) {
  namespace fs = std::filesystem;
  kj::testing::TempDir dir;
  const fs::path volume = dir / "volume";
  kj::testing::writeFile(volume / "W KJ/004/card.pdf", "card");
  kj::testing::writeFile(dir / "secret.txt", "secret");
  fs::create_directories(dir / "elsewhere");
  struct Case {
    const char* folder;
    const char* link;  // made inside the folder, relative to it
    fs::path target;
    const char* problem;  // empty: accepted
  };
  const Case cases[] = {
      {"plain", nullptr, {}, ""},
      {"inside", "004/again.pdf", volume / "W KJ/004/card.pdf", ""},
      {"file outside", "004/secret.pdf", dir / "secret.txt", "its symbolic link 004/secret.pdf leads to "},
      {"folder outside", "004/more", dir / "elsewhere", "its symbolic link 004/more leads to "},
      {"absolute system file", "004/passwd.pdf", "/etc/passwd", "leads to /etc/passwd, outside "},
      {"dangling", "004/gone.pdf", dir / "gone.pdf", "which does not exist"},
  };
  // Each case gets its own folder under the volume, so a link made for one case is not seen in
  // another; the link name in the message is relative to the folder checked.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    const fs::path folder = volume / c.folder;
    fs::create_directories(folder / "004");
    // The link name is relative to the case's folder while its target is an absolute path.
    if (c.link) fs::create_symlink(c.target, folder / c.link);
    const auto problem = linkOutsideProblem(folder, volume);
    if (*c.problem == 0)
      EXPECT_EQ(problem, std::nullopt);
    else
      EXPECT_THAT(problem.value_or("accepted"), HasSubstr(c.problem));
  }
  // The order folder itself may be the link.
  fs::create_directory_symlink(dir / "elsewhere", volume / "W LINK");
  // Here the order folder is itself a link to a folder outside the volume.
  EXPECT_THAT(linkOutsideProblem(volume / "W LINK", volume).value_or("accepted"), HasSubstr("outside"));
  // leadsInside takes several roots: it is true when the path resolves inside any one of them, and
  // a root that does not exist does not stop the match.
  EXPECT_TRUE(leadsInside(volume / "inside/004/again.pdf", {dir / "downloads-not-there", volume}));
  // The link resolves to secret.txt, which lies beside the volume, not in it.
  EXPECT_FALSE(leadsInside(volume / "file outside/004/secret.pdf", {volume}));
}

}  // namespace
}  // namespace kj::workflow
