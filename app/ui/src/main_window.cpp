#include "kj/ui/main_window.hpp"

#include <QApplication>
#include <QCloseEvent>
#include <QIcon>
#include <QScreen>
#include <QStackedWidget>
#include <iostream>

#include "kj/core/settings.hpp"
#include "kj/local_services/local_services.hpp"
#include "kj/ui/failed_page.hpp"
#include "kj/ui/home_page.hpp"
#include "kj/ui/single_instance.hpp"

namespace kj::ui {

StartupDecision decideStartup() {
  try {
    LocalServices::require({LocalService::sqlQuery, LocalService::dorazirivMount});
    return {};
  } catch (const LocalServiceNotPresentException& e) {
    return {e.message()};
  }
}

MainWindow::MainWindow(const StartupDecision& decision, const SessionFactory& sessions, QWidget* parent)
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

int runWindow(int argc, char** argv, const SessionFactory& sessions) {
  QApplication application(argc, argv);  // the toolkit's platform binding, before any window
  application.setApplicationName("kjrunner");
  QLocale::setDefault(MyApp::supportedLocale());
  // The installed menu entry and icon (kjrunner.desktop): the desktop matches the window to them.
  application.setDesktopFileName("kjrunner");
  application.setWindowIcon(QIcon::fromTheme("kjrunner"));
  // One window per user and settings: a second one would run on the first one's bridge.
  const Settings settings = Settings::current();
  SingleInstance instance(
      SingleInstance::defaultFolder(),
      SingleInstance::keyFor(
          settings.sourceFile() ? QString::fromStdString(settings.sourceFile()->string()) : QString(),
          settings.bridgePort));
  if (!instance.acquire()) {
    if (instance.askFirstToShow()) {
      std::cerr << "KJ Runner is al geopend met deze instellingen: dat venster staat nu vooraan." << std::endl;
      return 0;
    }
    std::cerr << "KJ Runner is al geopend met deze instellingen, maar dat venster antwoordt niet (slot: "
              << instance.lockFile().toStdString() << ")." << std::endl;
    return 1;
  }
  try {
    MainWindow window(decideStartup(), sessions);
    QObject::connect(&instance, &SingleInstance::showRequested, &window, [&window] {
      window.setWindowState(window.windowState() & ~Qt::WindowMinimized);
      window.show();
      window.raise();
      window.activateWindow();
    });
    // The size the operator left it at, else what it needs, on the screen it opens on.
    const auto remembered = windowSettings();
    if (!window.restoreGeometry(remembered->value("geometry").toByteArray())) {
      const QScreen* screen = window.screen();
      window.resize(screen ? window.sizeHint().boundedTo(screen->availableGeometry().size()) : window.sizeHint());
    }
    window.show();
    const int code = application.exec();
    windowSettings()->setValue("geometry", window.saveGeometry());
    return code;
  } catch (const std::exception& e) {
    std::cerr << e.what() << std::endl;
    return 1;
  }
}

}  // namespace kj::ui
