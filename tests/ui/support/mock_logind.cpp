/*
 * Runs a private dbus-daemon with a python-dbusmock service on it, and asks that mock which calls
 * and inhibitors it has recorded. The constructor starts the daemon, reads its address, connects
 * to it under a name and then launches the mock, which counts as started once its service name is
 * on the bus. stop and replace change only the mock; the daemon and the connection last until the
 * destructor. A failed start is described in problem_ instead of being thrown.
 */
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

// With empty parameters the flag is left out altogether, so the template runs on its defaults.
MockLogind::MockLogind(const QString& templateName, const QString& serviceName, const QString& parameters)
    : MockLogind(serviceName, parameters.isEmpty()
                                  ? QStringList{QStringLiteral("--template"), templateName}
                                  : QStringList{QStringLiteral("--template"), templateName, QStringLiteral("--parameters"),
                                                parameters}) {}

MockLogind::MockLogind(const QString& serviceName, QStringList arguments)
    : serviceName_(serviceName), arguments_(std::move(arguments)) {
  daemon_.setProgram(QStringLiteral("dbus-daemon"));
  // Without forking, the daemon stays the direct child that the destructor can end. Its address is
  // printed on standard output, where the constructor reads it.
  daemon_.setArguments({QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
  daemon_.start();
  // Output to read means that the address has been printed; a started process alone does not yet
  // give anything to connect to.
  if (!daemon_.waitForStarted(startMilliseconds) || !daemon_.waitForReadyRead(startMilliseconds)) {
    problem_ = QStringLiteral("dbus-daemon did not start");
    return;
  }
  address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
  // Qt keeps connection names for the whole process and returns the existing connection when a
  // name is used again. The daemon's process id keeps two mocks that live at once apart.
  connection_ = QStringLiteral("marn-mock-logind-") + QString::number(daemon_.processId());
  QDBusConnection::connectToBus(address_, connection_);
  ready_ = startMock(arguments_);
}

bool MockLogind::startMock(const QStringList& arguments) {
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  // Both bus variables point to the private daemon, so the mock lands there whether its template
  // asks for the system bus or the session bus. Only the mock's environment is changed, not the
  // test's own.
  environment.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), address_);
  environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address_);
  mock_.setProcessEnvironment(environment);
  mock_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  // Debian's python, where the package installed the module.
  mock_.setProgram(QStringLiteral("/usr/bin/python3"));
  mock_.setArguments(QStringList{QStringLiteral("-m"), QStringLiteral("dbusmock")} + arguments);
  mock_.start();
  if (!mock_.waitForStarted(startMilliseconds)) {
    problem_ = QStringLiteral("python3-dbusmock did not start");
    return false;
  }
  const QDBusConnection connection = bus();
  const QDeadlineTimer deadline(startMilliseconds);
  while (!deadline.hasExpired()) {
    // A running process has not necessarily claimed its name yet, so readiness is judged by the
    // bus.
    if (connection.interface()->isServiceRegistered(serviceName_)) return true;
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
  }
  problem_ = serviceName_ + QStringLiteral(" never appeared on the bus");
  return false;
}

QString MockLogind::watcherTemplate() { return QStringLiteral(MARN_UI_TEST_SUPPORT "/status_notifier_watcher.py"); }

void MockLogind::stop() {
  if (mock_.state() != QProcess::NotRunning) {
    mock_.terminate();
    if (!mock_.waitForFinished(startMilliseconds)) {
      mock_.kill();
      mock_.waitForFinished(startMilliseconds);
    }
  }
  // Without a connection there is no bus to ask about the name.
  if (!bus().isConnected()) return;
  // The bus may drop the name a little after the process ends. If replace went on at once,
  // startMock could find the old registration and report the new mock ready too early.
  const QDBusConnection connection = bus();
  const QDeadlineTimer deadline(startMilliseconds);
  while (connection.interface()->isServiceRegistered(serviceName_) && !deadline.hasExpired()) runEventLoop(20);
}

bool MockLogind::replace(const QString& parameters) {
  stop();
  // Works on a copy, so each replacement starts from the constructor's arguments and not from
  // those of the previous replacement. Empty parameters restart the mock just as it was first
  // made.
  QStringList arguments = arguments_;
  if (!parameters.isEmpty()) {
    const qsizetype at = arguments.indexOf(QStringLiteral("--parameters"));
    // Removes the flag together with its value before the new pair is appended: "--template T
    // --parameters P" with Q becomes "--template T --parameters Q".
    if (at >= 0) arguments.erase(arguments.begin() + at, arguments.begin() + at + 2);
    arguments << QStringLiteral("--parameters") << parameters;
  }
  ready_ = startMock(arguments);
  return ready_;
}

MockLogind::~MockLogind() {
  // The mock goes first, while the bus is still up to show its name leaving; then the connection
  // is closed and the daemon ended.
  stop();
  QDBusConnection::disconnectFromBus(connection_);
  if (daemon_.state() != QProcess::NotRunning) {
    daemon_.terminate();
    if (!daemon_.waitForFinished(startMilliseconds)) {
      daemon_.kill();
      daemon_.waitForFinished(startMilliseconds);
    }
  }
}

QDBusConnection MockLogind::bus() const { return QDBusConnection(connection_); }

std::vector<QVariantList> MockLogind::methodCalls(const QString& path, const QString& method) const {
  QDBusMessage call = QDBusMessage::createMethodCall(serviceName_, path, QStringLiteral("org.freedesktop.DBus.Mock"),
                                                     QStringLiteral("GetMethodCalls"));
  call << method;
  // Blocks for up to ten seconds. An error or an empty reply gives an empty list, the same answer
  // as for a method that was never called.
  const QDBusMessage reply = bus().call(call, QDBus::Block, startMilliseconds);
  std::vector<QVariantList> found;
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return found;
  const QDBusArgument list = reply.arguments().front().value<QDBusArgument>();
  list.beginArray();
  while (!list.atEnd()) {
    qulonglong when = 0;
    QVariantList args;
    list.beginStructure();
    // Each entry is a structure of a time and the arguments. The time has to be read to get to the
    // arguments, and is then dropped.
    list >> when >> args;
    list.endStructure();
    found.push_back(args);
  }
  list.endArray();
  return found;
}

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
    // The fields are read in the order of the reply's structure, all six of them, though only two
    // are kept: what "sleep" with mode "delay" is listed as "sleep/delay".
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
    // Compares whole lists, order included, so an extra inhibitor or a different order does not
    // match. The event loop runs between the polls so that work pending in this process can go on.
    if (inhibitors() == wanted) return true;
    runEventLoop(20);
  }
  // One last look, for a change that came during the final wait.
  return inhibitors() == wanted;
}

}  // namespace marn::ui::test
