#pragma once
// The attributes of every kind as plain structs, generated from the token table.
//
//   data::Attributes<TokenType::Page>   (alias data::PageAttributes)
//   fields named after the JSON keys, holding the construction defaults; "comment" last.
//
// Attributes::readingDefaults() gives the values that reading starts from, and
// Attributes::forEach(self, f) calls f(key, written, std::type_identity<Kind>{}, field) for every
// attribute in JSON order: the JSON reader and writer are written once against it.
// Attributes::forEachPair(from, to, f) does the same with the field of both, f(..., from.field,
// to.field).
#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "kj/pdflib_enums/enums.hpp"
#include "kj/pdflib_enums/token_type_set.hpp"
#include "kj/pdflib_enums/token_value.hpp"
#include "kj/pdflib_tokens/token_table.hpp"

namespace kj::data {

// Value kinds of attributes (the enumerations serve as their own kinds).
struct Text {};          // text, never null
struct RequiredText {};  // text that must be present (Cdata "text")
struct NullableText {};  // text or null; written when set
struct Number {};        // a JSON number, held as double
struct Integer {};       // a JSON integer
struct Boolean {};
struct Numeric {};  // untyped: number, text (number or expression) or function; resolved when played
struct Option {};   // untyped: text (option list) or function
struct List {};     // a list, kept as is

template <class Kind>
struct AttributeTraits;
template <>
struct AttributeTraits<Text> {
  using type = std::string;
};
template <>
struct AttributeTraits<RequiredText> {
  using type = std::string;
};
template <>
struct AttributeTraits<NullableText> {
  using type = std::optional<std::string>;
};
template <>
struct AttributeTraits<Number> {
  using type = double;
};
template <>
struct AttributeTraits<Integer> {
  using type = std::int64_t;
};
template <>
struct AttributeTraits<Boolean> {
  using type = bool;
};
template <>
struct AttributeTraits<Numeric> {
  using type = TokenValue;
};
template <>
struct AttributeTraits<Option> {
  using type = TokenValue;
};
template <>
struct AttributeTraits<List> {
  using type = TokenValue;
};
template <Enumeration E>
struct AttributeTraits<E> {
  using type = E;
};

template <class Kind>
using AttributeType = typename AttributeTraits<Kind>::type;

enum class Written { Always, WhenSet };

// A field the caller must give when building a data token in code: it has no default
// constructor, so leaving it out of a designated initializer does not compile. It is its value
// type in every other respect.
template <class T>
struct Required : T {
  using T::T;
  Required(T value) : T(std::move(value)) {}
  Required() = delete;
};

template <TokenType K>
struct Attributes;

template <class Self, class T>
using LikeConst = std::conditional_t<std::is_const_v<Self>, const T, T>;

// clang-format off
#define KJ_FIELD_A(field, key, Kind, def, written) AttributeType<Kind> field = def;
#define KJ_FIELD_D(field, key, Kind, readDef, ctorDef, written) AttributeType<Kind> field = ctorDef;
#define KJ_FIELD_R(field, key, Kind, def, written) Required<AttributeType<Kind>> field;
#define KJ_READDEF_A(field, key, Kind, def, written) .field = def,
#define KJ_READDEF_D(field, key, Kind, readDef, ctorDef, written) .field = readDef,
#define KJ_READDEF_R(field, key, Kind, def, written) .field = AttributeType<Kind>(def),
#define KJ_VISIT_A(field, key, Kind, def, written) \
  f(std::string_view(key), Written::written, std::type_identity<Kind>{}, self.field);
#define KJ_VISIT_D(field, key, Kind, readDef, ctorDef, written) \
  KJ_VISIT_A(field, key, Kind, readDef, written)
#define KJ_VISIT_R(field, key, Kind, def, written)                            \
  f(std::string_view(key), Written::written, std::type_identity<Kind>{},      \
    static_cast<LikeConst<Self, AttributeType<Kind>>&>(self.field));
#define KJ_PAIR_A(field, key, Kind, def, written) \
  f(std::string_view(key), Written::written, std::type_identity<Kind>{}, from.field, to.field);
#define KJ_PAIR_D(field, key, Kind, readDef, ctorDef, written) KJ_PAIR_A(field, key, Kind, readDef, written)
#define KJ_PAIR_R(field, key, Kind, def, written)                                            \
  f(std::string_view(key), Written::written, std::type_identity<Kind>{},                     \
    static_cast<const AttributeType<Kind>&>(from.field), static_cast<AttributeType<Kind>&>(to.field));
#define KJ_COMMENT_FIELD_WithComment std::optional<std::string> comment;
#define KJ_COMMENT_FIELD_NoComment
#define KJ_COMMENT_VISIT_WithComment \
  f(std::string_view("comment"), Written::WhenSet, std::type_identity<NullableText>{}, self.comment);
#define KJ_COMMENT_VISIT_NoComment
#define KJ_COMMENT_PAIR_WithComment \
  f(std::string_view("comment"), Written::WhenSet, std::type_identity<NullableText>{}, from.comment, to.comment);
#define KJ_COMMENT_PAIR_NoComment

#define KJ_ATTRIBUTES_STRUCT(Kind, Class, Children, Comment)                       \
  template <>                                                                       \
  struct Attributes<TokenType::Kind> {                                              \
    KJ_ATTRS_##Kind(KJ_FIELD_A, KJ_FIELD_D, KJ_FIELD_R)                             \
    KJ_COMMENT_FIELD_##Comment                                                      \
    static constexpr bool hasComment = std::string_view(#Comment) == "WithComment"; \
    static Attributes readingDefaults() {                                           \
      return Attributes{KJ_ATTRS_##Kind(KJ_READDEF_A, KJ_READDEF_D, KJ_READDEF_R)}; \
    }                                                                               \
    template <class Self, class F>                                                  \
    static void forEach(Self& self, F&& f) {                                        \
      KJ_ATTRS_##Kind(KJ_VISIT_A, KJ_VISIT_D, KJ_VISIT_R)                           \
      KJ_COMMENT_VISIT_##Comment                                                    \
    }                                                                               \
    template <class F>                                                              \
    static void forEachPair(const Attributes& from, Attributes& to, F&& f) {        \
      KJ_ATTRS_##Kind(KJ_PAIR_A, KJ_PAIR_D, KJ_PAIR_R)                              \
      KJ_COMMENT_PAIR_##Comment                                                     \
    }                                                                               \
  };                                                                                \
  using Class##Attributes = Attributes<TokenType::Kind>;
// clang-format on

KJ_TOKEN_KINDS(KJ_ATTRIBUTES_STRUCT)

#undef KJ_ATTRIBUTES_STRUCT
#undef KJ_COMMENT_PAIR_NoComment
#undef KJ_COMMENT_PAIR_WithComment
#undef KJ_PAIR_R
#undef KJ_PAIR_D
#undef KJ_PAIR_A
#undef KJ_COMMENT_VISIT_NoComment
#undef KJ_COMMENT_VISIT_WithComment
#undef KJ_COMMENT_FIELD_NoComment
#undef KJ_COMMENT_FIELD_WithComment
#undef KJ_VISIT_R
#undef KJ_VISIT_D
#undef KJ_VISIT_A
#undef KJ_READDEF_R
#undef KJ_READDEF_D
#undef KJ_READDEF_A
#undef KJ_FIELD_R
#undef KJ_FIELD_D
#undef KJ_FIELD_A

// The table lists the kinds in TokenType order, each once.
namespace detail {
#define KJ_TABLE_KIND(Kind, Class, Children, Comment) TokenType::Kind,
inline constexpr TokenType kTableOrder[] = {KJ_TOKEN_KINDS(KJ_TABLE_KIND)};
#undef KJ_TABLE_KIND
constexpr bool tableFollowsEnumOrder() {
  for (std::size_t i = 0; i < std::size(kTableOrder); ++i) {
    if (static_cast<std::size_t>(kTableOrder[i]) != i) return false;
  }
  return true;
}
static_assert(std::size(kTableOrder) == kTokenTypeCount, "one table row per TokenType");
static_assert(tableFollowsEnumOrder(), "table rows follow the TokenType order");

#define KJ_TABLE_CHILDREN(Kind, Class, Children, Comment) children::Children,
inline constexpr TokenTypeSet kAllowedChildren[] = {KJ_TOKEN_KINDS(KJ_TABLE_CHILDREN)};
#undef KJ_TABLE_CHILDREN
}  // namespace detail

constexpr TokenTypeSet allowedChildrenOf(TokenType kind) {
  return detail::kAllowedChildren[static_cast<std::size_t>(kind)];
}

// Calls f(std::integral_constant<TokenType, K>{}) for every kind in table order.
template <class F>
constexpr void forEachTokenType(F&& f) {
#define KJ_VISIT_KIND(Kind, Class, Children, Comment) f(std::integral_constant<TokenType, TokenType::Kind>{});
  KJ_TOKEN_KINDS(KJ_VISIT_KIND)
#undef KJ_VISIT_KIND
}

}  // namespace kj::data
