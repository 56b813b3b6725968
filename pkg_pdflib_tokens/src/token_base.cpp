#include "kj/pdflib_tokens/token_base.hpp"

#include <utility>
#include <vector>

namespace kj::data {

TokenBase::TokenBase(TokenChildren children) : children_(std::move(children)) {}

TokenBase::~TokenBase() {
  // Adopt the children of every child that is about to die, so no destructor below this one
  // has a subtree left to release.
  TokenChildren pending = std::move(children_);
  while (!pending.empty()) {
    TokenPtr last = std::move(pending.back());
    pending.pop_back();
    if (last.use_count() != 1) continue;
    if (auto* base = dynamic_cast<TokenBase*>(last.get())) {
      for (auto& child : base->children_) pending.push_back(std::move(child));
      base->children_.clear();
    }
  }
}

TokenMap TokenBase::toJson() const {
  struct Frame {
    const IToken* token;
    TokenMap map;
    TokenList children;
    std::size_t next = 0;
  };
  auto open = [](const TokenBase& token) {
    Frame frame{&token, {}, {}, 0};
    frame.map.set("type", enumName(token.type()));
    token.writeJsonAttributes(frame.map);
    frame.children.reserve(token.children().size());
    return frame;
  };
  std::vector<Frame> stack;
  stack.push_back(open(*this));
  while (true) {
    Frame& top = stack.back();
    const auto& children = top.token->children();
    if (top.next < children.size()) {
      if (children[top.next] == nullptr) {  // a page released once played: nothing of it is left
        ++top.next;
        continue;
      }
      const IToken& child = *children[top.next++];
      if (const auto* base = dynamic_cast<const TokenBase*>(&child)) {
        stack.push_back(open(*base));
      } else {
        top.children.push_back(child.toJson());  // a token of another implementation
      }
      continue;
    }
    top.map.set("children", std::move(top.children));
    TokenMap done = std::move(top.map);
    stack.pop_back();
    if (stack.empty()) return done;
    stack.back().children.push_back(std::move(done));
  }
}

}  // namespace kj::data
