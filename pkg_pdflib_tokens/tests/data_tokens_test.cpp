/*
 * Tests the data tokens' JSON maps: the exact text written for tokens built in code, a well-formed
 * map for every kind that reads back unchanged, reading defaults for a map holding only "type",
 * wrong-kind values, functions kept by identity, the allowed-children table, and trees too deep
 * for recursion. Most tests compare the dumped text of toJson, so key order and number forms
 * count.
 */
#include "kj/pdflib_tokens/data_tokens.hpp"

#include <set>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

using namespace kj;
using Json = nlohmann::ordered_json;

// Turns a token map into compact JSON text, so each case compares one string.
std::string jsonText(const TokenMap& map) { return tokenValueToJson(map).dump(); }

template <class T, class... Args>
TokenPtr make(Args&&... args) {
  return std::make_shared<T>(std::forward<Args>(args)...);
}

// Data tokens built in code, with the JSON form they must write: key order, "always" and
// "when set", construction defaults, enumeration names and Cdata's shape.
TEST(DataTokens, JsonFormOfTokensBuiltInCode) {
  struct Case {
    TokenPtr token;
    std::string expected;
  };
  // Each case wraps its token in a TokenPtr through make; a null options, as in the Page case, or
  // a nullopt one, as in Loadfont, writes no "options" key.
  const Case cases[] = {
      {make<data::Pdflib>(data::PdflibAttributes{}),
       R"({"type":"Pdflib","logging":false,"basepath":"","searchpath":"","showgrid":false,)"
       R"("gridsize":10.0,"verbose":false,"children":[]})"},
      {make<data::Document>(data::DocumentAttributes{.filename = "out.pdf"}),
       R"({"type":"Document","filename":"out.pdf","intermediate":"","tempdirname":"",)"
       R"("options":"compatibility=1.7 optimize=true linearize=true objectstreams={other} )"
       R"(openmode=layers","author":"Tarrow BV","title":"","subject":"","imposition":"",)"
       R"("children":[]})"},
      {make<data::Page>(
           data::PageAttributes{.width = 200, .height = "page_width * 2", .options = nullptr, .comment = "front"},
           TokenChildren{make<data::Pdf>(data::PdfAttributes{.filename = "a.pdf"})}),
       R"({"type":"Page","width":200,"height":"page_width * 2","master":"","masterpage":1,)"
       R"("masterpages":"","template":"","templatepage":1,"mediabox":"","cropbox":"",)"
       R"("trimbox":"","bleedbox":"","artbox":"","comment":"front","children":[)"
       R"({"type":"Pdf","filename":"a.pdf","page":1,"pdiusebox":"","rotate":0.0,"alpha":1.0,)"
       R"("scale":1.0,"children":[]}]})"},
      {make<data::Stroke>(data::StrokeAttributes{.linecap = LineCap::round}),
       R"({"type":"Stroke","weight":1.0,"linecap":"round","linejoin":"miter","miterLimit":4.0,)"
       R"("alpha":1.0,"tint":1.0,"color":"","dashArray":"","children":[]})"},
      {make<data::Cdata>(data::CdataAttributes{.text = "<p>Hallo</p>"}),
       R"({"type":"CDATA","text":"<p>Hallo</p>","children":[]})"},
      {make<data::Annotation>(data::AnnotationAttributes{.llx = 1.5, .options = "a=b"}),
       R"({"type":"Annotation","llx":1.5,"name":"annot_0","title":"","options":"a=b",)"
       R"("annotationType":"Text","children":[]})"},
      {make<data::Shape>(data::ShapeAttributes{.points = TokenList{TokenList{0, 1}}}),
       R"({"type":"Shape","points":[[0,1]],"children":[]})"},
      {make<data::Loadfont>(data::LoadfontAttributes{.name = "Arial", .options = std::nullopt}),
       R"({"type":"Loadfont","name":"Arial","filename":"","encoding":"unicode","children":[]})"},
      {make<data::Colors>(data::ColorsAttributes{.comment = "spots"}),
       R"({"type":"Colors","comment":"spots","children":[]})"},
  };
  // The kind name after << labels a failing case.
  for (const auto& c : cases) {
    EXPECT_EQ(jsonText(c.token->toJson()), c.expected) << toString(c.token->type());
  }
}

// Every kind, built with its construction defaults: "type" first and "children" last, each key
// once, and reading the map back gives the same attributes. Reading through the JSON form
// without the map gives what reading the map gives, from the construction defaults (null values
// not written) and from the reading defaults (values in every field).
TEST(DataTokens, EveryKindWritesAWellFormedMapThatReadsBackTheSame) {
  // forEachTokenType calls the lambda per kind with the kind as a compile-time value, so Token<K>
  // and Attributes<K> name that kind's own types.
  data::forEachTokenType([]<TokenType K>(std::integral_constant<TokenType, K>) {
    auto attributes = [] {
      // Page and CDATA get explicit values here; every other kind uses its default-constructed
      // attributes.
      if constexpr (K == TokenType::Page) {
        return data::PageAttributes{.width = 1, .height = 2, .options = "x=y"};
      } else if constexpr (K == TokenType::CDATA) {
        return data::CdataAttributes{.text = "t"};
      } else {
        return data::Attributes<K>{};
      }
    }();
    data::Token<K> token(attributes);
    TokenMap map = token.toJson();
    auto keys = map.keys();
    SCOPED_TRACE(toString(K));
    // ASSERT leaves this kind's lambda early, before front() and back() run on fewer than two
    // keys.
    ASSERT_GE(keys.size(), 2u);
    EXPECT_EQ(keys.front(), "type");
    EXPECT_EQ(*map.find("type"), TokenValue(enumName(K)));
    EXPECT_EQ(keys.back(), "children");
    // The set drops repeats, so its size equals the key count only when each key appears once.
    EXPECT_EQ(std::set<std::string>(keys.begin(), keys.end()).size(), keys.size());

    // Reading the written map and writing it again must give the same map.
    data::Token<K> back(data::readAttributes<K>(map));
    EXPECT_EQ(back.toJson(), map);

    // Both sides go through Token<K>(...).toJson(), so the attribute structs are compared by what
    // they write.
    EXPECT_EQ(data::Token<K>(data::readAttributesThroughJsonForm<K>(attributes)).toJson(),
              data::Token<K>(data::readAttributes<K>(map)).toJson());
    const auto full = data::Attributes<K>::readingDefaults();
    EXPECT_EQ(data::Token<K>(data::readAttributesThroughJsonForm<K>(full)).toJson(),
              data::Token<K>(data::readAttributes<K>(data::Token<K>(full).toJson())).toJson());
  });
}

TEST(DataTokens, AValueOfTheWrongKindFailsAlikeWithOrWithoutTheMap) {
  // options holds a bool; both readers must refuse it with the same TokenFormatError text.
  const data::PageAttributes page{.width = 1, .height = 2, .options = true};
  // Runs a read and returns the error text, or "no error" when nothing is thrown.
  auto message = [](auto read) {
    try {
      read();
    } catch (const data::TokenFormatError& e) {
      return std::string(e.what());
    }
    return std::string("no error");
  };
  const std::string viaMap = message([&] { data::readAttributes<TokenType::Page>(data::Page(page).toJson()); });
  // Without this check, two readers that both accepted the bool would still pass the equality
  // below.
  EXPECT_NE(viaMap, "no error");
  EXPECT_EQ(message([&] { data::readAttributesThroughJsonForm<TokenType::Page>(page); }), viaMap);
}

// Reading a map that holds only "type" applies the reading defaults, which differ from the
// construction defaults for some kinds.
TEST(DataTokens, ReadingDefaultsOfAMapWithoutAttributes) {
  struct Case {
    std::string type;
    std::string expected;
  };
  const Case cases[] = {
      {"Page", R"({"type":"Page","width":595.0,"height":842.0,"master":"","masterpage":1,)"
               R"("masterpages":"","template":"","templatepage":1,"options":"topdown=true",)"
               R"("mediabox":"","cropbox":"","trimbox":"","bleedbox":"","artbox":"","children":[]})"},
      {"Document", R"({"type":"Document","filename":"","intermediate":"","tempdirname":"",)"
                   R"("options":"optimize=true linearize=true objectstreams={other}","author":"",)"
                   R"("title":"","subject":"","imposition":"","children":[]})"},
      {"Fill", R"({"type":"Fill","alpha":1.0,"tint":1.0,"color":"","children":[]})"},
      {"Mergepdf", R"({"type":"Mergepdf","filename":"","page":0,"pages":"","allpages":false,)"
                   R"("orientation":"unknown","mergeoptions":"adjustpage=true cloneboxes=true",)"
                   R"("children":[]})"},
      {"Templateblock", R"({"type":"Templateblock","name":"","filename":"","page":1,"children":[]})"},
      {"Pdfblock", R"({"type":"Pdfblock","row":0,"column":0,"name":"","bleed":3.0,"orientate":"north",)"
                   R"("fitboxrotate":0.0,"defaultpdfpage":1,"children":[]})"},
      {"Image", R"({"type":"Image","name":"","filename":"","scale":1.0,"imageFit":"contain",)"
                R"("children":[]})"},
  };
  for (const auto& c : cases) {
    TokenMap map;
    map.set("type", c.type);
    TokenMap written;
    // Only the kind whose enumName matches the case's type reads the map; with no match, written
    // stays a default map and the expected text cannot match.
    data::forEachTokenType([&]<TokenType K>(std::integral_constant<TokenType, K>) {
      if (enumName(K) != c.type) return;
      data::Token<K> token(data::readAttributes<K>(map));
      written = token.toJson();
    });
    EXPECT_EQ(jsonText(written), c.expected);
  }
}

TEST(DataTokens, FunctionInAnUntypedAttributeIsKeptByIdentity) {
  // The function is placed in width, an attribute that takes any value kind.
  TokenValue width(TokenFunction([](ScriptController&, const TokenMap&) { return TokenValue(1.0); }));
  data::Image image(data::ImageAttributes{.width = width});
  TokenMap map = image.toJson();
  // Comparing the pointers from get() checks that the map holds the very same function object.
  EXPECT_EQ(map.find("width")->asFunction()->get(), width.asFunction()->get());
  // Reading the map back must give a width equal to the original value.
  EXPECT_EQ(data::readAttributes<TokenType::Image>(map).width, width);
}

TEST(DataTokens, AllowedChildrenFollowTheKindTable) {
  using enum TokenType;
  struct Case {
    TokenType parent;
    TokenType child;
    bool allowed;
  };
  const Case cases[] = {
      {Pdflib, Document, true},
      {Pdflib, Page, false},
      {Document, Page, true},
      {Document, Fonts, true},
      {Page, Fonts, false},
      {Mergepdf, Textflow, true},
      {Mergepdf, Annotation, true},
      {Layer, Annotation, false},
      {Layer, Layer, false},
      {Layer, Graphicsstate, true},
      {Graphicsstate, Graphicsstate, false},
      {Save, Blocks, false},
      {Save, Triangle, false},
      {Save, Save, true},
      {Path, Fill, false},
      {Path, Stroke, false},
      {Annotation, CDATA, true},
      {Textframe, Border, true},
      {Line, Stroke, true},
      {Line, Fill, false},
      {Triangle, Fill, true},
      {Strokefillcontext, Path, true},
      {CDATA, CDATA, false},
  };
  for (const auto& c : cases) {
    // Each pair is looked up in the kind table; the streamed text names parent > child for a
    // failing case.
    EXPECT_EQ(data::allowedChildrenOf(c.parent).contains(c.child), c.allowed)
        << toString(c.parent) << " > " << toString(c.child);
  }
}

TEST(DataTokens, DeepTreesConvertAndDropWithoutRecursion) {
  // The chain is built bottom-up: each new Save takes the previous node as its only child, so node
  // ends up with 100000 Saves counting itself.
  constexpr int depth = 100000;
  TokenPtr node = std::make_shared<data::Save>(data::SaveAttributes{});
  for (int i = 1; i < depth; ++i) {
    node = std::make_shared<data::Save>(data::SaveAttributes{}, TokenChildren{node});
  }
  TokenMap map = node->toJson();
  int levels = 0;
  // Follows the first child of each map; the innermost Save has an empty list, which ends the
  // walk, so one step per token gives levels == depth.
  for (const TokenMap* m = &map; m != nullptr; ++levels) {
    const auto& children = *m->find("children")->asList();
    m = children.empty() ? nullptr : children.front().asMap();
  }
  EXPECT_EQ(levels, depth);
  // The chain is released when node goes out of scope at the end of the test, which the test's
  // name expects to happen without recursion as well.
  EXPECT_NO_THROW(TokenValidation::validate(*node, node->children()));
}

}  // namespace
