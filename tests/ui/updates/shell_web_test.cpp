// The shell with a web site: it hands its update checks and installation count to the
// views, and its tick runs both a minute after launch against a real HTTPS server.
#include <filesystem>

#include <unistd.h>

#include <gtest/gtest.h>
#include <QAction>
#include <QMenuBar>
#include <nlohmann/json.hpp>

#include "app/kit/strings/l10n.h"
#include "app/ui/shell/updates.h"
#include "tests/ui/support/shell_world.h"
#include "tests/ui/support/ui_world.h"
#include "tests/ui/updates/updates_fixture.h"
#include "tests/ui/updates/web_server.h"

namespace marn::ui::test {
namespace {

TEST(ShellWeb, TheTickChecksForUpdatesAndCountsTheInstallationAMinuteAfterLaunch) {
  // The process id keeps runs at the same time out of each other's folder.
  const auto folder = std::filesystem::temp_directory_path() / ("marn-shell-web-" + std::to_string(::getpid()));
  {
    TestWebServer server(folder);
    // The build must exceed the running one to be offered. Counted as major × 1,000,000, version
    // 9.0 gives 9,000,000.
    server.answer("/updates/marn-linux.json", 200,
                  R"({"version":"9.0","build":9000000,"download":"https://ondrix.example/get"})");
    server.answer("/api/v1/installs", 204);
    ShellWorld world(QDBusConnection(QStringLiteral("marn-no-bus")), true, server.site());
    // A shell given no site has no update checker at all, which the check on updates() below
    // confirms.
    ShellWorld bare;
    world.shell().launch();
    settle();
    EXPECT_FALSE(bare.shell().updates());
    ASSERT_TRUE(world.shell().updates());
    ASSERT_TRUE(world.shell().installCount());
    shell::Updates& updates = *world.shell().updates();
    EXPECT_TRUE(updates.isAvailable());
    // The Help menu, made before the checker, offers it.
    const auto helpItem = [&world](const std::string& text) -> QAction* {
      // The item is looked up by its text on every call, because that text changes once an update
      // is known.
      for (QAction* action : world.shell().window().menuBar()->findChildren<QAction*>())
        if (action->text() == QString::fromStdString(text)) return action;
      return nullptr;
    };
    ASSERT_NE(helpItem(kit::strings::L10n::menuCheckUpdates()), nullptr);
    EXPECT_TRUE(helpItem(kit::strings::L10n::menuCheckUpdates())->isVisible());
    // One second short of the minute the tick must do nothing; the next second makes it 60 and
    // starts both requests.
    world.clock().advance(std::chrono::seconds(59));
    world.shell().tick();
    EXPECT_FALSE(updates.isChecking.get());
    world.clock().advance(std::chrono::seconds(1));
    world.shell().tick();
    // The check and the count finish independently, so the wait covers both before either result
    // is read.
    EXPECT_TRUE(waitUntil([&] { return !updates.isChecking.get() && server.posts().size() == 1; }));
    EXPECT_EQ(updates.availableVersion.get(), "9.0");
    settle();
    ASSERT_NE(helpItem(kit::strings::L10n::updateMenu("9.0")), nullptr);
    EXPECT_EQ(takeAlerts(), std::vector{kit::strings::L10n::updateTitle("9.0")});
    // Each recorded post is JSON whose "body" is a string that itself holds JSON, hence the two
    // parses.
    const auto post = nlohmann::json::parse(nlohmann::json::parse(server.posts().at(0))["body"].get<std::string>());
    EXPECT_EQ(post["platform"], "linux");
  }
  // The inner block has ended the server and both shells by now, so nothing still uses the folder.
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace marn::ui::test
