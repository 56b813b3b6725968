#pragma once
// The playable tokens: one class per kind with the name of the kind (tokens::Page,
// tokens::Cdata, ...). Each extends the data token of its kind with the controller that plays it
// and the playback steps; they are made from the JSON form only (fromJson, TokenFactory).
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

#include "kj/core/numbers.hpp"
#include "kj/pdflib/generator/mixins/token_player.hpp"
#include "kj/pdflib/generator/tokens/playback_steps.hpp"
#include "kj/pdflib_tokens/data_tokens.hpp"

namespace kj {
class ScriptController;
}

namespace kj::tokens {

// What every playable token adds to its data: the controller, assigned exactly once, and the
// playback of TokenPlayer (steps empty unless the kind defines them).
class PlayableToken : public TokenPlayer {
 public:
  // The controller of the run; an error before it has been assigned.
  ScriptController& controller() const;
  bool hasController() const { return controller_ != nullptr; }
  // A second assignment is an error naming the field "controller".
  void setController(ScriptController& controller);

  // A file name attribute of this token resolved against the run's base path, with the ".pdf"
  // rule for the kinds that have it.
  std::string resolveFilename(std::string_view name);

 private:
  ScriptController* controller_ = nullptr;
};

namespace detail {
// Reads a map of the JSON form into a playable tree whose root is of kind `kind`; the root gets
// `controller`, the children come from the active factory (TokenFactory) like childrenFromJson.
TokenPtr playableFromJson(ScriptController& controller, TokenType kind, const TokenMap& map);
// The playable tree of a data tree, exactly as playableFromJson(controller, root.type(),
// root.toJson()) reads it, without building the JSON form: each data token's attributes go
// through data::readAttributesThroughJsonForm. A subtree of another IToken implementation is
// read through its JSON form.
TokenPtr playableFromData(ScriptController& controller, const IToken& root);
}  // namespace detail

// A playable token of one map without a controller yet (a data::TokenMaker): trees read this way
// are handed to the controller that plays them as they are, without a copy.
TokenPtr makeUnplayedToken(TokenType kind, const TokenMap& map, TokenChildren children);

namespace detail {

// Shapes and stroke-fill contexts: the painting flags their Fill and Stroke children set.
class GraphicsFlags : public ITokenGraphics {
 public:
  bool mustFill() const override { return mustFill_; }
  bool mustStroke() const override { return mustStroke_; }
  void setMustFill(bool value) override { mustFill_ = value; }
  void setMustStroke(bool value) override { mustStroke_ = value; }

 private:
  bool mustFill_ = false;
  bool mustStroke_ = false;
};

// Image, Svg, Pdf and Textframe offer their box to a Border child.
template <class Self>
class BorderBox : public ITokenWithBorder {
 public:
  const TokenValue& borderBoxWidth() const override { return static_cast<const Self&>(*this).width; }
  const TokenValue& borderBoxHeight() const override { return static_cast<const Self&>(*this).height; }
};

struct NoKindInterface {};

// Pdfblock, Imageblock, Textblock and Infoblock: the block dictionary made in the begin step and
// put into the page's block container in the end step (-1 until made).
struct BlockDefinition {
  int blockDictionary = -1;
};
constexpr bool isBlockDefinitionKind(TokenType kind) {
  using enum TokenType;
  return kind == Pdfblock || kind == Imageblock || kind == Textblock || kind == Infoblock;
}

constexpr bool isGraphicsKind(TokenType kind) {
  using enum TokenType;
  for (TokenType k :
       {Arc, Circle, Ellipse, Line, Path, Polygon, Polyline, Rectangle, Shape, Triangle, Strokefillcontext}) {
    if (k == kind) return true;
  }
  return false;
}
constexpr bool isBorderedKind(TokenType kind) {
  using enum TokenType;
  return kind == Image || kind == Svg || kind == Pdf || kind == Textframe;
}

template <TokenType K, class Self>
using KindInterface = std::conditional_t<
    isGraphicsKind(K), GraphicsFlags,
    std::conditional_t<isBorderedKind(K), BorderBox<Self>,
                       std::conditional_t<isBlockDefinitionKind(K), BlockDefinition, NoKindInterface>>>;

}  // namespace detail

template <TokenType K>
class Playable : public data::Token<K>, public PlayableToken, public detail::KindInterface<K, Playable<K>> {
 public:
  Playable(data::Attributes<K> attributes, TokenChildren children)
      : data::Token<K>(std::move(attributes), std::move(children)) {
    if constexpr (K == TokenType::Pdflib) this->gridsize = DoubleExtension::toPrecision(this->gridsize);
  }

  // Reads the attributes with their reading defaults, then the children, then sets the
  // controller. A "type" in the map, when present, must name this kind.
  static std::shared_ptr<Playable> fromJson(ScriptController& controller, const TokenMap& map) {
    return std::static_pointer_cast<Playable>(detail::playableFromJson(controller, K, map));
  }

  IToken& self() override { return *this; }

  // The default walk and the generic steps (playback_steps.hpp). A kind defines its own by
  // specialising these members and declaring the specialisation below, e.g.
  //   template <> void Playable<TokenType::Page>::onBegin();
  void doPlay() override { TokenPlayer::doPlay(); }
  void onBegin() override { genericStep(K, true); }
  void onEnd() override { genericStep(K, false); }

  // The root validates the playable tree (child kinds, then kinds that cannot be played yet)
  // and returns itself.
  Playable& doValidate() requires(K == TokenType::Pdflib) {
    TokenValidation::validate(*this, this->children());
    requirePlayableKinds(*this);
    return *this;
  }
};

// The root: its begin step prepares the library (logging, base path, search paths) and its walk
// asks the controller whether to stop after each document.
template <>
void Playable<TokenType::Pdflib>::doPlay();
template <>
void Playable<TokenType::Pdflib>::onBegin();

#define KJ_PLAYABLE_CLASS(Kind, Class, Children, Comment) using Class = Playable<TokenType::Kind>;
KJ_TOKEN_KINDS(KJ_PLAYABLE_CLASS)
#undef KJ_PLAYABLE_CLASS

// The playable side of a token of the tree; an error naming the kind when it is a data token.
PlayableToken& asPlayable(IToken& token);

}  // namespace kj::tokens

#include "kj/pdflib/generator/tokens/frame_tokens.hpp"     // IWYU pragma: export
#include "kj/pdflib/generator/tokens/shape_tokens.hpp"     // IWYU pragma: export
#include "kj/pdflib/generator/tokens/image_tokens.hpp"     // IWYU pragma: export
#include "kj/pdflib/generator/tokens/text_tokens.hpp"      // IWYU pragma: export
#include "kj/pdflib/generator/tokens/block_tokens.hpp"     // IWYU pragma: export
#include "kj/pdflib/generator/tokens/resource_tokens.hpp"  // IWYU pragma: export
#include "kj/pdflib/generator/tokens/merge_tokens.hpp"     // IWYU pragma: export
