// The controller: dictionaries, listeners and abort statuses, progress, and resource lookup on
// the library's search path (over the recording table and over the real engine).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "kj/pdflib/generator/controller/script_controller.hpp"
#include "kj/pdflib/generator/generator_runner.hpp"
#include "kj/pdflib_tokens/token_validation.hpp"
#include "kj/testing/scoped.hpp"
#include "recording_wrapper.hpp"

namespace kj {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using testing::recorder;

std::shared_ptr<data::Pdflib> emptyRoot() { return std::make_shared<data::Pdflib>(data::PdflibAttributes{}); }

// clear() returns every field set below to its empty or -1 state, except templatePageHandle, which
// keeps its 7 across the reset.
TEST(DictData, ClearResetsEverythingButTheTemplatePage) {
  DictData dict;
  dict.basePath = "/w";
  dict.styleSheet = "p{}";
  // The chained assignment gives all three handles 1, so each one's reset to -1 shows up
  // separately.
  dict.documentHandle = dict.blocksContainer = dict.masterPageHandle = 1;
  dict.templatePageHandle = 7;
  dict.pageMediaBox = MediaBox::fromSize(595, 842);
  dict.pocaContainers.push_back(2);
  dict.fonts.set("Arial", 3);
  dict.fontEncodings.set("Arial", "unicode");
  dict.templatePageOwners[7] = 4;
  dict.templateBlocks.set("card", {});
  dict.clear();
  DictData fresh;
  fresh.templatePageHandle = 7;
  EXPECT_EQ(dict.basePath, "");
  EXPECT_EQ(dict.styleSheet, "");
  EXPECT_EQ(dict.documentHandle, -1);
  EXPECT_EQ(dict.blocksContainer, -1);
  EXPECT_EQ(dict.masterPageHandle, -1);
  // The template page handle is the one field clear() leaves alone.
  EXPECT_EQ(dict.templatePageHandle, 7);
  EXPECT_EQ(dict.pageMediaBox, MediaBox());
  EXPECT_TRUE(dict.pocaContainers.empty() && dict.fonts.empty() && dict.fontEncodings.empty() &&
              dict.templatePageOwners.empty() && dict.templateBlocks.empty());
}

// A Registry keeps each name at the place of its first set. Setting "b" again changes its value
// from 1 to 3, but "b" still comes before "a".
TEST(DictData, RegistriesKeepFirstArrivalOrderAndReplaceInPlace) {
  Registry<int> fonts;
  fonts.set("b", 1);
  fonts.set("a", 2);
  fonts.set("b", 3);
  EXPECT_THAT(fonts.entries(), ElementsAre(std::pair<std::string, int>{"b", 3}, std::pair<std::string, int>{"a", 2}));
}

// A box text takes square or curly brackets around four single-space-separated numbers, two
// corners. The size comes from the corners: 110 - 10 = 100 wide and 220.5 - 20 = 200.5 high,
// placed at (10, 20).
TEST(MediaBox, ReadsPdfBoxTexts) {
  EXPECT_EQ(MediaBox::fromString("[0 0 595 842]"), MediaBox::fromSize(595, 842));
  MediaBox shifted = MediaBox::fromString("{10 20 110 220.5}");
  EXPECT_EQ(shifted.toString(),
            "MediaBox(position: BoxPosition(x: 10.0, y: 20.0), size: BoxSize(width: 100.0, height: 200.5))");
  // Three numbers are refused, and so is a doubled space between numbers. Both throw
  // std::invalid_argument.
  EXPECT_THROW(MediaBox::fromString("[0 0 595]"), std::invalid_argument);
  EXPECT_THROW(MediaBox::fromString("[0  0 595 842]"), std::invalid_argument);
}

// One test double that serves as a controller listener, a task listener and an abort status. Every
// callback appends "<name> <event>" to a vector the test owns, so a single log shows the order
// across several doubles. abort() logs "asked" and returns the fixed answer.
struct Recording final : IControllerListener, ITaskListener, IAbortStatus {
  Recording(std::string label, std::vector<std::string>& notes, bool stop = false)
      : name(std::move(label)), log(&notes), answer(stop) {}
  void note(const std::string& what) { log->push_back(name + " " + what); }
  void controllerBeginDocument() override { note("begin document"); }
  void controllerBeginPage() override { note("begin page"); }
  void controllerEndPage() override { note("end page"); }
  void controllerEndDocument() override { note("end document"); }
  void controllerMessage(const std::string& message) override { note(message); }
  void taskBatchProgression(int percent) override { note(std::to_string(percent) + "%"); }
  void taskPageDone(int page, int pages) override { note(std::to_string(page) + "/" + std::to_string(pages)); }
  bool abort() override {
    note("asked");
    return answer;
  }
  std::string name;
  // Points at the test's vector, so a Recording must not outlive it.
  std::vector<std::string>* log;
  bool answer;
};

// a listens only to controller events, while b listens to both kinds. A missing-file dispatch
// reaches each controller listener as the message "File does not exist: <name>". It also sends the
// last batch progression to task listeners again: 0% before any progression was dispatched, 50%
// after.
TEST(ScriptController, NotificationsReachEveryListenerInRegistrationOrder) {
  std::vector<std::string> log;
  Recording a("a", log), b("b", log);
  ScriptController controller(testing::sharedRecordingWrapper(), emptyRoot());
  controller.addControllerListener(a);
  controller.addControllerListener(b);
  controller.addTaskListener(b);
  controller.dispatchControllerBeginDocument();
  controller.dispatchMissingFile("x.pdf");
  controller.dispatchTaskBatchProgression(50);
  controller.dispatchMissingFile("y.pdf");
  controller.dispatchControllerEndDocument();
  EXPECT_THAT(log, ElementsAre("a begin document", "b begin document", "a File does not exist: x.pdf",
                               "b File does not exist: x.pdf", "b 0%", "b 50%", "a File does not exist: y.pdf",
                               "b File does not exist: y.pdf", "b 50%", "a end document", "b end document"));
  // The defaults of a freshly built controller.
  EXPECT_TRUE(controller.topDown);
  EXPECT_FALSE(controller.inMemory);
  EXPECT_EQ(controller.shapeDepth, 0);
}

// With no statuses, abort() is false. Otherwise the statuses are asked in the order they were
// added, and the first true answer ends the asking, so "later" is never asked.
TEST(ScriptController, AbortAsksInOrderUntilTheFirstYes) {
  std::vector<std::string> log;
  Recording no("no", log), yes("yes", log, true), later("later", log, true);
  ScriptController controller(testing::sharedRecordingWrapper(), emptyRoot());
  EXPECT_FALSE(controller.abort());
  controller.addAbortStatus(no);
  controller.addAbortStatus(yes);
  controller.addAbortStatus(later);
  EXPECT_TRUE(controller.abort());
  EXPECT_THAT(log, ElementsAre("no asked", "yes asked"));
}

// A page's end progress is its 1-based place among its parent's Page children, as a rounded
// percentage. With three pages that gives 1/3 → 33%, 2/3 → 67% and 3/3 → 100%. The Fonts sibling
// at index 0 is not counted. Each percentage is followed by taskPageDone(page, pages).
TEST(ScriptController, PageEndProgressIsThePagesShareOfItsSiblings) {
  using namespace data;
  auto page = [] { return std::make_shared<Page>(PageAttributes{.width = 1, .height = 1, .options = nullptr}); };
  auto root = std::make_shared<Pdflib>(
      PdflibAttributes{},
      TokenChildren{std::make_shared<Document>(
          DocumentAttributes{}, TokenChildren{std::make_shared<Fonts>(FontsAttributes{}), page(), page(), page()})});
  std::vector<std::string> log;
  Recording task("task", log);
  auto controller = ScriptController::create(testing::sharedRecordingWrapper(), root);
  controller->addTaskListener(task);
  // Each page gets its parent only around its own call, so the last two calls can show a page with
  // and without one.
  auto playable = controller->toPlayableTree();
  IToken& document = *playable->children()[0];
  for (std::size_t i = 1; i <= 3; ++i) {
    IToken& pageToken = *document.children()[i];
    pageToken.setParent(&document);
    controller->dispatchPageEndProgress(pageToken);
    pageToken.setParent(nullptr);
  }
  IToken& first = *document.children()[1];
  first.setParent(&document);
  controller->dispatchPageEndProgress(first);  // ended again, after the last: still the first
  first.setParent(nullptr);
  controller->dispatchPageEndProgress(first);  // no parent: counted alone
  // Ending the first page again gives 1/3 again, so the value comes from the page's place, not
  // from a count of pages ended. Without a parent the page counts alone: 1/1 and 100%.
  EXPECT_THAT(log, ElementsAre("task 33%", "task 1/3", "task 67%", "task 2/3", "task 100%", "task 3/3", "task 33%",
                               "task 1/3", "task 100%", "task 1/1"));
}

// The controller reads the data tree as its JSON form reads back, without building the form.
TEST(ScriptController, PlayableTreeIsTheJsonFormReadBack) {
  using namespace data;
  // The tree mixes an unset options (nullopt), a null options, a height given as an expression, a
  // comment and a Cdata child, so both routes must treat each of them the same way.
  auto root = std::make_shared<Pdflib>(
      PdflibAttributes{.searchpath = "/a", .gridsize = 10.123456789},
      TokenChildren{std::make_shared<Document>(
          DocumentAttributes{.filename = "out.pdf", .options = std::nullopt},
          TokenChildren{
              std::make_shared<Fonts>(FontsAttributes{}, TokenChildren{std::make_shared<Loadfont>(LoadfontAttributes{
                                                             .name = "Arial", .options = std::nullopt})}),
              std::make_shared<Page>(
                  PageAttributes{.width = 200, .height = "page_width * 2", .options = nullptr, .comment = "front"},
                  TokenChildren{std::make_shared<Pdf>(PdfAttributes{.filename = "a.pdf", .x = 1.5})}),
              std::make_shared<Stylesheet>(StylesheetAttributes{},
                                           TokenChildren{std::make_shared<Cdata>(CdataAttributes{.text = "p{}"})})})});
  auto controller = ScriptController::create(testing::sharedRecordingWrapper(), root);
  // The two routes are the playable tree serialized directly, and the data tree's JSON parsed by
  // tokens::Pdflib::fromJson. The active factory is a global set just for that parse and reset to
  // null after it.
  TokenMap direct = controller->toPlayableTree()->toJson();
  TokenFactory::setActiveFactory(&controller->tokenFactory());
  TokenMap readBack = tokens::Pdflib::fromJson(*controller, root->toJson())->toJson();
  TokenFactory::setActiveFactory(nullptr);
  EXPECT_EQ(direct, readBack);
  // The reading default where the data held nothing.
  const TokenMap& document = *direct.find("children")->asList()->at(0).asMap();
  // The data left the Document's options as nullopt, yet the playable form holds this default
  // option string.
  EXPECT_EQ(*document.find("options"), TokenValue("optimize=true linearize=true objectstreams={other}"));
}

// The Fonts under the Page makes the tree invalid. The throw comes before the wrapper records a
// single call, so the whole tree is checked before the root does any set-up.
TEST(GeneratorRunner, AnInvalidTreeFailsBeforeAnyDocumentIsBegun) {
  using namespace data;
  auto root = std::make_shared<Pdflib>(
      PdflibAttributes{.basepath = "/w"},
      TokenChildren{std::make_shared<Document>(
          DocumentAttributes{},
          TokenChildren{std::make_shared<Page>(PageAttributes{.width = 1, .height = 1, .options = nullptr},
                                               TokenChildren{std::make_shared<Fonts>(FontsAttributes{})})})});
  auto wrapper = testing::recordingWrapper();
  EXPECT_THROW(GeneratorRunner().run(*wrapper, root), TokenValidationError);
  EXPECT_TRUE(recorder().calls.empty());  // not even the root's set-up
}

// Version 10 asks PDF_get_option with resourcenumber=n and reads each returned handle's text
// through PDF_get_string. The answer -1 ends the loop, so three option calls give two paths.
// Version 8 asks PDF_get_parameter with the index as a float, and the first empty answer ends it
// after "/a".
TEST(ScriptController, SearchPathsAreAskedPerMajorVersionUntilTheFirstEmptyEntry) {
  auto v10 = testing::recordingWrapper("10_0_0");
  // recorder() is one shared record. Each entry of results lists what that function answers, one
  // answer per call in order.
  recorder().results["PDF_get_option"] = {"3", "4", "-1"};
  recorder().results["PDF_get_string"] = {"/a", "/b"};
  EXPECT_THAT(ScriptController(*v10, emptyRoot()).getSearchPaths(), ElementsAre("/a", "/b"));
  EXPECT_THAT(recorder().callsOf("PDF_get_option"), ElementsAre("PDF_get_option(searchpath, resourcenumber=1)",
                                                                "PDF_get_option(searchpath, resourcenumber=2)",
                                                                "PDF_get_option(searchpath, resourcenumber=3)"));

  auto v8 = testing::recordingWrapper("8_0_2");
  recorder().results["PDF_get_parameter"] = {"/a", ""};
  EXPECT_THAT(ScriptController(*v8, emptyRoot()).getSearchPaths(), ElementsAre("/a"));
  EXPECT_THAT(recorder().callsOf("PDF_get_parameter"),
              ElementsAre("PDF_get_parameter(searchpath, 1.0)", "PDF_get_parameter(searchpath, 2.0)"));
}

// A path that is found is remembered by its name. A name that is not found is not remembered, and
// the next query looks it up again.
TEST(ScriptController, FoundFilesAreRememberedUntilTheLibrarySettingsChange) {
  auto wrapper = testing::recordingWrapper();
  // What the library finds for each lookup, in order.
  recorder().results["PDF_locate_resource"] = {"/a/card.pdf", "", "/a/other.pdf", ""};
  ScriptController controller(*wrapper, emptyRoot());
  // canLocateFileResource performs the lookup and remembers the hit, so the locate call that
  // follows makes no library call.
  EXPECT_TRUE(controller.canLocateFileResource("card.pdf"));
  EXPECT_EQ(controller.locateFileResource("card.pdf"), "/a/card.pdf");  // remembered
  EXPECT_FALSE(controller.canLocateFileResource("other.pdf"));
  EXPECT_TRUE(controller.canLocateFileResource("other.pdf"));  // a name not found is looked up again
  EXPECT_THAT(recorder().callsOf("PDF_locate_resource"),
              ElementsAre("PDF_locate_resource(card.pdf, 0, )", "PDF_locate_resource(other.pdf, 0, )",
                          "PDF_locate_resource(other.pdf, 0, )"));

  // Changing a library option through the wrapper forgets the remembered paths. card.pdf is then
  // looked up a fourth time, and the empty answer returns the name unchanged.
  wrapper->set_option("searchpath={/elsewhere}");
  EXPECT_EQ(controller.locateFileResource("card.pdf"), "card.pdf");
  EXPECT_EQ(recorder().count("PDF_locate_resource"), 4u);
  // The library's search path is never read back for a lookup.
  EXPECT_EQ(recorder().count("PDF_get_option"), 0u);
}

// The real engine of each major version, with its search path set as a run's root sets it.
class SearchPathLookup : public ::testing::TestWithParam<const char*> {
 protected:
  // Builds a real engine of the parameter's version from the package folder, with all three search
  // folders set to temp/start, which is created first. The lambda builds a PlopWrapper when one is
  // needed.
  std::unique_ptr<PdflibWrapper> realWrapper() {
    const std::string package = std::string(KJ_APP_DIR) + "/data/kestrel_assets/packages/pkg_pdflib";
    fs::create_directories(temp / "start");
    return std::make_unique<PdflibWrapper>(
        std::make_unique<_Pdflib>(GetParam(), package),
        PdflibSearchFolders{(temp / "start").string(), (temp / "start").string(), (temp / "start").string()},
        [package] { return std::make_unique<PlopWrapper>(std::make_unique<_Plop>(package)); });
  }
  testing::TempDir temp;
};

// x.ttf exists only in b, both.pdf exists in a and in b, and a holds a folder named folder.pdf.
// onBegin on the playable root applies the searchpath "a,b".
TEST_P(SearchPathLookup, FindsFilesNotFoldersTheSearchPathSetLastFirst) {
  const fs::path a = temp / "a", b = temp / "b";
  testing::writeFile(b / "x.ttf", "font");
  testing::writeFile(a / "both.pdf", "in a");
  testing::writeFile(b / "both.pdf", "in b");
  fs::create_directories(a / "folder.pdf");
  auto wrapper = realWrapper();
  auto root = std::make_shared<data::Pdflib>(data::PdflibAttributes{.searchpath = a.string() + "," + b.string()});
  auto controller = ScriptController::create(*wrapper, root);
  controller->toPlayableTree()->onBegin();

  std::vector<std::string> paths = controller->getSearchPaths();
  // The engine may already hold entries of its own, so only the last two are checked, in the order
  // they were set.
  ASSERT_GE(paths.size(), 2u);
  EXPECT_EQ(paths[paths.size() - 2], a.string());
  EXPECT_EQ(paths.back(), b.string());

  // ScopedCwd makes temp/start the current folder for the rest of the test, so lookups relative to
  // it can be checked.
  testing::ScopedCwd cwd(temp / "start");
  EXPECT_EQ(controller->locateFileResource("x.ttf"), (b / "x.ttf").string());
  EXPECT_TRUE(controller->canLocateFileResource("x.ttf"));
  // The library's own order: the entry set last is searched first.
  EXPECT_EQ(controller->locateFileResource("both.pdf"), (b / "both.pdf").string());
  // A name found nowhere comes back unchanged, and canLocateFileResource is false for it.
  EXPECT_EQ(controller->locateFileResource("logo.pdf"), "logo.pdf");
  EXPECT_FALSE(controller->canLocateFileResource("logo.pdf"));
  EXPECT_FALSE(controller->canLocateFileResource("folder.pdf"));  // a folder is not a resource
  EXPECT_EQ(controller->locateFileResource("folder.pdf"), "folder.pdf");

  testing::writeFile(temp / "start" / "logo.pdf", "here");
  // A file found in the current folder also comes back as its bare relative name.
  EXPECT_EQ(controller->locateFileResource("logo.pdf"), "logo.pdf");  // relative to the current folder
  // A full path to an existing file counts as locatable.
  EXPECT_TRUE(controller->canLocateFileResource((b / "x.ttf").string()));

  // A font file found nowhere may stand for an installed face, never for a file of another kind.
  EXPECT_EQ(controller->locateInstalledFace("x.ttf"), (b / "x.ttf").string());
  // A name found nowhere and matching no installed face gives nullopt.
  EXPECT_EQ(controller->locateInstalledFace("NoSuchFamilyAnywhere.ttf"), std::nullopt);
  EXPECT_EQ(controller->locateInstalledFace("DejaVuSans.pdf"), std::nullopt);
  const auto face = controller->locateInstalledFace("DejaVuSans.ttf");
  ASSERT_TRUE(face) << "the DejaVu fonts are installed by the set-up script";
  EXPECT_NE(face->find("DejaVuSans.ttf"), std::string::npos) << *face;
}

// Every SearchPathLookup test runs once on each engine version.
INSTANTIATE_TEST_SUITE_P(Engines, SearchPathLookup, ::testing::Values("10_0_0", "8_0_2"));

}  // namespace
}  // namespace kj
