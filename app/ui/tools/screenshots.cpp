// Writes PNG screenshots of the window's screens into a folder:
//   failure.png     start-up with the Mono runtime and the media volume missing
//   home.png        the idle home screen in the light look
//   home-dark.png   the same with the desktop in dark mode
// Run on the offscreen platform (QT_QPA_PLATFORM=offscreen) or under Xvfb.
#include <QApplication>
#include <QDir>
#include <QPalette>
#include <iostream>

#include "kj/core/settings.hpp"
#include "kj/local_services/local_services.hpp"
#include "kj/ui/failed_page.hpp"
#include "kj/ui/home_page.hpp"
#include "kj/ui/main_window.hpp"

namespace {

// The idle home screen needs a session only for its initial week; pressing a button in a
// screenshot is an error.
class IdleSession final : public kj::ui::HomeSession {
 public:
  std::string weekMap() const override { return _week; }
  void setWeekMap(const std::string& week) override { _week = week; }
  void setObserver(kj::HomeObserver*) override {}
  void query() override { throw std::logic_error("The screenshot tool runs no operations"); }
  void makeStacks() override { throw std::logic_error("The screenshot tool runs no operations"); }
  void startBridge() override {}
  void stopBridge() override {}

 private:
  std::string _week = "2023 week 50";
};

bool save(QWidget& window, const QString& file) {
  window.resize(window.sizeHint());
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

}  // namespace

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  if (argc != 2) {
    std::cerr << "usage: kj_ui_screenshots OUTPUT_FOLDER" << std::endl;
    return 2;
  }
  const QString folder = QString::fromLocal8Bit(argv[1]);
  if (!QDir().mkpath(folder)) {
    std::cerr << "Cannot create " << argv[1] << std::endl;
    return 1;
  }
  kj::ui::SessionFactory idle = [] { return std::make_unique<IdleSession>(); };

  // A search path without Mono and the platform's mount folder, which this machine lacks.
  kj::Settings settings = kj::Settings::defaults();
  settings.monoSearchPath = "/nonexistent/mono/bin";
  kj::Settings::setCurrent(settings);
  kj::ui::MainWindow failed(kj::ui::decideStartup(), idle);
  kj::ui::MainWindow home(kj::ui::StartupDecision{}, idle);
  bool ok = save(failed, folder + "/failure.png") && save(home, folder + "/home.png");
  QApplication::setPalette(darkDesktop());
  ok = ok && save(home, folder + "/home-dark.png");
  return ok ? 0 : 1;
}
