/*
 * Tests TokenValidation::validate on trees written as nested kinds: which trees pass, the message
 * naming the first offending parent and its disallowed kinds, and Pdflib's doValidate returning
 * the root or throwing. build turns a Tree into data tokens, and validationMessage reduces a run
 * to its error text.
 */
#include "kj/pdflib_tokens/token_validation.hpp"

#include <gtest/gtest.h>

#include "kj/pdflib_tokens/data_tokens.hpp"

namespace {

using namespace kj;
using enum TokenType;

// A tree written as kinds: {kind, {children...}}. Every kind is built with its construction
// defaults (data tokens of any kind can be placed under any other).
struct Tree {
  TokenType kind;
  std::vector<Tree> children;
};

TokenPtr build(const Tree& shape) {
  TokenChildren children;
  // Children are built first, so each token is made with its finished child list.
  for (const auto& child : shape.children) children.push_back(build(child));
  TokenPtr result;
  // Only the visit whose K equals shape.kind sets result; Page and CDATA get explicit attributes,
  // other kinds their defaults.
  data::forEachTokenType([&]<TokenType K>(std::integral_constant<TokenType, K>) {
    if (K != shape.kind) return;
    if constexpr (K == Page) {
      result =
          std::make_shared<data::Page>(data::PageAttributes{.width = 10, .height = 10, .options = nullptr}, children);
    } else if constexpr (K == CDATA) {
      result = std::make_shared<data::Cdata>(data::CdataAttributes{.text = ""}, children);
    } else {
      result = std::make_shared<data::Token<K>>(data::Attributes<K>{}, children);
    }
  });
  return result;
}

// Returns "" when validate throws nothing, else the TokenValidationError text.
std::string validationMessage(const Tree& root) {
  auto token = build(root);
  try {
    TokenValidation::validate(*token, token->children());
  } catch (const TokenValidationError& e) {
    return e.what();
  }
  return "";
}

TEST(TokenValidation, MessagesForDisallowedChildKinds) {
  struct Case {
    const char* name;
    Tree tree;
    std::string expected;  // "" when valid
  };
  // In the depth-first case the first Page's Save is reached before the second Page, so its Blocks
  // are reported and the later Fonts never are.
  const Case cases[] = {
      {"document with page and fonts", {Pdflib, {{Document, {{Page, {}}, {Fonts, {}}}}}}, ""},
      {"fonts under page",
       {Pdflib, {{Document, {{Page, {{Fonts, {}}}}}}}},
       "TokenType.Page: {TokenType.Fonts} is not a valid child token."},
      {"several kinds, first appearance order, each once",
       {Page, {{Fonts, {}}, {Pdf, {}}, {Colors, {}}, {Fonts, {}}}},
       "TokenType.Page: {TokenType.Fonts, TokenType.Colors} are not valid child tokens."},
      {"mergepdf holds what a page holds",
       {Mergepdf, {{Annotation, {{CDATA, {}}}}, {Layer, {}}, {Textflow, {{CDATA, {}}}}}},
       ""},
      {"path holds nothing",
       {Path, {{Fill, {}}, {Stroke, {}}}},
       "TokenType.Path: {TokenType.Fill, TokenType.Stroke} are not valid child tokens."},
      {"first failure depth-first wins",
       {Document, {{Page, {{Save, {{Blocks, {}}}}}}, {Page, {{Fonts, {}}}}}},
       "TokenType.Save: {TokenType.Blocks} is not a valid child token."},
      {"the root is not checked against a parent", {Page, {}}, ""},
      {"cdata under cdata",
       {Textflow, {{CDATA, {{CDATA, {}}}}}},
       "TokenType.CDATA: {TokenType.CDATA} is not a valid child token."},
  };
  for (const auto& c : cases) EXPECT_EQ(validationMessage(c.tree), c.expected) << c.name;
}

TEST(TokenValidation, RootDoValidateReturnsTheRootOrFails) {
  auto good = std::static_pointer_cast<data::Pdflib>(build({Pdflib, {{Document, {}}}}));
  // doValidate returns a reference to the root itself, so the addresses match.
  EXPECT_EQ(&good->doValidate(), good.get());
  auto bad = std::static_pointer_cast<data::Pdflib>(build({Pdflib, {{Page, {}}}}));
  // Page is not an allowed child of Pdflib.
  EXPECT_THROW(bad->doValidate(), TokenValidationError);
}

}  // namespace
