/*
 * Writes the week's card stacks as PDF files, one for each stackSpecs entry whose order exists,
 * and, when the settings ask for it, a press-sheet file beside each one. writeStacks adds up the
 * pages of all stacks for overall progress, then goes through the specs in order. For each it
 * builds a StackJob, skips it if it has no entries, refuses an output that already exists, checks
 * the card files and writes through one wrapper shared by all stacks. Each stack's sheets are
 * imposed with a wrapper of their own. The reporter's stop check runs before every stack and every
 * page. The summaries it returns leave pages and bytes for the report to fill in.
 */
#include "kj/app/stacks.hpp"

#include <filesystem>
#include <optional>
#include <set>

#include "kj/app/impose.hpp"
#include "kj/app/step_reporter.hpp"
#include "kj/app/workflow_error.hpp"
#include "kj/app/workflow_rules.hpp"
#include "kj/core/files.hpp"
#include "kj/core/log.hpp"
#include "kj/pdflib/pdflib.hpp"

namespace kj::workflow {
namespace fs = std::filesystem;

namespace {

// The press sheet size the settings ask for, or none when no press sheets are wanted.
std::optional<SheetSize> pressSheetSize(const Settings& settings) {
  // When press sheets are off, the result is nullopt, so later no sheet file is checked for or
  // written. A size that cannot be parsed becomes a WorkflowError that names the setting.
  if (!settings.pressSheets) return std::nullopt;
  try {
    return parseSheetSize(settings.pressSheetSize);
  } catch (const std::invalid_argument& e) {
    throw WorkflowError(std::string("Setting pressSheetSize: ") + e.what());
  }
}

// Writes the press sheets of the stack just written beside it; returns its summary line.
std::string writeSheets(const StackJob& job, const fs::path& stack, const SheetSize& sheetSize, const StackRun& run,
                        const WrapperFactory& makeWrapper, StepReporter& reporter) {
  ImposeOptions options;
  options.sheet = sheetSize;
  options.iccProfile = run.settings.iccProfile;
  options.onSheet = [&reporter](int sheet, int of) { reporter.progress("page", sheet, of); };
  // Sheet page numbers start at 1 and map to job.entries[page - 1], so page 1 names the first
  // entry; at() throws on a page beyond the entries.
  options.pageName = [&job, &run](int page) {
    const std::string& card = job.entries.at(static_cast<std::size_t>(page - 1)).first;
    return "page " + std::to_string(page) + " (card \"" + fs::path(card).filename().string() + "\", order " +
           orderFolderOf(run.orderRows, card) + ")";
  };
  // A wrapper of its own: a failure part-way leaves its document begun.
  std::unique_ptr<PdflibWrapper> sheetsWrapper = makeWrapper();
  const fs::path output = sheetsPathFor(stack);
  ImposeResult result;
  try {
    // Any exception from imposition is rethrown as a WorkflowError carrying only its message.
    result = imposeStack(stack, output, options, *sheetsWrapper);
  } catch (const std::exception& e) {
    throw WorkflowError(e.what());
  }
  // delete_ is reached only when imposeStack returned; the sheet file's size is read through ec,
  // so a failed size query does not throw here.
  sheetsWrapper->delete_();
  std::error_code ec;
  return output.filename().string() + ": " + counted(result.sheets, "vel", "vellen") + " " +
         run.settings.pressSheetSize + ", " + std::to_string(result.layout.places()) + " per vel" +
         (result.layout.turned ? " (gedraaid)" : "") + ", " + sizeText(fs::file_size(output, ec));
}

// A missing card would only be noted by the generator and leave blank pages in a press file
// that looks complete; a card that is a link out of the run's folders is not read at all.
void checkCardFiles(const StackJob& job, const StackRun& run) {
  std::vector<std::string> missing;
  std::set<std::string> checked;
  for (const auto& entry : job.entries) {
    // A card with several copies appears once per copy in entries; the set lets each path be
    // checked only once.
    if (!checked.insert(entry.first).second) continue;
    const fs::path card = FileExtension::withParent(entry.first, run.downloadsPath);
    if (!fs::is_regular_file(card)) {
      missing.push_back(entry.first);
    } else if (!leadsInside(card, {run.downloadsPath, run.settings.volumeRoot})) {
      // leadsInside resolves links first, so a card must resolve to a place inside the Downloads
      // folder or the media volume root.
      throw WorkflowError("Stack " + job.fileName + " not written: card " + printable(entry.first) +
                          " is a link that leads outside the Downloads folder and the media volume.");
    }
  }
  // Every missing card is collected before throwing, so one error lists all of them.
  if (!missing.empty()) {
    std::string names;
    for (const auto& name : missing) names += "\n  " + printable(name);
    throw WorkflowError("Stack " + job.fileName + " not written: card files missing in " + run.downloadsPath + ":" +
                        names);
  }
}

}  // namespace

StacksWritten writeStacks(const StackCards& cards, const StackRun& run, StackWriter& writer,
                          const WrapperFactory& makeWrapper, StepReporter& reporter) {
  // The sheet size is parsed before any stack is written, so a bad setting stops the run before
  // any file is made.
  const std::optional<SheetSize> sheetSize = pressSheetSize(run.settings);
  const std::string& week = run.week;
  StacksWritten written;
  std::unique_ptr<PdflibWrapper> wrapper = makeWrapper();
  const int stackCount = static_cast<int>(stackSpecs.size());
  // One measure for the whole run: the pages of every stack to be written.
  int totalPages = 0;
  // Only stacks whose order exists count towards the total. For example, two such stacks with 40
  // and 10 entries give 50, including stacks that turn out to be empty.
  for (const auto& spec : stackSpecs) {
    if (orderExist(run.orderRows, spec.orderName)) totalPages += static_cast<int>((cards.*spec.cards).size());
  }
  int pagesBefore = 0;
  for (int i = 0; i < stackCount; ++i) {
    reporter.throwIfStopped();
    const auto& spec = stackSpecs[static_cast<std::size_t>(i)];
    reporter.progress("stack", i + 1, stackCount);
    // Progress is reported before this check, so the stack counter steps through every spec,
    // including the ones skipped for a missing order.
    if (!orderExist(run.orderRows, spec.orderName)) continue;
    const std::string stackText =
        "stack " + std::to_string(i + 1) + " van " + std::to_string(stackCount) + ": " + week + spec.fileSuffix;
    StackJob job{cards.*spec.cards,
                 week + spec.fileSuffix,
                 run.weekFolder + "/" + spec.folder,
                 spec.pageSize,
                 spec.trimBox,
                 [&reporter, &pagesBefore, totalPages, &stackText](int page, int of) {
                   // pagesBefore is captured by reference, so after a 40-page stack, page 3 of the
                   // next one shows as 43 of 50. stackText lives until this iteration ends, after
                   // write has returned.
                   reporter.throwIfStopped();
                   reporter.progress("page", page, of);
                   reporter.overall(pagesBefore + page, totalPages,
                                    stackText + ", pagina " + std::to_string(page) + " van " + std::to_string(of));
                 }};
    // This is read before the empty check, so a stack skipped for having no entries can still say
    // how many cards had a quantity of 0.
    const int withoutCopies = cards.withoutCopiesIn(spec.cards);
    // A document without pages is refused by the library and would end the whole week.
    if (job.entries.empty()) {
      reporter.appendStatus(
          "\nGeen kaarten voor " + job.fileName + ": deze stack is overgeslagen" +
          (withoutCopies > 0 ? " (" + counted(withoutCopies, "kaart", "kaarten") + " met aantal 0)." : "."));
      continue;
    }
    const std::string pageCount = counted(static_cast<long long>(job.entries.size()), "pagina", "pagina's");
    logger("Workflow")->info("{} ({})", stackText, pageCount);
    reporter.overall(pagesBefore, totalPages, stackText + ", " + pageCount);
    const std::string output = job.folder + "/" + job.fileName;
    // symlink_status makes a dangling link count as an existing file too, so no earlier output is
    // overwritten.
    if (fs::exists(fs::symlink_status(output))) throw WorkflowError("File " + output + " should not exist.");
    if (sheetSize && fs::exists(fs::symlink_status(sheetsPathFor(output)))) {
      throw WorkflowError("File " + sheetsPathFor(output).string() + " should not exist.");
    }
    // Card files are checked before the engine starts, so a refused stack leaves no output behind.
    checkCardFiles(job, run);
    writer.write(job, *wrapper);
    // The page offset moves on only after a stack is written, so the next stack's callback starts
    // from the right total.
    pagesBefore += static_cast<int>(job.entries.size());
    // Sheets are imposed from the stack file just written, so this must come after writer.write.
    if (sheetSize) written.sheetLines.push_back(writeSheets(job, output, *sheetSize, run, makeWrapper, reporter));
    std::set<std::string> distinct;
    for (const auto& entry : job.entries) distinct.insert(entry.first);
    // The cards field counts distinct paths and the copies field counts entries. Pages stay unset
    // and bytes stay 0 until reportStacksMade fills them in.
    written.stacks.push_back(
        {output, static_cast<int>(distinct.size()), static_cast<int>(job.entries.size()), {}, 0, withoutCopies});
  }
  // The shared wrapper's delete_ is reached only when every stack was written without an
  // exception.
  wrapper->delete_();
  return written;
}

}  // namespace kj::workflow
