// The application's shell: launch, the quit flow and its question, the last window, the
// one instance per data folder.
#include <gtest/gtest.h>
#include <QAbstractButton>
#include <QMessageBox>
#include <QTemporaryDir>

#include "app/kit/strings/l10n.h"
#include "app/ui/shell/daemon_setup.h"
#include "app/ui/shell/quit_dialog.h"
#include "app/ui/shell/single_instance.h"
#include "tests/ui/support/find.h"
#include "tests/ui/support/ui_app.h"
#include "tests/ui/support/shell_world.h"
#include "tests/ui/support/ui_app.h"
#include "tests/ui/support/ui_world.h"

namespace marn::ui::test {
namespace {

using State = shell::QuitCoordinator::State;

// Counts whole-name matches; the order of the calls plays no part.
std::size_t countOf(const std::vector<std::string>& calls, const std::string& name) {
  return static_cast<std::size_t>(std::count(calls.begin(), calls.end(), name));
}

// The first number is the running transfers, the second the waiting ones. With 2 and 5 the text
// speaks only of the 2 running; with 0 and 3 it falls back to the 3 waiting. The explanation after
// it is the same in both cases.
TEST(QuitDialogText, NamesRunningTransfersElseWaitingOnes) {
  using kit::strings::L10n;
  const std::string rest = "\n\n" + L10n::quitExplain() + "\n\n" + L10n::quitResume();
  EXPECT_EQ(shell::QuitDialog::text(2, 5), L10n::quitActive(2) + rest);
  EXPECT_EQ(shell::QuitDialog::text(0, 3), L10n::quitWaiting(3) + rest);
  // Comparing with L10n alone would also pass if the number were never filled in, so the digit is
  // looked for as well.
  EXPECT_NE(L10n::quitActive(2).find('2'), std::string::npos);
}

// Without arguments the data folder is a default ending in the application's name, the key store
// is the system's, and the daemon is the path passed as the third parameter.
TEST(LaunchOptions, TakesTheDataFolderKeyStoreAndDaemonAndRefusesTheRest) {
  const shell::LaunchOptions plain = shell::launchOptions({}, "/nowhere", "/build/marn-cored");
  EXPECT_TRUE(plain.dataFolder.ends_with("/Ondrix Marn"));
  EXPECT_EQ(plain.daemon, "/build/marn-cored");
  EXPECT_EQ(plain.keyStore, kit::client::DaemonConfiguration::KeyStore::os);
  const shell::LaunchOptions given =
      shell::launchOptions({"--data-dir", "/d", "--key-store", "file", "--daemon", "/x/marn-cored"}, "/nowhere", "");
  EXPECT_FALSE(given.problem);
  EXPECT_EQ(given.dataFolder, "/d");
  EXPECT_EQ(given.keyStore, kit::client::DaemonConfiguration::KeyStore::file);
  EXPECT_EQ(given.daemon, "/x/marn-cored");
  EXPECT_FALSE(given.autostart);
  const shell::LaunchOptions atLogin = shell::launchOptions({"--autostart", "--data-dir", "/d"}, "/nowhere", "");
  EXPECT_FALSE(atLogin.problem) << "the login item's entry starts the program so";
  EXPECT_TRUE(atLogin.autostart);
  EXPECT_EQ(atLogin.dataFolder, "/d");
  // One example for each kind of refusal: an option without its value, a value that is not known,
  // and an option that is not known.
  for (const std::vector<std::string>& bad :
       {std::vector<std::string>{"--data-dir"}, {"--key-store", "keychain"}, {"--verbose"}}) {
    EXPECT_TRUE(shell::launchOptions(bad, "/nowhere", "").problem) << bad.front();
  }
}

TEST(Shell, LaunchStartsTheModelTicksAndShowsTheWindow) {
  ShellWorld world;
  world.shell().launch();
  settle();
  EXPECT_TRUE(world.model().phase.get().isReady());
  EXPECT_TRUE(world.shell().window().isVisible());
  // After two ticks the list must be empty and each folder opened once, in order. A tick that left
  // the list filled would open the folders again on the next one.
  world.model().foldersToOpen.set({"/a", "/b", "/c"});
  world.shell().tick();
  world.shell().tick();
  EXPECT_TRUE(world.model().foldersToOpen.get().empty());
  EXPECT_EQ(world.openedFolders(), (std::vector<std::string>{"/a", "/b", "/c"}));
}

TEST(Shell, AtLoginTheWindowStaysClosedOnlyWhileTheStatusItemCanBringItBack) {
  // The preference for the icon, whether the desktop has a place to show it, and whether the
  // window must then be visible.
  struct Case {
    bool icon;
    bool trayHost;
    bool shown;
  };
  // The window may stay closed only when both conditions hold; each of the other two cases takes
  // one of them away. Every case gets a world of its own because launch decides this once.
  for (const Case c : {Case{true, true, false}, Case{false, true, true}, Case{true, false, true}}) {
    ShellWorld world;
    world.setTrayHost(c.trayHost);
    // Host and preference are set before launch, which reads them to decide about the window.
    world.model().preferences().setShowMenuBarIcon(c.icon);
    world.shell().launch(true);
    settle();
    EXPECT_EQ(world.shell().window().isVisible(), c.shown) << "icon " << c.icon << ", tray host " << c.trayHost;
  }
}

TEST(Shell, QuitWithoutOpenTransfersPreparesTheDaemonThenStopsAndEnds) {
  // A connection name that was never opened gives a disconnected bus, so the shell runs here
  // without D-Bus services. This world also starts without open transfers, unlike the default one
  // in the next test.
  ShellWorld world(QDBusConnection(QStringLiteral("marn-no-bus")), false);
  world.shell().launch();
  settle();
  world.shell().quit().request();
  EXPECT_EQ(findAnywhere(qtext(kit::strings::L10n::quitAnyway())), nullptr) << "nothing open: no question";
  settle();
  EXPECT_EQ(world.shell().quit().state(), State::stopped);
  EXPECT_EQ(world.exits(), 1);
  const std::vector<std::string> calls = world.service().calls();
  const auto prepared = std::find(calls.begin(), calls.end(), "prepare_quit");
  ASSERT_NE(prepared, calls.end());
  EXPECT_EQ(countOf(calls, "prepare_quit"), 1u);

  // Stopped: the next request ends at once.
  world.shell().quit().request();
  EXPECT_EQ(world.exits(), 2);
}

TEST(Shell, QuitWithOpenTransfersAsksAndOnlyQuitAnywayGoesOn) {
  ShellWorld world;
  world.shell().launch();
  settle();
  // The question appears only with open transfers; without them the first request would quit and
  // the buttons below would not exist.
  ASSERT_GT(world.model().openTransferCount(), 0u);

  // Asks to quit, lets the question appear, presses the button with the given text and lets the
  // choice take effect. A missing button is reported and skipped, so the checks after it still
  // run.
  auto answer = [&](const std::string& button) {
    world.shell().quit().request();
    settle();
    auto* chosen = qobject_cast<QAbstractButton*>(findAnywhere(qtext(button)));
    EXPECT_NE(chosen, nullptr) << button;
    if (chosen) chosen->click();
    settle();
  };
  answer(kit::strings::L10n::commonCancel());
  EXPECT_EQ(world.shell().quit().state(), State::running);
  EXPECT_TRUE(world.shell().window().isVisible());
  // Cancelling must leave no trace: the daemon has not been told to prepare.
  EXPECT_EQ(countOf(world.service().calls(), "prepare_quit"), 0u);

  answer(kit::strings::L10n::quitKeepRunning());
  EXPECT_EQ(world.shell().quit().state(), State::running);
  // Choosing to keep running turns on both preferences, the icon as well as the running, since the
  // window closes with this answer.
  EXPECT_TRUE(world.model().preferences().keepRunning().get());
  EXPECT_TRUE(world.model().preferences().showMenuBarIcon().get());
  EXPECT_FALSE(world.shell().window().isVisible());
  world.shell().showMainWindow();
  settle();

  answer(kit::strings::L10n::quitAnyway());
  EXPECT_EQ(world.shell().quit().state(), State::stopped);
  // The count covers the whole test, so one call also proves that the two earlier answers did not
  // prepare the daemon.
  EXPECT_EQ(countOf(world.service().calls(), "prepare_quit"), 1u);
  EXPECT_EQ(world.exits(), 1);
}

TEST(Shell, ClosingTheLastWindowQuitsUnlessTheApplicationKeepsRunning) {
  ShellWorld world(QDBusConnection(QStringLiteral("marn-no-bus")), false);
  world.shell().launch();
  settle();
  world.model().preferences().setShowMenuBarIcon(true);
  world.model().preferences().setKeepRunning(true);
  world.shell().window().close();
  settle();
  EXPECT_FALSE(world.shell().window().isVisible());
  EXPECT_EQ(world.shell().quit().state(), State::running);

  // The window is hidden from the first close and has to be shown again for the second close to
  // mean anything.
  world.shell().showMainWindow();
  // The icon preference stays on, so the different outcome comes from this preference alone.
  world.model().preferences().setKeepRunning(false);
  world.shell().window().close();
  settle();
  EXPECT_EQ(world.shell().quit().state(), State::stopped);
  EXPECT_EQ(world.exits(), 1);
}

TEST(SingleInstanceTest, ASecondLaunchBringsTheFirstForwardWithItsToken) {
  uiApplication();
  QTemporaryDir data;
  shell::SingleInstance first(data.path().toStdString());
  std::vector<QString> tokens;
  // Set before the claim, so that a handler is in place by the time another launch can reach this
  // instance.
  first.onActivate([&tokens](const QString& token) { tokens.push_back(token); });
  ASSERT_TRUE(first.claim({}));

  shell::SingleInstance second(data.path().toStdString());
  // False means that another instance holds the folder and this one should end. The token travels
  // to the first instance, whose handler runs from the event loop below.
  EXPECT_FALSE(second.claim(QStringLiteral("token-42")));
  for (int i = 0; i < 500 && tokens.empty(); ++i) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
  EXPECT_EQ(tokens, std::vector<QString>{QStringLiteral("token-42")});

  QTemporaryDir other;
  shell::SingleInstance elsewhere(other.path().toStdString());
  EXPECT_TRUE(elsewhere.claim({})) << "another data folder is another instance";
}

}  // namespace
}  // namespace marn::ui::test
