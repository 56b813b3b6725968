// Attribute values as numbers and option lists: the expression language, the lazy context and
// the query families over the recording function table.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <deque>

#include "kj/pdflib/generator/controller/script_controller.hpp"
#include "kj/pdflib/generator/variables/scriptable_variable.hpp"
#include "recording_wrapper.hpp"

namespace kj {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using testing::recorder;

// Each test gets a recording wrapper for the version tag and a controller over an empty root.
// value() builds a new ScriptableVariable on each call, so each call fills its own context.
class Scriptable : public ::testing::Test {
 protected:
  explicit Scriptable(const std::string& tag = "10_0_0")
      : wrapper_(testing::recordingWrapper(tag)),
        controller_(*wrapper_, std::make_shared<data::Pdflib>(data::PdflibAttributes{})) {}
  DictData& dict() { return controller_.dictData(); }
  double value(const TokenValue& v) { return ScriptableVariable(controller_).getDouble(v); }
  // Returns the thrown message, or "no error" when evaluation succeeds, so tests can compare
  // message texts.
  std::string error(const TokenValue& v) {
    try {
      value(v);
    } catch (const std::exception& e) {
      return e.what();
    }
    return "no error";
  }
  std::unique_ptr<PdflibWrapper> wrapper_;
  ScriptController controller_;
};

TEST_F(Scriptable, ExpressionsEvaluateWithPrecedenceAndNothing) {
  struct Case {
    const char* text;
    double result;
  };
  const Case cases[] = {
      {"1 + 2 * 3", 7},
      {"(1 + 2) * 3", 9},
      {"2 * 3 - 4 / 8", 5.5},
      {"1 / 3", 0.333333},
      {"7 ~/ 2", 3},
      {"-7 ~/ 2", -3},
      {"-7 % 3", 2},
      {"1 << 4 >> 2", 4},
      {"6 & 3 | 8 ^ 1", 11},
      {"~5", -6},
      {"- -2", 2},
      {"10 * points_per_mm", 28.346457},
      {"72 * point", 25.4},
      {"missing ?? 4", 4},
      {"missing ?? missing ?? 5", 5},
      {"1 < 2 ? 10 : 20", 10},
      {"1 >= 2 ? 10 : 2 > 1 ? 30 : 40", 30},
      {"missing == missing ? 1 : 2", 1},
      {"missing != 3 && !(1 == 2) ? 5 : 6", 5},
      {"1 <= 1 || missing ? 7 : 8", 7},  // || does not look at its right side
      {"missing", 0},                    // nothing gives 0
  };
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(value(c.text), c.result) << c.text;
  // None of these expressions names a library family, so the library is never called.
  EXPECT_THAT(recorder().calls, IsEmpty());
}

TEST_F(Scriptable, ExpressionErrorsNameTheirCause) {
  EXPECT_EQ(error("1 ! 2"), "Unknown operator ! in expression");
  EXPECT_EQ(error("* 2"), "Unknown unary operator * in expression");
  EXPECT_THAT(error("missing + 1"), HasSubstr("cannot be applied to nothing (missing is not in the context)"));
  EXPECT_THAT(error("-missing"), HasSubstr("cannot be applied to nothing"));
  EXPECT_THAT(error("1 +"), HasSubstr("value is expected"));
  EXPECT_THAT(error("abc def"), HasSubstr("Expected an operator"));
  // A comparison on its own gives a boolean, and getDouble refuses a boolean.
  EXPECT_EQ(error("1 < 2"), "Expression \"1 < 2\" gives true, which is not a number");
  EXPECT_THAT(error("1 ? 2 : 3"), HasSubstr("needs a boolean"));
}

// Numbers and numeric text are used directly, and the spaces around the text are ignored. null,
// empty text, a boolean and a list each give 0. 1.23456789 is rounded to 1.234568.
TEST_F(Scriptable, PlainValuesNeverTouchTheLibrary) {
  dict().fonts.set("Arial", 1);
  dict().images.set("logo", 2);
  struct Case {
    TokenValue value;
    double result;
  };
  const Case cases[] = {
      {12, 12},
      {12.5, 12.5},
      {"12.5", 12.5},
      {"  12.5 ", 12.5},
      {"+4", 4},
      {"-1e3", -1000},
      {".5", 0.5},
      {nullptr, 0},
      {"", 0},
      {true, 0},
      {1.23456789, 1.234568},
      {TokenValue(TokenList{1}), 0},
  };
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(value(c.value), c.result) << debugText(c.value);
  EXPECT_THAT(recorder().calls, IsEmpty());
}

// A family is queried only when the expression names it. page_ names are read from the
// dictionary's page box with no call: 0 while the box is still default, then 842 - 28.346457 =
// 813.653543. A font_ name brings only PDF_info_font and PDF_get_string calls.
TEST_F(Scriptable, AnExpressionQueriesOnlyTheFamiliesItNames) {
  dict().fonts.set("Arial", 1);
  dict().images.set("logo", 2);
  dict().masterPageHandle = 3;
  EXPECT_EQ(value("page_width / 2"), 0);  // before the first page
  dict().pageMediaBox = MediaBox::fromSize(595, 842);
  EXPECT_EQ(value("page_width / 2"), 297.5);
  EXPECT_EQ(value("page_height - 10 * points_per_mm"), 813.653543);
  EXPECT_THAT(recorder().calls, IsEmpty());

  recorder().results["PDF_info_font"] = {"0.905"};
  EXPECT_EQ(value("font_Arial_ascender * 10"), 9.05);
  for (const std::string& call : recorder().calls) {
    EXPECT_THAT(call,
                ::testing::AnyOf(::testing::StartsWith("PDF_info_font"), ::testing::StartsWith("PDF_get_string")));
  }

  recorder().calls.clear();
  value("masterpage_width + page_width");  // the master page names "page_" as well
  // All 15 calls are the master page family's PDF_info_pdi_page queries, and page_width still
  // needs no call.
  EXPECT_EQ(recorder().count("PDF_info_pdi_page"), 15u);
  EXPECT_EQ(recorder().calls.size(), 15u);
}

// A ScriptableVariable fills its context once, at its first expression, with just the families
// that expression names. A later expression that needs another family throws ExpressionError
// without adding any call.
TEST_F(Scriptable, TheContextIsFilledOnceForTheFirstExpression) {
  dict().fonts.set("Arial", 1);
  ScriptableVariable variable(controller_);
  variable.getDouble("font_Arial_weight ?? 0");
  const std::size_t calls = recorder().calls.size();
  EXPECT_GT(calls, 0u);
  // The page family was not asked for the first time and is not added later.
  EXPECT_THROW(variable.getDouble("font_Arial_weight + page_width"), ExpressionError);
  EXPECT_EQ(recorder().calls.size(), calls);
}

// A function gets the controller and the whole context, so every family is filled: 17 image
// keywords, and the matchbox family asks only its count, which is 0. page_width is 200, and 200 /
// 3 rounds to 66.666667.
TEST_F(Scriptable, FunctionsGetTheControllerAndTheWholeContext) {
  dict().pageMediaBox = MediaBox::fromSize(200, 100);
  dict().images.set("logo", 2);
  ScriptController* seen = nullptr;
  TokenValue half(TokenFunction([&](ScriptController& c, const TokenMap& context) {
    seen = &c;
    return TokenValue(*context.find("page_width")->asDouble() / 3);
  }));
  EXPECT_EQ(value(half), 66.666667);
  EXPECT_EQ(seen, &controller_);
  EXPECT_EQ(recorder().count("PDF_info_image"), 17u);    // every family was asked
  EXPECT_EQ(recorder().count("PDF_info_matchbox"), 1u);  // the count, which is 0

  auto returning = [](const TokenValue& result) {
    return TokenValue(TokenFunction([result](ScriptController&, const TokenMap&) { return result; }));
  };
  // A function's numeric text is parsed and a number is used as it is, while other text gives 0.
  // getOptions returns a function's text untrimmed and throws when the function gives a number.
  EXPECT_EQ(value(returning("12.25")), 12.25);
  EXPECT_EQ(value(returning(7)), 7);
  EXPECT_EQ(value(returning("x")), 0);
  ScriptableVariable options(controller_);
  EXPECT_EQ(options.getOptions(returning(" fitmethod=meet ")), " fitmethod=meet ");
  EXPECT_THROW(options.getOptions(returning(3)), std::runtime_error);
}

// Option text given directly is trimmed at both ends and inner runs of spaces become one space.
// null gives empty text, and a number throws.
TEST_F(Scriptable, OptionListsAreTrimmedTexts) {
  ScriptableVariable variable(controller_);
  EXPECT_EQ(variable.getOptions("  fitmethod=meet   position=center  "), "fitmethod=meet position=center");
  EXPECT_EQ(variable.getOptions(nullptr), "");
  EXPECT_THROW(variable.getOptions(12), std::runtime_error);
  EXPECT_THAT(recorder().calls, IsEmpty());
}

// Every registry entry is asked each keyword of its family for version 10: 27 font, 17 image and
// 35 textflow keywords. Context keys read "<family>_<name>_<keyword>". The handle is stored as an
// integer. The only PDF_get_string answer goes to the first text keyword, codepagelist. fontname
// is asked with the option acrobat.
TEST_F(Scriptable, FontImageAndTextflowFamiliesAskEveryKeywordPerEntry) {
  dict().fonts.set("Arial", 5);
  dict().images.set("logo", 6);
  dict().textflows.set("body", 7);
  recorder().results["PDF_info_font"] = {"0.9"};
  recorder().results["PDF_get_string"] = {"UTF-16"};
  ScriptableVariable variable(controller_);
  const ExpressionContext& context = variable.getContext();
  EXPECT_EQ(recorder().count("PDF_info_font(5, "), 27u);
  EXPECT_EQ(recorder().count("PDF_info_image(6, "), 17u);
  EXPECT_EQ(recorder().count("PDF_info_textflow(7, "), 35u);
  EXPECT_THAT(recorder().callsOf("PDF_info_font")[0], "PDF_info_font(5, ascender, )");
  EXPECT_THAT(recorder().calls, Contains("PDF_info_font(5, fontname, acrobat)"));
  EXPECT_EQ(std::get<double>(context.at("font_Arial_ascender")), 0.9);
  EXPECT_EQ(std::get<std::int64_t>(context.at("font_Arial_handle")), 5);
  EXPECT_EQ(std::get<std::string>(context.at("font_Arial_codepagelist")), "UTF-16");  // the first text keyword
  EXPECT_TRUE(context.contains("font_Arial_encoding_actual"));
  EXPECT_TRUE(context.contains("image_logo_xid"));
  EXPECT_TRUE(context.contains("textflow_body_returnreason"));
  // point is millimetres per point (25.4 / 72), and points_per_mm is its inverse (72 / 25.4).
  EXPECT_EQ(std::get<double>(context.at("point")), 0.35277777777777775);
  EXPECT_EQ(std::get<double>(context.at("points_per_mm")), 2.834645669291339);
}

// The answers, traced in order: "2" is the count, "11" is the first name's string handle, 13
// answers of 1 cover price's keywords, "12" is the second name's handle, and 13 answers of 2 cover
// logo's. Names are read through PDF_get_string, and then each box is queried by name on page 0.
// So 1 + 2 * 10 = 21.
TEST_F(Scriptable, MatchboxesAreReadByNameFromTheCurrentPage) {
  std::deque<std::string> answers = {"2", "11"};
  for (int i = 0; i < 13; ++i) answers.push_back("1");
  answers.push_back("12");
  for (int i = 0; i < 13; ++i) answers.push_back("2");
  recorder().results["PDF_info_matchbox"] = answers;
  recorder().results["PDF_get_string"] = {"price", "logo"};
  ScriptableVariable variable(controller_);
  EXPECT_EQ(variable.getDouble("matchbox_price_width + matchbox_logo_y4 * 10"), 21);
  EXPECT_THAT(recorder().callsOf("PDF_info_matchbox(*"),
              ElementsAre("PDF_info_matchbox(*, 0, 0, count)", "PDF_info_matchbox(*, 0, 1, name)",
                          "PDF_info_matchbox(*, 0, 2, name)"));
  EXPECT_EQ(recorder().count("PDF_info_matchbox(price, 0, 1, "), 13u);
  EXPECT_THAT(recorder().calls, Contains("PDF_get_string(11, )"));
}

// Template page 6 is owned by document 9, and the document registry maps "card" to 9, so the
// blocks come from templateBlocks["card"]. The seventh pdi_page answer is the width: 300 - 12 =
// 288. Each block property is added to the context as "<block>_<property>".
TEST_F(Scriptable, TemplatePageAddsItsGeometryAndTheBlockProperties) {
  dict().templatePageHandle = 6;
  dict().templatePageOwners[6] = 9;
  dict().templateDocuments.set("other", 2);
  dict().templateDocuments.set("card", 9);
  BlockProps title;
  title.set("fontsize", 12);
  title.set("fontname", "Arial");
  Registry<std::shared_ptr<PdiBlock>> fields;
  fields.set("title", std::make_shared<PdiBlock>(0, title));
  dict().templateBlocks.set("card", fields);
  recorder().results["PDF_info_pdi_page"] = {"0", "0", "0", "0", "0", "0", "300"};
  ScriptableVariable variable(controller_);
  EXPECT_EQ(variable.getDouble("templatepage_width - title_fontsize"), 288);
  EXPECT_EQ(recorder().count("PDF_info_pdi_page(6, "), 15u);
  EXPECT_EQ(std::get<std::string>(variable.getContext().at("title_fontname")), "Arial");

  dict().templateBlocks.clear();
  // With no blocks registered under "card", the error names that template.
  EXPECT_THAT(error("templatepage_width"), HasSubstr("card"));

  dict().templatePageHandle = -1;  // no page: nothing asked, and no template found for -1
  recorder().calls.clear();
  EXPECT_EQ(value("templatepage_width ?? 1"), 1);
  EXPECT_THAT(recorder().calls, IsEmpty());
}

// The same fixture over the version 8 engine.
class ScriptableVersion8 : public Scriptable {
 protected:
  ScriptableVersion8() : Scriptable("8_0_2") {}
};

TEST_F(ScriptableVersion8, KeywordsOfLaterVersionsAreNotAsked) {
  dict().fonts.set("Arial", 5);
  dict().images.set("logo", 6);
  dict().masterPageHandle = 4;
  ScriptableVariable variable(controller_);
  const ExpressionContext& context = variable.getContext();
  EXPECT_EQ(recorder().count("PDF_info_font"), 16u);
  EXPECT_EQ(recorder().count("PDF_get_string"), 0u);
  EXPECT_EQ(recorder().count("PDF_info_image"), 12u);
  EXPECT_EQ(recorder().count("PDF_info_pdi_page"), 13u);
  EXPECT_FALSE(context.contains("font_Arial_familyname"));
  EXPECT_FALSE(context.contains("image_logo_filename"));
  EXPECT_FALSE(context.contains("masterpage_objectwidth"));
  EXPECT_TRUE(context.contains("masterpage_width"));
  EXPECT_EQ(value("font_Arial_familyname ?? -1"), -1);
}

}  // namespace
}  // namespace kj
