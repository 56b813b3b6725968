#pragma once
// The main application and its home screen: the week, "haal de bestanden op", the status box
// with a progress bar, "maak stacks" once there is something to stack, and below them the
// stacks made, each with a thumbnail of its first page.
#include <QLocale>
#include <QObject>
#include <QPointer>
#include <QSettings>
#include <QVariantAnimation>
#include <QWidget>

#include <functional>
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

// How an operation ended when it did not end well.
enum class Failure { error, stopped, weekExists, noOrders };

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
  void overallProgress(int done, int total, const std::string& text) override {
    emit overallProgressed(done, total, QString::fromStdString(text));
  }
  void canMakeStacksChanged(bool canMakeStacks) override { emit canMakeStacksWasChanged(canMakeStacks); }
  void stacksMade(const std::vector<StackSummary>& stacks) override {
    QStringList files, lines;
    for (const StackSummary& stack : stacks) {
      files << QString::fromStdString(stack.file.string());
      lines << QString::fromStdString(stack.line());
    }
    emit stacksWereMade(files, lines, QString::fromStdString(stacksTotalLine(stacks)));
  }

 signals:
  void statusWasSet(const QString& text);
  void statusWasAppended(const QString& text);
  void progressed(const QString& what, int n, int of);
  void overallProgressed(int done, int total, const QString& text);
  void canMakeStacksWasChanged(bool canMakeStacks);
  void stacksWereMade(const QStringList& files, const QStringList& lines, const QString& total);
  void failed(const QString& message, int failure);  // a Failure
};

// The window's own settings (QSettings): the last week and the window's geometry.
std::unique_ptr<QSettings> windowSettings();

class MyHomePage : public QWidget {
  Q_OBJECT
 public:
  MyHomePage(const QString& title, std::unique_ptr<HomeSession> session, QWidget* parent = nullptr);
  ~MyHomePage() override;

  QString title() const { return _title; }
  const std::string& weekMap() const { return _weekMap; }
  // The week an operation uses: the field's text, or the greyed hint's week when it is empty.
  std::string weekToUse() const;
  bool canMakeStacks() const { return _canMakeStacks; }
  bool running() const { return _worker != nullptr; }
  QString statusText() const { return _statusText; }

  QLineEdit* weekField() const { return _weekField; }
  QPushButton* queryButton() const { return _queryButton; }
  QPushButton* makeStacksButton() const { return _makeStacksButton; }
  // Shown after a run refused a week whose stacks exist: makes them again, the old ones moved aside.
  QPushButton* replaceButton() const { return _replaceButton; }
  QPushButton* stopButton() const { return _stopButton; }
  // "drukvellen maken": "maak stacks" also writes each stack's press sheets.
  QCheckBox* pressSheetsBox() const { return _pressSheetsBox; }
  QPlainTextEdit* statusBox() const { return _statusBox; }
  QProgressBar* progressBar() const { return _progressBar; }
  QLabel* progressLabel() const { return _progressLabel; }
  // The stacks of the last "maak stacks" run; empty while none are made.
  StackPreviews* stackPreviews() const { return _previews; }
  QLabel* stacksTotal() const { return _stacksTotal; }
  QPushButton* openFolderButton() const { return _openFolderButton; }
  QLabel* logLabel() const { return _logLabel; }

  void _ON_WeekMapChanged(const QString& text);
  // Start the operation on a worker thread; only while none runs (the buttons are disabled then).
  void _ON_Query();
  void _ON_MakeStacks();
  // "opnieuw maken": the week's folder is moved aside whole, then the stacks are made.
  void _ON_ReplaceStacks();
  // "stoppen": the running operation ends as a stop signal would end it.
  void _ON_Stop();
  // The window is closing: stop the bridge and wait for it.
  void onWindowClose();
  // Shows "maak stacks" once canMakeStacks is true (it is never hidden again).
  void showCanMakeStacks(bool canMakeStacks);

 signals:
  // An operation ended (successfully or not); the window is idle again.
  void operationFinished();

 private:
  void initState();
  void run(const std::function<void(HomeSession&)>& operation);
  void setBusy(bool busy);
  void showStatus(bool scrollToEnd);
  void showOverallProgress(int done, int total, const QString& text);
  void showFailure(const QString& message, int failure);
  void showStacks(const QStringList& files, const QStringList& lines, const QString& total);
  void appendStatusLine(const QString& line);
  QString weekFolder() const;

  QString _title;
  std::unique_ptr<HomeSession> _session;
  HomeObserverRelay _relay;
  std::string _weekMap;
  std::string _runningWeek;  // the week of the operation running or run last
  bool _canMakeStacks = false;
  bool _stopRequested = false;
  QString _statusText;
  QThread* _worker = nullptr;
  bool _bridgeStopped = false;

  QLineEdit* _weekField;
  QPushButton* _queryButton;
  QPlainTextEdit* _statusBox;
  QWidget* _progressRow;
  QProgressBar* _progressBar;
  QLabel* _progressLabel;
  QPushButton* _stopButton;
  QPushButton* _makeStacksButton;
  QPushButton* _replaceButton;
  QCheckBox* _pressSheetsBox;
  StackPreviews* _previews;
  QLabel* _stacksTotal;
  QPushButton* _openFolderButton;
  QLabel* _logLabel;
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
  // English (United States), the only locale the application supports.
  static QLocale supportedLocale() { return QLocale(QLocale::English, QLocale::UnitedStates); }
  static constexpr int themeChangeMilliseconds = 200;
  // The look in use now (the target while a change is animated) and the animation from the
  // look on screen to it.
  const ThemeData& theme() const { return *_theme; }
  QVariantAnimation* themeAnimation() const { return _themeAnimation; }

 protected:
  bool event(QEvent* event) override;

 private:
  void applyTheme();

  SessionFactory _sessions;
  const ZKThemeModel* _model = nullptr;
  const ThemeData* _theme = nullptr;
  ThemeData _shown, _changeFrom;  // the look on screen; where the running change started
  QVariantAnimation* _themeAnimation;
  QPointer<MyHomePage> _home;
};

}  // namespace kj::ui
