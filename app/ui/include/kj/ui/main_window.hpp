#pragma once
#include <QMainWindow>

#include "kj/ui/home_session.hpp"
#include "kj/ui/startup.hpp"

namespace kj::ui {

class FailedApp;
class MyApp;

// The one window: the main application, or the failure application when a service is missing.
// Closing it stops the bridge of every home screen.
class MainWindow : public QMainWindow {
  Q_OBJECT
 public:
  MainWindow(const StartupDecision& decision, const SessionFactory& sessions, QWidget* parent = nullptr);
  MyApp* myApp() const;          // the main application on top, if any
  FailedApp* failedApp() const;  // the failure application, if shown

 protected:
  void closeEvent(QCloseEvent* event) override;
};

}  // namespace kj::ui
