#pragma once
// Stack assembly, the first step of "maak stacks": room made for the week's stacks, their
// folders, and the check of every card against the stack it goes to before anything is written.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "kj/app/stacks.hpp"  // StackRun

namespace kj {

class PdfInspector;
class StepReporter;

namespace workflow {

struct StackCards;

// Makes room for the week's stacks. With `replace`, a week folder that is there already is
// moved whole, with the week's report `reportFile`, to a dated folder beside it, said in the
// status and returned. Without it, a stack of a store type with orders that is there already
// stops the run with WeekExistsError before any folder or the report is touched.
std::optional<std::filesystem::path> makeRoomForStacks(const StackRun& run, const std::filesystem::path& reportFile,
                                                       bool replace, StepReporter& reporter);

// The week folder, and for each store type that has orders its folder and its stack folders,
// each made before the folders inside it.
void makeStackFolders(const StackRun& run);

// Compares every card of the stacks to be written with its stack (size, trim, bleed) and with
// what the press wants, and warns through `reporter` about each difference, once per card and
// finding. `inspector` reads the cards; when there is none yet, our pCOS reader is made, and
// when that cannot be made the cards are not checked (said in a warning).
void checkCards(const StackCards& cards, const StackRun& run, std::shared_ptr<PdfInspector>& inspector,
                StepReporter& reporter);

}  // namespace workflow
}  // namespace kj
