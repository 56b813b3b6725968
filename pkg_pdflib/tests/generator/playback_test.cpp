// The token walk, the root's steps and abort check, and the file name rules.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <stdexcept>

#include "kj/core/log.hpp"
#include "kj/core/paths.hpp"
#include "kj/pdflib/generator/controller/script_controller.hpp"
#include "kj/pdflib/generator/generator_runner.hpp"
#include "kj/pdflib/generator/mixins/token_player.hpp"
#include "kj/pdflib/generator/tokens/playback_steps.hpp"
#include "kj/pdflib_tokens/token_tree_json.hpp"
#include "kj/testing/captured_log.hpp"
#include "kj/testing/scoped.hpp"
#include "generator_home.hpp"
#include "recording_wrapper.hpp"

namespace kj {
namespace {

using ::testing::ElementsAre;
using testing::recorder;

// A token that writes its steps into a shared log, with the name of its parent at each step.
class Probe final : public data::TokenBase, public TokenPlayer {
 public:
  // The probe keeps a pointer to the log, so sibling probes append to one shared vector that must
  // outlive them.
  Probe(std::string name, std::vector<std::string>& log, TokenChildren children = {})
      : TokenBase(std::move(children)), name_(std::move(name)), log_(&log) {}
  TokenType type() const override { return TokenType::Save; }
  TokenTypeSet allowedChildren() const override { return {}; }
  void writeJsonAttributes(TokenMap&) const override {}
  IToken& self() override { return *this; }
  void onBegin() override { step("begin"); }
  void onEnd() override { step("end"); }
  bool failInBegin = false;

 private:
  // The parent's name is added only while the walk has set the parent link; for example, b1 under
  // b logs "begin b1 in b".
  void step(const std::string& what) {
    auto* parent = dynamic_cast<Probe*>(this->parent());
    log_->push_back(what + " " + name_ + (parent ? " in " + parent->name_ : ""));
    // The entry is logged before the throw, so the failing begin is the last line in the log.
    if (failInBegin && what == "begin") throw std::runtime_error("step failed");
  }
  std::string name_;
  std::vector<std::string>* log_;
};

TEST(TokenPlayer, WalksDepthFirstWithParentLinksOnlyWhilePlaying) {
  // Tree: a holds b and c, and b holds b1.
  std::vector<std::string> log;
  auto b1 = std::make_shared<Probe>("b1", log);
  auto b = std::make_shared<Probe>("b", log, TokenChildren{b1});
  auto c = std::make_shared<Probe>("c", log);
  Probe a("a", log, {b, c});
  a.doPlay();
  EXPECT_THAT(log, ElementsAre("begin a", "begin b in a", "begin b1 in b", "end b1 in b", "end b in a", "begin c in a",
                               "end c in a", "end a"));
  // Parent links exist only during the walk and are cleared once it finishes.
  EXPECT_EQ(b->parent(), nullptr);
  EXPECT_EQ(b1->parent(), nullptr);
  EXPECT_EQ(c->parent(), nullptr);
}

TEST(TokenPlayer, AFailingStepEndsTheWalkAndLeavesTheFailingPathLinked) {
  std::vector<std::string> log;
  auto b1 = std::make_shared<Probe>("b1", log);
  b1->failInBegin = true;
  auto b = std::make_shared<Probe>("b", log, TokenChildren{b1});
  auto c = std::make_shared<Probe>("c", log);
  Probe a("a", log, {b, c});
  EXPECT_THROW(a.doPlay(), std::runtime_error);
  // The throw stops the walk: no end steps run, and c never begins.
  EXPECT_THAT(log, ElementsAre("begin a", "begin b in a", "begin b1 in b"));
  // The links along the path a > b > b1 stay set after the failure.
  EXPECT_EQ(b1->parent(), b.get());
  EXPECT_EQ(b->parent(), &a);
}

TEST(TokenPlayer, ADataTokenAmongTheChildrenIsAnError) {
  std::vector<std::string> log;
  Probe a("a", log, {std::make_shared<data::Fill>(data::FillAttributes{})});
  try {
    a.doPlay();
    FAIL();
  } catch (const std::logic_error& e) {
    // A data token in the child list is rejected by its kind name rather than being skipped.
    EXPECT_STREQ(e.what(), "TokenType.Fill is not a playable token");
  }
}

TEST(TokenPlayer, TreesOfAnyDepthPlayWithoutRecursion) {
  std::vector<std::string> log;
  auto leaf = std::make_shared<Probe>("leaf", log);
  TokenPtr node = leaf;
  // A chain of 100000 probes above one leaf, 100001 tokens in all.
  for (int i = 0; i < 100000; ++i) node = std::make_shared<Probe>("n", log, TokenChildren{node});
  asPlayer(*node).doPlay();
  // Each token logs a begin and an end, so 2 × 100001 entries; the first 100000 are the begins of
  // the chain nodes, so the leaf's begin is at index 100000.
  EXPECT_EQ(log.size(), 2u * 100001);
  EXPECT_EQ(log[100000], "begin leaf in n");
}

// The kinds from a Document down to `kind`, each allowed under the one before: through kinds
// that can be played when there is such a way, else through any.
std::vector<TokenType> chainFromDocument(TokenType kind) {
  // The first pass extends paths only through kinds that can be played yet; the second pass,
  // reached only if the first finds nothing, extends through any kind.
  for (bool playableOnly : {true, false}) {
    std::vector<std::vector<TokenType>> paths{{TokenType::Document}};
    // A breadth-first search, so the shortest chain is found first; the 10000-path cap and the
    // rule against repeating a kind already on the path make it end.
    for (std::size_t next = 0; next < paths.size() && paths.size() < 10000; ++next) {
      std::vector<TokenType> path = paths[next];
      for (std::size_t k = 0; k < kTokenTypeCount; ++k) {
        const auto child = static_cast<TokenType>(k);
        if (!data::allowedChildrenOf(path.back()).contains(child)) continue;
        if (std::find(path.begin(), path.end(), child) != path.end()) continue;
        std::vector<TokenType> longer = path;
        longer.push_back(child);
        // A chain is returned as soon as it reaches `kind`, even if `kind` itself cannot be
        // played.
        if (child == kind) return longer;
        if (!playableOnly || tokens::isPlayableYet(child)) paths.push_back(longer);
      }
    }
  }
  // Empty when `kind` cannot be reached from a Document within the cap.
  return {};
}

// A tree of the kinds in `chain`, each the only child of the one before, below a Pdflib root.
std::shared_ptr<const data::Pdflib> treeOf(const std::vector<TokenType>& chain, const std::string& file) {
  // Built from the innermost kind outward, each node wrapping the one built before as its only
  // child.
  nlohmann::ordered_json node;
  for (auto kind = chain.rbegin(); kind != chain.rend(); ++kind) {
    nlohmann::ordered_json parent = {{"type", std::string(enumName(*kind))}};
    // CDATA needs its required text, and the Document gets the output file name.
    if (*kind == TokenType::CDATA) parent["text"] = "x";
    if (*kind == TokenType::Document) parent["filename"] = file;
    if (!node.is_null()) parent["children"] = nlohmann::ordered_json::array({node});
    node = parent;
  }
  nlohmann::ordered_json root = {{"type", "Pdflib"}, {"children", nlohmann::ordered_json::array({node})}};
  return data::pdflibTreeFromJson(*tokenValueFromJson(root).asMap());
}

// No kind plays as nothing: each has the steps it declares, is a pure container, or is on the
// list of kinds that cannot be played yet, and then a tree holding it fails before anything is
// played and leaves nothing at the output path.
TEST(PlaybackSteps, EveryKindHasItsStepsIsAContainerOrCannotBePlayedYet) {
  // A temporary HOME with Documents and Downloads is set, and `Paths` is reset so it reads the new
  // HOME; it is reset again at the end so later tests do not keep these paths.
  testing::TempDir home;
  std::filesystem::create_directories(home / "Documents");
  std::filesystem::create_directories(home / "Downloads");
  testing::ScopedEnv homeVariable("HOME", home.path().string());
  Paths::resetForTesting();
  const std::string out = (home / "out.pdf").string();
  auto wrapper = testing::recordingWrapper();
  ScriptController controller(*wrapper, std::make_shared<data::Pdflib>(data::PdflibAttributes{}));
  for (std::size_t k = 0; k < kTokenTypeCount; ++k) {
    const auto kind = static_cast<TokenType>(k);
    const std::string name(enumName(kind));
    SCOPED_TRACE(name);
    const tokens::Steps steps = tokens::stepsOf(kind);
    if (!tokens::isPlayableYet(kind)) {
      EXPECT_NE(steps, tokens::Steps::none) << "a pure container has no steps to wait for";
      std::vector<TokenType> chain = chainFromDocument(kind);
      ASSERT_FALSE(chain.empty());
      // The run's error names the first unplayable kind on the chain, which may be an ancestor of
      // `kind` rather than `kind` itself.
      auto firstUnplayable =
          std::find_if(chain.begin(), chain.end(), [](TokenType t) { return !tokens::isPlayableYet(t); });
      // Clearing the recording makes the count below cover this run only.
      recorder().calls.clear();
      try {
        GeneratorRunner().run(*wrapper, treeOf(chain, out));
        ADD_FAILURE() << "the run did not fail";
      } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), std::string(enumName(*firstUnplayable)) + " cannot be played yet");
      }
      // No document was begun and no file written, so the failure comes before any playback.
      EXPECT_EQ(recorder().count("PDF_begin_document"), 0u);
      EXPECT_FALSE(std::filesystem::exists(out));
      continue;
    }
    // Off the list: every step the kind declares is its own, never the generic one.
    nlohmann::ordered_json map = {{"type", name}};
    if (kind == TokenType::CDATA) map["text"] = "x";
    // The slot is set only while reading, as in the other tests.
    TokenFactory::setActiveFactory(&controller.tokenFactory());
    TokenPtr token = controller.tokenFactory().fromJson(*tokenValueFromJson(map).asMap());
    TokenFactory::setActiveFactory(nullptr);
    // Both steps are called on the lone token: a `MissingStepError` means the kind fell back to
    // the generic step, while any other error comes from a step of its own.
    for (bool begin : {true, false}) {
      try {
        begin ? asPlayer(*token).onBegin() : asPlayer(*token).onEnd();
      } catch (const tokens::MissingStepError& e) {
        ADD_FAILURE() << e.what();
      } catch (const std::exception&) {
        // A step of its own that needs a context this lone token lacks.
      }
    }
  }
  Paths::resetForTesting();
}

// Answers with a scripted sequence and counts how often it was asked.
struct ScriptedAbort final : IAbortStatus {
  // The answer is fixed for the object's life, and `asked` counts the calls.
  explicit ScriptedAbort(bool stop) : answer(stop) {}
  bool abort() override {
    ++asked;
    return answer;
  }
  bool answer;
  int asked = 0;
};

// Counts the documents whose begin step ran, through the root's children being linked.
std::shared_ptr<data::Pdflib> twoDocuments() {
  using namespace data;
  return std::make_shared<Pdflib>(PdflibAttributes{},
                                  TokenChildren{std::make_shared<Document>(DocumentAttributes{.filename = "one.pdf"}),
                                                std::make_shared<Document>(DocumentAttributes{.filename = "two.pdf"})});
}

TEST(PdflibRoot, AnAbortAnswerStopsAfterTheDocumentInProgress) {
  // The documents' steps look for the temporary folder and resolve their names in the cwd.
  testing::GeneratorHome home;
  testing::ScopedCwd in(home.path());
  auto wrapper = testing::recordingWrapper();
  ScriptedAbort stop(true);
  // With a stop answer the root asks once, after the first document, and the second document is
  // not played.
  GeneratorRunner().run(*wrapper, twoDocuments(), {.abortStatus = &stop});
  EXPECT_EQ(stop.asked, 1);  // asked after the first document only

  ScriptedAbort goOn(false);
  GeneratorRunner().run(*wrapper, twoDocuments(), {.abortStatus = &goOn});
  // With a go-on answer it asks after each of the two documents.
  EXPECT_EQ(goOn.asked, 2);
}

// Counts the pages done, as the window's progress bar does.
struct PagesDone final : ITaskListener {
  void taskBatchProgression(int) override {}
  // Records each call as "page/pages", for example "2/3".
  void taskPageDone(int page, int pages) override {
    done.push_back(std::to_string(page) + "/" + std::to_string(pages));
  }
  std::vector<std::string> done;
};

// A played page of a document is released, so a long stack holds only the pages to come; the
// pages are still counted, and the tree still reads as JSON, without them.
TEST(PdflibRoot, PlayedPagesOfADocumentAreReleased) {
  using namespace data;
  testing::GeneratorHome home;
  testing::ScopedCwd in(home.path());
  auto page = [] { return std::make_shared<Page>(PageAttributes{.width = 10, .height = 20, .options = nullptr}); };
  auto root = std::make_shared<Pdflib>(
      PdflibAttributes{}, TokenChildren{std::make_shared<Document>(DocumentAttributes{.filename = "stack.pdf"},
                                                                   TokenChildren{page(), page(), page()})});
  auto wrapper = testing::recordingWrapper();
  auto controller = ScriptController::create(*wrapper, root);
  PagesDone pages;
  // The listener is added before conversion and playback so it sees every page.
  controller->addTaskListener(pages);
  auto playable = controller->toPlayableTree();
  playable->doPlay();
  EXPECT_THAT(pages.done, ElementsAre("1/3", "2/3", "3/3"));
  const IToken& document = *playable->children()[0];
  // After playback, all three page slots of the document are null.
  EXPECT_EQ(std::count(document.children().begin(), document.children().end(), nullptr), 3);
  const TokenMap json = playable->toJson();
  const TokenValue* children = json.find("children");
  ASSERT_NE(children, nullptr);
  // The document's JSON then lists no children, since the released pages are not written.
  EXPECT_EQ((*children->asList())[0].asMap()->find("children")->asList()->size(), 0u);
  // The released pages were still ended in the library, once each.
  EXPECT_EQ(std::count(recorder().calls.begin(), recorder().calls.end(), "PDF_end_page_ext()"), 3)
      << ::testing::PrintToString(recorder().calls);
}

TEST(PdflibRoot, BeginSetsBasePathAndSearchPathsInOrder) {
  auto wrapper = testing::recordingWrapper();
  // The search path is split on commas with surrounding spaces kept (" c"), each entry is set in
  // order, and the base path is set last.
  auto root = std::make_shared<data::Pdflib>(data::PdflibAttributes{.basepath = "/w", .searchpath = "/a,/b, c"});
  auto controller = ScriptController::create(*wrapper, root);
  auto playable = controller->toPlayableTree();
  playable->onBegin();
  EXPECT_THAT(recorder().calls, ElementsAre("PDF_set_option(searchpath={/a})", "PDF_set_option(searchpath={/b})",
                                            "PDF_set_option(searchpath={ c})", "PDF_set_option(searchpath={/w})"));
  EXPECT_EQ(controller->dictData().basePath, "/w");

  recorder().calls.clear();
  // A root with neither path makes no library calls, and its base path falls back to the current
  // directory.
  auto plain = ScriptController::create(*wrapper, std::make_shared<data::Pdflib>(data::PdflibAttributes{}));
  plain->toPlayableTree()->onBegin();
  EXPECT_TRUE(recorder().calls.empty());
  EXPECT_EQ(plain->dictData().basePath, std::filesystem::current_path().string());
}

TEST(PdflibRoot, LoggingGoesToPdflibLogInDownloads) {
  testing::GeneratorHome home;
  auto wrapper = testing::recordingWrapper();
  auto controller =
      ScriptController::create(*wrapper, std::make_shared<data::Pdflib>(data::PdflibAttributes{.logging = true}));
  controller->toPlayableTree()->onBegin();
  // Reset right after the step that used the temporary HOME, so later tests resolve paths afresh.
  Paths::resetForTesting();
  EXPECT_THAT(
      recorder().calls,
      ElementsAre("PDF_set_option(logging={filename=" + (home / "Downloads/pdflib.log").string() + " remove})"));
}

TEST(PdflibRoot, VerboseLogsTheSearchPaths) {
  testing::CapturedLog log("Pdflib");
  auto wrapper = testing::recordingWrapper();
  // The recorded library hands out these scripted results in order, and the expected log lists
  // only the two strings.
  recorder().results["PDF_get_option"] = {"1", "2", "-1"};
  recorder().results["PDF_get_string"] = {"/a", "/w"};
  auto controller = ScriptController::create(*wrapper, std::make_shared<data::Pdflib>(data::PdflibAttributes{
                                                           .basepath = "/w", .searchpath = "/a", .verbose = true}));
  controller->toPlayableTree()->onBegin();
  EXPECT_EQ(log.text(), "SearchPaths=[/a, /w]\n");
}

TEST(FileNames, CleaningFollowsTheNameRules) {
  struct Case {
    const char* name;
    const char* cleaned;
  };
  // An "@" prefix is cut at the first "@"; a single leading backslash with a "$" share becomes a
  // UNC path with backslashes; %XX is decoded only when the result is valid UTF-8; backslash
  // escapes are then removed, so "%5C%25" becomes "\%" and then "%".
  const Case cases[] = {
      {"order@/Volumes/x/a.pdf", "/Volumes/x/a.pdf"},
      {"a@b@c.pdf", "b@c.pdf"},
      {"\\server/share$/a.pdf", "\\\\server\\share$\\a.pdf"},
      {"\\\\server/share$/a.pdf", "\\\\server\\share$\\a.pdf"},
      {"\\server/share/a.pdf", "\\server\\share\\a.pdf"},
      {"My%20File.pdf", "My File.pdf"},
      {"caf%C3%A9.pdf", "caf\xC3\xA9.pdf"},
      {"100%.pdf", "100%.pdf"},
      {"a%2.pdf", "a%2.pdf"},
      {"bad%FF.pdf", "bad%FF.pdf"},  // not UTF-8 once decoded
      {"a\\+b\\,c\\=d\\$f\\#g.pdf", "a+b,c=d$f#g.pdf"},
      {"a%5C%25.pdf", "a%.pdf"},  // the escape appears only after decoding
      {"plain/a.pdf", "plain/a.pdf"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(TokenPlayer::doCleanFilename(c.name), c.cleaned) << c.name;
}

TEST(FileNames, BasePathAndPdfExtension) {
  struct Case {
    const char* name;
    const char* basePath;
    TokenType kind;
    const char* resolved;
  };
  // A "./" or "." prefix is replaced by the base path with one slash, or kept when the base path
  // is empty; absolute names are unchanged; forced kinds replace everything from the last dot with
  // ".pdf" ("cards.old/card" becomes "cards.pdf"), but a bare name without a prefix is left alone.
  const Case cases[] = {
      {"./a.pdf", "/w", TokenType::Document, "/w/a.pdf"},
      {"./a.pdf", "/w/", TokenType::Document, "/w/a.pdf"},
      {".a.pdf", "/w/", TokenType::Document, "/w/a.pdf"},
      {"./a.pdf", "", TokenType::Document, "./a.pdf"},
      {"/abs/a.pdf", "/w", TokenType::Document, "/abs/a.pdf"},
      {"./cards/a.jpg", "/w", TokenType::Pdf, "/w/cards/a.pdf"},
      {"./cards.old/card", "/w", TokenType::Pdf, "/w/cards.pdf"},
      {"card", "/w", TokenType::Pdf, "card"},
      {"./m.ai", "/w", TokenType::Loadmasterpage, "/w/m.pdf"},
      {"./x.png", "/w", TokenType::Mergepdf, "/w/x.pdf"},
      {"./t.indd", "/w", TokenType::Templateblock, "/w/t.pdf"},
      {"./Arial.ttf", "/w", TokenType::Loadfont, "/w/Arial.ttf"},
      {"./My%20Card.pdf", "/w", TokenType::Pdf, "/w/My Card.pdf"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(resolveAgainstBasePath(c.name, c.basePath, forcesPdfExtension(c.kind)), c.resolved)
        << c.name << " with " << c.basePath;
  }
}

TEST(FileNames, PlayableTokensResolveAgainstTheRunsBasePath) {
  auto wrapper = testing::recordingWrapper();
  auto root = std::make_shared<data::Pdflib>(
      data::PdflibAttributes{},
      TokenChildren{std::make_shared<data::Document>(data::DocumentAttributes{.filename = "./out.pdf"})});
  auto controller = ScriptController::create(*wrapper, root);
  auto playable = controller->toPlayableTree();
  // The base path is set after conversion and is still used, so it is read when a name is
  // resolved.
  controller->dictData().basePath = "/w";
  auto& document = tokens::asPlayable(*playable->children()[0]);
  // A Document's own resolution keeps the ".jpg" extension of this name.
  EXPECT_EQ(document.resolveFilename("./cards/a.jpg"), "/w/cards/a.jpg");
}

}  // namespace
}  // namespace kj
