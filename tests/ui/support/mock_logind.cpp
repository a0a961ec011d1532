#include "tests/ui/support/mock_logind.h"

#include "tests/ui/support/ui_world.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDeadlineTimer>

namespace marn::ui::test {

namespace {
constexpr int startMilliseconds = 10000;
}  // namespace

MockLogind::MockLogind(const QString& templateName, const QString& serviceName) {
  daemon_.setProgram(QStringLiteral("dbus-daemon"));
  daemon_.setArguments({QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
  daemon_.start();
  if (!daemon_.waitForStarted(startMilliseconds) || !daemon_.waitForReadyRead(startMilliseconds)) {
    problem_ = QStringLiteral("dbus-daemon did not start");
    return;
  }
  address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
  connection_ = QStringLiteral("marn-mock-logind-") + QString::number(daemon_.processId());

  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), address_);
  environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address_);
  mock_.setProcessEnvironment(environment);
  mock_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  // Debian's python, where the package installed the module.
  mock_.setProgram(QStringLiteral("/usr/bin/python3"));
  mock_.setArguments({QStringLiteral("-m"), QStringLiteral("dbusmock"), QStringLiteral("--template"), templateName});
  mock_.start();
  if (!mock_.waitForStarted(startMilliseconds)) {
    problem_ = QStringLiteral("python3-dbusmock did not start");
    return;
  }
  const QDBusConnection bus = QDBusConnection::connectToBus(address_, connection_);
  const QDeadlineTimer deadline(startMilliseconds);
  while (!deadline.hasExpired()) {
    if (bus.interface()->isServiceRegistered(serviceName)) {
      ready_ = true;
      return;
    }
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
  }
  problem_ = serviceName + QStringLiteral(" never appeared on the bus");
}

MockLogind::~MockLogind() {
  QDBusConnection::disconnectFromBus(connection_);
  for (QProcess* child : {&mock_, &daemon_}) {
    if (child->state() == QProcess::NotRunning) continue;
    child->terminate();
    if (!child->waitForFinished(startMilliseconds)) {
      child->kill();
      child->waitForFinished(startMilliseconds);
    }
  }
}

QDBusConnection MockLogind::bus() const { return QDBusConnection(connection_); }

QStringList MockLogind::inhibitors() const {
  const QDBusMessage call = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
      QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("ListInhibitors"));
  const QDBusMessage reply = bus().call(call, QDBus::Block, startMilliseconds);
  QStringList found;
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return found;
  const QDBusArgument list = reply.arguments().front().value<QDBusArgument>();
  list.beginArray();
  while (!list.atEnd()) {
    QString what, who, why, mode;
    uint uid = 0;
    uint pid = 0;
    list.beginStructure();
    list >> what >> who >> why >> mode >> uid >> pid;
    list.endStructure();
    found << what + QLatin1Char('/') + mode;
  }
  list.endArray();
  return found;
}

bool MockLogind::waitForInhibitors(const QStringList& wanted) const {
  const QDeadlineTimer deadline(5000);
  while (!deadline.hasExpired()) {
    if (inhibitors() == wanted) return true;
    runEventLoop(20);
  }
  return inhibitors() == wanted;
}

}  // namespace marn::ui::test
