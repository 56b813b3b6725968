#pragma once
// The entry point of the generator: plays a data tree against a wrapper and returns when every
// document of the tree has been written (or the run was stopped between documents).
#include <filesystem>
#include <memory>
#include <vector>

#include "kj/pdflib/generator/interfaces/listeners.hpp"
#include "kj/pdflib/generator/tokens/playable_tokens.hpp"
#include "kj/pdflib_tokens/data_tokens.hpp"

namespace kj {

class PdflibWrapper;
class ScriptController;

// Optional observers of a run, registered after the runner itself. Not owned.
struct GeneratorHooks {
  IControllerListener* controllerListener = nullptr;
  ITaskListener* taskListener = nullptr;
  IAbortStatus* abortStatus = nullptr;
};

// Ignores every notification and never asks to stop; callers that want progress or a stop
// button pass hooks.
class GeneratorRunner final : public IControllerListener, public ITaskListener, public IAbortStatus {
 public:
  // Converts, validates and plays root with wrapper and returns the output files of the
  // finished documents. Errors of any step reach the caller.
  std::vector<std::filesystem::path> run(PdflibWrapper& wrapper, std::shared_ptr<const data::Pdflib> root,
                                         GeneratorHooks hooks = {});
  // The same for a playable tree no controller has played yet (tokens::makeUnplayedToken, e.g.
  // read by data::readTokenTreeFile): played as it is, without a copy.
  std::vector<std::filesystem::path> run(PdflibWrapper& wrapper, std::shared_ptr<tokens::Pdflib> unplayed,
                                         GeneratorHooks hooks = {});

  bool abort() override { return false; }
  void controllerBeginDocument() override {}
  void controllerBeginPage() override {}
  void controllerEndPage() override {}
  void controllerEndDocument() override {}
  void controllerMessage(const std::string&) override {}
  void taskBatchProgression(int) override {}

 private:
  std::vector<std::filesystem::path> play(ScriptController& controller, const GeneratorHooks& hooks);
};

}  // namespace kj
