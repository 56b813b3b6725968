#pragma once
// The interface every token implements, in both families (data and playable).
#include <memory>
#include <mutex>
#include <vector>

#include "kj/pdflib_enums/enums.hpp"
#include "kj/pdflib_enums/token_type_set.hpp"
#include "kj/pdflib_enums/token_value.hpp"

namespace kj {

class IToken;
using TokenPtr = std::shared_ptr<IToken>;
using TokenChildren = std::vector<TokenPtr>;

class IToken {
 public:
  virtual ~IToken() = default;

  // The kind; fixed at construction.
  virtual TokenType type() const = 0;
  // Ordered children; empty for a leaf.
  virtual const TokenChildren& children() const = 0;
  // Set by the parent while this token is played, null otherwise. Not owning: a parent owns
  // its children.
  virtual IToken* parent() const = 0;
  virtual void setParent(IToken* parent) = 0;
  // The kinds that may appear among the children.
  virtual TokenTypeSet allowedChildren() const = 0;
  // The JSON form of this token and its subtree.
  virtual TokenMap toJson() const = 0;

  // The one process-wide lock held while a controller is created and while a tree is
  // converted and validated.
  static std::mutex& lock();
};

// Shapes and stroke-fill contexts: whether a Fill or Stroke child asked for painting.
class ITokenGraphics {
 public:
  virtual ~ITokenGraphics() = default;
  virtual bool mustFill() const = 0;
  virtual bool mustStroke() const = 0;
  virtual void setMustFill(bool value) = 0;
  virtual void setMustStroke(bool value) = 0;
};

// Tokens that offer the box of their "width" and "height" attribute values to a Border child.
class ITokenWithBorder {
 public:
  virtual ~ITokenWithBorder() = default;
  virtual const TokenValue& borderBoxWidth() const = 0;
  virtual const TokenValue& borderBoxHeight() const = 0;
};

}  // namespace kj
