#include "kj/pdflib/generator/controller/script_controller.hpp"

#include <mutex>
#include <optional>
#include <stdexcept>
#include <system_error>

#include "kj/pdflib/pdflib.hpp"

namespace kj {

ScriptController::ScriptController(PdflibWrapper& wrapper, std::shared_ptr<const data::Pdflib> root)
    : root_(std::move(root)), wrapper_(&wrapper), tokenFactory_(*this) {
  if (!root_) throw std::invalid_argument("ScriptController needs a root Pdflib token");
  TokenFactory::setActiveFactory(nullptr);
}

std::unique_ptr<ScriptController> ScriptController::create(PdflibWrapper& wrapper,
                                                           std::shared_ptr<const data::Pdflib> root) {
  std::lock_guard lock(IToken::lock());
  return std::make_unique<ScriptController>(wrapper, std::move(root));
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

void ScriptController::doPlay() {
  std::shared_ptr<tokens::Pdflib> playable = toPlayableTree();
  playable->doPlay();
}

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
  lastPercent_ = percent;
  for (auto* l : taskListeners_) l->taskBatchProgression(percent);
}

void ScriptController::dispatchMissingFile(const std::string& file) {
  dispatchControllerMessage("File does not exist: " + file);
  dispatchTaskBatchProgression(lastPercent_);
}

void ScriptController::dispatchPageEndProgress(const IToken& page) {
  PagePosition position = pagePosition(page);
  dispatchTaskBatchProgression(position.percentage());
  for (auto* l : taskListeners_) l->taskPageDone(position.number, position.count);
}

std::vector<std::string> ScriptController::getSearchPaths() {
  std::vector<std::string> paths;
  const bool optionQueries = wrapper_->pdflib().major() >= 10;
  for (int n = 1;; ++n) {
    std::string entry;
    if (optionQueries) {
      double index = wrapper_->get_option("searchpath", "resourcenumber=" + std::to_string(n));
      if (index != -1) entry = wrapper_->get_string(static_cast<int>(index));
    } else {
      entry = wrapper_->get_parameter("searchpath", n);
    }
    if (entry.empty()) return paths;
    paths.push_back(std::move(entry));
  }
}

namespace {

// Whether a file that is not a folder exists at path.
bool isFileResource(const std::filesystem::path& path) {
  std::error_code error;
  auto status = std::filesystem::status(path, error);
  if (error && error != std::errc::no_such_file_or_directory && error != std::errc::not_a_directory) {
    throw std::runtime_error("Cannot test the file " + path.string() + ": " + error.message());
  }
  return std::filesystem::exists(status) && !std::filesystem::is_directory(status);
}

std::optional<std::string> locate(const std::string& name, const std::vector<std::string>& searchPaths) {
  if (isFileResource(name)) return name;
  for (const std::string& folder : searchPaths) {
    std::string candidate = folder + "/" + name;
    if (isFileResource(candidate)) return candidate;
  }
  return std::nullopt;
}

}  // namespace

bool ScriptController::canLocateFileResource(const std::string& name) {
  return locate(name, getSearchPaths()).has_value();
}

std::string ScriptController::locateFileResource(const std::string& name) {
  return locate(name, getSearchPaths()).value_or(name);
}

}  // namespace kj
