// Showing items in the file manager over D-Bus, on a private bus, and the fallback to the
// folders that hold them where no file manager answers.
#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QDeadlineTimer>
#include <QProcess>

#include "app/ui/base/file_manager.h"
#include "tests/ui/support/ui_app.h"
#include "tests/ui/support/ui_world.h"

namespace marn::ui::file_manager_test {

// org.freedesktop.FileManager1 as a file manager serves it: it notes what it was asked.
class FakeFileManager : public QDBusVirtualObject {
public:
  explicit FakeFileManager(QDBusConnection bus) : bus_(std::move(bus)) {}

  QString introspect(const QString&) const override { return {}; }
  // Returning true tells Qt that the message has been dealt with; false leaves it to Qt to answer
  // the caller with an error.
  bool handleMessage(const QDBusMessage& message, const QDBusConnection&) override {
    if (message.interface() != QLatin1String("org.freedesktop.FileManager1") ||
        message.member() != QLatin1String("ShowItems")) {
      return false;
    }
    // value(0) yields an invalid variant when the call has no arguments, which becomes an empty
    // list instead of an access out of range.
    asked.push_back(message.arguments().value(0).toStringList());
    // The empty reply tells the caller that the call succeeded; an error in its place would stand
    // for a file manager that does not answer.
    bus_.send(message.createReply());
    return true;
  }

  std::vector<QStringList> asked;

private:
  QDBusConnection bus_;
};

// Gives each test a dbus-daemon of its own, so a file manager on the user's session bus can
// neither answer nor be disturbed.
class FileManagerBus : public ::testing::Test {
protected:
  void SetUp() override {
    test::uiApplication();
    daemon_.setProgram(QStringLiteral("dbus-daemon"));
    // Without forking, the daemon stays the child that TearDown can end. It prints its address on
    // standard output, where SetUp reads it as one line.
    daemon_.setArguments({QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
    daemon_.start();
    ASSERT_TRUE(daemon_.waitForStarted(10000) && daemon_.waitForReadyRead(10000));
    address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
  }

  void TearDown() override {
    // The connections are dropped while the bus is still running, and only then is the daemon
    // stopped.
    for (const QString& name : names_) QDBusConnection::disconnectFromBus(name);
    daemon_.terminate();
    if (!daemon_.waitForFinished(10000)) daemon_.kill();
    daemon_.waitForFinished(10000);
  }

  QDBusConnection connect(const QString& name) {
    // The name is kept for TearDown. Qt returns the existing connection for a name already in use,
    // so the service and the application need different names to be two parties on the bus.
    names_.push_back(name);
    return QDBusConnection::connectToBus(address_, name);
  }

  template <typename Done>
  bool waitFor(Done done) {
    // Turns the event loop until the condition holds or 10 seconds are over. The condition is
    // checked once more at the end, so one met in the last turn still counts.
    const QDeadlineTimer deadline(10000);
    while (!done() && !deadline.hasExpired()) test::runEventLoop(20);
    return done();
  }

  QProcess daemon_;
  QString address_;
  QStringList names_;
};

TEST_F(FileManagerBus, ShowItemsAsksTheFileManagerForEveryItem) {
  QDBusConnection service = connect(QStringLiteral("marn-test-file-manager"));
  FakeFileManager manager(service);
  // The object is registered before the service name, so whoever finds the name on the bus also
  // finds the object behind it.
  ASSERT_TRUE(service.registerVirtualObject(QStringLiteral("/org/freedesktop/FileManager1"), &manager));
  ASSERT_TRUE(service.registerService(QStringLiteral("org.freedesktop.FileManager1")));
  std::vector<std::string> opened;
  base::showItems(connect(QStringLiteral("marn-test-app")), {"/srv/in/a b.png", "/srv/in/c.txt"},
            [&](const std::string& folder) { opened.push_back(folder); });
  ASSERT_TRUE(waitFor([&] { return !manager.asked.empty(); }));
  // Both items arrive in a single call, in the order given, as file URLs: the space in "a b.png"
  // becomes %20.
  EXPECT_EQ(manager.asked.front(),
            QStringList({QStringLiteral("file:///srv/in/a%20b.png"), QStringLiteral("file:///srv/in/c.txt")}));
  // A fallback that came late would still show up in these 50 milliseconds, before the list is
  // checked to be empty.
  test::runEventLoop(50);
  EXPECT_TRUE(opened.empty());
  // The manager is a local object, while Qt keeps the named connection until TearDown, so the
  // object is taken off the connection before it is destroyed.
  service.unregisterObject(QStringLiteral("/org/freedesktop/FileManager1"));
}

TEST_F(FileManagerBus, WithoutAFileManagerEachFolderOpensOnce) {
  std::vector<std::string> opened;
  // Nobody owns the file manager's name on this bus. The three items lie in two folders, so
  // /srv/in opens once for a.png and b.png, and /srv/other once for c.
  base::showItems(connect(QStringLiteral("marn-test-app")), {"/srv/in/a.png", "/srv/in/b.png", "/srv/other/c"},
            [&](const std::string& folder) { opened.push_back(folder); });
  ASSERT_TRUE(waitFor([&] { return opened.size() == 2; }));
  EXPECT_EQ(opened, (std::vector<std::string>{"/srv/in", "/srv/other"}));

  opened.clear();
  // With a connection that was never made there is no answer to wait for: the folder has to be
  // opened within the call, as the check follows without running the event loop.
  base::showItems(QDBusConnection(QStringLiteral("not-connected")), {"/srv/in/a.png"},
            [&](const std::string& folder) { opened.push_back(folder); });
  EXPECT_EQ(opened, std::vector<std::string>{"/srv/in"});
}

}  // namespace marn::ui::file_manager_test
