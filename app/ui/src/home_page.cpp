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
#include <iostream>

#include "kj/state_management/provider.hpp"

namespace kj::ui {

namespace {

constexpr int weekFieldWidth = 250;
constexpr int statusWidth = 550;
constexpr int statusHeight = 400;
constexpr int statusLines = 20;

}  // namespace

MyHomePage::MyHomePage(const QString& title, std::unique_ptr<HomeSession> session, QWidget* parent)
    : QWidget(parent), _title(title), _session(std::move(session)), _weekMap(_session->weekMap()) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* bar = new QLabel(title, this);
  bar->setObjectName("titleBar");
  layout->addWidget(bar);

  auto* columns = new QHBoxLayout;
  columns->setContentsMargins(16, 16, 16, 16);
  columns->setSpacing(24);
  layout->addLayout(columns, 1);

  auto* left = new QVBoxLayout;
  left->addWidget(new QLabel("Mirelo weeknummer", this));
  _weekField = new QLineEdit(this);
  _weekField->setFixedWidth(weekFieldWidth);
  _weekField->setPlaceholderText(QString::fromStdString(_weekMap));  // the default week, greyed
  connect(_weekField, &QLineEdit::textChanged, this, &MyHomePage::_ON_WeekMapChanged);
  left->addWidget(_weekField);
  _queryButton = new QPushButton("haal de bestanden op", this);
  connect(_queryButton, &QPushButton::clicked, this, &MyHomePage::_ON_Query);
  left->addWidget(_queryButton, 0, Qt::AlignLeft);
  left->addStretch();
  columns->addLayout(left);

  auto* right = new QVBoxLayout;
  _statusBox = new QPlainTextEdit(this);
  _statusBox->setFixedSize(statusWidth, statusHeight);
  _statusBox->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  _statusBox->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  _statusBox->setProperty("visibleLines", statusLines);
  right->addWidget(_statusBox);
  _progressBar = new QProgressBar(this);
  _progressBar->setFixedWidth(statusWidth);
  _progressBar->setTextVisible(true);
  _progressBar->hide();  // shown while an operation runs
  right->addWidget(_progressBar);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  _pressSheetsBox = new QCheckBox("drukvellen maken", this);
  _pressSheetsBox->setChecked(_session->pressSheets());
  _pressSheetsBox->hide();  // shown with "maak stacks"
  buttons->addWidget(_pressSheetsBox);
  _makeStacksButton = new QPushButton("maak stacks", this);
  connect(_makeStacksButton, &QPushButton::clicked, this, &MyHomePage::_ON_MakeStacks);
  _makeStacksButton->hide();  // not shown, and takes no room, until canMakeStacks
  buttons->addWidget(_makeStacksButton);
  right->addLayout(buttons);
  right->addStretch();
  columns->addLayout(right);
  columns->addStretch();

  auto* below = new QVBoxLayout;
  below->setContentsMargins(16, 0, 16, 16);
  _previews = new StackPreviews(this);
  _previews->hide();  // shown once stacks have been made
  below->addWidget(_previews);
  layout->addLayout(below);
  connect(_previews, &StackPreviews::openFailed, this, [this](const QString& file) {
    _statusText += (_statusText.isEmpty() ? "" : "\n") + QString("Kan %1 niet openen: geen PDF-programma gevonden.").arg(file);
    showStatus(true);
  });

  // The relay lives on this thread: its signals, emitted on the worker, arrive here queued.
  connect(&_relay, &HomeObserverRelay::statusWasSet, this, [this](const QString& text) {
    _statusText = text;
    showStatus(false);
  }, Qt::QueuedConnection);
  connect(&_relay, &HomeObserverRelay::statusWasAppended, this, [this](const QString& text) {
    _statusText += text;
    showStatus(true);
  }, Qt::QueuedConnection);
  connect(&_relay, &HomeObserverRelay::progressed, this, &MyHomePage::showProgress, Qt::QueuedConnection);
  connect(&_relay, &HomeObserverRelay::canMakeStacksWasChanged, this, &MyHomePage::showCanMakeStacks,
          Qt::QueuedConnection);
  connect(&_relay, &HomeObserverRelay::failed, this, &MyHomePage::showFailure, Qt::QueuedConnection);
  connect(&_relay, &HomeObserverRelay::stacksWereMade, this, [this](const QStringList& files, const QStringList& lines) {
    _previews->showStacks(files, lines);
    _previews->setVisible(!files.isEmpty());
  }, Qt::QueuedConnection);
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

void MyHomePage::_ON_Query() { run(&HomeSession::query); }

void MyHomePage::_ON_MakeStacks() { run(&HomeSession::makeStacks); }

void MyHomePage::run(void (HomeSession::*operation)()) {
  if (_worker) return;  // one operation at a time: a second press is ignored
  // Handed over before the worker starts, so the worker never reads a field the window writes.
  _session->setWeekMap(_weekMap);
  _session->setPressSheets(_pressSheetsBox->isChecked());
  _progressBar->setRange(0, 0);  // busy until the first progress report
  _progressBar->setFormat("");
  _progressBar->show();
  HomeSession* session = _session.get();
  HomeObserverRelay* relay = &_relay;
  _worker = QThread::create([session, relay, operation] {
    try {
      (session->*operation)();
    } catch (const std::exception& e) {
      std::cerr << "Error: " << e.what() << std::endl;
      emit relay->failed(QString::fromUtf8(e.what()));
    }
  });
  connect(_worker, &QThread::finished, this, [this] {
    _worker->deleteLater();
    _worker = nullptr;
    _progressBar->hide();
    emit operationFinished();
  });
  _worker->start();
}

void MyHomePage::showStatus(bool scrollToEnd) {
  // What the operator typed into the box is replaced by the status text.
  _statusBox->setPlainText(_statusText);
  QScrollBar* bar = _statusBox->verticalScrollBar();
  bar->setValue(scrollToEnd ? bar->maximum() : bar->minimum());
}

void MyHomePage::showProgress(const QString& what, int n, int of) {
  _progressBar->setRange(0, of);
  _progressBar->setValue(n);
  _progressBar->setFormat(QString("%1 %2 of %3").arg(what).arg(n).arg(of));
}

void MyHomePage::showCanMakeStacks(bool canMakeStacks) {
  _canMakeStacks = _canMakeStacks || canMakeStacks;  // never reset
  _makeStacksButton->setVisible(_canMakeStacks);
  _pressSheetsBox->setVisible(_canMakeStacks);
}

void MyHomePage::showFailure(const QString& message) {
  // The status box keeps its last text; the error is one line below it.
  _statusText += (_statusText.isEmpty() ? "" : "\n") + QString("Error: ") + message;
  showStatus(true);
}

MyApp::MyApp(SessionFactory sessions, QWidget* parent) : QWidget(parent), _sessions(std::move(sessions)) {
  setWindowTitle(title);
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
    case QEvent::ThemeChange: applyTheme(); break;
    default: break;
  }
  return QWidget::event(event);
}

void MyApp::applyTheme() {
  if (!_model || !_home) return;
  const ThemeData& look = isDarkPalette(QApplication::palette()) ? _model->dark() : _model->light();
  if (_theme == &look) return;
  _theme = &look;
  look.applyTo(*_home);
}

}  // namespace kj::ui
