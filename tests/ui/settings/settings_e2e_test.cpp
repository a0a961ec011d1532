// The settings pages over a real marn-cored: a change made on each page is what the daemon's
// "get_settings" answers afterwards, and a change the daemon refuses changes nothing.
#include <gtest/gtest.h>
#include <QAbstractButton>
#include <QComboBox>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>

#include "app/kit/strings/l10n.h"
#include "app/kit/strings/texts.h"
#include "app/ui/main/main_window.h"
#include "tests/ui/support/daemon_shell.h"
#include "tests/ui/support/find.h"
#include "tests/ui/support/ui_world.h"

namespace marn::ui::test {
namespace {

using kit::strings::L10n;

// Types, clicks and picks in the settings pages of a running shell, waits until the model or the
// control shows the outcome, then asks the daemon for its settings and compares. The coroutine
// here does the asking: it leaves the answer and a done flag in shared storage, and the helper
// below runs it on the model and waits for the flag. Controls are looked up by accessible name
// after the router has shown their page, so each page has to be opened before its control is
// sought.
boost::asio::awaitable<void> readSettings(kit::client::MarnService& service, std::shared_ptr<std::optional<kit::protocol::Settings>> out,
                                          std::shared_ptr<bool> done) {
  kit::client::ServiceResult<kit::protocol::Settings> read = co_await service.settings();
  // A failed read leaves the result empty but still raises the flag, so the waiting side ends at
  // once instead of running into its timeout.
  if (read.ok()) *out = read.value();
  *done = true;
}

// What the daemon itself answers now, not the model's copy.
std::optional<kit::protocol::Settings> daemonSettings(DaemonShell& app) {
  // The coroutine holds its own share of both values, so one that finishes after the wait has
  // given up still writes to live memory.
  auto out = std::make_shared<std::optional<kit::protocol::Settings>>();
  auto done = std::make_shared<bool>(false);
  app.model().run(readSettings(app.shell().service(), out, done));
  EXPECT_TRUE(app.waitFor([&] { return *done; }));
  return *out;
}

// Waits for a visible widget of type T whose accessible name matches. If several match, the last
// one visited wins, as the loop does not stop at the first.
template <typename T>
T* control(DaemonShell& app, const std::string& name) {
  T* found = nullptr;
  app.waitFor(
      [&] {
        for (T* candidate : app.shell().window().findChildren<T*>()) {
          if (candidate->isVisible() && (accessibleName(candidate) == qtext(name) || candidate->accessibleName() == qtext(name))) {
            found = candidate;
          }
        }
        return found != nullptr;
      },
      5000);
  // A fatal assertion can't be used in a function that returns a value, so the callers check for
  // null themselves before using the pointer.
  EXPECT_NE(found, nullptr) << name;
  return found;
}

TEST(SettingsEndToEnd, AChangeOnEachPageReachesTheDaemonAndARefusedOneChangesNothing) {
  // Declared before the shell, so the directory outlives the shell that was given its path.
  QTemporaryDir data;
  DaemonShell app(data.path().toStdString());
  app.shell().launch();
  // The steps below dereference the model's settings, so they must have arrived first.
  ASSERT_TRUE(app.waitFor([&] { return app.model().phase.get().isReady() && app.model().settings.get(); }));
  app.shell().window().resize(1000, 700);

  app.shell().router().show(base::SettingsSection::general);
  auto* name = control<QLineEdit>(app, L10n::settingsGeneralName());
  ASSERT_NE(name, nullptr);
  name->setText(" Attic ");
  QTest::keyClick(name, Qt::Key_Return);
  ASSERT_TRUE(app.waitFor([&] { return app.model().settings.get()->deviceName == "Attic"; }));
  EXPECT_EQ(daemonSettings(app)->deviceName, "Attic");

  // Nothing is left of this name once the daemon has cleaned it: it refuses it.
  name->setText("\x01");
  QTest::keyClick(name, Qt::Key_Return);
  // A refusal leaves the settings as they were, so the reported problem is the one change to wait
  // for.
  ASSERT_TRUE(app.waitFor([&] { return app.model().problem.get().has_value(); }));
  EXPECT_EQ(daemonSettings(app)->deviceName, "Attic");
  EXPECT_EQ(app.model().settings.get()->deviceName, "Attic");

  app.shell().router().show(base::SettingsSection::network);
  auto* visible = control<QAbstractButton>(app, L10n::settingsNetworkVisible());
  ASSERT_NE(visible, nullptr);
  const bool wasVisible = visible->isChecked();
  visible->click();
  ASSERT_TRUE(app.waitFor([&] { return visible->isChecked() != wasVisible; }));
  EXPECT_EQ(daemonSettings(app)->lanVisible, !wasVisible);

  app.shell().router().show(base::SettingsSection::transfers);
  auto* sending = control<QComboBox>(app, L10n::settingsTransfersLimitUp());
  ASSERT_NE(sending, nullptr);
  // Qt emits this signal for a user's choice and not for a changed index, so the test emits it
  // with the entry's index.
  Q_EMIT sending->activated(sending->findText(qtext(kit::strings::Texts::speed(1048576))));
  ASSERT_TRUE(app.waitFor([&] { return app.model().settings.get()->sendLimitBps == 1048576; }));
  EXPECT_EQ(daemonSettings(app)->sendLimitBps, 1048576);
  Q_EMIT sending->activated(sending->findText(qtext(L10n::macLimitNone())));
  ASSERT_TRUE(app.waitFor([&] { return !app.model().settings.get()->sendLimitBps; }));
  EXPECT_EQ(daemonSettings(app)->sendLimitBps, std::nullopt) << "No limit goes out as null";

  app.shell().router().show(base::SettingsSection::privacy);
  if (app.model().has(kit::protocol::MarnFeature::historyStore)) {
    auto* retention = control<QComboBox>(app, L10n::settingsPrivacyHistory());
    ASSERT_NE(retention, nullptr);
    Q_EMIT retention->activated(retention->findText(qtext(L10n::settingsPrivacyHistoryDays(90))));
    ASSERT_TRUE(app.waitFor([&] { return app.model().settings.get()->historyRetention == "90d"; }));
    EXPECT_EQ(daemonSettings(app)->historyRetention, "90d");
  }
  app.shell().router().close();
}

}  // namespace
}  // namespace marn::ui::test
