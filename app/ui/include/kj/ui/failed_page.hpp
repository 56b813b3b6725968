#pragma once
// The failure application: the missing services' hints on a red panel, and "I'm connected".
#include <QList>
#include <QStackedWidget>
#include <QUrl>
#include <QWidget>

#include "kj/ui/home_session.hpp"

class QLabel;
class QPushButton;

namespace kj::ui {

class MyApp;

// The message as rich text: line breaks kept, every web address (with a scheme) and e-mail
// address a yellow link shown exactly as written; a full stop right after an address is not
// part of it. `links` receives the link targets in order.
QString linkifiedHtml(const QString& message, QList<QUrl>* links = nullptr);

class FailedPage : public QWidget {
  Q_OBJECT
 public:
  FailedPage(const QString& title, const QString& message, QWidget* parent = nullptr);
  QString title() const { return _title; }
  QString message() const { return _message; }
  QLabel* messageLabel() const { return _messageLabel; }
  QPushButton* connectedButton() const { return _connected; }

  // "I'm connected": checks the media volume again; goMain when it is there, else stay.
  void onConnected();

 signals:
  void goMain();

 private:
  QString _title, _message;
  QLabel* _messageLabel;
  QPushButton* _connected;
};

// Title "KJ Runner", a light pink look, and a navigator holding the failure page; every
// successful "I'm connected" pushes a new main application on top.
class FailedApp : public QWidget {
  Q_OBJECT
 public:
  FailedApp(const QString& message, SessionFactory sessions, QWidget* parent = nullptr);
  static constexpr const char* title = "KJ Runner";
  QString message() const { return _message; }
  FailedPage* page() const { return _page; }
  QStackedWidget* navigator() const { return _navigator; }

 private:
  void pushMain();

  QString _message;
  SessionFactory _sessions;
  QStackedWidget* _navigator;
  FailedPage* _page;
};

}  // namespace kj::ui
