#pragma once
// What the home screen needs of the order workflow: the week, the two operations and the
// bridge process. The window talks to this interface only, so its tests can drive the screen
// without a database.
#include <functional>
#include <memory>
#include <string>

#include "kj/app/home_state.hpp"

namespace kj::ui {

class HomeSession {
 public:
  virtual ~HomeSession() = default;
  virtual std::string weekMap() const = 0;
  virtual void setWeekMap(const std::string& week) = 0;
  // Receives what the operations report, on the thread that runs them.
  virtual void setObserver(HomeObserver* observer) = 0;
  // Order lookup and transfer; blocks; throws on a failing step.
  virtual void query() = 0;
  // Counts report and stacked PDFs; blocks; throws on a failing step (WeekExistsError when the
  // week's stacks are there and `replace` is false).
  virtual void makeStacks(bool replace) = 0;
  // Called on the window's thread while an operation runs: it ends as a stop signal would end
  // it, with WorkflowStopped.
  virtual void requestStop() = 0;
  // The Downloads folder the operations write into.
  virtual std::string downloadsPath() const = 0;
  virtual bool pressSheets() const = 0;
  virtual void setPressSheets(bool on) = 0;
  // Starts the SQL bridge without waiting for it.
  virtual void startBridge() = 0;
  // Stops the bridge this session started and waits for it to end.
  virtual void stopBridge() = 0;
};

using SessionFactory = std::function<std::unique_ptr<HomeSession>()>;

// The real session: a HomeState writing its stacks with `writer` (none: the stack document
// builder), and the bridge process of SqlQueryService.
std::unique_ptr<HomeSession> makeWorkflowSession(std::shared_ptr<StackWriter> writer = nullptr);

}  // namespace kj::ui
