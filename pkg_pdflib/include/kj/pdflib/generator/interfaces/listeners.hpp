#pragma once
// What a generator run tells the outside world, and how the outside world stops it.
// Notifications are fire-and-forget; listeners are not owned and must outlive the run.
#include <string>

namespace kj {

class IControllerListener {
 public:
  virtual ~IControllerListener() = default;
  virtual void controllerBeginDocument() = 0;
  virtual void controllerBeginPage() = 0;
  virtual void controllerEndPage() = 0;
  virtual void controllerEndDocument() = 0;
  // A resource file could not be found ("File does not exist: ...").
  virtual void controllerMessage(const std::string& message) = 0;
};

class ITaskListener {
 public:
  virtual ~ITaskListener() = default;
  // Batch progression in percent.
  virtual void taskBatchProgression(int percent) = 0;
  // Page `page` (from 1) of the `pages` pages of its document has been finished.
  virtual void taskPageDone(int /*page*/, int /*pages*/) {}
};

class IAbortStatus {
 public:
  virtual ~IAbortStatus() = default;
  // True when the run is to stop after the document in progress.
  virtual bool abort() = 0;
};

}  // namespace kj
