#include "kj/ui/single_instance.hpp"

#include <QCryptographicHash>
#include <QDir>
#include <QLocalSocket>
#include <QFile>

#include <unistd.h>

namespace kj::ui {

namespace {

constexpr char showRequest[] = "show\n";

}  // namespace

SingleInstance::SingleInstance(const QString& folder, const QString& key, QObject* parent)
    : QObject(parent), _folder(folder), _key(key) {
  connect(&_server, &QLocalServer::newConnection, this, [this] {
    while (QLocalSocket* socket = _server.nextPendingConnection()) {
      connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
      connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
        if (socket->readAll().contains("show")) emit showRequested();
      });
    }
  });
}

SingleInstance::~SingleInstance() = default;

QString SingleInstance::keyFor(const QString& settingsFile, int bridgePort) {
  const QByteArray identity =
      QDir::homePath().toUtf8() + '\n' + settingsFile.toUtf8() + '\n' + QByteArray::number(bridgePort);
  return QString::fromLatin1(QCryptographicHash::hash(identity, QCryptographicHash::Sha256).toHex().left(16));
}

QString SingleInstance::defaultFolder() {
  QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
  if (!runtime.isEmpty() && QDir::isAbsolutePath(runtime)) return runtime;
  // Without one, a folder of the user's own in the temporary folder.
  QString own = QDir::tempPath() + "/kjrunner-" + QString::number(::getuid());
  QDir().mkpath(own);
  QFile::setPermissions(own, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  return own;
}

bool SingleInstance::acquire() {
  QDir().mkpath(_folder);
  _lock = std::make_unique<QLockFile>(lockFile());
  // A lock left by a start that was killed names a process that is gone: QLockFile takes it over.
  if (!_lock->tryLock(0)) {
    _lock.reset();
    return false;
  }
  // The lock is ours, so a socket file there is a leftover.
  QLocalServer::removeServer(socketPath());
  _server.setSocketOptions(QLocalServer::UserAccessOption);
  // Without the socket this start still runs alone; a later one can only say so then.
  _server.listen(socketPath());
  return true;
}

bool SingleInstance::askFirstToShow() const {
  QLocalSocket socket;
  socket.connectToServer(socketPath());
  if (!socket.waitForConnected(1000)) return false;
  socket.write(showRequest);
  const bool sent = socket.waitForBytesWritten(1000);
  socket.disconnectFromServer();
  return sent;
}

}  // namespace kj::ui
