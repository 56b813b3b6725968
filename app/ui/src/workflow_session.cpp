// The home screen's session over the workflow: a HomeState on a worker thread and the bridge
// process of SqlQueryService.
#include <atomic>
#include <future>
#include <iostream>

#include "kj/app/home_state.hpp"
#include "kj/local_services/sql_query_service.hpp"
#include "kj/ui/home_session.hpp"

namespace kj::ui {

namespace {

class WorkflowSession final : public HomeSession {
 public:
  explicit WorkflowSession(std::shared_ptr<StackWriter> writer) {
    if (writer) _state.setStackWriter(std::move(writer));
  }
  ~WorkflowSession() override { stopBridge(); }

  std::string weekMap() const override { return _state.weekMap; }
  void setWeekMap(const std::string& week) override { _state._ON_WeekMapChanged(week); }
  void setObserver(HomeObserver* observer) override { _state.setObserver(observer); }
  void query() override {
    // A press right after start-up must not race the bridge binding its port.
    if (_started.valid()) _started.wait();
    // A stop ended the bridge with the operation; the next lookup starts it again.
    if (_bridgeStoppedByStop.exchange(false)) SqlQueryService::instance().start();
    _state._ON_Query();
  }
  void makeStacks(bool replace) override { _state._ON_MakeStacks(replace); }
  void requestStop() override {
    _bridgeStoppedByStop = true;
    _state.requestStop();
  }
  std::string downloadsPath() const override { return _state.downloadsPath; }
  bool pressSheets() const override { return _state.settings().pressSheets; }
  void setPressSheets(bool on) override { _state.setPressSheets(on); }

  void startBridge() override { _started = SqlQueryService::instance().startAsync(); }

  void stopBridge() override {
    if (!_started.valid()) return;
    // Let a start that is still waiting for the port finish, so there is a process to stop.
    try {
      _started.get();
    } catch (const std::exception& e) {
      std::cerr << e.what() << std::endl;  // the start failed; nothing runs
      return;
    }
    SqlQueryService::instance().stop();
  }

 private:
  HomeState _state;
  std::future<int> _started;
  std::atomic<bool> _bridgeStoppedByStop{false};
};

}  // namespace

std::unique_ptr<HomeSession> makeWorkflowSession(std::shared_ptr<StackWriter> writer) {
  return std::make_unique<WorkflowSession>(std::move(writer));
}

}  // namespace kj::ui
