#include "kj/pdflib/generator/controller/script_controller.hpp"

#include <mutex>
#include <stdexcept>

namespace kj {

ScriptController::ScriptController(std::shared_ptr<const data::Pdflib> root)
    : root_(std::move(root)), tokenFactory_(*this) {
  if (!root_) throw std::invalid_argument("ScriptController needs a root Pdflib token");
  TokenFactory::setActiveFactory(nullptr);
}

std::unique_ptr<ScriptController> ScriptController::create(
    std::shared_ptr<const data::Pdflib> root) {
  std::lock_guard lock(IToken::lock());
  return std::make_unique<ScriptController>(std::move(root));
}

std::shared_ptr<tokens::Pdflib> ScriptController::toPlayableTree() {
  std::lock_guard lock(IToken::lock());
  struct ClearSlot {
    ~ClearSlot() { TokenFactory::setActiveFactory(nullptr); }
  } clearSlot;
  TokenFactory::setActiveFactory(&tokenFactory_);
  auto playable = tokens::Pdflib::fromJson(*this, root_->toJson());
  playable->doValidate();
  return playable;
}

}  // namespace kj
