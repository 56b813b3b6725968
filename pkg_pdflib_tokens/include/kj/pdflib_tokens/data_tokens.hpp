#pragma once
// The data tokens: one class per kind, named after the kind (data::Page, data::Cdata, ...),
// holding the attributes of the token table as plain fields with their construction defaults.
// Callers build trees in code:
//
//   auto page = std::make_shared<data::Page>(
//       data::PageAttributes{.width = 200, .height = 300, .options = nullptr},
//       TokenChildren{std::make_shared<data::Pdf>(data::PdfAttributes{.filename = "a.pdf"})});
#include <memory>
#include <utility>

#include "kj/pdflib_tokens/attributes.hpp"
#include "kj/pdflib_tokens/token_base.hpp"
#include "kj/pdflib_tokens/token_json.hpp"
#include "kj/pdflib_tokens/token_validation.hpp"

namespace kj::data {

template <TokenType K>
class Token : public TokenBase, public Attributes<K> {
 public:
  static constexpr TokenType kType = K;
  using AttributesType = Attributes<K>;

  explicit Token(Attributes<K> attributes, TokenChildren children = {})
      : TokenBase(std::move(children)), Attributes<K>(std::move(attributes)) {}

  TokenType type() const override { return K; }
  TokenTypeSet allowedChildren() const override { return allowedChildrenOf(K); }
  void writeJsonAttributes(TokenMap& map) const override { writeAttributes<K>(*this, map); }

  const Attributes<K>& attributes() const { return *this; }

  // The root validates its tree and returns itself.
  const Token& doValidate() const requires(K == TokenType::Pdflib) {
    TokenValidation::validate(*this, children());
    return *this;
  }
};

#define KJ_DATA_CLASS(Kind, Class, Children, Comment) using Class = Token<TokenType::Kind>;
KJ_TOKEN_KINDS(KJ_DATA_CLASS)
#undef KJ_DATA_CLASS

}  // namespace kj::data
