// The application on a real X server with a real tray host (trayer, an XEmbed tray): its
// status item is docked there.
#include <string>

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "tests/ui/support/daemon_shell.h"
#include "tests/ui/support/ui_app.h"
#include "tests/ui/support/ui_world.h"

namespace marn::ui::test {
namespace {

// One bound for all the test waits on, from its X server's start to the docked item, well
// inside ctest's limit. On a machine that runs other suites beside this one, every program
// the test starts is slow to come up: trayer alone took up to 19 s to show its panel there,
// and a single xwininfo several seconds.
constexpr int trayWaitMilliseconds = 150000;

// Ends a child of the test, however the test ends.
struct TrayChild : QProcess {
  ~TrayChild() override {
    if (state() == NotRunning) return;
    terminate();
    if (!waitForFinished(10000)) {
      kill();
      waitForFinished(5000);
    }
  }
};

class TrayHostTest : public ::testing::Test {
protected:
  void SetUp() override {
    uiApplication();
    for (const char* tool : {"Xvfb", "trayer", "xwininfo"}) {
      if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty()) GTEST_SKIP() << tool << " is not installed";
    }
    xserver.setProgram(QStringLiteral("Xvfb"));
    xserver.setArguments({QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"), QStringLiteral("0"),
                          QStringLiteral("800x600x24"), QStringLiteral("-nolisten"), QStringLiteral("tcp")});
    xserver.start();
    ASSERT_TRUE(xserver.waitForStarted(waitLeft()));
    while (!xserver.canReadLine() && !deadline.hasExpired()) xserver.waitForReadyRead(100);
    const QString number = QString::fromUtf8(xserver.readLine()).trimmed();
    ASSERT_FALSE(number.isEmpty()) << "Xvfb gave no display";
    environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), QStringLiteral(":") + number);
    // No session bus: Qt then docks the icon in the X server's tray rather than looking for
    // a StatusNotifierItem host.
    environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
  }

  QString x(const QString& program, const QStringList& arguments) const {
    QProcess tool;
    tool.setProcessEnvironment(environment);
    tool.start(program, arguments);
    tool.waitForFinished(10000);
    return QString::fromUtf8(tool.readAllStandardOutput());
  }

  int waitLeft() const { return static_cast<int>(deadline.remainingTime()); }

  // The first line of `xwininfo`'s answer matching, or empty; empty at once when `shower`, the
  // program that is to show the line, has ended.
  QString waitForLine(const QStringList& arguments, const QRegularExpression& pattern, const QProcess& shower) const {
    while (!deadline.hasExpired()) {
      for (const QString& line : x(QStringLiteral("xwininfo"), arguments).split(QLatin1Char('\n'))) {
        if (pattern.match(line).hasMatch()) return line;
      }
      if (shower.state() == QProcess::NotRunning) return {};
      runEventLoop(100);
    }
    return {};
  }

  const QDeadlineTimer deadline{trayWaitMilliseconds};
  TrayChild xserver;
  QProcessEnvironment environment;
};

TEST_F(TrayHostTest, TheStatusItemIsDockedInTheTray) {
  TrayChild trayer;
  trayer.setProcessEnvironment(environment);
  trayer.start(QStringLiteral("trayer"), {QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--height"),
                                          QStringLiteral("24"), QStringLiteral("--widthtype"), QStringLiteral("request")});
  ASSERT_TRUE(trayer.waitForStarted(waitLeft()));
  const QString panel = waitForLine({QStringLiteral("-root"), QStringLiteral("-tree")},
                                    QRegularExpression(QStringLiteral("\"panel\"")), trayer);
  ASSERT_FALSE(panel.isEmpty()) << "trayer's panel never appeared"
                                << (trayer.state() == QProcess::NotRunning
                                        ? "; trayer ended with " + std::to_string(trayer.exitCode()) + ": " +
                                              trayer.readAllStandardError().toStdString()
                                        : std::string());
  const QString panelId = panel.trimmed().section(QLatin1Char(' '), 0, 0);

  QTemporaryDir data;
  QProcessEnvironment app = environment;
  app.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
  app.insert(QStringLiteral("XDG_RUNTIME_DIR"), data.path());
  app.insert(QStringLiteral("XDG_CONFIG_HOME"), data.path() + QStringLiteral("/config"));
  app.insert(QStringLiteral("XDG_CACHE_HOME"), data.path() + QStringLiteral("/cache"));
  TrayChild application;
  application.setProcessEnvironment(app);
  application.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  application.start(QString::fromStdString(applicationProgram()),
                    {QStringLiteral("--data-dir"), data.path() + QStringLiteral("/data"), QStringLiteral("--key-store"),
                     QStringLiteral("file"), QStringLiteral("--daemon"), QString::fromStdString(coredProgram()),
                     QStringLiteral("--bind"), QStringLiteral("127.0.0.1:0")});
  ASSERT_TRUE(application.waitForStarted(waitLeft()));

  const QString icon = waitForLine({QStringLiteral("-tree"), QStringLiteral("-id"), panelId},
                                   QRegularExpression(QStringLiteral("\\(\"ondrix-marn\" ")), application);
  ASSERT_FALSE(icon.isEmpty()) << "the status item was never docked in the tray"
                               << (application.state() == QProcess::NotRunning ? " (the application ended)" : "");
}

}  // namespace
}  // namespace marn::ui::test
