#pragma once
// TokenType and every enumeration of the token attributes and PDF block properties, generated
// from enumerations.def, with their text forms: the value's name ("round") and the printed
// form ("LineCap.round").
#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

namespace kj {

#define KJ_ENUM_BEGIN(Name) enum class Name {
#define KJ_ENUM_VALUE(id) id,
#define KJ_ENUM_VALUE_AS(id, text) id,
#define KJ_ENUM_END(Name) \
  }                       \
  ;
#include "kj/pdflib_enums/enumerations.def"
#undef KJ_ENUM_BEGIN
#undef KJ_ENUM_VALUE
#undef KJ_ENUM_VALUE_AS
#undef KJ_ENUM_END

// Name of the enumeration and the names of its values in index order.
template <class E>
struct EnumTraits;

#define KJ_ENUM_BEGIN(Name)                             \
  template <>                                           \
  struct EnumTraits<Name> {                             \
    static constexpr std::string_view typeName = #Name; \
    static constexpr std::string_view names[] = {
#define KJ_ENUM_VALUE(id) #id,
#define KJ_ENUM_VALUE_AS(id, text) text,
#define KJ_ENUM_END(Name) \
  }                       \
  ;                       \
  }                       \
  ;
#include "kj/pdflib_enums/enumerations.def"
#undef KJ_ENUM_BEGIN
#undef KJ_ENUM_VALUE
#undef KJ_ENUM_VALUE_AS
#undef KJ_ENUM_END

template <class E>
concept Enumeration = std::is_enum_v<E> && requires {
  EnumTraits<E>::names;
};

template <Enumeration E>
constexpr std::size_t enumCount() {
  return std::size(EnumTraits<E>::names);
}

// The value's name as written in the JSON form: "round".
template <Enumeration E>
constexpr std::string_view enumName(E value) {
  return EnumTraits<E>::names[static_cast<std::size_t>(value)];
}

// The printed form: "LineCap.round", "TokenType.Page".
template <Enumeration E>
std::string toString(E value) {
  std::string text(EnumTraits<E>::typeName);
  text += '.';
  text += enumName(value);
  return text;
}

// The value with exactly this name (case-sensitive); nullopt for any other text.
template <Enumeration E>
constexpr std::optional<E> enumFromName(std::string_view name) {
  for (std::size_t i = 0; i < enumCount<E>(); ++i) {
    if (EnumTraits<E>::names[i] == name) return static_cast<E>(i);
  }
  return std::nullopt;
}

// The names of all values separated by ", " (for error messages).
template <Enumeration E>
std::string enumNameList() {
  std::string text;
  for (auto name : EnumTraits<E>::names) {
    if (!text.empty()) text += ", ";
    text += name;
  }
  return text;
}

// Calls f(std::type_identity<E>{}) for every enumeration, TokenType first.
template <class F>
void forEachEnumeration(F&& f) {
#define KJ_ENUM_BEGIN(Name) f(std::type_identity<Name>{});
#define KJ_ENUM_VALUE(id)
#define KJ_ENUM_VALUE_AS(id, text)
#define KJ_ENUM_END(Name)
#include "kj/pdflib_enums/enumerations.def"
#undef KJ_ENUM_BEGIN
#undef KJ_ENUM_VALUE
#undef KJ_ENUM_VALUE_AS
#undef KJ_ENUM_END
}

inline constexpr std::size_t kTokenTypeCount = enumCount<TokenType>();
static_assert(kTokenTypeCount == 54, "the token system has 54 kinds");

}  // namespace kj
