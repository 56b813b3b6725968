#include "kj/ui/failed_page.hpp"

#include <QDesktopServices>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QVBoxLayout>
#include <iostream>

#include "kj/local_services/doraziriv_mount_service.hpp"
#include "kj/themes/theme_data.hpp"
#include "kj/ui/home_page.hpp"

namespace kj::ui {

namespace {

constexpr Color red = 0xFFF44336;
constexpr Color yellow = 0xFFFFEB3B;
constexpr Color white = 0xFFFFFFFF;
constexpr Color pink = 0xFFE91E63;

// A web address begins with a scheme and runs to the next space or quote; an e-mail address
// ends with its last domain label, so a following full stop is never part of it.
const QRegularExpression& addressPattern() {
  static const QRegularExpression pattern(
      R"((?<web>\b[A-Za-z][A-Za-z0-9+.\-]*://[^\s'"<>]+)|(?<mail>\b[A-Za-z0-9._%+\-]+@[A-Za-z0-9\-]+(?:\.[A-Za-z0-9\-]+)+))");
  return pattern;
}

QString htmlText(const QString& text) { return text.toHtmlEscaped().replace('\n', "<br>"); }

// The failure application's look: the toolkit's light look with its pink as primary colour.
ThemeData pinkLook() {
  ThemeData t = ThemeData::fromSeed(pink, Brightness::light);
  t.primaryColor = t.colorScheme.primary = t.appBarBackground = pink;
  t.appBarForeground = white;
  t.textButton.foreground = pink;
  return t;
}

QLabel* titleBar(const QString& title, QWidget* parent) {
  auto* bar = new QLabel(title, parent);
  bar->setObjectName("titleBar");
  return bar;
}

}  // namespace

QString linkifiedHtml(const QString& message, QList<QUrl>* links) {
  QString html;
  qsizetype done = 0;
  auto matches = addressPattern().globalMatch(message);
  while (matches.hasNext()) {
    const QRegularExpressionMatch match = matches.next();
    QString address = match.captured();
    const bool mail = !match.captured("mail").isEmpty();
    while (address.endsWith('.')) address.chop(1);  // the sentence's full stop
    const QUrl url(mail ? "mailto:" + address : address);
    if (links) links->append(url);
    html += htmlText(message.mid(done, match.capturedStart() - done));
    html += QString("<a href=\"%1\" style=\"color: %2;\">%3</a>")
                .arg(url.toString(QUrl::FullyEncoded).toHtmlEscaped(), QColor::fromRgba(yellow).name(),
                     address.toHtmlEscaped());
    done = match.capturedStart() + address.size();
  }
  return html + htmlText(message.mid(done));
}

FailedPage::FailedPage(const QString& title, const QString& message, QWidget* parent)
    : QWidget(parent), _title(title), _message(message) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(titleBar(title, this));

  auto* body = new QVBoxLayout;
  body->setContentsMargins(24, 24, 24, 24);
  body->addStretch();
  auto* panel = new QWidget(this);
  panel->setObjectName("hintPanel");
  panel->setMinimumWidth(520);  // a web address of the hints fits on one line
  panel->setStyleSheet(QString("QWidget#hintPanel { background-color: %1; }").arg(cssColor(red)));
  auto* panelLayout = new QVBoxLayout(panel);
  panelLayout->setContentsMargins(16, 16, 16, 16);
  _messageLabel = new QLabel(linkifiedHtml(message), panel);
  _messageLabel->setTextFormat(Qt::RichText);
  _messageLabel->setWordWrap(true);
  _messageLabel->setTextInteractionFlags(Qt::TextBrowserInteraction);  // selectable, links active
  _messageLabel->setOpenExternalLinks(false);
  _messageLabel->setStyleSheet(QString("color: %1; background: transparent;").arg(cssColor(white)));
  connect(_messageLabel, &QLabel::linkActivated, this,
          [](const QString& link) { QDesktopServices::openUrl(QUrl(link)); });
  panelLayout->addWidget(_messageLabel);
  body->addWidget(panel);

  _connected = new QPushButton("I'm connected", this);
  _connected->setFlat(true);  // a text button
  connect(_connected, &QPushButton::clicked, this, &FailedPage::onConnected);
  body->addWidget(_connected, 0, Qt::AlignHCenter);
  body->addStretch();
  layout->addLayout(body, 1);
}

void FailedPage::onConnected() {
  try {
    if (DorazirivMountService::instance().isPresent()) {
      emit goMain();
      return;
    }
  } catch (const LocalServiceNotPresentException& e) {
    std::cerr << e.message() << std::endl;
  }
  // stay: the page remains as it is.
}

FailedApp::FailedApp(const QString& message, SessionFactory sessions, QWidget* parent)
    : QWidget(parent), _message(message), _sessions(std::move(sessions)) {
  setWindowTitle(title);
  pinkLook().applyTo(*this);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  _navigator = new QStackedWidget(this);
  layout->addWidget(_navigator);
  _page = new FailedPage(title, message, _navigator);
  _navigator->addWidget(_page);
  connect(_page, &FailedPage::goMain, this, &FailedApp::pushMain);
}

void FailedApp::pushMain() {
  MyApp* app = nullptr;
  try {
    app = new MyApp(_sessions, _navigator);
  } catch (const std::exception& e) {
    // For example a missing Downloads folder: nothing may leave a slot, so report and stay.
    std::cerr << e.what() << std::endl;
    return;
  }
  _navigator->addWidget(app);
  _navigator->setCurrentWidget(app);
  if (QWidget* top = window(); top != this) top->setWindowTitle(MyApp::title);
}

}  // namespace kj::ui
