/*
 * Checks the enumeration helpers: every value of every enumeration has a unique name that reads
 * back, the printed form is Enumeration.name, and names match exactly and case-sensitively. It
 * also checks the fixed index order of TokenType and compile-time TokenTypeSet operations.
 */
#include "kj/pdflib_enums/enums.hpp"

#include <set>

#include <gtest/gtest.h>

#include "kj/pdflib_enums/token_type_set.hpp"

namespace {

using kj::TokenType;

TEST(Enums, EveryValueOfEveryEnumerationReadsBackFromItsNameAndNamesAreUnique) {
  int enumerations = 0;
  // The generic lambda runs once per enumeration with an empty type tag. Casting each index below
  // enumCount to E treats the values as contiguous from zero.
  kj::forEachEnumeration([&]<class E>(std::type_identity<E>) {
    ++enumerations;
    std::set<std::string_view> seen;
    for (std::size_t i = 0; i < kj::enumCount<E>(); ++i) {
      auto value = static_cast<E>(i);
      auto name = kj::enumName(value);
      EXPECT_TRUE(seen.insert(name).second) << kj::toString(value);
      EXPECT_EQ(kj::enumFromName<E>(name), value) << kj::toString(value);
    }
    // An empty name must never match a value.
    EXPECT_FALSE(kj::enumFromName<E>("").has_value());
  });
  EXPECT_EQ(enumerations, 25);  // TokenType, 6 of the JSON form, 18 block properties
}

TEST(Enums, PrintedFormIsEnumerationDotName) {
  struct Case {
    std::string printed;
    std::string expected;
  };
  // Enumerators spelled with a trailing underscore, such as auto_, print without it.
  const Case cases[] = {
      {kj::toString(TokenType::Page), "TokenType.Page"},
      {kj::toString(TokenType::CDATA), "TokenType.CDATA"},
      {kj::toString(kj::AdjustMethod::auto_), "AdjustMethod.auto"},
      {kj::toString(kj::OptionType::auto_), "OptionType.auto"},
      {kj::toString(kj::AnnotationType::ThreeD), "AnnotationType.ThreeD"},
      {kj::toString(kj::FitPosition::other), "FitPosition.other"},
      {kj::toString(kj::LineCap::projecting), "LineCap.projecting"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.printed, c.expected);
}

TEST(Enums, NamesMatchExactlyAndCaseSensitively) {
  EXPECT_EQ(kj::enumFromName<kj::LineCap>("round"), kj::LineCap::round);
  EXPECT_FALSE(kj::enumFromName<kj::LineCap>("Round").has_value());
  EXPECT_EQ(kj::enumFromName<TokenType>("CDATA"), TokenType::CDATA);
  EXPECT_FALSE(kj::enumFromName<TokenType>("cdata").has_value());
  EXPECT_FALSE(kj::enumFromName<TokenType>("Cdata").has_value());
  // The C++ spelling with its trailing underscore is not accepted as a name.
  EXPECT_FALSE(kj::enumFromName<kj::FitMethod>("auto_").has_value());
}

// Pins a few indices and counts, so inserting or reordering enumerators fails here.
TEST(Enums, TokenTypeIndexOrderIsTheListedOrder) {
  EXPECT_EQ(static_cast<int>(TokenType::Annotation), 0);
  EXPECT_EQ(static_cast<int>(TokenType::Page), 26);
  EXPECT_EQ(static_cast<int>(TokenType::Pdflib), 30);
  EXPECT_EQ(static_cast<int>(TokenType::CDATA), 53);
  EXPECT_EQ(kj::enumCount<kj::AnnotationType>(), 19u);
  EXPECT_EQ(kj::enumCount<kj::TextRendering>(), 9u);
}

// Every check is a static_assert, so the set operations must work in constant expressions; with
// and without return new sets from a constexpr operand.
TEST(Enums, TokenTypeSetAlgebra) {
  constexpr kj::TokenTypeSet shapes{TokenType::Fill, TokenType::Stroke};
  static_assert(shapes.contains(TokenType::Fill));
  static_assert(!shapes.without({TokenType::Fill}).contains(TokenType::Fill));
  static_assert(shapes.without({TokenType::Fill}).contains(TokenType::Stroke));
  static_assert(kj::TokenTypeSet{TokenType::CDATA}.with(shapes).contains(TokenType::CDATA));
  static_assert(kj::TokenTypeSet{}.empty());
}

}  // namespace
