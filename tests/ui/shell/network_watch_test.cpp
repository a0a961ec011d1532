// The network watch in a network namespace of its own with a pair of virtual links (veth: the
// dummy driver is not in every kernel): one "path" for each
// real change, none at the start or for a change that leaves the signature alone, and "wake"
// when logind (python3-dbusmock on a private bus) says the computer woke.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

#include <QDBusMessage>
#include <QProcess>

#include "app/ui/shell/network_watch.h"
#include "tests/ui/support/mock_logind.h"
#include "tests/ui/support/ui_app.h"
#include "tests/ui/support/ui_world.h"

namespace marn::ui::test {
namespace {

// This thread in a fresh network namespace for the fixture's life; back where it was after.
class OwnNamespace {
public:
  OwnNamespace() {
    home_ = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    if (home_ < 0) {
      problem_ = "cannot open this thread's network namespace";
    } else if (::unshare(CLONE_NEWNET) != 0) {
      problem_ = std::string("cannot create a network namespace: ") + std::strerror(errno);
      ::close(home_);
      home_ = -1;
    }
  }
  ~OwnNamespace() {
    if (home_ < 0) return;
    if (::setns(home_, CLONE_NEWNET) != 0) std::abort();
    ::close(home_);
  }
  const std::string& problem() const { return problem_; }

private:
  int home_ = -1;
  std::string problem_;
};

bool runIp(const QStringList& arguments) { return QProcess::execute(QStringLiteral("ip"), arguments) == 0; }

TEST(NetworkWatchTest, OnePathPerRealChangeNoneAtTheStartAndWakeFromLogind) {
  uiApplication();
  // The bus is joined before the namespace changes: its socket may be an abstract one.
  MockLogind logind;
  ASSERT_TRUE(logind.ready()) << logind.problem().toStdString();
  OwnNamespace space;
  if (!space.problem().empty()) GTEST_SKIP() << space.problem() << " (the test needs root or user namespaces)";
  // The kernel's own IPv6 link-local addresses arrive later than the change that made them.
  std::ofstream("/proc/sys/net/ipv6/conf/default/disable_ipv6") << 1;

  std::vector<std::string> reports;
  shell::NetworkWatch watch(logind.bus());
  watch.start([&reports](const std::string& reason) { reports.push_back(reason); });
  watch.start([](const std::string&) { FAIL() << "a second start replaced the first report"; });
  runEventLoop(100);
  EXPECT_TRUE(reports.empty()) << "the first signature is only the baseline";

  // Waits for `count` reports, then a little longer for any that should not come: the kernel
  // marks a link running up to a second after it went up.
  auto settleReports = [&reports](std::size_t count) {
    for (int i = 0; i < 150 && reports.size() < count; ++i) runEventLoop(20);
    runEventLoop(1200);
  };

  ASSERT_TRUE(runIp({"link", "add", "marn0", "type", "veth", "peer", "name", "marn1"}));
  settleReports(0);
  EXPECT_TRUE(reports.empty()) << "links that are down change nothing";

  ASSERT_TRUE(runIp({"addr", "add", "10.77.0.1/24", "dev", "marn0"}));
  ASSERT_TRUE(runIp({"link", "set", "marn1", "up"}));
  ASSERT_TRUE(runIp({"link", "set", "marn0", "up"}));
  settleReports(1);
  EXPECT_EQ(reports, std::vector<std::string>{"path"});

  ASSERT_TRUE(runIp({"link", "set", "marn0", "mtu", "1400"}));
  settleReports(1);
  EXPECT_EQ(reports.size(), 1u) << "same interfaces, same addresses, same routes";

  ASSERT_TRUE(runIp({"route", "add", "default", "via", "10.77.0.2"}));
  settleReports(2);
  EXPECT_EQ(reports, (std::vector<std::string>{"path", "path"})) << "a default route is a new situation";

  for (const bool sleeping : {true, false}) {
    QDBusMessage emit = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.login1"),
                                                       QStringLiteral("/org/freedesktop/login1"),
                                                       QStringLiteral("org.freedesktop.DBus.Mock"), QStringLiteral("EmitSignal"));
    emit << QStringLiteral("org.freedesktop.login1.Manager") << QStringLiteral("PrepareForSleep") << QStringLiteral("b")
         << QVariant(QVariantList{sleeping});
    logind.bus().call(emit, QDBus::Block, 5000);
  }
  for (int i = 0; i < 100 && reports.size() < 3; ++i) runEventLoop(20);
  EXPECT_EQ(reports, (std::vector<std::string>{"path", "path", "wake"}));
}

}  // namespace
}  // namespace marn::ui::test
