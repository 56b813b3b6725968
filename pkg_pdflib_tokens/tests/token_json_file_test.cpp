/*
 * Tests reading and writing token JSON files: a tree's file round trip and its reading into a data
 * tree, how values and repeated keys are read, which maps are taken as roots, refused writes and
 * reads with their messages, and building the tree while parsing, which must match building it
 * from the read map. Each test works in its own temporary folder, made in SetUp and removed in
 * TearDown.
 */
#include "kj/pdflib_tokens/token_json_file.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "kj/pdflib_tokens/data_tokens.hpp"
#include "kj/pdflib_tokens/token_tree_json.hpp"

namespace {

using namespace kj;
namespace fs = std::filesystem;

class TokenJsonFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // The pid and test name keep concurrent runs and separate tests out of each other's folders;
    // remove_all clears what an aborted run left.
    dir_ = fs::temp_directory_path() / ("kj_token_file_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  // The stream is a temporary, so the file is closed and flushed before the next line runs.
  void writeText(const fs::path& path, const std::string& text) { std::ofstream(path) << text; }
  // Returns the refusal's text, or an empty string when the file reads without error.
  std::string errorReading(const fs::path& path) {
    try {
      data::readTokenJsonFile(path);
    } catch (const data::TokenFileError& e) {
      EXPECT_EQ(e.file(), path);  // every refusal names its file
      return e.what();
    }
    return "";
  }
  fs::path dir_;
};

TEST_F(TokenJsonFile, TreeSurvivesAFileRoundTrip) {
  auto root =
      std::make_shared<data::Pdflib>(data::PdflibAttributes{.basepath = "/w"},
                                     TokenChildren{std::make_shared<data::Document>(
                                         data::DocumentAttributes{.filename = "out.pdf"},
                                         TokenChildren{std::make_shared<data::Page>(data::PageAttributes{
                                             .width = 210.5, .height = "10 * points_per_mm", .options = nullptr})})});
  auto path = dir_ / "tree.json";
  data::writeTokenJsonFile(path, root->toJson());
  EXPECT_EQ(data::readTokenJsonFile(path), root->toJson());
  // A single entry in the folder means the write left no other file beside tree.json.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);

  // The file reads back into a data tree that the generator can take.
  // Absent keys take their reading defaults (a Page's options: "topdown=true"), after which the
  // form is stable.
  auto again = data::pdflibTreeFromJson(data::readTokenJsonFile(path));
  ASSERT_EQ(again->children().size(), 1u);
  // The cast relies on the shape built above: the Document's first child is the Page.
  const auto& page = static_cast<const data::Page&>(*again->children()[0]->children()[0]);
  EXPECT_EQ(page.options, TokenValue("topdown=true"));
  EXPECT_EQ(page.height, TokenValue("10 * points_per_mm"));
  EXPECT_EQ(data::pdflibTreeFromJson(again->toJson())->toJson(), again->toJson());
}

TEST_F(TokenJsonFile, ValuesKeepTheirKindsAndKeysTheirFileOrder) {
  auto path = dir_ / "values.json";
  // Whitespace between tokens and a repeated key, "b", are part of what is read.
  writeText(path, R"({"type": "Page", "b": 1, "a": 2.5, "b": -3, "big": 18446744073709551615,
                      "t": true, "n": null, "l": [1, "x", {"k": []}], "m": {}})");
  TokenMap map = data::readTokenJsonFile(path);
  EXPECT_EQ(map.keys(), (std::vector<std::string>{"type", "b", "a", "big", "t", "n", "l", "m"}));
  EXPECT_EQ(*map.find("b"), TokenValue(-3));  // a repeated key keeps its place and its last value
  EXPECT_EQ(*map.find("a"), TokenValue(2.5));
  EXPECT_EQ(*map.find("big"), TokenValue(18446744073709551615.0));  // beyond the integers: a number
  EXPECT_EQ(*map.find("t"), TokenValue(true));
  EXPECT_TRUE(map.find("n")->isNull());
  TokenMap inner;
  inner.set("k", TokenList{});
  // Lists and maps nest with their kinds kept: an integer, a string and a map holding an empty
  // list.
  EXPECT_EQ(*map.find("l"), TokenValue(TokenList{TokenValue(1), TokenValue("x"), TokenValue(inner)}));
  EXPECT_EQ(*map.find("m"), TokenValue(TokenMap{}));
}

TEST_F(TokenJsonFile, OnlyAPdflibMapIsARootAndNonMapChildrenAreSkipped) {
  TokenMap page = data::Page(data::PageAttributes{.width = 1, .height = 2, .options = nullptr}).toJson();
  try {
    // pdflibTreeFromJson refuses any root kind but Pdflib, while tokenTreeFromJson below takes a
    // Document.
    data::pdflibTreeFromJson(page);
    ADD_FAILURE() << "a Page map was taken as a root";
  } catch (const data::TokenFormatError& e) {
    EXPECT_STREQ(e.what(), "The root of a token tree must be of type \"Pdflib\", not \"Page\"");
  }
  TokenMap document = data::Document(data::DocumentAttributes{.filename = "a.pdf"}).toJson();
  // The number 3 in the children list is no map and is skipped, leaving the Page as the only
  // child.
  document.set("children", TokenList{TokenValue(3), TokenValue(page)});
  auto tree = data::tokenTreeFromJson(document);
  ASSERT_EQ(tree->children().size(), 1u);
  EXPECT_EQ(tree->children()[0]->type(), TokenType::Page);
}

TEST_F(TokenJsonFile, AFunctionCannotBeKeptAndNothingIsWritten) {
  auto path = dir_ / "tree.json";
  writeText(path, R"({"type":"Pdflib"})");
  // angle holds a function, which has no JSON form, so the write must fail; the error names the
  // key, "angle", where it met it.
  data::Rotate rotate(data::RotateAttributes{
      .angle = TokenFunction([](ScriptController&, const TokenMap&) { return TokenValue(90); })});
  try {
    data::writeTokenJsonFile(path, rotate.toJson());
    FAIL() << "expected an error";
  } catch (const data::TokenFileError& e) {
    EXPECT_EQ(std::string(e.what()), "token file " + path.string() +
                                         " cannot be written: a function cannot be written as "
                                         "JSON (at angle)");
    EXPECT_EQ(e.file(), path);
    EXPECT_EQ(e.category(), ErrorCategory::Io);
  }
  // The file written beforehand still reads as before, and no other file was left in the folder.
  EXPECT_EQ(data::readTokenJsonFile(path).keys(), std::vector<std::string>{"type"});
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

TEST_F(TokenJsonFile, UnreadableFilesNameTheFileAndTheFault) {
  auto name = [&](const std::string& file) { return "token file " + (dir_ / file).string(); };
  writeText(dir_ / "broken.json", R"({"type": "Page",)");
  writeText(dir_ / "list.json", "[1, 2]");
  // The object and its lists: one level more than allowed, and just as many as allowed.
  auto nested = [](std::size_t lists) { return std::string(lists, '[') + std::string(lists, ']'); };
  writeText(dir_ / "deep.json", R"({"type":"Shape","points":)" + nested(kj::data::kMaxTokenFileDepth) + "}");
  writeText(dir_ / "deepest.json", R"({"type":"Shape","points":)" + nested(kj::data::kMaxTokenFileDepth - 1) + "}");

  EXPECT_EQ(errorReading(dir_ / "absent.json"), name("absent.json") + " does not exist");
  // Not files: a FIFO would block the reader until someone writes into it.
  ASSERT_EQ(::mkfifo((dir_ / "fifo.json").c_str(), 0600), 0);
  EXPECT_EQ(errorReading(dir_ / "fifo.json"), name("fifo.json") + " is a FIFO (named pipe), not a file");
  EXPECT_EQ(errorReading(dir_), "token file " + dir_.string() + " is a folder, not a file");
  // /dev/null is a character device, refused like the FIFO and the folder.
  EXPECT_EQ(errorReading("/dev/null"), "token file /dev/null is a device, not a file");
  EXPECT_EQ(errorReading(dir_ / "list.json"), name("list.json") + " must hold a JSON object (a token map), not array");
  // With the limit at 1000, deep.json nests 1001 levels, the object plus 1000 lists, and
  // deepest.json exactly 1000.
  EXPECT_EQ(errorReading(dir_ / "deep.json"), name("deep.json") + " is nested deeper than 1000 levels");
  EXPECT_EQ(errorReading(dir_ / "deepest.json"), "");
  // Only the start is fixed; the rest of the message comes from the JSON parser.
  EXPECT_TRUE(errorReading(dir_ / "broken.json").starts_with(name("broken.json") + " is not valid JSON: parse error"))
      << errorReading(dir_ / "broken.json");
}

// Reading the tree while the file is parsed gives the tree of the file's map, faults included.
TEST_F(TokenJsonFile, TheTreeReadWhileParsingIsTheTreeOfTheMap) {
  // Both readers turn a thrown error into "error: " plus its text, so refusals compare as strings
  // just as trees do.
  auto viaMap = [](const fs::path& path) -> std::string {
    try {
      return debugText(data::tokenTreeFromJson(data::readTokenJsonFile(path))->toJson());
    } catch (const std::runtime_error& e) {
      return std::string("error: ") + e.what();
    }
  };
  auto whileParsing = [](const fs::path& path) -> std::string {
    try {
      // readTokenTreeFile builds tokens with makeDataToken as it parses.
      return debugText(data::readTokenTreeFile(path, data::makeDataToken)->toJson());
    } catch (const std::runtime_error& e) {
      return std::string("error: ") + e.what();
    }
  };
  const std::pair<const char*, const char*> cases[] = {
      // Values inside attributes stay values, entries of a children list that are no maps are
      // skipped with what they hold, a repeated "children" keeps its last list.
      {"tree", R"({"type":"Pdflib","children":[7,[{"type":"Page"}],
          {"type":"Document","filename":"a.pdf","children":[{"type":"Page","width":1,"height":"2",
            "children":[{"type":"Shape","points":[[1,2],{"x":3,"y":[{"type":"Fill"}]}]}]}]},
          {"children":[{"type":"Fill"}],"type":"Document","filename":"b.pdf","children":[{"type":"Page"}]},
          {"type":"Document","children":null}]})"},
      {"unknown", R"({"type":"Pdflib","children":[{"type":"Page","children":[{"type":"Nope"}]}]})"},
      {"children", R"({"type":"Pdflib","children":[{"type":"Page","children":{"type":"Fill"}}]})"},
      {"untyped", R"({"children":[{"width":3}]})"},
      {"wrongkind", R"({"type":"Pdflib","children":[{"type":"Page","width":true}]})"},
      {"list", "[{\"type\":\"Pdflib\"}]"},
      {"number", "3"},
      {"broken", R"({"type":"Pdflib","children":[)"},
  };
  for (const auto& [name, text] : cases) {
    const fs::path path = dir_ / (std::string(name) + ".json");
    writeText(path, text);
    // Each file must give the same tree or the same error by both paths.
    EXPECT_EQ(whileParsing(path), viaMap(path)) << name;
  }
  // One message is pinned as well, so the test also fails if both paths produce the same wrong
  // text.
  EXPECT_EQ(whileParsing(dir_ / "children.json"), "error: Page \"children\" must be a list, not a map");

  try {
    // The third argument is a size limit in bytes; tree.json, written above, is longer than 100
    // bytes.
    data::readTokenTreeFile(dir_ / "tree.json", data::makeDataToken, 100);
    ADD_FAILURE() << "a file over the limit was read";
  } catch (const data::TokenFileError& e) {
    const std::string text = e.what();
    // The file's size in the message is not pinned; only the message's start and end are.
    EXPECT_TRUE(text.starts_with("token file " + (dir_ / "tree.json").string() + " is ")) << text;
    EXPECT_TRUE(
        text.ends_with(" bytes, more than the limit of 100 bytes for token files (setting maxTokenFileMegabytes)"))
        << text;
  }
}

}  // namespace
