#pragma once
// Reading and writing the attributes of the JSON form, driven by the token table.
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>

#include "kj/pdflib_tokens/attributes.hpp"
#include "kj/pdflib_tokens/errors.hpp"

namespace kj::data {

// The kind named by the map's "type"; it must be text and one of the 54 names, exactly.
TokenType readTokenType(const TokenMap& map);
// The map's "children": nullptr when absent or null, an error when not a list.
const TokenList* readChildrenList(const TokenMap& map, TokenType kind);

namespace detail {
[[noreturn]] void throwWrongKind(TokenType kind, std::string_view key, std::string_view expected,
                                 const TokenValue& found);
[[noreturn]] void throwMissing(TokenType kind, std::string_view key, std::string_view expected);
[[noreturn]] void throwUnknownName(TokenType kind, std::string_view key, std::string_view name,
                                   std::string_view enumeration, const std::string& names);

template <class Kind>
void readField(TokenType kind, std::string_view key, const TokenValue& value, AttributeType<Kind>& field) {
  using V = TokenValue::Kind;
  const V found = value.kind();
  if constexpr (std::is_same_v<Kind, Text> || std::is_same_v<Kind, RequiredText> ||
                std::is_same_v<Kind, NullableText>) {
    if (found != V::Text) throwWrongKind(kind, key, "a text", value);
    field = *value.asText();
  } else if constexpr (std::is_same_v<Kind, Number>) {
    if (found == V::Double) {
      field = *value.asDouble();
    } else if (found == V::Integer) {
      field = static_cast<double>(*value.asInteger());
    } else {
      throwWrongKind(kind, key, "a number", value);
    }
  } else if constexpr (std::is_same_v<Kind, Integer>) {
    if (found != V::Integer) throwWrongKind(kind, key, "an integer", value);
    field = *value.asInteger();
  } else if constexpr (std::is_same_v<Kind, Boolean>) {
    if (found != V::Bool) throwWrongKind(kind, key, "true or false", value);
    field = *value.asBool();
  } else if constexpr (std::is_same_v<Kind, Numeric>) {
    if (!value.isNumber() && found != V::Text && found != V::Function) {
      throwWrongKind(kind, key, "a number, a text or a function", value);
    }
    field = value;
  } else if constexpr (std::is_same_v<Kind, Option>) {
    if (found != V::Text && found != V::Function) {
      throwWrongKind(kind, key, "a text or a function", value);
    }
    field = value;
  } else if constexpr (std::is_same_v<Kind, List>) {
    if (found != V::List) throwWrongKind(kind, key, "a list", value);
    field = value;
  } else {
    static_assert(Enumeration<Kind>);
    std::string_view typeName = EnumTraits<Kind>::typeName;
    if (found != V::Text) throwWrongKind(kind, key, "a " + std::string(typeName) + " name", value);
    auto parsed = enumFromName<Kind>(*value.asText());
    if (!parsed) throwUnknownName(kind, key, *value.asText(), typeName, enumNameList<Kind>());
    field = *parsed;
  }
}

template <class Kind>
void writeField(TokenMap& map, std::string_view key, Written written, const AttributeType<Kind>& field) {
  if constexpr (std::is_same_v<AttributeType<Kind>, TokenValue>) {
    if (written == Written::Always || !field.isNull()) map.set(key, field);
  } else if constexpr (std::is_same_v<Kind, NullableText>) {
    if (field) {
      map.set(key, *field);
    } else if (written == Written::Always) {
      map.set(key, nullptr);
    }
  } else if constexpr (Enumeration<Kind>) {
    map.set(key, enumName(field));
  } else {
    map.set(key, field);
  }
}
}  // namespace detail

// The attributes of kind K from its JSON map: absent or null keys keep the reading default
// (Cdata's "text" is required), unknown keys are ignored, a value of the wrong kind is an error.
template <TokenType K>
Attributes<K> readAttributes(const TokenMap& map) {
  auto attributes = Attributes<K>::readingDefaults();
  Attributes<K>::forEach(attributes,
                         [&]<class Kind>(std::string_view key, Written, std::type_identity<Kind>, auto& field) {
                           const TokenValue* value = map.find(key);
                           if (value == nullptr || value->isNull()) {
                             if constexpr (std::is_same_v<Kind, RequiredText>) detail::throwMissing(K, key, "a text");
                             return;
                           }
                           detail::readField<Kind>(K, key, *value, field);
                         });
  return attributes;
}

// The attributes a token gets when its JSON form is read back, readAttributes<K> of what
// writeAttributes<K> writes, without the map: a null value (not written, or written as null)
// takes the reading default, every other value is read with the same checks.
template <TokenType K>
Attributes<K> readAttributesThroughJsonForm(const Attributes<K>& given) {
  auto attributes = Attributes<K>::readingDefaults();
  Attributes<K>::forEachPair(
      given, attributes,
      [&]<class Kind>(std::string_view key, Written, std::type_identity<Kind>, const auto& from, auto& to) {
        if constexpr (std::is_same_v<AttributeType<Kind>, TokenValue>) {
          if (!from.isNull()) detail::readField<Kind>(K, key, from, to);
        } else if constexpr (std::is_same_v<Kind, NullableText>) {
          if (from) to = from;
        } else {
          to = from;
        }
      });
  return attributes;
}

// Adds the attributes to map in table order: "always" keys always, "when set" keys when not null.
template <TokenType K>
void writeAttributes(const Attributes<K>& attributes, TokenMap& map) {
  Attributes<K>::forEach(
      attributes, [&]<class Kind>(std::string_view key, Written written, std::type_identity<Kind>, const auto& field) {
        detail::writeField<Kind>(map, key, written, field);
      });
}

}  // namespace kj::data
