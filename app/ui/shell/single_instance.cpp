/*
 * Decides over a local socket whether this process is the first for its data folder. The
 * constructor only derives the socket's name; claim() first tries to reach a running instance and,
 * failing that, listens itself. Later launches then arrive as one line of text, handled in the
 * event loop.
 */
#include "app/ui/shell/single_instance.h"

#include <QCryptographicHash>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>

namespace marn::ui::shell {

namespace {
constexpr int answerMilliseconds = 1000;
constexpr qsizetype longestMessage = 4096;
}  // namespace

SingleInstance::SingleInstance(const std::string& dataFolder) {
  // Cleaning the path first lets "/data/marn/" and "/data/marn" give the same name. The digest is
  // cut to 24 hex digits because socket paths have a short length limit.
  const QByteArray folder = QDir::cleanPath(QString::fromStdString(dataFolder)).toUtf8();
  const QString digest = QString::fromLatin1(QCryptographicHash::hash(folder, QCryptographicHash::Sha256).toHex().left(24));
  QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
  if (runtime.isEmpty()) runtime = QDir::tempPath();
  name_ = runtime + QStringLiteral("/ondrix-marn-") + digest;
}

SingleInstance::~SingleInstance() = default;

bool SingleInstance::claim(const QString& activationToken) {
  {
    QLocalSocket other;
    other.connectToServer(name_);
    if (other.waitForConnected(answerMilliseconds)) {
      other.write(QByteArrayLiteral("activate ") + activationToken.toUtf8() + '\n');
      other.flush();
      // Waits for the bytes to leave, since the caller may end the process right after.
      other.waitForBytesWritten(answerMilliseconds);
      other.disconnectFromServer();
      return false;
    }
  }
  // Nobody answered: a socket left by a crashed instance is stale.
  QLocalServer::removeServer(name_);
  server_ = std::make_unique<QLocalServer>();
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  // Failing to listen still counts as claimed, so the application starts anyway.
  if (!server_->listen(name_)) return true;
  QObject::connect(server_.get(), &QLocalServer::newConnection, server_.get(), [this] {
    while (QLocalSocket* peer = server_->nextPendingConnection()) {
      QObject::connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
      QObject::connect(peer, &QLocalSocket::readyRead, peer, [this, peer] {
        // A line may arrive in pieces, so this waits for the newline, and drops a peer that sends
        // over 4096 bytes without one.
        if (!peer->canReadLine()) {
          if (peer->bytesAvailable() > longestMessage) peer->abort();
          return;
        }
        const QByteArray line = peer->readLine(longestMessage).trimmed();
        peer->disconnectFromServer();
        if (!line.startsWith("activate")) return;
        // Skips the nine characters of "activate "; with no token the trimmed line has only eight,
        // and the result is empty.
        if (activate_) activate_(QString::fromUtf8(line.mid(9)).trimmed());
      });
    }
  });
  return true;
}

}  // namespace marn::ui::shell
