/*
 * Exercises the token value: JSON round trips that keep kinds and key order, and identity equality
 * of functions. It also covers the path named when a function cannot become JSON, the debug
 * placeholder, in-place replacement in maps, and conversion and destruction of very deep nesting.
 */
#include "kj/pdflib_enums/token_value.hpp"

#include <stdexcept>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

using kj::TokenList;
using kj::TokenMap;
using kj::TokenValue;
using Json = nlohmann::ordered_json;

TEST(TokenValue, JsonRoundTripKeepsKindsAndKeyOrder) {
  auto json = Json::parse(
      R"({"type":"Page","width":200,"height":841.5,"big":18446744073709551615,"ok":true,
          "none":null,"list":[1,"a",[2.5]],"children":[{"type":"Pdf"}]})");
  auto value = kj::tokenValueFromJson(json);
  const TokenMap& map = *value.asMap();
  EXPECT_EQ(map.keys(), (std::vector<std::string>{"type", "width", "height", "big", "ok", "none", "list", "children"}));
  EXPECT_EQ(map.find("width")->kind(), TokenValue::Kind::Integer);
  EXPECT_EQ(map.find("height")->kind(), TokenValue::Kind::Double);
  EXPECT_EQ(map.find("big")->kind(), TokenValue::Kind::Double);  // beyond 64-bit integers
  EXPECT_TRUE(map.find("none")->isNull());
  EXPECT_EQ((*map.find("list")->asList())[2], TokenValue(TokenList{2.5}));
  EXPECT_EQ(*map.find("children")->asList()->front().asMap()->find("type"), TokenValue("Pdf"));

  Json back = kj::tokenValueToJson(value);
  // Writing gives the big value back as a double, so the original JSON is changed to match before
  // the dumped texts are compared.
  json["big"] = 18446744073709551615.0;
  EXPECT_EQ(back.dump(), json.dump());
  EXPECT_EQ(kj::tokenValueFromJson(back), value);
}

TEST(TokenValue, CopiesShareTheFunctionAndEqualityIsIdentity) {
  // f and g wrap identical lambdas yet must compare unequal, while a copy of f compares equal and
  // shares its stored object.
  TokenValue f(kj::TokenFunction([](kj::ScriptController&, const TokenMap&) { return TokenValue(42); }));
  TokenValue g(kj::TokenFunction([](kj::ScriptController&, const TokenMap&) { return TokenValue(42); }));
  TokenValue copy = f;  // NOLINT(performance-unnecessary-copy-initialization): the copy is tested
  EXPECT_EQ(copy, f);
  EXPECT_EQ(copy.asFunction()->get(), f.asFunction()->get());
  EXPECT_NE(f, g);
}

TEST(TokenValue, WritingAFunctionAsJsonNamesWhereItIs) {
  TokenMap page;
  page.set("type", "Page");
  page.set("width", kj::TokenFunction([](kj::ScriptController&, const TokenMap&) { return TokenValue(1.0); }));
  TokenMap root;
  // The function sits at width in the first child, so the expected path is children[0].width.
  root.set("children", TokenList{TokenValue(page)});
  try {
    (void)kj::tokenValueToJson(TokenValue(root));
    FAIL() << "expected an error";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "a function cannot be written as JSON (at children[0].width)");
  }
}

TEST(TokenValue, DebugTextShowsFunctionsAsAPlaceholder) {
  TokenMap map;
  map.set("angle", kj::TokenFunction([](kj::ScriptController&, const TokenMap&) { return TokenValue(1); }));
  map.set("n", 2.5);
  EXPECT_EQ(kj::debugText(map), R"({"angle":"<function>","n":2.5})");
}

TEST(TokenValue, MapSetReplacesInPlaceAndKeepsOrder) {
  TokenMap map;
  map.set("a", 1);
  map.set("b", 2);
  // Replacing a with a value of another kind still leaves a before b.
  map.set("a", "x");
  EXPECT_EQ(map.keys(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(*map.find("a"), TokenValue("x"));
  EXPECT_EQ(map.find("c"), nullptr);
}

TEST(TokenValue, DeeplyNestedValuesConvertAndDropWithoutRecursion) {
  // Two hundred thousand nested arrays; the inner block ends the lifetimes of value and back, so
  // both destructors run inside the test.
  constexpr int depth = 200000;
  std::string text(depth, '[');
  text += std::string(depth, ']');
  auto json = Json::parse(text);
  {
    TokenValue value = kj::tokenValueFromJson(json);
    Json back = kj::tokenValueToJson(value);
    EXPECT_TRUE(back.is_array());
  }  // both dropped here
  SUCCEED();
}

}  // namespace
