#pragma once
// The main application and its home screen: the week, "haal de bestanden op", the status box
// with a progress bar, "maak stacks" once there is something to stack, and below them the
// stacks made, each with a thumbnail of its first page.
#include <QObject>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <string>

#include "kj/themes/themes.hpp"
#include "kj/ui/home_session.hpp"
#include "kj/ui/stack_previews.hpp"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QThread;

namespace kj::ui {

// Forwards the workflow's reports from the worker thread to the window as queued signals.
class HomeObserverRelay : public QObject, public HomeObserver {
  Q_OBJECT
 public:
  using QObject::QObject;
  void statusSet(const std::string& text) override { emit statusWasSet(QString::fromStdString(text)); }
  void statusAppended(const std::string& text) override { emit statusWasAppended(QString::fromStdString(text)); }
  void progress(const std::string& what, int n, int of) override {
    emit progressed(QString::fromStdString(what), n, of);
  }
  void canMakeStacksChanged(bool canMakeStacks) override { emit canMakeStacksWasChanged(canMakeStacks); }
  void stacksMade(const std::vector<StackSummary>& stacks) override {
    QStringList files, lines;
    for (const StackSummary& stack : stacks) {
      files << QString::fromStdString(stack.file.string());
      lines << QString::fromStdString(stack.line());
    }
    emit stacksWereMade(files, lines);
  }

 signals:
  void statusWasSet(const QString& text);
  void statusWasAppended(const QString& text);
  void progressed(const QString& what, int n, int of);
  void canMakeStacksWasChanged(bool canMakeStacks);
  void stacksWereMade(const QStringList& files, const QStringList& lines);
  void failed(const QString& message);
};

class MyHomePage : public QWidget {
  Q_OBJECT
 public:
  MyHomePage(const QString& title, std::unique_ptr<HomeSession> session, QWidget* parent = nullptr);
  ~MyHomePage() override;

  QString title() const { return _title; }
  const std::string& weekMap() const { return _weekMap; }
  bool canMakeStacks() const { return _canMakeStacks; }
  bool running() const { return _worker != nullptr; }
  QString statusText() const { return _statusText; }

  QLineEdit* weekField() const { return _weekField; }
  QPushButton* queryButton() const { return _queryButton; }
  QPushButton* makeStacksButton() const { return _makeStacksButton; }
  // "drukvellen maken": "maak stacks" also writes each stack's press sheets.
  QCheckBox* pressSheetsBox() const { return _pressSheetsBox; }
  QPlainTextEdit* statusBox() const { return _statusBox; }
  QProgressBar* progressBar() const { return _progressBar; }
  // The stacks of the last "maak stacks" run; hidden until there are some.
  StackPreviews* stackPreviews() const { return _previews; }

  void _ON_WeekMapChanged(const QString& text);
  // Start the operation on a worker thread; ignored while one runs.
  void _ON_Query();
  void _ON_MakeStacks();
  // The window is closing: stop the bridge and wait for it.
  void onWindowClose();

 signals:
  // An operation ended (successfully or not); the window is idle again.
  void operationFinished();

 private:
  void initState();
  void run(void (HomeSession::*operation)());
  void showStatus(bool scrollToEnd);
  void showProgress(const QString& what, int n, int of);
  void showCanMakeStacks(bool canMakeStacks);
  void showFailure(const QString& message);

  QString _title;
  std::unique_ptr<HomeSession> _session;
  HomeObserverRelay _relay;
  std::string _weekMap;
  bool _canMakeStacks = false;
  QString _statusText;
  QThread* _worker = nullptr;
  bool _bridgeStopped = false;

  QLineEdit* _weekField;
  QPushButton* _queryButton;
  QPlainTextEdit* _statusBox;
  QProgressBar* _progressBar;
  QPushButton* _makeStacksButton;
  QCheckBox* _pressSheetsBox;
  StackPreviews* _previews;
};

// Title "KJ - runner"; the theme model provided above a consumer that builds the home page in
// the model's light or dark look, whichever matches the desktop, and follows the desktop when
// its appearance changes.
class MyApp : public QWidget {
  Q_OBJECT
 public:
  explicit MyApp(SessionFactory sessions, QWidget* parent = nullptr);
  static constexpr const char* title = "KJ - runner";
  MyHomePage* homePage() const { return _home; }
  // The look in use now.
  const ThemeData& theme() const { return *_theme; }

 protected:
  bool event(QEvent* event) override;

 private:
  void applyTheme();

  SessionFactory _sessions;
  const ZKThemeModel* _model = nullptr;
  const ThemeData* _theme = nullptr;
  QPointer<MyHomePage> _home;
};

}  // namespace kj::ui
