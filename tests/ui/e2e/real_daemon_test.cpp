// The application over the real marn-cored: the shell in this process, and the ondrix-marn
// program itself.
#include <gtest/gtest.h>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QLabel>
#include <QProcess>
#include <QTemporaryDir>

#include "app/kit/strings/l10n.h"
#include "app/ui/main/core_state_view.h"
#include "app/ui/shell/single_instance.h"
#include "tests/ui/support/daemon_shell.h"
#include "tests/ui/support/find.h"
#include "tests/ui/support/ui_world.h"

namespace marn::ui::test {
namespace {

using State = shell::QuitCoordinator::State;

// Compares the whole text of each label, so a label that merely contains the text does not count,
// and a match in a hidden label is passed over.
bool showsText(QWidget* root, const QString& text) {
  for (QLabel* label : root->findChildren<QLabel*>()) {
    if (label->isVisible() && label->text() == text) return true;
  }
  return false;
}

// Follows one daemon from launch through ready and status to a requested quit, then launches
// another shell over the same folder to prove that the first daemon let go of it.
TEST(RealDaemon, ReadyShowsTheStatusAndAQuitStopsTheDaemonFirst) {
  QTemporaryDir data;
  DaemonShell app(data.path().toStdString());
  app.shell().launch();
  ASSERT_TRUE(app.waitFor([&] { return app.model().phase.get().isReady(); }));
  // The window redraws on a posted event after the phase changed, not within the change.
  EXPECT_TRUE(app.waitFor([&] { return app.shell().window().detailKind() == QStringLiteral("devices"); }))
      << app.shell().window().detailKind().toStdString();
  // Ready does not by itself mean that the status has arrived. The assertion ends the test here
  // instead of letting the next line read an empty optional.
  ASSERT_TRUE(app.waitFor([&] { return app.model().status.get().has_value(); }));
  // The daemon's own setting picks the label to look for, so the test holds either way: with
  // lanVisible false it expects the text of statusToolbarOff.
  const bool visible = app.model().status.get()->lanVisible;
  settle();
  EXPECT_NE(findByName(&app.shell().window(),
                       qtext(visible ? kit::strings::L10n::statusToolbarLocal() : kit::strings::L10n::statusToolbarOff())),
            nullptr);

  // The request only begins the quit, so the test waits for the stopped state before it counts
  // exits. A count of 2 would mean that one quit ended the application twice.
  app.shell().quit().request();
  ASSERT_TRUE(app.waitFor([&] { return app.shell().quit().state() == State::stopped; }));
  EXPECT_EQ(app.exits(), 1);
  // The daemon is gone: another one starts on the same data.
  DaemonShell again(data.path().toStdString());
  // The first shell is still in scope here, so it is the finished quit, not its destructor, that
  // has to have freed the data folder.
  again.shell().launch();
  EXPECT_TRUE(again.waitFor([&] { return again.model().phase.get().isReady(); }));
}

TEST(RealDaemon, ADaemonThatCannotStartShowsWhyInTheWindow) {
  QTemporaryDir data;
  DaemonShell first(data.path().toStdString());
  first.shell().launch();
  ASSERT_TRUE(first.waitFor([&] { return first.model().phase.get().isReady(); }));

  // The first shell stays alive to the end of the test, so this one's daemon meets a folder that
  // is in use.
  DaemonShell second(data.path().toStdString());
  second.shell().launch();
  ASSERT_TRUE(second.waitFor([&] {
    // get_if gives null while the phase holds anything but Fatal, so the wait goes on through the
    // starting phases. A Fatal with another code does not end it either.
    const auto* fatal = std::get_if<kit::model::CorePhase::Fatal>(&second.model().phase.get().value);
    return fatal && fatal->code == "already_running";
  }));
  settle();
  EXPECT_EQ(second.shell().window().detailKind(), QStringLiteral("core"));
  // The expected text comes from CoreStateView itself: the test checks that the reason for this
  // code reaches a visible label, not how it is worded.
  EXPECT_TRUE(showsText(&second.shell().window(), qtext(main::CoreStateView::reason("already_running"))));
  // It still quits.
  second.shell().quit().request();
  EXPECT_TRUE(second.waitFor([&] { return second.shell().quit().state() == State::stopped; }));
}

TEST(RealDaemon, TheProgramIsOneInstancePerDataFolderAndEndsCleanlyOnSigterm) {
  QTemporaryDir data;
  QTemporaryDir runtime;
  // The child keeps the system environment, but its runtime, config and cache folders point into
  // the temporary ones, apart from those of the user who runs the test.
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
  environment.insert(QStringLiteral("XDG_CONFIG_HOME"), data.path() + QStringLiteral("/config"));
  environment.insert(QStringLiteral("XDG_CACHE_HOME"), data.path() + QStringLiteral("/cache"));
  passOverQtDBusLeaks(environment);
  const QString folder = data.path() + QStringLiteral("/data");
  // Port 0 lets the system pick a free port, so the daemon cannot collide with another one on this
  // machine.
  const QStringList arguments{QStringLiteral("--data-dir"), folder, QStringLiteral("--key-store"), QStringLiteral("file"),
                              QStringLiteral("--daemon"), QString::fromStdString(coredProgram()),
                              QStringLiteral("--bind"), QStringLiteral("127.0.0.1:0")};
  // True means only that the process exists. Whether it has claimed its data folder is found out
  // below, by its socket.
  auto launch = [&](QProcess& process) {
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start(QString::fromStdString(applicationProgram()), arguments);
    return process.waitForStarted(10000);
  };

  QProcess first;
  ASSERT_TRUE(launch(first));
  // This sets the variable for the test process itself; the child already has it. It must come
  // before the name is asked for, so that the socket path worked out here lies in the same runtime
  // folder as the child's.
  qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());
  const QString socket = shell::SingleInstance(folder.toStdString()).name();
  // The wait ends when the socket appears, when 30 seconds are over or when the program has ended
  // early; the assertion after it accepts only the first. Running the event loop also keeps
  // first.state() up to date.
  const QDeadlineTimer deadline(30000);
  while (!QFileInfo::exists(socket) && !deadline.hasExpired() && first.state() == QProcess::Running) runEventLoop(20);
  ASSERT_TRUE(QFileInfo::exists(socket));

  QProcess second;
  ASSERT_TRUE(launch(second));
  ASSERT_TRUE(second.waitForFinished(20000));
  EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(second.exitCode(), 0);
  EXPECT_EQ(first.state(), QProcess::Running) << "the second launch left the first alone";

  // The program catches SIGTERM before it claims the socket: a signal while the daemon is
  // still starting ends it cleanly too.
  first.terminate();
  // QProcess reports a process that a signal killed as CrashExit, so NormalExit with code 0 shows
  // that the program handled SIGTERM and left on its own.
  ASSERT_TRUE(first.waitForFinished(30000));
  EXPECT_EQ(first.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(first.exitCode(), 0);
}

}  // namespace
}  // namespace marn::ui::test
