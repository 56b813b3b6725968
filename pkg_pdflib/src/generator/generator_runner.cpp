/*
 * Plays a script once and returns the files it produced. Both run overloads create a
 * ScriptController and hand it to play, which registers the runner itself as controller listener,
 * task listener and abort status, then registers each caller hook that is set, and only then
 * plays.
 */
#include "kj/pdflib/generator/generator_runner.hpp"

#include "kj/pdflib/generator/controller/script_controller.hpp"

namespace kj {

std::vector<std::filesystem::path> GeneratorRunner::run(PdflibWrapper& wrapper,
                                                        std::shared_ptr<const data::Pdflib> root,
                                                        GeneratorHooks hooks) {
  // The created controller lives until the end of this full expression, so play and its copy of
  // producedFiles finish before the controller is destroyed.
  return play(*ScriptController::create(wrapper, std::move(root)), hooks);
}

std::vector<std::filesystem::path> GeneratorRunner::run(PdflibWrapper& wrapper,
                                                        std::shared_ptr<tokens::Pdflib> unplayed,
                                                        GeneratorHooks hooks) {
  return play(*ScriptController::create(wrapper, std::move(unplayed)), hooks);
}

std::vector<std::filesystem::path> GeneratorRunner::play(ScriptController& controller, const GeneratorHooks& hooks) {
  controller.addControllerListener(*this);
  controller.addTaskListener(*this);
  controller.addAbortStatus(*this);
  if (hooks.controllerListener != nullptr) controller.addControllerListener(*hooks.controllerListener);
  if (hooks.taskListener != nullptr) controller.addTaskListener(*hooks.taskListener);
  if (hooks.abortStatus != nullptr) controller.addAbortStatus(*hooks.abortStatus);
  controller.doPlay();
  return controller.producedFiles();
}

}  // namespace kj
