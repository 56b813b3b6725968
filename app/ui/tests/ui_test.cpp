/*
 * Drives the desktop window under Qt Test: the start-up decision and the failed page with its
 * links, the home page through a recording session double, a full demo week through the real
 * workflow session, stack previews, window sizing, the single-instance lock and the desktop theme.
 * Each test shares a Record with the session the window builds, so calls made on the worker thread
 * can be counted from the test's thread. init gives each test a fresh temporary folder and points
 * the settings' mount and Mono search folders into it, so decideStartup sees only what the test
 * creates; cleanup restores the defaults.
 */
#include <QApplication>
#include <QCheckBox>
#include <QDesktopServices>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QSettings>
#include <QThread>
#include <QtTest>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <mutex>

#include "kj/core/settings.hpp"
#include "kj/local_services/local_services.hpp"
#include "kj/local_services/sql_query_service.hpp"
#include "kj/testing/scoped.hpp"
#include "kj/ui/failed_page.hpp"
#include "kj/ui/home_page.hpp"
#include "kj/ui/main_window.hpp"
#include "kj/ui/single_instance.hpp"
#include "kj/ui/stack_previews.hpp"
#include "kj/app/demo.hpp"
#include "kj/core/paths.hpp"

using namespace kj;
using namespace kj::ui;

namespace {

// What the window asked of its session; shared with the test after the page took the session.
struct Record {
  // Guards only `weeks`; the counters and flags are atomics because query() and makeStacks() run
  // on the worker thread while the test reads them on the window's thread.
  std::mutex mutex;
  std::vector<std::string> weeks;  // weekMap at the start of each operation
  // makeStacks(true) counts only in replacingStacks and makeStacks(false) only in stacks, so a
  // test can tell a replacement from a plain run.
  std::atomic<int> queries{0}, stacks{0}, replacingStacks{0}, bridgeStarts{0}, bridgeStops{0};
  std::atomic<bool> stopRequested{false};
  std::atomic<bool> pressSheets{false};  // what the session was told at the start of the last operation
  // Run on the worker thread inside query() and makeStacks(); may report, block or throw.
  std::function<void(HomeObserver&)> script;
  // Played inside makeStacks(); when empty, the run ends right after it is counted.
  std::function<void(HomeObserver&)> stackScript;
};

// Unit-test double of the workflow: records calls and plays the test's script.
class RecordingSession final : public HomeSession {
 public:
  // The record is shared, so it outlives the session, which the window owns and destroys on its
  // own schedule.
  explicit RecordingSession(std::shared_ptr<Record> record) : _record(std::move(record)) {}
  std::string weekMap() const override { return _week; }
  void setWeekMap(const std::string& week) override { _week = week; }
  void setObserver(HomeObserver* observer) override { _observer = observer; }
  // Pushes the week before counting, then plays the script on the observer given by setObserver,
  // so that call must have come first.
  void query() override {
    {
      std::lock_guard lock(_record->mutex);
      _record->weeks.push_back(_week);
    }
    ++_record->queries;
    if (_record->script) _record->script(*_observer);
  }
  void makeStacks(bool replace) override {
    // The flag picks the counter: replace = true increments replacingStacks, false increments
    // stacks.
    ++(replace ? _record->replacingStacks : _record->stacks);
    if (_record->stackScript) _record->stackScript(*_observer);
  }
  void requestStop() override { _record->stopRequested = true; }
  // A fixed path that is never created on disk.
  std::string downloadsPath() const override { return "/tmp/kj-ui-test/Downloads"; }
  bool pressSheets() const override { return _pressSheets; }
  void setPressSheets(bool on) override {
    _pressSheets = on;
    // Mirrored into the record so the test sees the value the page handed over before the last
    // run.
    _record->pressSheets = on;
  }
  void startBridge() override { ++_record->bridgeStarts; }
  void stopBridge() override { ++_record->bridgeStops; }

 private:
  std::shared_ptr<Record> _record;
  // What an empty week field means; it shows as the field's placeholder, as
  // queryWithoutTypingUsesDefaultWeek checks.
  std::string _week = "2023 week 50";
  bool _pressSheets = false;
  HomeObserver* _observer = nullptr;
};

// Each call builds a new session on the same record, so counts add up across every window made
// from one factory.
SessionFactory recording(const std::shared_ptr<Record>& record) {
  return [record] { return std::make_unique<RecordingSession>(record); };
}

// volumeHint() appends the mount path and a full stop to this.
const std::string volumeHintStart = "Be sure to mount the Doraziriv volume on local path: ";

// Only the Window colour differs between the two palettes; the theme test switches light and dark
// by it.
QPalette desktopPalette(bool dark) {
  QPalette p;
  p.setColor(QPalette::Window, dark ? QColor(0x20, 0x20, 0x20) : QColor(0xF0, 0xF0, 0xF0));
  return p;
}

}  // namespace

// Receives the addresses that the desktop's handler would open.
class UrlRecorder : public QObject {
  Q_OBJECT
 public:
  // Kept in the order the handler was called.
  QList<QUrl> opened;
 public slots:
  // Found by name: setUrlHandler is given "open", so the slot's name must match.
  void open(const QUrl& url) { opened << url; }
};

// Every private slot is a test; init and cleanup run around each one.
class UiTest : public QObject {
  Q_OBJECT

  std::unique_ptr<testing::TempDir> dir;
  // Both live under the test's folder and are written into the settings, so whether the volume or
  // Mono is found depends only on mountVolume() and installMono().
  std::filesystem::path mount, monoFolder;

  // The start-up tests treat the mount as the volume only once this folder exists; an empty mount
  // point still yields the volume hint.
  void mountVolume() { std::filesystem::create_directories(mount / "Printshop"); }
  // A shell script named mono that exits with 0; its presence is what removes the Mono hint from
  // the start-up decision.
  void installMono() { testing::writeFile(monoFolder / "mono", "#!/bin/sh\nexit 0\n", true); }
  // For a mount at /tmp/t/media this gives the hint's start followed by "/tmp/t/media.".
  std::string volumeHint() const { return volumeHintStart + mount.string() + "."; }

 private slots:
  void init() {
    dir = std::make_unique<testing::TempDir>();
    // The window's own settings (last week, geometry) live in the test's folder.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                       QString::fromStdString((dir->path() / "qsettings").string()));
    mount = dir->path() / "media";
    monoFolder = dir->path() / "mono-bin";
    // The settings are made current before any test calls decideStartup, so every check reads the
    // folders above.
    Settings settings = Settings::defaults();
    settings.mountDirectory = mount.string();
    settings.monoSearchPath = monoFolder.string();
    Settings::setCurrent(settings);
    // Drops service state left by an earlier test, after the new settings are in place.
    LocalServices::resetForTesting();
    // Every test starts from the light palette; windowFollowsDesktopAppearance relies on it.
    QApplication::setPalette(desktopPalette(false));
  }
  void cleanup() {
    Settings::setCurrent(Settings::defaults());
    LocalServices::resetForTesting();
    // The folder goes last, after the settings no longer point into it.
    dir.reset();
  }

  void startupWithBothServicesMissingShowsBothHints() {
    // Only the mount point, with no Printshop folder and no Mono: both checks fail.
    std::filesystem::create_directories(mount);  // the mount point without the volume: empty
    const StartupDecision decision = decideStartup();
    QVERIFY(decision.failure);
    // The Mono hint comes first and a blank line separates it from the volume hint.
    QCOMPARE(*decision.failure, std::string(SqlQueryService::monoHint) + "\n\n" + volumeHint());
    auto record = std::make_shared<Record>();
    // A failed decision gives only the failed application; no main application means the bridge is
    // never started.
    MainWindow window(decision, recording(record));
    QVERIFY(window.failedApp());
    QCOMPARE(window.windowTitle(), QString("KJ Runner"));
    QCOMPARE(window.failedApp()->page()->message().toStdString(), *decision.failure);
    QVERIFY(!window.myApp());
    QCOMPARE(record->bridgeStarts.load(), 0);
  }

  void startupWithVolumeMissingShowsOnlyItsHint() {
    installMono();
    const StartupDecision decision = decideStartup();
    QVERIFY(decision.failure);
    // With one hint the text is that hint plus a single newline, not a blank line.
    QCOMPARE(*decision.failure, volumeHint() + "\n");
  }

  void startupWithBothServicesOpensMainApplication() {
    installMono();
    mountVolume();
    const StartupDecision decision = decideStartup();
    QVERIFY(!decision.failure);
    auto record = std::make_shared<Record>();
    MainWindow window(decision, recording(record));
    QVERIFY(window.myApp());
    QCOMPARE(window.windowTitle(), QString("KJ - runner"));
    QCOMPARE(window.myApp()->homePage()->title(), QString("KJ - runner"));
    // One start when the main application is made, one stop when the window closes.
    QCOMPARE(record->bridgeStarts.load(), 1);  // initState starts the bridge
    window.close();
    QCOMPARE(record->bridgeStops.load(), 1);  // closing the window stops it
  }

  // Each row gives the message, the link targets found in order, and the text shown inside each
  // anchor.
  void addressesBecomeLinks_data() {
    QTest::addColumn<QString>("message");
    QTest::addColumn<QStringList>("links");
    QTest::addColumn<QStringList>("shown");
    QTest::newRow("mono hint") << QString::fromStdString(std::string(SqlQueryService::monoHint))
                               << QStringList{"https://www.mono-project.com/download/stable/"}
                               << QStringList{"https://www.mono-project.com/download/stable/"};
    // The closing full stop stays outside the link, and the ampersands are escaped in the shown
    // text but not in the target.
    QTest::newRow("full stop after web address")
        << "Read https://example.org/kj/help?a=1&b=2.\nThen retry."
        << QStringList{"https://example.org/kj/help?a=1&b=2"} << QStringList{"https://example.org/kj/help?a=1&amp;b=2"};
    // A dotted local part stays in the mail address, which gets a mailto target while its shown
    // text is the bare address; the final full stop is left out again.
    QTest::newRow("e-mail and web") << "Mail it.support@example.co.uk. Or see http://kj.example/x."
                                    << QStringList{"mailto:it.support@example.co.uk", "http://kj.example/x"}
                                    << QStringList{"it.support@example.co.uk", "http://kj.example/x"};
    // A file path is never turned into a link.
    QTest::newRow("no address") << "Be sure to mount the Doraziriv volume on local path: /Volumes/media."
                                << QStringList{} << QStringList{};
  }
  void addressesBecomeLinks() {
    QFETCH(QString, message);
    QFETCH(QStringList, links);
    QFETCH(QStringList, shown);
    QList<QUrl> found;
    // The second argument receives each target in the order it appears in the message.
    const QString html = linkifiedHtml(message, &found);
    QStringList targets;
    for (const QUrl& url : found) targets << url.toString();
    QCOMPARE(targets, links);
    // The shown text must follow the link colour's style directly, which ties each link to that
    // colour.
    for (const QString& text : shown) QVERIFY2(html.contains("#ffeb3b;\">" + text + "</a>"), qPrintable(html));
    // As many anchors as targets: nothing else in the message was made a link.
    QCOMPARE(html.count("<a "), links.size());
    // The text around the links is kept, line breaks included.
    QTextDocument doc;
    doc.setHtml(html);
    QCOMPARE(doc.toPlainText().replace(QChar::LineSeparator, '\n'), message);
  }

  void activatedLinkGoesToDesktopHandler() {
    UrlRecorder recorder;
    // Both schemes are routed to the recorder, so activating a link reaches the recorder and not
    // the desktop.
    QDesktopServices::setUrlHandler("https", &recorder, "open");
    QDesktopServices::setUrlHandler("mailto", &recorder, "open");
    FailedPage page("KJ Runner", "Go to 'https://www.mono-project.com/download/stable/' or mail help@example.com.");
    QVERIFY(page.messageLabel()->textInteractionFlags() & Qt::TextSelectableByMouse);
    // The label must not open links itself; activation has to go through its linkActivated signal.
    QVERIFY(!page.messageLabel()->openExternalLinks());
    QList<QUrl> links;
    // The same targets the label shows, so each one can be activated in turn.
    linkifiedHtml(page.message(), &links);
    for (const QUrl& link : links) emit page.messageLabel()->linkActivated(link.toString());
    // Unset before comparing: a failing QCOMPARE returns at once and would leave handlers pointing
    // at a destroyed recorder.
    QDesktopServices::unsetUrlHandler("https");
    QDesktopServices::unsetUrlHandler("mailto");
    QCOMPARE(recorder.opened,
             (QList<QUrl>{QUrl("https://www.mono-project.com/download/stable/"), QUrl("mailto:help@example.com")}));
  }

  // Mono is never installed, so decideStartup fails for the whole test.
  void connectedRechecksOnlyTheVolume() {
    auto record = std::make_shared<Record>();
    // Mono stays missing throughout: the button does not look for it again.
    MainWindow window(decideStartup(), recording(record));
    FailedApp* app = window.failedApp();
    QVERIFY(app);
    QTest::mouseClick(app->page()->connectedButton(), Qt::LeftButton);
    // One page on the navigator: the press with no volume pushed nothing.
    QCOMPARE(app->navigator()->count(), 1);  // stay
    QCOMPARE(app->navigator()->currentWidget(), app->page());

    mountVolume();
    QTest::mouseClick(app->page()->connectedButton(), Qt::LeftButton);
    // The second widget is the main application, made once the volume folder exists.
    QCOMPARE(app->navigator()->count(), 2);  // goMain
    MyApp* main = qobject_cast<MyApp*>(app->navigator()->currentWidget());
    QVERIFY(main);
    QCOMPARE(window.myApp(), main);
    QCOMPARE(window.windowTitle(), QString("KJ - runner"));
    // The new main application started the bridge once.
    QCOMPARE(record->bridgeStarts.load(), 1);
    // Each successful press pushes one more main application.
    app->page()->onConnected();
    QCOMPARE(app->navigator()->count(), 3);
  }

  void connectedStaysWhenHomeScreenCannotBeMade() {
    mountVolume();
    // A factory that throws while the home screen is made: onConnected must catch it and keep the
    // failed page current.
    SessionFactory failing = []() -> std::unique_ptr<HomeSession> {
      throw std::runtime_error("Downloads folder does not exist");
    };
    FailedApp app("hint", failing);
    app.page()->onConnected();
    QCOMPARE(app.navigator()->count(), 1);
    QCOMPARE(app.navigator()->currentWidget(), app.page());
  }

  void queryWithoutTypingUsesDefaultWeek() {
    auto record = std::make_shared<Record>();
    MyApp app(recording(record));
    MyHomePage* page = app.homePage();
    // The field starts empty, so the placeholder's week is the one used.
    QCOMPARE(page->weekField()->text(), QString());
    QCOMPARE(page->weekField()->placeholderText(), QString("2023 week 50"));
    QCOMPARE(page->weekField()->width(), 250);
    QCOMPARE(page->statusBox()->sizeHint(), QSize(550, 400));
    QCOMPARE(page->statusBox()->minimumWidth(), 550);
    QCOMPARE(page->statusBox()->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    QTest::mouseClick(page->queryButton(), Qt::LeftButton);
    // QTRY keeps the event loop running until the worker's run ends and the page is idle.
    QTRY_VERIFY(!page->running());
    // The week recorded is the session's own default.
    QCOMPARE(record->weeks, std::vector<std::string>{"2023 week 50"});
  }

  // The greyed hint is what an empty field means: after typing and clearing, the hint's week is
  // used; the week used last is remembered as the next start's hint.
  void clearingTheWeekUsesTheHintsWeekWhichIsTheLastOneUsed() {
    // One record across both windows, so the second window's weeks would add to the first's.
    auto record = std::make_shared<Record>();
    {
      MyApp app(recording(record));
      MyHomePage* page = app.homePage();
      QTest::keyClicks(page->weekField(), "2024 week 1");
      QCOMPARE(page->weekMap(), std::string("2024 week 1"));
      QTest::mouseClick(page->queryButton(), Qt::LeftButton);
      QTRY_VERIFY(!page->running());
      // After the run the placeholder becomes the week just used.
      QCOMPARE(page->weekField()->placeholderText(), QString("2024 week 1"));
      page->weekField()->clear();
      // The cleared field reports an empty week, yet the query below records the placeholder's
      // week.
      QCOMPARE(page->weekMap(), std::string());
      QTest::mouseClick(page->queryButton(), Qt::LeftButton);
      QTRY_VERIFY(!page->running());
    }
    QCOMPARE(record->weeks, (std::vector<std::string>{"2024 week 1", "2024 week 1"}));
    MyApp again(recording(record));
    QCOMPARE(again.homePage()->weekField()->placeholderText(), QString("2024 week 1"));
    // The log label names the log file.
    QVERIFY(again.homePage()->logLabel()->text().contains("kjrunner.log"));
  }

  void makeStacksAppearsAfterFirstCopiedOrderWhileQueryRuns() {
    auto record = std::make_shared<Record>();
    std::promise<void> release;
    // Shared, so the lambda can hold a copy and wait while the promise stays in the test.
    std::shared_future<void> released = release.get_future().share();
    record->script = [released](HomeObserver& observer) {
      observer.statusSet("Bestanden ophalen voor 2023 week 50");
      observer.progress("order", 1, 3);
      observer.overallProgress(1, 3, "order 2 van 3: 2023 week 50KJ");
      // The page should offer the button while the query is still running.
      observer.canMakeStacksChanged(true);  // the first order folder is copied
      // Holds the worker inside query() until the test calls set_value below.
      released.wait();                      // the rest of the copies take their time
      observer.progress("order", 3, 3);
      observer.statusSet("Klaar: 3 orders");
    };
    MyApp app(recording(record));
    MyHomePage* page = app.homePage();
    QVERIFY(page->makeStacksButton()->isHidden());
    QVERIFY(page->pressSheetsBox()->isHidden());
    QTest::mouseClick(page->queryButton(), Qt::LeftButton);
    // The window keeps handling events while the worker is blocked.
    QTRY_VERIFY(!page->makeStacksButton()->isHidden());
    QVERIFY(page->canMakeStacks());
    QVERIFY(page->running());
    QCOMPARE(page->statusBox()->toPlainText(), QString("Bestanden ophalen voor 2023 week 50"));
    QVERIFY(page->progressBar()->isVisibleTo(page));
    // Busy: what cannot be pressed now is disabled, "stoppen" is offered.
    QVERIFY(!page->queryButton()->isEnabled());
    QVERIFY(!page->makeStacksButton()->isEnabled());
    QVERIFY(!page->weekField()->isEnabled());
    QVERIFY(page->stopButton()->isVisibleTo(page) && page->stopButton()->isEnabled());
    // progress("order", 1, 3) sets the bar to 1 out of a maximum of 3.
    QTRY_COMPARE(page->progressBar()->value(), 1);
    QCOMPARE(page->progressBar()->maximum(), 3);
    QCOMPARE(page->progressLabel()->text(), QString("order 2 van 3: 2023 week 50KJ"));
    // Presses on disabled buttons do nothing.
    QTest::mouseClick(page->queryButton(), Qt::LeftButton);
    QTest::mouseClick(page->makeStacksButton(), Qt::LeftButton);
    // Lets the worker finish the script and end the operation.
    release.set_value();
    QTRY_VERIFY(!page->running());
    QCOMPARE(record->queries.load(), 1);
    QCOMPARE(record->stacks.load(), 0);
    QCOMPARE(page->statusText(), QString("Klaar: 3 orders"));
    QVERIFY(!page->progressBar()->isVisibleTo(page));
    QVERIFY(page->queryButton()->isEnabled() && page->makeStacksButton()->isEnabled() &&
            page->weekField()->isEnabled());
    // A later query that copies nothing leaves the button where it is.
    record->script = [](HomeObserver& observer) { observer.statusSet("Geen orders"); };
    QTest::mouseClick(page->queryButton(), Qt::LeftButton);
    QTRY_VERIFY(!page->running());
    QVERIFY(!page->makeStacksButton()->isHidden());
    // The plain button calls makeStacks(false), counted in stacks.
    QTest::mouseClick(page->makeStacksButton(), Qt::LeftButton);
    QTRY_VERIFY(!page->running());
    QCOMPARE(record->stacks.load(), 1);
    // The box was not ticked, so the session was told false.
    QVERIFY(!record->pressSheets.load());
    // "drukvellen maken" is handed to the run that starts after it is ticked.
    QVERIFY(!page->pressSheetsBox()->isHidden());
    // Ticked between runs: the page passes it through setPressSheets when the next run starts.
    page->pressSheetsBox()->setChecked(true);
    QTest::mouseClick(page->makeStacksButton(), Qt::LeftButton);
    QTRY_VERIFY(!page->running());
    QCOMPARE(record->stacks.load(), 2);
    QVERIFY(record->pressSheets.load());
  }

  void failingStepKeepsLastStatusAndShowsError() {
    auto record = std::make_shared<Record>();
    record->script = [](HomeObserver& observer) {
      observer.statusSet("Bestanden ophalen voor 2023 week 50");
      observer.statusAppended("\nkaarten: 12");
      // The status keeps both earlier texts, and "Error: " plus the exception's text follows on a
      // new line.
      throw std::runtime_error("can't connect to localhost:10981 -- Connection refused");
    };
    MyApp app(recording(record));
    MyHomePage* page = app.homePage();
    QSignalSpy finished(page, &MyHomePage::operationFinished);
    // The slot is called directly instead of clicking the button.
    page->_ON_Query();
    // operationFinished fires once per operation, even when it failed.
    QTRY_COMPARE(finished.count(), 1);
    QTRY_COMPARE(page->statusBox()->toPlainText(),
                 QString("Bestanden ophalen voor 2023 week 50\nkaarten: 12\n"
                         "Error: can't connect to localhost:10981 -- Connection refused"));
    // The operator can press again.
    record->script = nullptr;
    page->_ON_Query();
    QTRY_COMPARE(finished.count(), 2);
    QCOMPARE(record->queries.load(), 2);
  }

  // The demo week fetched through the window: real start-up checks, the bridge under Mono on a
  // SQLite database, the copies into Downloads.
  void fetchingTheDemoWeekThroughTheWindow() {
    // For the test's length, the bridge package and the PDF engine package are looked up in the
    // app's bundled assets.
    testing::ScopedEnv assets("PKG_SQL_SOCKET_CONNECTION",
                              std::string(KJ_APP_DIR) + "/data/kestrel_assets/packages/pkg_sql_socket_connection");
    // The stacks need the PDF engine and our pCOS reader.
    testing::ScopedEnv engine("PKG_PDFLIB", std::string(KJ_APP_DIR) + "/data/kestrel_assets/packages/pkg_pdflib");
    // Reset after the environment changed, before the demo is built.
    LocalServices::resetForTesting();
    // The demo folder holds its own home with settings, built on the staged database and a free
    // loopback port.
    const demo::DemoFolder demo = demo::build(dir->path() / "demo", demo::stagedDatabase(), demo::freeLoopbackPort(),
                                              Settings::defaults().monoSearchPath);
    // HOME points at the demo home, so Downloads and the settings resolve there once Paths is
    // reset.
    testing::ScopedEnv home("HOME", demo.home.string());
    Paths::resetForTesting();
    // The demo's settings become current; the services are reset again so they read them.
    Settings::setCurrent(Settings::load(demo.settingsFile));
    LocalServices::resetForTesting();
    {
      // The real workflow session, built with no stack writer; WorkflowSession only sets one when
      // given.
      MainWindow window(decideStartup(), [] { return makeWorkflowSession(); });
      QVERIFY(window.myApp());
      MyHomePage* page = window.myApp()->homePage();
      QSignalSpy finished(page, &MyHomePage::operationFinished);
      // WorkflowSession::query waits on startAsync's future first, so pressing this early must
      // still work.
      QTest::mouseClick(page->queryButton(), Qt::LeftButton);  // right away: the query waits for the bridge
      // Real work on real data: each step may take up to 120 s.
      QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 120000);
      QVERIFY2(!page->statusText().contains("Error"), qPrintable(page->statusText()));
      QVERIFY(page->canMakeStacks());
      QVERIFY(!page->makeStacksButton()->isHidden());
      // The query copied the week's files into the demo home's Downloads.
      QVERIFY(!std::filesystem::is_empty(demo.home / "Downloads"));

      // "stoppen" once pages are being written: nothing half-written stays behind.
      QTest::mouseClick(page->makeStacksButton(), Qt::LeftButton);
      // Waits until writing has begun or the run already ended; the stop comes after either.
      QTRY_VERIFY_WITH_TIMEOUT(page->progressBar()->value() > 0 || !page->running(), 120000);
      // WorkflowSession::requestStop also marks the bridge as stopped, so a later query starts it
      // again.
      page->_ON_Stop();
      QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 2, 120000);
      // Either the stop arrived in time or the run finished first; both are accepted.
      QVERIFY2(page->statusText().contains("\nGestopt: wat half af was is verwijderd") ||
                   page->statusText().contains("Stacks zijn klaar"),
               qPrintable(page->statusText()));
      // Nothing dot-prefixed, so no partial file, stays in Downloads.
      for (const auto& entry : std::filesystem::recursive_directory_iterator(demo.home / "Downloads")) {
        QVERIFY2(!entry.path().filename().string().starts_with("."), entry.path().c_str());
      }
      // The engine's own partials in the temporary folder carry our process id.
      const std::string ours = "." + std::to_string(::getpid()) + ".";
      for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::temp_directory_path())) {
        const std::string name = entry.path().filename().string();
        QVERIFY2(!(name.starts_with(".2023 week 50_") && name.find(ours) != std::string::npos), entry.path().c_str());
      }

      // Then the stacks made again, and their previews below the status box.
      StackPreviews* previews = page->stackPreviews();
      // The spy is made before the run starts, so the signal cannot be missed.
      QSignalSpy ready(previews, &StackPreviews::thumbnailsReady);
      // The week's stacks already exist, so they are replaced rather than made.
      page->_ON_ReplaceStacks();
      QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 3, 120000);
      QVERIFY2(!page->statusText().contains("Error"), qPrintable(page->statusText()));
      QVERIFY(page->statusText().contains("\n2023 week 50_kj_wobblers.pdf: 3 kaarten, 302 exemplaren, 302 pagina's, "));
      QTRY_COMPARE_WITH_TIMEOUT(ready.count(), 1, 30000);
      // The demo week gives seven stacks; row 6 is the last one.
      QCOMPARE(previews->count(), 7);
      QVERIFY(!previews->isHidden());
      QVERIFY(previews->item(6)->text().startsWith("2023 week 50_vastlaag_otckaarten.pdf\n2 kaarten, 10 exemplaren"));
      for (int row = 0; row < previews->count(); ++row) {
        QVERIFY(std::filesystem::is_regular_file(previews->fileAt(row).toStdString()));
        QVERIFY(previews->hasThumbnail(row));
      }
      // Closing the window stops the bridge through the session.
      window.close();  // stops the bridge
    }
    // Clears the Paths state set up for the demo home.
    Paths::resetForTesting();
  }

  // The stacks a run made appear below the status box with a thumbnail of their first page,
  // rendered off the window's thread; a double-click hands the file to the desktop.
  void madeStacksShowThumbnailsAndOpenOnDoubleClick() {
    const std::filesystem::path kj = dir->path() / "2023 week 50_kj_schapkaarten.pdf";
    const std::filesystem::path wobblers = dir->path() / "2023 week 50_kj_wobblers.pdf";
    // Named like a stack but not a PDF: its thumbnail cannot be rendered.
    const std::filesystem::path broken = dir->path() / "2023 week 50_vastlaag_otckaarten.pdf";
    demo::writeCardPdf(kj, "004", "2023 week 50KJ/");
    demo::writeCardPdf(wobblers, "006", "2023 week 50KJ/");
    testing::writeFile(broken, "not a PDF");
    auto record = std::make_shared<Record>();
    record->stackScript = [&](HomeObserver& observer) {
      observer.statusSet("Stacks worden gemaakt.\nEven geduld!");
      // Each summary is file, cards, copies, pages and bytes; empty pages reads "pagina's
      // onbekend", and 9 bytes rounds to "0 kB".
      observer.stacksMade({{kj, 5, 285, 285, 107200}, {wobblers, 3, 302, 302, 85500}, {broken, 2, 10, {}, 9}});
    };
    MyApp app(recording(record));
    // Shown and exposed, so the list has real item geometry for the clicks below.
    app.show();
    QVERIFY(QTest::qWaitForWindowExposed(&app));
    MyHomePage* page = app.homePage();
    StackPreviews* previews = page->stackPreviews();
    QCOMPARE(previews->count(), 0);
    // Opening the folder stays disabled until a run made stacks.
    QVERIFY(!page->openFolderButton()->isEnabled());
    QSignalSpy ready(previews, &StackPreviews::thumbnailsReady);
    page->_ON_MakeStacks();
    QTRY_VERIFY(!page->running());
    // thumbnailsReady fires once for the whole list, not once per file.
    QTRY_COMPARE(ready.count(), 1);
    QVERIFY(!previews->isHidden());
    QCOMPARE(previews->count(), 3);
    // 107200 bytes shows as "107,2 kB": thousands of bytes with a decimal comma.
    QCOMPARE(previews->item(0)->text(),
             QString("2023 week 50_kj_schapkaarten.pdf\n5 kaarten, 285 exemplaren, 285 pagina's, 107,2 kB"));
    QCOMPARE(previews->item(2)->text(),
             QString("2023 week 50_vastlaag_otckaarten.pdf\n2 kaarten, 10 exemplaren, pagina's onbekend, 0 kB"));
    QCOMPARE(previews->fileAt(1), QString::fromStdString(wobblers.string()));
    // The shelf card is rendered in its proportions (140 x 88 mm: the full width of the box, not
    // its full height) with its red brand band at the top; the wobbler is square, so the box is
    // empty at its sides; the file that is no PDF keeps the placeholder.
    const QSize box = previews->iconSize();
    const QImage card = previews->item(0)->icon().pixmap(box).toImage();
    QCOMPARE(card.size(), box);
    // The card fills the box's width, so its height is width × 88 / 140; the rows above it, row 0
    // included, stay transparent, while row 7 already lies in the red band.
    const QColor band = card.pixelColor(box.width() / 2, 7);
    QVERIFY2(band.red() > 150 && band.green() < 80, qPrintable(band.name()));
    QCOMPARE(card.pixelColor(box.width() / 2, 0).alpha(), 0);
    const QImage wobbler = previews->item(1)->icon().pixmap(box).toImage();
    // A square image in a wider box: column 4 lies in the empty side, the centre is drawn.
    QCOMPARE(wobbler.pixelColor(4, box.height() / 2).alpha(), 0);
    QCOMPARE(wobbler.pixelColor(box.width() / 2, box.height() / 2).alpha(), 255);
    QVERIFY(previews->hasThumbnail(0) && previews->hasThumbnail(1));
    // The non-PDF keeps the placeholder, so it reports no thumbnail.
    QVERIFY(!previews->hasThumbnail(2));

    QList<QUrl> opened;
    // The opener returns false for the broken file, which the page must report in the status.
    previews->setOpener([&](const QUrl& url) {
      opened << url;
      return url.toLocalFile() != QString::fromStdString(broken.string());
    });
    // Rows 1 and 2 only, so the opened list follows that order.
    for (int row : {1, 2}) {
      // An item view takes a double-click as a second press on the item just pressed.
      const QPoint at = previews->visualItemRect(previews->item(row)).center();
      QTest::mouseClick(previews->viewport(), Qt::LeftButton, {}, at);
      QTest::mouseDClick(previews->viewport(), Qt::LeftButton, {}, at);
    }
    QCOMPARE(opened, (QList<QUrl>{QUrl::fromLocalFile(QString::fromStdString(wobblers.string())),
                                  QUrl::fromLocalFile(QString::fromStdString(broken.string()))}));
    // A failed open appends a line naming the file to the status text.
    QVERIFY2(page->statusText().endsWith("Kan " + QString::fromStdString(broken.string()) +
                                         " niet openen: geen programma gevonden."),
             qPrintable(page->statusText()));
  }

  // The window fits a 1366 x 768 laptop at every moment, and works down to 1024 x 600: after
  // the seven stacks of a week it neither asks for more room nor grows; the list scrolls.
  void windowFitsSmallScreensBeforeAndAfterTheStacks() {
    auto record = std::make_shared<Record>();
    QStringList files;
    std::vector<StackSummary> stacks;
    // Seven long-named files and, below, 60 warning lines make the largest content the window must
    // hold.
    for (int i = 0; i < 7; ++i) {
      const auto file = dir->path() / ("2023 week 50_stack_with_a_long_name_" + std::to_string(i) + ".pdf");
      testing::writeFile(file, "not rendered here");
      // 12 cards, 140 copies, 140 pages, 2400000 bytes each: seven make 980 pages and 16,8 MB.
      stacks.push_back({file, 12, 140, 140, 2400000});
    }
    record->stackScript = [&](HomeObserver& observer) {
      observer.statusSet("Stacks worden gemaakt.\nEven geduld!");
      for (int line = 0; line < 60; ++line) observer.statusAppended("\nLet op: kaart \"x.pdf\" is te klein.");
      observer.stacksMade(stacks);
    };
    // An empty decision has no failure, so the main application is made.
    MainWindow window(StartupDecision{}, recording(record));
    MyHomePage* page = window.myApp()->homePage();
    // Shows the make-stacks button without a query having run.
    page->showCanMakeStacks(true);
    // Resizes to the screen and checks that the minimum fits 1024 x 600, that the window kept the
    // requested size, and that every main widget lies inside it.
    const auto fits = [&](QSize screen) {
      window.resize(screen);
      QApplication::processEvents();
      // The larger of the layout's minimum hint and any explicit minimum, per dimension.
      const QSize minimum = window.minimumSizeHint().expandedTo(window.minimumSize());
      QVERIFY2(minimum.width() <= 1024 && minimum.height() <= 600,
               qPrintable(QString("minimum %1 x %2").arg(minimum.width()).arg(minimum.height())));
      QCOMPARE(window.size(), screen);
      const QRect inside = window.rect();
      for (QWidget* widget : std::initializer_list<QWidget*>{page->weekField(), page->queryButton(), page->statusBox(),
                                                             page->makeStacksButton(), page->stackPreviews(),
                                                             page->stacksTotal(), page->openFolderButton()}) {
        // The widget's rectangle in the window's coordinates.
        const QRect at(widget->mapTo(&window, QPoint(0, 0)), widget->size());
        QVERIFY2(inside.contains(at), qPrintable(widget->metaObject()->className() + QString(" outside the window")));
      }
    };
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    fits(QSize(1366, 768));
    page->_ON_MakeStacks();
    QTRY_VERIFY(!page->running());
    QTRY_COMPARE(page->stackPreviews()->count(), 7);
    fits(QSize(1366, 768));
    // After the stacks the status box still gets at least 300 pixels of height.
    QVERIFY(page->statusBox()->height() >= 300);  // the status box takes the room there is
    QCOMPARE(page->stacksTotal()->text(), QString("Totaal: 980 pagina's in 7 bestanden, 16,8 MB"));
    // The smallest size supported; the list must scroll there.
    fits(QSize(1024, 600));
    QVERIFY(page->stackPreviews()->verticalScrollBar()->maximum() > 0);  // the rest of the list scrolls
  }

  // "stoppen" ends the run as a stop signal would; the window says so and is idle again, with the
  // list of stacks cleared as it is for every new run.
  void stopEndsTheRunAndTheListIsClearedForEveryRun() {
    auto record = std::make_shared<Record>();
    const auto file = dir->path() / "2023 week 50_kj_wobblers.pdf";
    testing::writeFile(file, "x");
    // One stack, so the list fills and the open-folder button is enabled.
    record->stackScript = [file](HomeObserver& observer) { observer.stacksMade({{file, 3, 302, 302, 85500}}); };
    MyApp app(recording(record));
    MyHomePage* page = app.homePage();
    page->showCanMakeStacks(true);
    page->_ON_MakeStacks();
    QTRY_VERIFY(!page->running());
    QTRY_COMPARE(page->stackPreviews()->count(), 1);
    QVERIFY(page->openFolderButton()->isEnabled());

    // A raw pointer: capturing the shared_ptr in a script the record itself owns would keep the
    // record alive forever.
    record->script = [r = record.get()](HomeObserver& observer) {
      observer.statusSet("de orders worden opgehaald!");
      while (!r->stopRequested) QThread::msleep(5);
      // A WorkflowStopped message is appended as it is, without the "Error:" prefix.
      throw WorkflowStopped(
          "Gestopt: wat half af was is verwijderd, wat klaar was is bewaard, en de bridge is gestopt.");
    };
    QTest::mouseClick(page->queryButton(), Qt::LeftButton);
    // Running as soon as the click returns, before the worker has reported anything.
    QVERIFY(page->running());
    // The list of the earlier run is cleared when the run starts.
    QCOMPARE(page->stackPreviews()->count(), 0);  // cleared when the run starts
    QCOMPARE(page->stacksTotal()->text(), QString("Nog geen stacks gemaakt."));
    QTRY_COMPARE(page->statusBox()->toPlainText(), QString("de orders worden opgehaald!"));
    QTest::mouseClick(page->stopButton(), Qt::LeftButton);
    // A second stop cannot be pressed, and the label says the stop is under way.
    QVERIFY(!page->stopButton()->isEnabled());
    QCOMPARE(page->progressLabel()->text(), QString("wordt gestopt..."));
    QTRY_VERIFY(!page->running());
    QCOMPARE(page->statusText(),
             QString("de orders worden opgehaald!\nGestopt: wat half af was is verwijderd, wat klaar "
                     "was is bewaard, en de bridge is gestopt."));
    QVERIFY(page->queryButton()->isEnabled());

    // A failing run leaves no stacks of an earlier run behind either.
    page->_ON_MakeStacks();
    QTRY_VERIFY(!page->running());
    QTRY_COMPARE(page->stackPreviews()->count(), 1);
    // This run throws, and the list must still be empty afterwards.
    record->stackScript = [](HomeObserver&) { throw std::runtime_error("disk full"); };
    page->_ON_MakeStacks();
    QTRY_VERIFY(!page->running());
    QCOMPARE(page->stackPreviews()->count(), 0);
    QVERIFY(page->statusText().endsWith("Error: disk full"));
  }

  // A week whose stacks are there is refused; "opnieuw maken" appears and asks for the replacement.
  void aWeekThatExistsOffersToMakeItAgain() {
    auto record = std::make_shared<Record>();
    record->stackScript = [r = record.get()](HomeObserver&) {
      // Only the first, plain run throws; makeStacks(true) raises replacingStacks before playing
      // the script, so the replacement passes.
      if (r->replacingStacks == 0) throw WeekExistsError("File /d/x.pdf should not exist.\nDeze week is al gemaakt.");
    };
    MyApp app(recording(record));
    MyHomePage* page = app.homePage();
    page->showCanMakeStacks(true);
    QVERIFY(!page->replaceButton()->isVisibleTo(page));
    page->_ON_MakeStacks();
    QTRY_VERIFY(!page->running());
    // WeekExistsError reveals the replace button, and the status ends with the message's last
    // line.
    QVERIFY(page->replaceButton()->isVisibleTo(page));
    QVERIFY(page->statusText().endsWith("Deze week is al gemaakt."));
    // The replace button calls makeStacks(true) and hides itself once that run succeeds.
    QTest::mouseClick(page->replaceButton(), Qt::LeftButton);
    QTRY_VERIFY(!page->running());
    QCOMPARE(record->stacks.load(), 1);
    QCOMPARE(record->replacingStacks.load(), 1);
    QVERIFY(!page->replaceButton()->isVisibleTo(page));
  }

  // A second start with the same user and settings finds the first and asks it to show itself.
  void aSecondStartAsksTheFirstWindowToShowItself() {
    const QString folder = QString::fromStdString((dir->path() / "runtime").string());
    // The key is deterministic and changes with the settings path or with the number.
    const QString key = SingleInstance::keyFor("/home/op/settings.json", 10981);
    QCOMPARE(SingleInstance::keyFor("/home/op/settings.json", 10981), key);
    QVERIFY(SingleInstance::keyFor("/home/op/other.json", 10981) != key);
    QVERIFY(SingleInstance::keyFor("/home/op/settings.json", 10982) != key);
    SingleInstance first(folder, key);
    // The first instance takes the lock in the runtime folder.
    QVERIFY(first.acquire());
    QSignalSpy shown(&first, &SingleInstance::showRequested);
    {
      SingleInstance second(folder, key);
      // Same folder and key: the second cannot take the lock.
      QVERIFY(!second.acquire());
      // The answer comes through the first one's event loop, as in the program.
      std::future<bool> asked = std::async(std::launch::async, [&second] { return second.askFirstToShow(); });
      QTRY_COMPARE(shown.count(), 1);
      QVERIFY(asked.get());
    }
    SingleInstance otherSettings(folder, SingleInstance::keyFor("/home/op/other.json", 10981));
    // A different key takes its own lock while the first still holds its own.
    QVERIFY(otherSettings.acquire());
  }

  void windowFollowsDesktopAppearance() {
    MyApp app(recording(std::make_shared<Record>()));
    QCOMPARE(app.theme().primaryColor, 0xFF005CB2u);
    // The home page's Window colour in the light theme.
    QCOMPARE(app.homePage()->palette().color(QPalette::Window).rgba(), 0xFFFFFFFFu);
    QApplication::setPalette(desktopPalette(true));
    // Switching the desktop palette to dark changes the theme.
    QTRY_COMPARE(app.theme().primaryColor, 0xFF4A4A4Au);  // Tarrow's dark primary
    QCOMPARE(&app.theme(), &ThemeTarrow::instance().dark());
    // The change runs 200 ms: halfway the window is halfway between white and black.
    QVariantAnimation* change = app.themeAnimation();
    QCOMPARE(change->duration(), 200);
    // Paused so the times set by hand are not overtaken by the running animation.
    if (change->state() == QAbstractAnimation::Running) change->pause();
    change->setCurrentTime(100);
    // At 100 of 200 ms each channel is halfway from 0xFF to 0x00, giving 0x7F.
    QCOMPARE(app.homePage()->palette().color(QPalette::Window).rgba(), 0xFF7F7F7Fu);
    change->setCurrentTime(200);
    QCOMPARE(app.homePage()->palette().color(QPalette::Window).rgba(), 0xFF000000u);
    // The page's locale is fixed to English (United States).
    QCOMPARE(app.homePage()->locale(), QLocale(QLocale::English, QLocale::UnitedStates));
    // Back to light, restoring the state init gave.
    QApplication::setPalette(desktopPalette(false));
    QTRY_COMPARE(&app.theme(), &ThemeTarrow::instance().light());
  }
};

// Builds the QApplication and runs every private slot; the moc include supplies the Q_OBJECT code
// of the classes in this file.
QTEST_MAIN(UiTest)
#include "ui_test.moc"
