#include "kj/ui/main_window.hpp"

#include <QApplication>
#include <QCloseEvent>
#include <QStackedWidget>
#include <iostream>

#include "kj/local_services/local_services.hpp"
#include "kj/ui/failed_page.hpp"
#include "kj/ui/home_page.hpp"

namespace kj::ui {

StartupDecision decideStartup() {
  try {
    LocalServices::require({LocalService::sqlQuery, LocalService::dorazirivMount});
    return {};
  } catch (const LocalServiceNotPresentException& e) {
    return {e.message()};
  }
}

MainWindow::MainWindow(const StartupDecision& decision, SessionFactory sessions, QWidget* parent)
    : QMainWindow(parent) {
  QWidget* app = decision.failure
                     ? static_cast<QWidget*>(new FailedApp(QString::fromStdString(*decision.failure), sessions, this))
                     : new MyApp(sessions, this);
  setCentralWidget(app);
  setWindowTitle(app->windowTitle());
}

MyApp* MainWindow::myApp() const {
  if (auto* app = qobject_cast<MyApp*>(centralWidget())) return app;
  if (FailedApp* failed = failedApp()) return qobject_cast<MyApp*>(failed->navigator()->currentWidget());
  return nullptr;
}

FailedApp* MainWindow::failedApp() const { return qobject_cast<FailedApp*>(centralWidget()); }

void MainWindow::closeEvent(QCloseEvent* event) {
  // The window manager's close event: every home screen stops the bridge it started.
  for (MyHomePage* page : findChildren<MyHomePage*>()) page->onWindowClose();
  QMainWindow::closeEvent(event);
}

int runWindow(int argc, char** argv, SessionFactory sessions) {
  QApplication application(argc, argv);  // the toolkit's platform binding, before any window
  application.setApplicationName("kjrunner");
  QLocale::setDefault(MyApp::supportedLocale());
  try {
    MainWindow window(decideStartup(), std::move(sessions));
    window.show();
    return application.exec();
  } catch (const std::exception& e) {
    std::cerr << e.what() << std::endl;
    return 1;
  }
}

}  // namespace kj::ui
