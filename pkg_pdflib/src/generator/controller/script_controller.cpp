/*
 * Runs a script tree against a PdflibWrapper and passes its events on to registered listeners.
 * create builds the controller under the token lock; doPlay turns the stored tree into playable
 * tokens, validates it and plays it, and the tokens call back for page numbering, progress,
 * notices and file lookup. Playable tokens come either from an unplayed tokens::Pdflib, walked to
 * attach this controller, or from the data tree, rebuilt through this controller's TokenFactory
 * while it is the process-wide active factory. File lookups are cached by name until the wrapper
 * reports a settings change, and the last percentage is kept so that notices can repeat it.
 */
#include "kj/pdflib/generator/controller/script_controller.hpp"

#include <algorithm>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "kj/pdflib/pdflib.hpp"

namespace kj {

ScriptController::ScriptController(PdflibWrapper& wrapper, std::shared_ptr<const data::Pdflib> root)
    : root_(std::move(root)), wrapper_(&wrapper), tokenFactory_(*this) {
  // A null root throws before anything else; the process-wide factory slot is cleared so that no
  // earlier factory stays in it until toPlayableTree sets this one.
  if (!root_) throw std::invalid_argument("ScriptController needs a root Pdflib token");
  TokenFactory::setActiveFactory(nullptr);
}

std::unique_ptr<ScriptController> ScriptController::create(PdflibWrapper& wrapper,
                                                           std::shared_ptr<const data::Pdflib> root) {
  // Construction runs under the shared token lock, the same lock toPlayableTree holds, because the
  // constructor writes the process-wide factory slot.
  std::lock_guard lock(IToken::lock());
  return std::make_unique<ScriptController>(wrapper, std::move(root));
}

std::unique_ptr<ScriptController> ScriptController::create(PdflibWrapper& wrapper,
                                                           std::shared_ptr<tokens::Pdflib> unplayed) {
  // The tree is passed on as its data::Pdflib view, so root_ and unplayed_ refer to the same
  // object; unplayed_ marks that the tokens are already playable.
  auto controller = create(wrapper, std::shared_ptr<const data::Pdflib>(unplayed));
  controller->unplayed_ = std::move(unplayed);
  return controller;
}

std::shared_ptr<tokens::Pdflib> ScriptController::toPlayableTree() {
  std::lock_guard lock(IToken::lock());
  // Moving unplayed_ out empties it, so a second call takes the data path below and rebuilds from
  // root_.
  if (unplayed_) {
    std::shared_ptr<tokens::Pdflib> playable = std::move(unplayed_);
    // An explicit stack walks the whole tree, root included, and gives each token this controller.
    std::vector<IToken*> pending{playable.get()};
    while (!pending.empty()) {
      IToken* token = pending.back();
      pending.pop_back();
      tokens::asPlayable(*token).setController(*this);
      for (const TokenPtr& child : token->children()) pending.push_back(child.get());
    }
    playable->doValidate();
    return playable;
  }
  // The guard's destructor clears the factory slot on return and on exceptions, so the slot points
  // at tokenFactory_ only while this tree is built.
  struct ClearSlot {
    ~ClearSlot() { TokenFactory::setActiveFactory(nullptr); }
  } clearSlot;
  TokenFactory::setActiveFactory(&tokenFactory_);
  // The JSON form read back, without building it (tokens::detail::playableFromData).
  auto playable = std::static_pointer_cast<tokens::Pdflib>(tokens::detail::playableFromData(*this, *root_));
  playable->doValidate();
  return playable;
}

void ScriptController::doPlay() {
  std::shared_ptr<tokens::Pdflib> playable = toPlayableTree();
  playable->doPlay();
}

// Asks each abort status in turn; the first that answers true ends the loop, so later ones are not
// asked.
bool ScriptController::abort() {
  for (IAbortStatus* status : abortStatuses_) {
    if (status->abort()) return true;
  }
  return false;
}

void ScriptController::dispatchControllerBeginDocument() {
  for (auto* l : controllerListeners_) l->controllerBeginDocument();
}
void ScriptController::dispatchControllerEndDocument() {
  for (auto* l : controllerListeners_) l->controllerEndDocument();
}
void ScriptController::dispatchControllerBeginPage() {
  for (auto* l : controllerListeners_) l->controllerBeginPage();
}
void ScriptController::dispatchControllerEndPage() {
  for (auto* l : controllerListeners_) l->controllerEndPage();
}
void ScriptController::dispatchControllerMessage(const std::string& message) {
  for (auto* l : controllerListeners_) l->controllerMessage(message);
}
void ScriptController::dispatchTaskBatchProgression(int percent) {
  // The percent is kept so that dispatchNotice can send it again.
  lastPercent_ = percent;
  for (auto* l : taskListeners_) l->taskBatchProgression(percent);
}

void ScriptController::dispatchMissingFile(const std::string& file) { dispatchNotice("File does not exist: " + file); }

// A notice is a controller message followed by a repeat of the last progress value, so task
// listeners hear of it without progress moving.
void ScriptController::dispatchNotice(const std::string& message) {
  dispatchControllerMessage(message);
  dispatchTaskBatchProgression(lastPercent_);
}

// Example: siblings [page A, text, page B] give count 2; A is found at index 0 as {1, 2} and sets
// next to 1, then B is found at index 2 as {2, 2}.
PagePosition ScriptController::pagePosition(const IToken& page) {
  const IToken* parent = page.parent();
  if (parent == nullptr) return {};
  const TokenChildren& siblings = parent->children();
  PageCursor& cursor = pageCursor_;
  // Cached per parent: count is the number of page entries, next the child index to search from
  // and number the page number reached so far; a new parent resets all three.
  if (cursor.parent != parent) {
    cursor = PageCursor{parent, 0, 0, 0};
    // An empty entry is a page played already (TokenPlayer releases them).
    for (const TokenPtr& sibling : siblings) {
      if (sibling == nullptr || sibling->type() == TokenType::Page) ++cursor.count;
    }
  }
  // Pages end in child order; a page met again or out of order is found from the first child.
  for (int pass = 0; pass < 2; ++pass) {
    for (std::size_t i = cursor.next; i < siblings.size(); ++i) {
      if (siblings[i] != nullptr && siblings[i]->type() != TokenType::Page) continue;
      ++cursor.number;
      if (siblings[i].get() == &page) {
        cursor.next = i + 1;
        return PagePosition{cursor.number, std::max(cursor.count, 1)};
      }
    }
    // Nothing was found from next, so the search runs again from the first child with the number
    // reset.
    cursor.next = 0;
    cursor.number = 0;
  }
  // A page that is not among its parent's children is reported as page 1.
  return PagePosition{1, std::max(cursor.count, 1)};
}

void ScriptController::dispatchPageEndProgress(const IToken& page) {
  PagePosition position = pagePosition(page);
  dispatchTaskBatchProgression(position.percentage());
  for (auto* l : taskListeners_) l->taskPageDone(position.number, position.count);
}

std::vector<std::string> ScriptController::getSearchPaths() {
  std::vector<std::string> paths;
  // From major version 10 each entry is found by an option query that returns a string handle;
  // earlier versions are asked with get_parameter directly.
  const bool optionQueries = wrapper_->pdflib().major() >= 10;
  for (int n = 1;; ++n) {
    std::string entry;
    if (optionQueries) {
      double index = wrapper_->get_option("searchpath", "resourcenumber=" + std::to_string(n));
      // An index of -1 means there is no such entry, and entry stays empty.
      if (index != -1) entry = wrapper_->get_string(static_cast<int>(index));
    } else {
      entry = wrapper_->get_parameter("searchpath", n);
    }
    // Entries are numbered from 1; the first empty one ends the list.
    if (entry.empty()) break;
    paths.push_back(std::move(entry));
  }
  return paths;
}

// Caches found paths by name and drops the whole cache when the wrapper's settings-change count
// differs from the one last seen, so paths found under older settings are not reused. A name that
// is not found is not stored, so it is searched again next time.
const std::string* ScriptController::_locate(const std::string& name) {
  const std::uint64_t settings = wrapper_->settingsChanges();
  if (settingsSeen_ != settings) {
    foundFiles_.clear();
    settingsSeen_ = settings;
  }
  if (auto found = foundFiles_.find(name); found != foundFiles_.end()) return &found->second;
  std::string path = wrapper_->locate_resource(name, "");
  if (path.empty()) return nullptr;
  return &foundFiles_.emplace(name, std::move(path)).first->second;
}

bool ScriptController::canLocateFileResource(const std::string& name) { return _locate(name) != nullptr; }

std::string ScriptController::locateFileResource(const std::string& name) {
  const std::string* found = _locate(name);
  // A name that cannot be found is returned unchanged.
  return found != nullptr ? *found : name;
}

std::optional<std::string> ScriptController::locateInstalledFace(const std::string& name) {
  // Asks for an installed font face and does not use the cache.
  std::string path = wrapper_->locate_resource(name, "fontface=true");
  if (path.empty()) return std::nullopt;
  return path;
}

std::optional<std::string> ScriptController::locateOrReportMissing(const std::string& name) {
  const std::string* found = _locate(name);
  if (found == nullptr) {
    // A missing file is reported as a notice, which is a message plus the repeated progress, and
    // gives no value.
    dispatchMissingFile(name);
    return std::nullopt;
  }
  return *found;
}

}  // namespace kj
