// The home screen's operations as the order of their steps; the steps themselves are in
// lookup, transfer, assembly, report and stacks.
#include "kj/app/home_state.hpp"

#include "kj/app/assembly.hpp"
#include "kj/app/lookup.hpp"
#include "kj/app/pdf_stack_writer.hpp"
#include "kj/app/transfer.hpp"
#include "kj/app/workflow_rules.hpp"
#include "kj/core/files.hpp"
#include "kj/core/log.hpp"
#include "kj/core/paths.hpp"
#include "kj/core/process.hpp"
#include "kj/core/run_lock.hpp"
#include "kj/pdflib/pdflib.hpp"
#include "kj/sql/sql_connection.hpp"

namespace kj {
namespace fs = std::filesystem;

namespace {

void throwOnBadWeek(const std::string& week) {
  // weekProblem returns a message for an unacceptable week name, and that message becomes the
  // WorkflowError.
  if (const auto problem = workflow::weekProblem(week)) throw WorkflowError(*problem);
}

// Clears a stop request when the operation it was meant for ends.
class StopRequestScope {
 public:
  explicit StopRequestScope(std::atomic<bool>& flag) : _flag(flag) {}
  // Runs whether the scope ends by return or by exception, so a stop asked for one run does not
  // cancel the next.
  ~StopRequestScope() { _flag = false; }
  StopRequestScope(const StopRequestScope&) = delete;
  StopRequestScope& operator=(const StopRequestScope&) = delete;

 private:
  std::atomic<bool>& _flag;
};

}  // namespace

// downloadsPath is fixed at construction; each call of _wrapperFactory makes a new PdflibWrapper.
HomeState::HomeState(Settings settings)
    : downloadsPath(Paths::instance().downloads().string()),
      _settings(std::move(settings)),
      _stackWriter(std::make_shared<PdfStackWriter>()),
      _wrapperFactory([] { return std::make_unique<PdflibWrapper>(); }) {}

HomeState::~HomeState() = default;

// The flag is set before the children are ended, so a step that fails because its child was killed
// finds the stop already recorded when its handler asks the reporter.
void HomeState::requestStop() {
  _stopRequested = true;
  terminateAllChildren();
}

bool HomeState::orderExist(const std::string& text) const { return workflow::orderExist(orderRows, text); }

void HomeState::makedir(const std::string& path) { workflow::makeFolder(path); }

void HomeState::copyOrderFolder(const std::string& source, const std::string& destination) {
  workflow::copyOrderFolder(source, destination);
}

void HomeState::_doWriteTxt(const std::string& text) { workflow::writeReport(_localFile(), text); }

// The lock file lies in downloads and is named after the week; both runs keep the returned pointer
// in a local for their whole run.
std::shared_ptr<RunLock> HomeState::lockWeek(const std::string& week) const {
  return RunLock::acquire(fs::path(downloadsPath) / workflow::lockFileName(week),
                          "the week \"" + week + "\" in " + downloadsPath);
}

// The week's report file in downloads, written by _doWriteTxt and handed to makeRoomForStacks.
fs::path HomeState::_localFile() const {
  return FileExtension::withParent(weekMap + "_KJ_Aantallen.txt", Paths::instance().downloads());
}

void HomeState::_ON_Query() {
  // The scope is declared outside the try, so the flag is still set while the catch asks the
  // reporter; it is cleared only after the handler has finished.
  const StopRequestScope scope(_stopRequested);
  try {
    runQuery();
  } catch (...) {
    // A step that failed because a stop ended its child or the bridge was stopped.
    _reporter.throwIfStopped();
    // If throwIfStopped does not throw, the original error goes on unchanged.
    throw;
  }
}

void HomeState::_ON_MakeStacks(bool replace) {
  const StopRequestScope scope(_stopRequested);
  try {
    runMakeStacks(replace);
  } catch (...) {
    _reporter.throwIfStopped();
    throw;
  }
}

void HomeState::runQuery() {
  // The week is copied once, so a change to weekMap mid-run cannot mix weeks. It is checked before
  // the lock is taken because the lock file is named after it.
  const std::string week = weekMap;
  throwOnBadWeek(week);
  const auto lock = lockWeek(week);
  logger("Workflow")->info("haal de bestanden op: week \"{}\"", week);
  const workflow::LookupIds ids{_settings.customerId, _settings.quantityFieldId};

  std::vector<std::string> statusLines;
  _reporter.setStatus("de orders worden opgehaald!");

  SqlConnection connection(workflow::connectionOptions(_settings));
  if (!connection.open()) throw WorkflowError("The SQL bridge did not open the database connection.");
  workflow::readCards(connection, week, ids, mediaRows, statusLines);
  // orderRows stays on the object: orderExist and runMakeStacks read it later.
  orderRows = connection.query(workflow::orderQuery(week, ids));
  // A week without orders has nothing to copy and nothing to stack: said so, not reported as
  // done, and no count of an earlier week stays behind.
  if (orderRows.empty()) {
    // orderRows is now empty as well, so a later runMakeStacks for this state refuses instead of
    // writing.
    workflow::clearCountResults(counts);
    connection.close();
    throw NoOrdersError("Geen orders gevonden voor week \"" + week + "\": er is niets opgehaald of geschreven.");
  }
  workflow::readCounts(connection, week, ids, orderRows, _reporter, counts);

  // The callback sets canMakeStacks once and tells the observer only on that first change; later
  // calls do nothing.
  workflow::copyOrderFolders(orderRows, {week, _settings.volumeRoot, downloadsPath}, _reporter, statusLines, [this] {
    if (canMakeStacks) return;
    canMakeStacks = true;
    if (HomeObserver* observer = _reporter.observer()) observer->canMakeStacksChanged(true);
  });

  statusLines.push_back("Bestanden staan in de Download map!");
  statusLines.push_back("Je kan maak stacks klikken!");
  _reporter.setStatus(workflow::joinLines(statusLines));
  connection.close();
}

void HomeState::runMakeStacks(bool replace) {
  const std::string week = weekMap;
  throwOnBadWeek(week);
  if (!_stackWriter) throw WorkflowError("No stack writer: the stacked PDFs cannot be made.");
  const auto lock = lockWeek(week);
  logger("Workflow")->info("maak stacks: week \"{}\"{}", week, replace ? ", vervangen" : "");
  // Without orders there is no stack to make, and an empty week folder and report would look
  // like a finished week.
  if (orderRows.empty()) {
    throw NoOrdersError("Geen orders voor week \"" + week + "\": haal eerst de bestanden op. Er is niets geschreven.");
  }

  _reporter.setStatus("Stacks worden gemaakt.\nEven geduld!");

  const workflow::StackRun run{week, downloadsPath + "/" + week, downloadsPath, orderRows, _settings};
  // The previous moved-aside state is released before makeRoomForStacks builds a new one.
  _movedAside.reset();
  _movedAside = workflow::makeRoomForStacks(run, _localFile(), replace, _reporter);
  workflow::makeStackFolders(run);

  // The cards are sorted and the report is written from the last query's rows and counts before
  // any stack is made.
  const workflow::StackCards cards = workflow::sortCards(mediaRows, _settings.maxQuantity);
  _doWriteTxt(workflow::joinLines(workflow::reportLines(counts)));

  // Warnings are cleared right before checkCards, so only this run's warnings are reported.
  _reporter.clearWarnings();
  workflow::checkCards(cards, run, _inspector, _reporter);

  workflow::StacksWritten written = workflow::writeStacks(cards, run, *_stackWriter, _wrapperFactory, _reporter);
  workflow::reportStacksMade(written.stacks, written.sheetLines, _inspector.get(), _reporter);
  // The observer hears of the stacks only after reportStacksMade has run.
  if (HomeObserver* observer = _reporter.observer()) observer->stacksMade(written.stacks);
}

}  // namespace kj
