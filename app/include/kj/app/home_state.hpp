#pragma once
// The home screen's shared state and its two operations, order lookup (_ON_Query) and stack
// assembly (_ON_MakeStacks), independent of any window: the window and the command line both
// drive a HomeState and show what it reports through a HomeObserver.
//
// The operations block the calling thread (child processes, the bridge, PDF writing): the
// window runs them on a worker thread and forwards the observer calls to its own thread.
#include <array>
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "kj/app/card_preflight.hpp"
#include "kj/app/make_pdf_file.hpp"  // StackEntry
#include "kj/core/settings.hpp"
#include "kj/sql/sql_result.hpp"

namespace kj {

class PdflibWrapper;
class RunLock;
namespace workflow {
struct StackCards;
}

// A refused input (a week text that cannot be a folder name, a quantity that is not a decimal
// integer, card files missing from the Downloads folder); the message says what is wrong.
class WorkflowError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The week has no orders: nothing was copied or written.
class NoOrdersError : public WorkflowError {
 public:
  using WorkflowError::WorkflowError;
};

// The week's stacks are there already; replacing them has to be asked for.
class WeekExistsError : public WorkflowError {
 public:
  using WorkflowError::WorkflowError;
};

// The operator stopped the operation (requestStop).
class WorkflowStopped : public WorkflowError {
 public:
  using WorkflowError::WorkflowError;
};

// One stacked PDF a "maak stacks" run wrote.
struct StackSummary {
  std::filesystem::path file;
  int cards = 0;             // distinct card files
  int copies = 0;            // card copies, one page each
  std::optional<int> pages;  // read back from the file; none when it could not be read
  std::uintmax_t bytes = 0;  // file size
  int withoutCopies = 0;     // cards of the stack left out for a quantity of 0
  // "2023 week 50_kj_wobblers.pdf: 3 kaarten, 302 exemplaren, 302 pagina's, 1,2 MB", followed by
  // "; 1 kaart met aantal 0 overgeslagen" when cards were left out
  std::string line() const;
};

// "Totaal: 916 pagina's in 7 bestanden, 1,2 MB" (pages that could not be read back are left out).
std::string stacksTotalLine(const std::vector<StackSummary>& stacks);

// Receives what an operation reports. Calls come on the thread that runs the operation.
class HomeObserver {
 public:
  virtual ~HomeObserver() = default;
  // The status box's whole text was replaced by `text`.
  virtual void statusSet(const std::string& text) = 0;
  // `text` was appended to the status box's text (already holding its leading line feed).
  virtual void statusAppended(const std::string& text) = 0;
  // Work item n (1-based) of `of`: what is "order", "stack" or "page".
  virtual void progress(const std::string& what, int n, int of) = 0;
  // The whole operation: `done` of `total` units (orders copied, or pages written over all
  // stacks), and what is being done now ("stack 3 van 7: 2023 week 50_kj_wobblers.pdf, pagina
  // 120 van 302").
  virtual void overallProgress(int done, int total, const std::string& text) { (void)done, (void)total, (void)text; }
  // canMakeStacks changed (it only ever becomes true).
  virtual void canMakeStacksChanged(bool canMakeStacks) = 0;
  // A "maak stacks" run has written these stacks (their summary lines are in the status too).
  virtual void stacksMade(const std::vector<StackSummary>& stacks) { (void)stacks; }
};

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
  SqlRows aspKjSchapkaartCount, kjSchapkaartCount, aspKjOtcCount, kjOtcCount, aspKjWobblerCount, kjWobblerCount,
      vastLaagOtcCount;
  SqlRows aspKjSchapkaartSum, kjSchapkaartSum, aspKjOtcSum, kjOtcSum, aspKjWobblerSum, kjWobblerSum, vastLaagOtcSum;

  // May be null; not owned.
  void setObserver(HomeObserver* observer) { _observer = observer; }
  // Writes the stacked PDFs; the stack document builder unless replaced (tests record jobs).
  void setStackWriter(std::shared_ptr<StackWriter> writer) { _stackWriter = std::move(writer); }
  // Defaults to the wrapper of the shipped native library.
  void setWrapperFactory(WrapperFactory factory) { _wrapperFactory = std::move(factory); }
  // Reads the cards' boxes and the written stacks; our pCOS reader unless replaced.
  void setInspector(std::shared_ptr<PdfInspector> inspector) { _inspector = std::move(inspector); }
  // The card warnings of the last "maak stacks" run.
  const std::vector<std::string>& warnings() const { return _warnings; }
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
  void setStatus(const std::string& text);
  void appendStatus(const std::string& text);
  void reportProgress(const std::string& what, int n, int of);
  void reportOverall(int done, int total, const std::string& text);
  // Throws WorkflowStopped when a stop was asked for.
  void throwIfStopped() const;
  void runQuery();
  void runMakeStacks(bool replace);
  // Moves the week's folder and report aside; returns where they went.
  std::filesystem::path moveWeekAside(const std::filesystem::path& weekFolder);
  // A warning line in the status box, kept for the summary at the end.
  void warn(const std::string& line);
  // Compares every card of the stacks to be written with its stack; warns about each difference.
  void preflight(const workflow::StackCards& cards);
  // The order folder a card path lies in, for the operator to find it.
  std::string orderFolderOf(const std::string& cardPath) const;

  Settings _settings;
  HomeObserver* _observer = nullptr;
  std::shared_ptr<StackWriter> _stackWriter;
  WrapperFactory _wrapperFactory;
  std::shared_ptr<PdfInspector> _inspector;
  std::vector<std::string> _warnings;
  std::atomic<bool> _stopRequested{false};
  std::optional<std::filesystem::path> _movedAside;
};

}  // namespace kj
