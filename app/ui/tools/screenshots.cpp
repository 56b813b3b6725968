// Writes PNG screenshots of the window's screens into a folder:
//   failure.png     start-up with the Mono runtime and the media volume missing
//   home.png        the home screen in the light look: idle, or with --demo DIR after fetching
//                   the demo week through the real bridge and making its stacks, with their
//                   previews
//   home-dark.png   the same with the desktop in dark mode
//   home-small.png  the light home screen on a 1024 x 600 screen
// The home screens are taken at the size of a 1366 x 768 laptop screen (and the small one).
// Run on the offscreen platform (QT_QPA_PLATFORM=offscreen) or under Xvfb.
#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QPalette>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdlib>
#include <iostream>

#include "kj/core/settings.hpp"
#include "kj/local_services/local_services.hpp"
#include "kj/ui/failed_page.hpp"
#include "kj/ui/home_page.hpp"
#include "kj/ui/main_window.hpp"
#include "kj/ui/stack_previews.hpp"
#include "kj/app/demo.hpp"
#include "kj/core/paths.hpp"

namespace {

// The idle home screen needs a session only for its initial week; pressing a button in a
// screenshot is an error.
class IdleSession final : public kj::ui::HomeSession {
 public:
  std::string weekMap() const override { return _week; }
  void setWeekMap(const std::string& week) override { _week = week; }
  void setObserver(kj::HomeObserver*) override {}
  void query() override { throw std::logic_error("The screenshot tool runs no operations"); }
  void makeStacks(bool) override { throw std::logic_error("The screenshot tool runs no operations"); }
  void requestStop() override {}
  std::string downloadsPath() const override { return "."; }
  bool pressSheets() const override { return false; }
  void setPressSheets(bool) override { throw std::logic_error("The screenshot tool runs no operations"); }
  void startBridge() override {}
  void stopBridge() override {}

 private:
  std::string _week = "2023 week 50";
};

bool save(QWidget& window, const QString& file, QSize size = {}) {
  window.resize(size.isValid() ? size : window.sizeHint());
  window.show();
  QApplication::processEvents();
  if (!window.grab().save(file)) {
    std::cerr << "Cannot write " << file.toStdString() << std::endl;
    return false;
  }
  std::cout << file.toStdString() << std::endl;
  return true;
}

QPalette darkDesktop() {
  QPalette p;
  p.setColor(QPalette::Window, QColor(0x30, 0x30, 0x30));
  p.setColor(QPalette::WindowText, Qt::white);
  return p;
}

void wait(int milliseconds) {
  QEventLoop loop;
  QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
  loop.exec();
}

// Presses a button of the home page and waits for its operation to end.
void runOperation(kj::ui::MyHomePage* page, void (kj::ui::MyHomePage::*operation)()) {
  QEventLoop loop;
  QObject::connect(page, &kj::ui::MyHomePage::operationFinished, &loop, &QEventLoop::quit);
  QTimer::singleShot(300000, &loop, &QEventLoop::quit);
  (page->*operation)();
  loop.exec();
}

// The demo of the headless "demo" command, opened in the window as an operator would: its
// settings and home folder, the real start-up checks, the bridge, then "haal de bestanden op"
// and "maak stacks", and the stacks' thumbnails.
std::unique_ptr<kj::ui::MainWindow> fetchDemoWeek(const std::string& root) {
  // This machine's Mono, not the failure screenshot's missing one.
  const kj::demo::DemoFolder demo = kj::demo::build(root, kj::demo::stagedDatabase(), kj::demo::freeLoopbackPort(),
                                                    kj::Settings::load().monoSearchPath);
  ::setenv("HOME", demo.home.c_str(), 1);
  kj::Paths::resetForTesting();
  kj::Settings::setCurrent(kj::Settings::load(demo.settingsFile));
  kj::LocalServices::resetForTesting();
  auto window =
      std::make_unique<kj::ui::MainWindow>(kj::ui::decideStartup(), [] { return kj::ui::makeWorkflowSession(); });
  kj::ui::MyApp* app = window->myApp();
  if (!app)
    throw std::runtime_error("The demo's services are missing: " + window->failedApp()->message().toStdString());
  window->resize(window->sizeHint());
  window->show();
  wait(3000);  // the bridge binds its port (start waits two seconds)
  kj::ui::MyHomePage* page = app->homePage();
  runOperation(page, &kj::ui::MyHomePage::_ON_Query);
  QEventLoop thumbnails;
  QObject::connect(page->stackPreviews(), &kj::ui::StackPreviews::thumbnailsReady, &thumbnails, &QEventLoop::quit);
  QTimer::singleShot(300000, &thumbnails, &QEventLoop::quit);
  runOperation(page, &kj::ui::MyHomePage::_ON_MakeStacks);
  if (page->stackPreviews()->rendering()) thumbnails.exec();
  return window;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  const QStringList args = application.arguments();
  if (!(args.size() == 2 || (args.size() == 4 && args[2] == "--demo"))) {
    std::cerr << "usage: kj_ui_screenshots OUTPUT_FOLDER [--demo DEMO_FOLDER]" << std::endl;
    return 2;
  }
  const QString& folder = args[1];
  if (!QDir().mkpath(folder)) {
    std::cerr << "Cannot create " << argv[1] << std::endl;
    return 1;
  }
  // The window's remembered week and size are not the operator's here.
  QTemporaryDir windowSettings;
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, windowSettings.path());
  kj::ui::SessionFactory idle = [] { return std::make_unique<IdleSession>(); };

  // A search path without Mono and the platform's mount folder, which this machine lacks.
  kj::Settings settings = kj::Settings::defaults();
  settings.monoSearchPath = "/nonexistent/mono/bin";
  kj::Settings::setCurrent(settings);
  kj::ui::MainWindow failed(kj::ui::decideStartup(), idle);
  if (!save(failed, folder + "/failure.png")) return 1;

  std::unique_ptr<kj::ui::MainWindow> home;
  if (args.size() == 4) {
    try {
      home = fetchDemoWeek(args[3].toStdString());
    } catch (const std::exception& e) {
      std::cerr << e.what() << std::endl;
      return 1;
    }
  }
  if (!home) home = std::make_unique<kj::ui::MainWindow>(kj::ui::StartupDecision{}, idle);
  bool ok = save(*home, folder + "/home.png", QSize(1366, 768));
  ok = ok && save(*home, folder + "/home-small.png", QSize(1024, 600));
  QApplication::setPalette(darkDesktop());
  ok = ok && save(*home, folder + "/home-dark.png", QSize(1366, 768));
  home->close();  // stops the bridge
  return ok ? 0 : 1;
}
