#pragma once
// Stack writing, the last step of "maak stacks": one stacked print PDF per stack of a store
// type that has orders, written by a StackWriter with the one wrapper of the run, and the press
// sheets beside each stack when the settings ask for them.
#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kj/app/make_pdf_file.hpp"  // StackEntry
#include "kj/app/report.hpp"         // StackSummary
#include "kj/core/settings.hpp"
#include "kj/sql/sql_result.hpp"

namespace kj {

class PdflibWrapper;
class StepReporter;

// One stacked PDF to write: the arguments of the stack document builder.
struct StackJob {
  std::vector<StackEntry> entries;
  std::string fileName;              // e.g. "2023 week 50_kj_schapkaarten.pdf"
  std::string folder;                // full path of the stack folder, no trailing "/"
  std::array<double, 2> pageSize{};  // width, height in mm
  std::array<double, 4> trimBox{};   // left, bottom, right, top in mm
  // The writer calls it after each page it has written (page n of the job's entries).
  std::function<void(int page, int of)> onPage;
};

// Writes one stacked PDF with the wrapper shared by all stacks of a run.
class StackWriter {
 public:
  virtual ~StackWriter() = default;
  virtual void write(const StackJob& job, PdflibWrapper& wrapper) = 0;
};

// Makes the one wrapper of a "maak stacks" run.
using WrapperFactory = std::function<std::unique_ptr<PdflibWrapper>()>;

namespace workflow {

struct StackCards;

// What the steps of one "maak stacks" run share.
struct StackRun {
  std::string week;
  std::string weekFolder;     // downloadsPath + "/" + week
  std::string downloadsPath;  // where the copied cards are
  const SqlRows& orderRows;   // which store types have orders
  const Settings& settings;   // volume root, press sheets
};

// What writeStacks wrote: a summary per stack (sizes and pages not yet read back) and a line
// per press sheet file.
struct StacksWritten {
  std::vector<StackSummary> stacks;
  std::vector<std::string> sheetLines;
};

// Writes the stacks of `cards`, in the order of stackSpecs, for the store types that have
// orders. A stack without cards is passed over with a status line; a stack whose file (or
// press sheet file) is there already, or whose cards are missing or lead outside the Downloads
// folder and the media volume, stops the run with WorkflowError before its file is begun.
// The wrapper made by `makeWrapper` serves every stack and is deleted after the last one.
StacksWritten writeStacks(const StackCards& cards, const StackRun& run, StackWriter& writer,
                          const WrapperFactory& makeWrapper, StepReporter& reporter);

}  // namespace workflow
}  // namespace kj
