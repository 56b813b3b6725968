#pragma once
// What every token of either family shares: children, the parent link and the JSON form.
#include <utility>

#include "kj/pdflib_interfaces/itoken.hpp"

namespace kj::data {

class TokenBase : public IToken {
 public:
  explicit TokenBase(TokenChildren children);
  TokenBase(const TokenBase&) = delete;
  TokenBase& operator=(const TokenBase&) = delete;
  // Releases the subtree with a work list, so a tree of any depth can be dropped.
  ~TokenBase() override;

  const TokenChildren& children() const override { return children_; }
  IToken* parent() const override { return parent_; }
  void setParent(IToken* parent) override { parent_ = parent; }

  // "type" first, the attributes, "children" last; the tree is walked with an explicit stack.
  TokenMap toJson() const override;

  // Adds this token's attributes (without "type" and "children") to map, in JSON order.
  virtual void writeJsonAttributes(TokenMap& map) const = 0;

 protected:
  // Hands the children over and leaves none (a token whose step played them itself).
  TokenChildren takeChildren() { return std::move(children_); }

 private:
  TokenChildren children_;
  IToken* parent_ = nullptr;
};

}  // namespace kj::data
