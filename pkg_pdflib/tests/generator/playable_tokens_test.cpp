/*
 * Checks that the token factory turns JSON token maps into playable tokens of the right kind, with
 * the same values, kind-specific defaults for absent keys, exact error messages for malformed maps
 * and the controller attached. The fixture puts its controller's factory in the process-wide
 * active slot for each test and empties it afterwards, because child lists are read through that
 * slot. The `ScriptController` tests then cover converting a whole data tree, validation errors,
 * trees read back from a file and nesting too deep for recursion.
 */
#include "kj/pdflib/generator/tokens/playable_tokens.hpp"

#include <unistd.h>

#include <filesystem>
#include <stdexcept>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "kj/pdflib/generator/controller/script_controller.hpp"
#include "kj/pdflib/generator/factories/token_factory.hpp"
#include "kj/pdflib_tokens/token_json_file.hpp"
#include "recording_wrapper.hpp"

namespace {

using namespace kj;
using Json = nlohmann::ordered_json;

// The text must be a JSON object, because the result of `asMap` is dereferenced without a check.
TokenMap mapOf(const std::string& json) { return *tokenValueFromJson(Json::parse(json)).asMap(); }

// A root with default attributes and no children, for controllers whose own tree the test never
// plays.
std::shared_ptr<data::Pdflib> emptyRoot() { return std::make_shared<data::Pdflib>(data::PdflibAttributes{}); }

// A controller whose factory is in the active slot for the life of the fixture.
class Playable : public ::testing::Test {
 protected:
  // The controller is a member built before the body runs, so its factory exists when it is put in
  // the active slot.
  Playable() : controller_(kj::testing::sharedRecordingWrapper(), emptyRoot()) {
    TokenFactory::setActiveFactory(&controller_.tokenFactory());
  }
  // Emptying the slot keeps a dangling factory pointer away from later tests, several of which
  // expect the slot to be null.
  ~Playable() override { TokenFactory::setActiveFactory(nullptr); }
  TokenPtr read(const TokenMap& map) { return controller_.tokenFactory().fromJson(map); }
  // Returns the exception text, or an empty string when the map is read without error, so an
  // expected "" means the map is accepted.
  std::string readError(const std::string& json) {
    try {
      read(mapOf(json));
    } catch (const std::exception& e) {
      return e.what();
    }
    return "";
  }
  ScriptController controller_;
};

// Every attribute of kind K set to a value that differs from its default.
template <TokenType K>
data::Attributes<K> changedAttributes() {
  // Page and CDATA start from explicit values rather than value-initialized ones; CDATA's text is
  // required, so it starts empty and the loop below then changes it.
  auto attributes = [] {
    if constexpr (K == TokenType::Page) {
      return data::PageAttributes{.width = 1, .height = 2, .options = nullptr};
    } else if constexpr (K == TokenType::CDATA) {
      return data::CdataAttributes{.text = ""};
    } else {
      return data::Attributes<K>{};
    }
  }();
  // `forEach` hands each field to the lambda with its key and a tag for its value kind, and the
  // `if constexpr` chain picks a non-default value for that kind.
  data::Attributes<K>::forEach(
      attributes, []<class Kind>(std::string_view key, data::Written, std::type_identity<Kind>, auto& field) {
        using namespace kj::data;
        if constexpr (std::is_same_v<Kind, Text> || std::is_same_v<Kind, RequiredText> ||
                      std::is_same_v<Kind, NullableText>) {
          field = "changed " + std::string(key);
        } else if constexpr (std::is_same_v<Kind, Number>) {
          field = 2.5;
        } else if constexpr (std::is_same_v<Kind, Integer>) {
          field = 7;
        } else if constexpr (std::is_same_v<Kind, Boolean>) {
          // Negating makes a Boolean differ from its default whichever way that default is set.
          field = !field;
        } else if constexpr (std::is_same_v<Kind, Numeric>) {
          field = "page_width / 3";
        } else if constexpr (std::is_same_v<Kind, Option>) {
          field = "fitmethod=meet";
        } else if constexpr (std::is_same_v<Kind, List>) {
          field = TokenList{TokenList{0, 0}, TokenList{10.5, 20}};
        } else {
          // Enums step to the next name and wrap at the end; for example, with three names, index
          // 2 becomes 0. It differs from the start whenever the enum has at least two names.
          field = static_cast<Kind>((static_cast<std::size_t>(field) + 1) % enumCount<Kind>());
        }
      });
  return attributes;
}

// Every kind: a data token with all attributes changed is written, read back by the factory as
// the playable class of its kind with the same values, and with the controller set.
TEST_F(Playable, EveryKindRoundTripsItsValuesIntoThePlayableClass) {
  // The lambda is instantiated once per token kind, so each kind gets its own `Attributes<K>` and
  // `Playable<K>` type.
  data::forEachTokenType([&]<TokenType K>(std::integral_constant<TokenType, K>) {
    SCOPED_TRACE(toString(K));
    data::Token<K> changed(changedAttributes<K>());
    TokenMap written = changed.toJson();
    auto playable = read(written);
    // A failing ASSERT only returns from the lambda, so the remaining kinds are still checked.
    ASSERT_NE(dynamic_cast<tokens::Playable<K>*>(playable.get()), nullptr);
    // Equal JSON shows that every changed attribute came through the reader unchanged.
    EXPECT_EQ(playable->toJson(), written);
    EXPECT_EQ(&tokens::asPlayable(*playable).controller(), &controller_);
  });
}

TEST_F(Playable, ReadingDefaultsApplyOnlyToAbsentOrNullValues) {
  // Casts to the playable Page; the result is null if the factory built another class.
  auto page = [&](const TokenMap& map) { return std::dynamic_pointer_cast<tokens::Page>(read(map)); };
  data::Page built(data::PageAttributes{.width = 200, .height = 300, .options = nullptr});
  EXPECT_EQ(page(built.toJson())->width, TokenValue(200));
  EXPECT_EQ(page(built.toJson())->options, TokenValue("topdown=true"));  // null is not written
  // An explicit null width falls back to the default just as the absent height does.
  auto bare = page(mapOf(R"({"type":"Page","width":null})"));
  EXPECT_EQ(bare->width, TokenValue(595.0));
  EXPECT_EQ(bare->height, TokenValue(842.0));

  auto document = [&](const TokenMap& map) { return std::dynamic_pointer_cast<tokens::Document>(read(map)); };
  // A data Document writes its own default options, which differ from the reader's default for a
  // map without "options" in the next check.
  EXPECT_EQ(document(data::Document(data::DocumentAttributes{}).toJson())->options,
            "compatibility=1.7 optimize=true linearize=true objectstreams={other} openmode=layers");
  EXPECT_EQ(document(mapOf(R"({"type":"Document"})"))->options, "optimize=true linearize=true objectstreams={other}");
  EXPECT_EQ(document(mapOf(R"({"type":"Document"})"))->author, "");

  auto fill = std::dynamic_pointer_cast<tokens::Fill>(read(mapOf(R"({"type":"Fill"})")));
  EXPECT_EQ(fill->alpha, 1.0);
  EXPECT_EQ(fill->tint, 1.0);
  // Only `linecap` is given, so `linejoin` shows the reader's default.
  auto stroke = std::dynamic_pointer_cast<tokens::Stroke>(read(mapOf(R"({"type":"Stroke","linecap":"round"})")));
  EXPECT_EQ(stroke->linecap, LineCap::round);
  EXPECT_EQ(stroke->linejoin, LineJoin::miter);
}

TEST_F(Playable, MalformedMapsAreErrorsThatSayWhatIsWrong) {
  struct Case {
    const char* json;
    std::string expected;
  };
  // Each case pairs a malformed map with the whole message expected, so both the kind name and the
  // wording are fixed.
  const Case cases[] = {
      {R"({})", R"(token map without "type")"},
      {R"({"type":null})", R"(token map without "type")"},
      {R"({"type":5})", R"(token "type" must be a text, not an integer)"},
      {R"({"type":"cdata","text":"x"})", R"(unknown token type "cdata")"},
      {R"({"type":"Page","children":{}})", R"(Page "children" must be a list, not a map)"},
      {R"({"type":"Page","width":[1]})", R"(Page "width" must be a number, a text or a function, not a list)"},
      {R"({"type":"Page","options":5})", R"(Page "options" must be a text or a function, not an integer)"},
      {R"({"type":"Pdf","filename":3})", R"(Pdf "filename" must be a text, not an integer)"},
      {R"({"type":"Pdf","page":1.5})", R"(Pdf "page" must be an integer, not a number)"},
      {R"({"type":"Pdflib","logging":"yes"})", R"(Pdflib "logging" must be true or false, not a text)"},
      {R"({"type":"Fill","alpha":"1"})", R"(Fill "alpha" must be a number, not a text)"},
      {R"({"type":"Shape","points":"0 0"})", R"(Shape "points" must be a list, not a text)"},
      {R"({"type":"Stroke","linecap":"Round"})",
       R"(Stroke "linecap": "Round" is not a LineCap name (butt, round, projecting))"},
      {R"({"type":"Mergepdf","orientation":1})",
       R"(Mergepdf "orientation" must be a PageOrientation name, not an integer)"},
      {R"({"type":"CDATA"})", R"(CDATA "text" is required and must be a text)"},
      {R"({"type":"CDATA","text":7})", R"(CDATA "text" must be a text, not an integer)"},
      {R"({"type":"Document","children":[{"type":"Page","children":[{"type":"Bogus"}]}]})",
       R"(unknown token type "Bogus")"},
      {R"({"type":"Document","comment":false})", R"(Document "comment" must be a text, not a boolean)"},
  };
  // The JSON is streamed into the failure message, so a mismatch names its case.
  for (const auto& c : cases) EXPECT_EQ(readError(c.json), c.expected) << c.json;
}

TEST_F(Playable, TolerantReadingSkipsNonMapChildrenAndIgnoresUnknownKeys) {
  // Of the six children, only the two maps become tokens; numbers, texts, null and lists are
  // skipped, and the unknown "extra" key is dropped.
  auto page =
      read(mapOf(R"({"type":"Page","extra":{"x":1},"children":[1,"Pdf",null,{"type":"Pdf"},[],{"type":"Svg"}]})"));
  ASSERT_EQ(page->children().size(), 2u);
  EXPECT_EQ(page->children()[0]->type(), TokenType::Pdf);
  EXPECT_EQ(page->children()[1]->type(), TokenType::Svg);
  EXPECT_FALSE(page->toJson().contains("extra"));
  // Markup inside CDATA text and a null child list are both accepted.
  EXPECT_EQ(readError(R"({"type":"CDATA","text":"<b>x</b>"})"), "");
  EXPECT_EQ(readError(R"({"type":"Page","children":null})"), "");
}

TEST_F(Playable, ControllerIsAssignedExactlyOnce) {
  // The factory sets the controller while reading.
  auto token = read(mapOf(R"({"type":"Rotate","angle":90})"));
  auto& playable = tokens::asPlayable(*token);
  EXPECT_EQ(&playable.controller(), &controller_);
  try {
    // A second assignment must throw, whether or not it is the same controller.
    playable.setController(controller_);
    FAIL() << "expected an error";
  } catch (const std::logic_error& e) {
    EXPECT_EQ(std::string(e.what()), "Field 'controller' has already been initialized.");
  }
  data::Rotate dataToken(data::RotateAttributes{});
  // A data token is not playable, so `asPlayable` refuses it with a logic error.
  EXPECT_THROW(tokens::asPlayable(dataToken), std::logic_error);
}

TEST_F(Playable, KindFromJsonChecksTheMapsTypeAndUsesTheActiveFactoryForChildren) {
  // A map without "type" is accepted by a kind's own `fromJson`, while a map naming another kind
  // is a format error.
  auto page = tokens::Page::fromJson(controller_, mapOf(R"({"children":[{"type":"Pdf"}]})"));
  EXPECT_EQ(page->width, TokenValue(595.0));
  EXPECT_EQ(page->children().size(), 1u);
  EXPECT_THROW(tokens::Page::fromJson(controller_, mapOf(R"({"type":"Pdf"})")), data::TokenFormatError);

  // With the slot empty, reading a child map throws, but a list with no maps reads as empty
  // without needing any factory.
  TokenFactory::setActiveFactory(nullptr);
  EXPECT_THROW(tokens::Page::fromJson(controller_, mapOf(R"({"children":[{"type":"Pdf"}]})")), std::logic_error);
  EXPECT_TRUE(childrenFromJson(TokenList{1, "x"}).empty());
  EXPECT_THROW(childrenFromJson(TokenList{mapOf(R"({"type":"Pdf"})")}), std::logic_error);
  // The slot is restored so the same child list can now be read.
  TokenFactory::setActiveFactory(&controller_.tokenFactory());
  EXPECT_EQ(childrenFromJson(TokenList{mapOf(R"({"type":"Pdf"})")}).size(), 1u);
}

TEST_F(Playable, AFunctionIsTheSameFunctionInThePlayableToken) {
  TokenValue width(TokenFunction([](ScriptController&, const TokenMap&) { return TokenValue(80.0); }));
  data::Image image(data::ImageAttributes{.width = width});
  auto playable = std::dynamic_pointer_cast<tokens::Image>(read(image.toJson()));
  ASSERT_NE(playable->width.asFunction(), nullptr);
  // Comparing the pointers from `get()` shows the playable token holds the same function object,
  // not a rebuilt one.
  EXPECT_EQ(playable->width.asFunction()->get(), width.asFunction()->get());
}

TEST_F(Playable, PlayablePdflibRoundsItsGridSize) {
  // The playable Pdflib rounds `gridsize` to six decimals (2.8346456692913 becomes 2.834646),
  // while the data token keeps the full value.
  auto root = tokens::Pdflib::fromJson(controller_, mapOf(R"({"gridsize":2.8346456692913})"));
  EXPECT_EQ(root->gridsize, 2.834646);
  EXPECT_EQ(data::Pdflib(data::PdflibAttributes{.gridsize = 2.8346456692913}).gridsize, 2.8346456692913);
}

// Builds Pdflib > Document "stack.pdf" > (Fonts > Loadfont Arial, Page 200x300 with
// `pageChildren`), so callers vary only what the page holds.
std::shared_ptr<data::Pdflib> stackTree(TokenChildren pageChildren) {
  using namespace data;
  return std::make_shared<data::Pdflib>(
      PdflibAttributes{},
      TokenChildren{std::make_shared<data::Document>(
          DocumentAttributes{.filename = "stack.pdf"},
          TokenChildren{
              std::make_shared<data::Fonts>(FontsAttributes{}, TokenChildren{std::make_shared<data::Loadfont>(
                                                                   LoadfontAttributes{.name = "Arial"})}),
              std::make_shared<data::Page>(PageAttributes{.width = 200, .height = 300, .options = "topdown=false"},
                                           std::move(pageChildren))})});
}

TEST(ScriptController, ConvertsAndValidatesUnderTheLockAndClearsTheSlot) {
  // A second controller's factory is put in the slot before `create` runs, to show that creating a
  // controller empties it.
  TokenFactory other(*ScriptController::create(kj::testing::sharedRecordingWrapper(), emptyRoot()));
  TokenFactory::setActiveFactory(&other);
  auto controller =
      ScriptController::create(kj::testing::sharedRecordingWrapper(),
                               stackTree({std::make_shared<data::Pdf>(data::PdfAttributes{.filename = "card.pdf"})}));
  EXPECT_EQ(TokenFactory::activeFactory(), nullptr);  // cleared by construction

  // Converting yields a tree equal in JSON to the data root, owned by this controller, and leaves
  // the slot empty again.
  auto playable = controller->toPlayableTree();
  EXPECT_EQ(playable->toJson(), controller->root().toJson());
  EXPECT_EQ(&playable->controller(), controller.get());
  EXPECT_EQ(TokenFactory::activeFactory(), nullptr);

  // Fonts placed under a Page is invalid, and the error names both the parent kind and the child
  // kind.
  auto invalid = ScriptController::create(kj::testing::sharedRecordingWrapper(),
                                          stackTree({std::make_shared<data::Fonts>(data::FontsAttributes{})}));
  try {
    invalid->toPlayableTree();
    FAIL() << "expected a validation error";
  } catch (const TokenValidationError& e) {
    // The slot must be empty even after a conversion that throws.
    EXPECT_STREQ(e.what(), "TokenType.Page: {TokenType.Fonts} is not a valid child token.");
  }
  EXPECT_EQ(TokenFactory::activeFactory(), nullptr);
}

TEST(ScriptController, TreeKeptInAFileReadsBackAsTheSamePlayableTree) {
  auto root = stackTree({std::make_shared<data::Pdf>(data::PdfAttributes{.x = "10 * points_per_mm"})});
  // The process id keeps parallel test processes from sharing one temporary file.
  auto path = std::filesystem::temp_directory_path() / ("kj_playable_tree_" + std::to_string(::getpid()) + ".json");
  data::writeTokenJsonFile(path, root->toJson());
  TokenMap fromFile = data::readTokenJsonFile(path);
  std::filesystem::remove(path);

  ScriptController controller(kj::testing::sharedRecordingWrapper(), emptyRoot());
  TokenFactory::setActiveFactory(&controller.tokenFactory());
  // The slot is set only around reading, because child lists need it.
  auto playable = tokens::Pdflib::fromJson(controller, fromFile);
  TokenFactory::setActiveFactory(nullptr);
  // Validating the read tree gives back JSON equal to the original, including the expression text
  // in `x`.
  EXPECT_EQ(playable->doValidate().toJson(), root->toJson());
}

TEST(ScriptController, DeepFileTreesReadWithoutRecursion) {
  // 50000 nested Save maps are built from the innermost outward, each becoming the only child of a
  // new parent.
  constexpr int depth = 50000;
  TokenMap map;
  map.set("type", "Save");
  for (int i = 1; i < depth; ++i) {
    TokenMap parent;
    parent.set("type", "Save");
    TokenList children;
    children.push_back(std::move(map));  // an initializer list would copy the subtree
    parent.set("children", std::move(children));
    map = std::move(parent);
  }
  ScriptController controller(kj::testing::sharedRecordingWrapper(), emptyRoot());
  TokenFactory::setActiveFactory(&controller.tokenFactory());
  // A reader that recursed once per level would be likely to exhaust the stack at this depth.
  auto token = controller.tokenFactory().fromJson(map);
  TokenFactory::setActiveFactory(nullptr);
  // Validation also walks the whole depth.
  EXPECT_NO_THROW(TokenValidation::validate(*token, token->children()));
}

}  // namespace
