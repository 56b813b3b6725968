#pragma once
// What the steps of an operation tell the operator, through the HomeObserver the window or the
// command line set, and how they learn that the operator asked them to stop.
#include <atomic>
#include <string>
#include <vector>

#include "kj/app/report.hpp"  // StackSummary

namespace kj {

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

class StepReporter {
 public:
  // `statusText` is the status box's text, kept up to date here; `stopRequested` is read.
  StepReporter(std::string& statusText, const std::atomic<bool>& stopRequested)
      : _statusText(statusText), _stopRequested(stopRequested) {}
  StepReporter(const StepReporter&) = delete;
  StepReporter& operator=(const StepReporter&) = delete;

  // May be null; not owned.
  void setObserver(HomeObserver* observer) { _observer = observer; }
  HomeObserver* observer() const { return _observer; }

  // The status box's text replaced, or extended; each line also goes to the log.
  void setStatus(const std::string& text);
  void appendStatus(const std::string& text);
  void progress(const std::string& what, int n, int of);
  void overall(int done, int total, const std::string& text);
  // Throws WorkflowStopped when a stop was asked for.
  void throwIfStopped() const;

  // A warning line in the status box, kept for the summary at the end of the run.
  void warn(const std::string& line);
  const std::vector<std::string>& warnings() const { return _warnings; }
  void clearWarnings() { _warnings.clear(); }

 private:
  std::string& _statusText;
  const std::atomic<bool>& _stopRequested;
  HomeObserver* _observer = nullptr;
  std::vector<std::string> _warnings;
};

}  // namespace kj
