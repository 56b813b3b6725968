#include "kj/ui/home_page.hpp"

#include <QApplication>
#include <QCheckBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QThread>
#include <QVBoxLayout>
#include <algorithm>
#include <iostream>

#include "kj/core/log.hpp"

#include "kj/state_management/provider.hpp"

namespace kj::ui {

namespace {

constexpr int weekFieldWidth = 250;
constexpr int statusWidth = 550;
constexpr int statusHeight = 400;
constexpr int statusLines = 20;
// The status box gives up height before anything else when the window is small (1024 x 600).
constexpr int statusMinimumHeight = 140;

// The status box: 550 x 400 while there is room, growing with the window, shrinking to
// statusMinimumHeight on a small screen.
class StatusBox final : public QPlainTextEdit {
 public:
  using QPlainTextEdit::QPlainTextEdit;
  QSize sizeHint() const override { return {statusWidth, statusHeight}; }
};

}  // namespace

std::unique_ptr<QSettings> windowSettings() { return std::make_unique<QSettings>("kjrunner", "window"); }

MyHomePage::MyHomePage(const QString& title, std::unique_ptr<HomeSession> session, QWidget* parent)
    : QWidget(parent), _title(title), _session(std::move(session)) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* bar = new QLabel(title, this);
  bar->setObjectName("titleBar");
  layout->addWidget(bar);

  auto* columns = new QHBoxLayout;
  columns->setContentsMargins(16, 16, 16, 8);
  columns->setSpacing(24);
  layout->addLayout(columns, 3);

  auto* left = new QVBoxLayout;
  left->addWidget(new QLabel("Mirelo weeknummer", this));
  _weekField = new QLineEdit(this);
  _weekField->setFixedWidth(weekFieldWidth);
  // The greyed hint is the week an empty field stands for: the last week used, else the default.
  const QString lastWeek = windowSettings()->value("week").toString();
  _weekField->setPlaceholderText(lastWeek.isEmpty() ? QString::fromStdString(_session->weekMap()) : lastWeek);
  connect(_weekField, &QLineEdit::textChanged, this, &MyHomePage::_ON_WeekMapChanged);
  connect(_weekField, &QLineEdit::returnPressed, this, &MyHomePage::_ON_Query);
  left->addWidget(_weekField);
  _queryButton = new QPushButton("haal de bestanden op", this);
  connect(_queryButton, &QPushButton::clicked, this, &MyHomePage::_ON_Query);
  left->addWidget(_queryButton, 0, Qt::AlignLeft);
  left->addStretch();
  columns->addLayout(left);

  auto* right = new QVBoxLayout;
  _statusBox = new StatusBox(this);
  _statusBox->setMinimumSize(statusWidth, statusMinimumHeight);
  _statusBox->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  _statusBox->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  _statusBox->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  _statusBox->setProperty("visibleLines", statusLines);
  right->addWidget(_statusBox, 1);

  // While an operation runs: one bar for all of it, what it is doing beside it, and "stoppen".
  _progressRow = new QWidget(this);
  auto* progress = new QHBoxLayout(_progressRow);
  progress->setContentsMargins(0, 0, 0, 0);
  _progressBar = new QProgressBar(_progressRow);
  _progressBar->setFixedWidth(180);
  _progressBar->setTextVisible(true);
  progress->addWidget(_progressBar);
  _progressLabel = new QLabel(_progressRow);
  // A long stack name is cut at the right instead of widening the window.
  _progressLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  progress->addWidget(_progressLabel, 1);
  _stopButton = new QPushButton("stoppen", _progressRow);
  _stopButton->setToolTip("Stopt zoals een stopsignaal: halve bestanden worden verwijderd, klaar gemaakte blijven.");
  connect(_stopButton, &QPushButton::clicked, this, &MyHomePage::_ON_Stop);
  progress->addWidget(_stopButton);
  _progressRow->hide();
  right->addWidget(_progressRow);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  _replaceButton = new QPushButton("opnieuw maken", this);
  _replaceButton->setToolTip("Zet de bestaande map van deze week opzij (met datum) en maakt de stacks opnieuw.");
  connect(_replaceButton, &QPushButton::clicked, this, &MyHomePage::_ON_ReplaceStacks);
  _replaceButton->hide();  // offered when a run finds the week's stacks already there
  buttons->addWidget(_replaceButton);
  _pressSheetsBox = new QCheckBox("drukvellen maken", this);
  _pressSheetsBox->setChecked(_session->pressSheets());
  _pressSheetsBox->hide();  // shown with "maak stacks"
  buttons->addWidget(_pressSheetsBox);
  _makeStacksButton = new QPushButton("maak stacks", this);
  connect(_makeStacksButton, &QPushButton::clicked, this, &MyHomePage::_ON_MakeStacks);
  _makeStacksButton->hide();  // not shown, and takes no room, until canMakeStacks
  buttons->addWidget(_makeStacksButton);
  right->addLayout(buttons);
  columns->addLayout(right, 1);

  // The stacks made: a total line with the way to their folder, then the list, which scrolls.
  auto* below = new QVBoxLayout;
  below->setContentsMargins(16, 0, 16, 8);
  auto* header = new QHBoxLayout;
  _stacksTotal = new QLabel("Nog geen stacks gemaakt.", this);
  _stacksTotal->setObjectName("stacksTotal");
  header->addWidget(_stacksTotal, 1);
  _openFolderButton = new QPushButton("open de map", this);
  _openFolderButton->setToolTip("Opent de map met de stacks van deze week.");
  _openFolderButton->setEnabled(false);
  connect(_openFolderButton, &QPushButton::clicked, this, [this] { _previews->openPath(weekFolder()); });
  header->addWidget(_openFolderButton);
  below->addLayout(header);
  _previews = new StackPreviews(this);
  below->addWidget(_previews, 1);
  layout->addLayout(below, 2);
  connect(_previews, &StackPreviews::openFailed, this, [this](const QString& file) {
    appendStatusLine(QString("Kan %1 niet openen: geen programma gevonden.").arg(file));
  });

  // Where the log is, for the operator who is asked for it; selectable, to be copied.
  _logLabel = new QLabel("Logboek: " + QString::fromStdString(defaultLogFile().string()), this);
  _logLabel->setObjectName("logLabel");
  _logLabel->setTextFormat(Qt::PlainText);
  _logLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
  _logLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  _logLabel->setContentsMargins(16, 0, 16, 8);
  layout->addWidget(_logLabel);

  // The relay lives on this thread: its signals, emitted on the worker, arrive here queued.
  connect(
      &_relay, &HomeObserverRelay::statusWasSet, this,
      [this](const QString& text) {
        _statusText = text;
        showStatus(false);
      },
      Qt::QueuedConnection);
  connect(
      &_relay, &HomeObserverRelay::statusWasAppended, this,
      [this](const QString& text) {
        _statusText += text;
        showStatus(true);
      },
      Qt::QueuedConnection);
  connect(&_relay, &HomeObserverRelay::overallProgressed, this, &MyHomePage::showOverallProgress, Qt::QueuedConnection);
  connect(&_relay, &HomeObserverRelay::canMakeStacksWasChanged, this, &MyHomePage::showCanMakeStacks,
          Qt::QueuedConnection);
  connect(&_relay, &HomeObserverRelay::failed, this, &MyHomePage::showFailure, Qt::QueuedConnection);
  connect(&_relay, &HomeObserverRelay::stacksWereMade, this, &MyHomePage::showStacks, Qt::QueuedConnection);
  _session->setObserver(&_relay);
  initState();
}

MyHomePage::~MyHomePage() {
  // An operation still running finishes first: it writes into folders the operator expects whole.
  if (_worker) {
    _worker->wait();
    delete _worker;
  }
  _session->setObserver(nullptr);
}

void MyHomePage::initState() { _session->startBridge(); }

void MyHomePage::onWindowClose() {
  if (_bridgeStopped) return;
  _bridgeStopped = true;
  _session->stopBridge();
}

void MyHomePage::_ON_WeekMapChanged(const QString& text) { _weekMap = text.toStdString(); }

std::string MyHomePage::weekToUse() const {
  return _weekMap.empty() ? _weekField->placeholderText().toStdString() : _weekMap;
}

void MyHomePage::_ON_Query() {
  run([](HomeSession& session) { session.query(); });
}

void MyHomePage::_ON_MakeStacks() {
  run([](HomeSession& session) { session.makeStacks(false); });
}

void MyHomePage::_ON_ReplaceStacks() {
  run([](HomeSession& session) { session.makeStacks(true); });
}

void MyHomePage::_ON_Stop() {
  if (!_worker || _stopRequested) return;
  _stopRequested = true;
  _stopButton->setEnabled(false);
  _progressLabel->setText("wordt gestopt...");
  _session->requestStop();
}

void MyHomePage::run(const std::function<void(HomeSession&)>& operation) {
  if (_worker) return;  // the buttons are disabled while one runs; Enter in the week field is not
  // Handed over before the worker starts, so the worker never reads a field the window writes.
  _runningWeek = weekToUse();
  _session->setWeekMap(_runningWeek);
  windowSettings()->setValue("week", QString::fromStdString(_runningWeek));
  _weekField->setPlaceholderText(QString::fromStdString(_runningWeek));
  // The stacks of an earlier run are not this run's.
  showStacks({}, {}, {});
  _replaceButton->hide();
  _stopRequested = false;
  setBusy(true);
  _session->setPressSheets(_pressSheetsBox->isChecked());
  HomeSession* session = _session.get();
  HomeObserverRelay* relay = &_relay;
  _worker = QThread::create([session, relay, operation] {
    try {
      operation(*session);
    } catch (const WorkflowStopped& e) {
      logger("kjrunner")->info("{}", e.what());
      emit relay->failed(QString::fromUtf8(e.what()), static_cast<int>(Failure::stopped));
    } catch (const WeekExistsError& e) {
      std::cerr << "Error: " << e.what() << std::endl;
      logger("kjrunner")->error("{}", e.what());
      emit relay->failed(QString::fromUtf8(e.what()), static_cast<int>(Failure::weekExists));
    } catch (const NoOrdersError& e) {
      logger("kjrunner")->error("{}", e.what());
      emit relay->failed(QString::fromUtf8(e.what()), static_cast<int>(Failure::noOrders));
    } catch (const std::exception& e) {
      std::cerr << "Error: " << e.what() << std::endl;
      logger("kjrunner")->error("{}", e.what());
      emit relay->failed(QString::fromUtf8(e.what()), static_cast<int>(Failure::error));
    }
  });
  connect(_worker, &QThread::finished, this, [this] {
    _worker->deleteLater();
    _worker = nullptr;
    setBusy(false);
    emit operationFinished();
  });
  _worker->start();
}

void MyHomePage::setBusy(bool busy) {
  // Nothing that cannot be pressed now looks as if it could.
  _weekField->setEnabled(!busy);
  _queryButton->setEnabled(!busy);
  _makeStacksButton->setEnabled(!busy);
  _replaceButton->setEnabled(!busy);
  _pressSheetsBox->setEnabled(!busy);
  _stopButton->setEnabled(busy);
  _progressRow->setVisible(busy);
  if (busy) {
    _progressBar->setRange(0, 0);  // busy until the first progress report
    _progressBar->setFormat("%p %");
    _progressLabel->clear();
  }
}

void MyHomePage::showStatus(bool scrollToEnd) {
  // What the operator typed into the box is replaced by the status text.
  _statusBox->setPlainText(_statusText);
  QScrollBar* bar = _statusBox->verticalScrollBar();
  bar->setValue(scrollToEnd ? bar->maximum() : bar->minimum());
}

void MyHomePage::appendStatusLine(const QString& line) {
  _statusText += (_statusText.isEmpty() ? "" : "\n") + line;
  showStatus(true);
}

void MyHomePage::showOverallProgress(int done, int total, const QString& text) {
  if (_stopRequested) return;  // the label says it is stopping
  _progressBar->setRange(0, std::max(total, 1));
  _progressBar->setValue(std::min(done, std::max(total, 1)));
  _progressLabel->setText(text);
  _progressLabel->setToolTip(text);
}

void MyHomePage::showCanMakeStacks(bool canMakeStacks) {
  _canMakeStacks = _canMakeStacks || canMakeStacks;  // never reset
  _makeStacksButton->setVisible(_canMakeStacks);
  _pressSheetsBox->setVisible(_canMakeStacks);
}

void MyHomePage::showFailure(const QString& message, int failure) {
  switch (static_cast<Failure>(failure)) {
    case Failure::stopped:
    case Failure::noOrders:
      // Said in the operator's words, not as an error.
      appendStatusLine(message);
      break;
    case Failure::weekExists:
      appendStatusLine("Error: " + message);
      _replaceButton->show();
      break;
    case Failure::error:
      // The status box keeps its last text; the error is one line below it.
      appendStatusLine("Error: " + message);
      break;
  }
}

QString MyHomePage::weekFolder() const {
  return QString::fromStdString(_session->downloadsPath() + "/" + _runningWeek);
}

void MyHomePage::showStacks(const QStringList& files, const QStringList& lines, const QString& total) {
  _previews->showStacks(files, lines);
  _stacksTotal->setText(files.isEmpty() ? "Nog geen stacks gemaakt." : total);
  _openFolderButton->setEnabled(!files.isEmpty());
}

MyApp::MyApp(SessionFactory sessions, QWidget* parent)
    : QWidget(parent), _sessions(std::move(sessions)), _themeAnimation(new QVariantAnimation(this)) {
  setWindowTitle(title);
  setLocale(supportedLocale());
  _themeAnimation->setDuration(themeChangeMilliseconds);
  _themeAnimation->setStartValue(0.0);
  _themeAnimation->setEndValue(1.0);
  connect(_themeAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
    if (!_home) return;
    _shown = _changeFrom.lerp(*_theme, value.toDouble());
    _shown.applyTo(*_home);
  });
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(new ZKMultiProvider(
      {provide<ZKThemeModel>([](QWidget*) { return std::make_shared<ZKThemeModel>(); })},
      [this](QWidget* context, QWidget*) {
        return new ZKConsumer<ZKThemeModel>(
            [this](QWidget* consumer, ZKThemeModel& model, QWidget*) {
              _model = &model;
              _home = new MyHomePage(title, _sessions(), consumer);
              applyTheme();
              return _home.data();
            },
            context);
      },
      this));
}

bool MyApp::event(QEvent* event) {
  // Qt 6.4 has no colour-scheme hint: the desktop's appearance shows in the application palette,
  // whose changes reach this widget as palette change events (it sets no palette of its own).
  switch (event->type()) {
    case QEvent::ApplicationPaletteChange:
    case QEvent::PaletteChange:
    case QEvent::ThemeChange:
      applyTheme();
      break;
    default:
      break;
  }
  return QWidget::event(event);
}

void MyApp::applyTheme() {
  if (!_model || !_home) return;
  const ThemeData& look = isDarkPalette(QApplication::palette()) ? _model->dark() : _model->light();
  if (_theme == &look) return;
  const bool first = _theme == nullptr;
  _theme = &look;
  if (first) {
    _shown = look;
    look.applyTo(*_home);
    return;
  }
  // From whatever is on screen, also when a change is still running.
  _themeAnimation->stop();
  _changeFrom = _shown;
  _themeAnimation->start();
}

}  // namespace kj::ui
