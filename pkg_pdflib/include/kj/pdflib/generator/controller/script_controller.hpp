#pragma once
// The controller of a generator run: the root, the wrapper every PDF library call goes through,
// the per-document dictionaries, the flags tokens share, the listeners and abort statuses, the
// token factory, and the lookup of resource files on the library's search path.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "kj/pdflib/generator/factories/token_factory.hpp"
#include "kj/pdflib/generator/interfaces/listeners.hpp"
#include "kj/pdflib/generator/tokens/playable_tokens.hpp"
#include "kj/pdflib/generator/vo/dict_data.hpp"

namespace kj {

class PdflibWrapper;

class ScriptController {
 public:
  // Clears the active factory slot, so no conversion can use the factory of an earlier run.
  // The wrapper is not owned and must outlive the controller.
  ScriptController(PdflibWrapper& wrapper, std::shared_ptr<const data::Pdflib> root);
  ScriptController(const ScriptController&) = delete;
  ScriptController& operator=(const ScriptController&) = delete;

  // Constructs a controller while holding IToken::lock.
  static std::unique_ptr<ScriptController> create(PdflibWrapper& wrapper, std::shared_ptr<const data::Pdflib> root);
  // The same for a tree of playable tokens that no controller has played yet
  // (tokens::makeUnplayedToken): the first toPlayableTree hands it over as it is, each token given
  // this controller, instead of reading a copy.
  static std::unique_ptr<ScriptController> create(PdflibWrapper& wrapper, std::shared_ptr<tokens::Pdflib> unplayed);

  const data::Pdflib& root() const { return *root_; }
  PdflibWrapper& wrapper() const { return *wrapper_; }
  TokenFactory& tokenFactory() { return tokenFactory_; }
  DictData& dictData() { return dictData_; }
  const DictData& dictData() const { return dictData_; }

  // Output files of the finished documents, in order.
  std::vector<std::filesystem::path>& producedFiles() { return producedFiles_; }
  // Open shape and stroke-fill tokens.
  int shapeDepth = 0;
  // Whether the current page's options hold "topdown=true".
  bool topDown = true;
  // Written after "inmemory=" when tokens open PDF documents.
  bool inMemory = false;

  // Listeners and abort statuses are not owned; they must outlive the run.
  void addControllerListener(IControllerListener& listener) { controllerListeners_.push_back(&listener); }
  void addTaskListener(ITaskListener& listener) { taskListeners_.push_back(&listener); }
  void addAbortStatus(IAbortStatus& status) { abortStatuses_.push_back(&status); }

  // Under IToken::lock: puts the factory into the active slot, reads the root's JSON form back
  // as a playable tree (without building the form: tokens::detail::playableFromData), validates
  // it and clears the slot (also on failure).
  std::shared_ptr<tokens::Pdflib> toPlayableTree();
  // Converts and validates under the lock, then plays the tree outside it.
  void doPlay();
  // True at the first abort status that answers true, in registration order.
  bool abort();

  void dispatchControllerBeginDocument();
  void dispatchControllerEndDocument();
  void dispatchControllerBeginPage();
  void dispatchControllerEndPage();
  void dispatchControllerMessage(const std::string& message);
  void dispatchTaskBatchProgression(int percent);
  // The soft failure of a token whose resource file cannot be found: the message
  // "File does not exist: " + file, then the progress sent last (0 before any), unchanged.
  void dispatchMissingFile(const std::string& file);
  // A problem a token reports and plays on after: the message, then the progress sent last.
  void dispatchNotice(const std::string& message);
  // The page-end progress of `page` (which must have its parent link): its percentage as batch
  // progression, and "page n of N" to the task listeners.
  void dispatchPageEndProgress(const IToken& page);
  // Where `page` stands among the Page siblings under its parent ({1, 1} without a parent). The
  // siblings are counted once per parent and positions found by scanning on from the page
  // before, so a document's pages cost linear time in all.
  PagePosition pagePosition(const IToken& page);

  // The resource search paths the library knows now, in the order they were set, read from it
  // entry by entry (for the verbose log; lookups ask the library itself).
  std::vector<std::string> getSearchPaths();
  // Whether the library finds a file (not a folder) for name: name itself, else below one of its
  // search paths, the one set last first.
  bool canLocateFileResource(const std::string& name);
  // The file the library finds for name, else name unchanged. A path that cannot be tested
  // throws the library's error naming it. A file found is remembered until the library's
  // settings change; a name not found is looked up again each time.
  std::string locateFileResource(const std::string& name);
  // The file of the face installed on the system that the font file name stands for, when no
  // file of that name is found ("Arial.ttf": a face of the family Arial, or one declared
  // metric-compatible with it); nullopt when there is none.
  std::optional<std::string> locateInstalledFace(const std::string& name);
  // The located file, or nullopt after the missing-file notification for name.
  std::optional<std::string> locateOrReportMissing(const std::string& name);

 private:
  std::shared_ptr<const data::Pdflib> root_;
  std::shared_ptr<tokens::Pdflib> unplayed_;  // root_ itself, while it waits to be played
  PdflibWrapper* wrapper_;
  DictData dictData_;
  std::vector<IControllerListener*> controllerListeners_;
  std::vector<IAbortStatus*> abortStatuses_;
  std::vector<ITaskListener*> taskListeners_;
  std::vector<std::filesystem::path> producedFiles_;
  int lastPercent_ = 0;
  TokenFactory tokenFactory_;

  const std::string* _locate(const std::string& name);

  // Found files, valid while the wrapper's settings count is `settingsSeen_`.
  std::optional<std::uint64_t> settingsSeen_;
  std::unordered_map<std::string, std::string> foundFiles_;

  // The parent whose Page children were counted last, how many there are, and the child index
  // after the page found last with its number.
  struct PageCursor {
    const IToken* parent = nullptr;
    int count = 0;
    std::size_t next = 0;
    int number = 0;
  } pageCursor_;
};

}  // namespace kj
