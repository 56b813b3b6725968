#pragma once
// The home screen's shared state and its two operations, order lookup (_ON_Query) and stack
// assembly (_ON_MakeStacks), independent of any window: the window and the command line both
// drive a HomeState and show what it reports through a HomeObserver.
//
// HomeState is the face of the workflow; its steps are units of their own: lookup and transfer
// for the order lookup, assembly, report and stacks for the stack assembly.
//
// The operations block the calling thread (child processes, the bridge, PDF writing): the
// window runs them on a worker thread and forwards the observer calls to its own thread.
#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kj/app/card_preflight.hpp"
#include "kj/app/count_results.hpp"
#include "kj/app/make_pdf_file.hpp"  // StackEntry
#include "kj/app/report.hpp"
#include "kj/app/stacks.hpp"
#include "kj/app/step_reporter.hpp"
#include "kj/app/workflow_error.hpp"
#include "kj/core/settings.hpp"
#include "kj/sql/sql_result.hpp"

namespace kj {

class PdflibWrapper;
class RunLock;

class HomeState {
 public:
  // downloadsPath comes from Paths (throws Paths' message when Downloads is missing).
  explicit HomeState(Settings settings = Settings::current());
  ~HomeState();
  HomeState(const HomeState&) = delete;
  HomeState& operator=(const HomeState&) = delete;

  // The home screen's fields.
  std::string weekMap = "2023 week 50";
  bool canMakeStacks = false;
  std::string statusText;  // the status box's text
  std::string downloadsPath;
  SqlRows mediaRows, orderRows;
  // The count and sum results (aspKjSchapkaartCount, ..., vastLaagOtcSum).
  workflow::CountResults counts;

  // May be null; not owned.
  void setObserver(HomeObserver* observer) { _reporter.setObserver(observer); }
  // Writes the stacked PDFs; the stack document builder unless replaced (tests record jobs).
  void setStackWriter(std::shared_ptr<StackWriter> writer) { _stackWriter = std::move(writer); }
  // Defaults to the wrapper of the shipped native library.
  void setWrapperFactory(WrapperFactory factory) { _wrapperFactory = std::move(factory); }
  // Reads the cards' boxes and the written stacks; our pCOS reader unless replaced.
  void setInspector(std::shared_ptr<PdfInspector> inspector) { _inspector = std::move(inspector); }
  // The card warnings of the last "maak stacks" run.
  const std::vector<std::string>& warnings() const { return _reporter.warnings(); }
  const Settings& settings() const { return _settings; }
  // Whether "maak stacks" also writes each stack's press sheets (the window's "drukvellen maken").
  void setPressSheets(bool on) { _settings.pressSheets = on; }

  // The week field changed: its whole text becomes weekMap.
  void _ON_WeekMapChanged(const std::string& text) { weekMap = text; }
  // Order lookup and transfer of weekMap. Throws on a failing step; NoOrdersError when the
  // week has no orders.
  void _ON_Query();
  // Folders, counts report and stacked PDFs of weekMap. Throws on a failing step. When a stack
  // of the week is there already it throws WeekExistsError before anything is written, unless
  // `replace`: then the week's folder (and its report) are first moved whole to a dated folder
  // beside it.
  void _ON_MakeStacks(bool replace = false);

  // Asks the operation running on another thread to stop, as a stop signal would: its child
  // processes (the bridge too) get the terminate signal, and it ends with WorkflowStopped at
  // the next step, its partial files removed and its finished files kept.
  void requestStop();
  // The folder the last replacing run moved the week's earlier folder to.
  const std::optional<std::filesystem::path>& movedAside() const { return _movedAside; }

  // True when an OrderName of orderRows contains text (case-sensitive).
  bool orderExist(const std::string& text) const;
  // Runs "mkdir <path>" (one level) and passes its output on to ours. A folder that is already
  // there is fine; any other failure throws WorkflowError.
  void makedir(const std::string& path);
  // Copies the order folder `source` to `destination` with "cp -rp", through a hidden folder
  // beside it that is renamed into place once cp has succeeded; throws WorkflowError when cp
  // fails, leaving an earlier copy as it was.
  void copyOrderFolder(const std::string& source, const std::string& destination);
  // Writes the counts report to _localFile() in UTF-8, replacing an earlier one.
  void _doWriteTxt(const std::string& text);
  // weekMap + "_KJ_Aantallen.txt" in the Downloads folder.
  std::filesystem::path _localFile() const;
  // The lock of the week's run in the Downloads folder (shared with a lock this process holds
  // already); throws RunLockBusy naming the process that holds it.
  std::shared_ptr<RunLock> lockWeek(const std::string& week) const;

 private:
  void runQuery();
  void runMakeStacks(bool replace);

  Settings _settings;
  std::atomic<bool> _stopRequested{false};
  StepReporter _reporter{statusText, _stopRequested};
  std::shared_ptr<StackWriter> _stackWriter;
  WrapperFactory _wrapperFactory;
  std::shared_ptr<PdfInspector> _inspector;
  std::optional<std::filesystem::path> _movedAside;
};

}  // namespace kj
