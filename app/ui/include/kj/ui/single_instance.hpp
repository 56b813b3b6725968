#pragma once
// One window per user and settings: the first start holds a lock file and listens on a local
// socket beside it; a later start with the same user and settings finds the lock held and asks
// the first window to come to the front instead of opening a second one on the same bridge.
#include <QLocalServer>
#include <QLockFile>
#include <QObject>
#include <QString>

#include <memory>

namespace kj::ui {

class SingleInstance : public QObject {
  Q_OBJECT
 public:
  // `folder` holds the lock file and the socket (the user's runtime folder); `key` tells apart
  // the settings (see keyFor).
  SingleInstance(const QString& folder, const QString& key, QObject* parent = nullptr);
  ~SingleInstance() override;

  // The key of this user's settings: their file and the bridge port.
  static QString keyFor(const QString& settingsFile, int bridgePort);
  // The user's runtime folder ($XDG_RUNTIME_DIR, else one of the user's own in the temporary
  // folder).
  static QString defaultFolder();

  // True when this is the first start: the lock is ours and the socket listens. False when
  // another start holds the lock.
  bool acquire();
  // Asks the start that holds the lock to bring its window to the front; false when it did not
  // answer within a second.
  bool askFirstToShow() const;
  QString lockFile() const { return _folder + "/kjrunner-" + _key + ".lock"; }

 signals:
  // A later start asked for the window.
  void showRequested();

 private:
  QString socketPath() const { return _folder + "/kjrunner-" + _key + ".socket"; }

  QString _folder;
  QString _key;
  std::unique_ptr<QLockFile> _lock;
  QLocalServer _server;
};

}  // namespace kj::ui
