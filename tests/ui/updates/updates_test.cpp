// The update checks: the schedule on a manual clock, the alerts a check ends in, what is
// announced across launches, and the feed fetched from a real HTTPS server on loopback.
#include <algorithm>
#include <deque>
#include <filesystem>

#include <unistd.h>

#include <gtest/gtest.h>
#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <nlohmann/json.hpp>

#include "app/kit/model/preferences.h"
#include "app/kit/strings/l10n.h"
#include "app/ui/shell/updates.h"
#include "daemon/async/clock.h"
#include "tests/ui/support/ui_app.h"
#include "tests/ui/support/ui_world.h"
#include "tests/ui/updates/updates_fixture.h"
#include "tests/ui/updates/web_server.h"

namespace marn::ui::test {
namespace {

using std::chrono::hours;
using std::chrono::seconds;

const std::string upToDate = "Ondrix Marn is up to date";
const std::string failed = "Ondrix Marn could not check for updates";
// The text in more goes in before the closing brace and has to begin with its own comma. The
// version stays 2.0 whatever the build.
std::string feed(int build, const std::string& more = {}) {
  return R"({"version":"2.0","build":)" + std::to_string(build) + R"(,"download":"https://ondrix.example/get")" + more +
         "}";
}
const std::string available = kit::strings::L10n::updateTitle("2.0");

class UpdatesTest : public ::testing::Test {
protected:
  // The application as launched now over the kept preferences; answers come as set below.
  void launch(std::int64_t build = 19) {
    // The old object goes before the new one is made, as one run ends before the next begins. The
    // store and the clock stay, so the new launch finds what the last one recorded.
    updates.reset();
    updates = std::make_unique<shell::Updates>(
        shell::Updates::Parts{store,
                       [this](const shell::WebRequest& request, std::function<void(shell::WebAnswer)> done) {
                         EXPECT_EQ(request.path, "/updates/marn-linux.json");
                         ++requests;
                         // With hold set the answer is kept back and the check stays open.
                         // Otherwise done runs inside the send call, so the check has its answer
                         // before checkNow() returns.
                         if (hold) return pending.push_back(std::move(done));
                         done(next);
                       },
                       "ondrix.example",
                       shell::ShellClock::over(clock),
                       build,
                       {12, 0, 0},
                       [] { return nullptr; },
                       [this](const shell::UpdateManifest& entry) { installs.push_back(entry); },
                       [this](const std::string& link) { opened.push_back(link); }});
  }
  // Moving the clock starts nothing by itself; the schedule acts only when tick() looks at it.
  void advanceAndTick(std::chrono::seconds by) {
    clock.advance(by);
    updates->tick();
    settle();
  }

  QApplication& app = uiApplication();
  kit::model::MemoryPreferencesStore store;
  async::ManualClock clock;
  // A 404 means that no update is published. It counts as up to date, so a test that sets no
  // answer gets no alert from automatic checks.
  shell::WebAnswer next{404, ""};
  bool hold = false;
  std::deque<std::function<void(shell::WebAnswer)>> pending;
  int requests = 0;
  std::vector<shell::UpdateManifest> installs;
  std::vector<std::string> opened;
  // Declared last, so it is destroyed before the store, the clock and the lists that it and its
  // callbacks use.
  std::unique_ptr<shell::Updates> updates;
};

TEST_F(UpdatesTest, LooksAMinuteAfterLaunchThenHourlyAndChecksOnceADay) {
  launch();
  updates->scheduleChecks();
  advanceAndTick(seconds(59));
  EXPECT_EQ(requests, 0);
  advanceAndTick(seconds(1));
  EXPECT_EQ(requests, 1);
  EXPECT_TRUE(updates->lastChecked());
  // Hourly looks check again only once 86,340 s have passed since the last check.
  int looks = 0;
  // The first check was at 60 s. After 23 hourly looks 82,800 s have passed, too few; the 24th
  // comes at 86,400 s and passes 86,340. The bound of 30 ends the loop if no check ever comes.
  while (requests == 1 && looks < 30) {
    // A tick one second before the hour is up must send nothing.
    advanceAndTick(seconds(3'599));
    EXPECT_EQ(requests, 1);
    advanceAndTick(seconds(1));
    ++looks;
  }
  EXPECT_EQ(looks, 24);
  EXPECT_TRUE(takeAlerts().empty());

  // Switched off: the looks do nothing, but a check asked for still checks and alerts.
  updates->setChecksAutomatically(false);
  EXPECT_EQ(store.flag("checkForUpdates"), false);
  // Thirty hours is more than a day, so a schedule still switched on would have sent a third
  // request.
  for (int hour = 0; hour < 30; ++hour) advanceAndTick(seconds(3'600));
  EXPECT_EQ(requests, 2);
  updates->checkNow();
  EXPECT_EQ(requests, 3);
  EXPECT_EQ(takeAlerts(), std::vector{upToDate});
}

TEST_F(UpdatesTest, ACheckTheUserAsksForAlwaysEndsInAnAlert) {
  struct Case {
    shell::WebAnswer answer;
    std::string alert;
    bool keepsAvailable;
  };
  launch(19);
  // The rows share one Updates and their order matters. The 500 answer keeps an update available
  // only because the row before it found one, and its valid body is ignored. An answer of "up to
  // date" clears the known update, and the sixth row finds it again. Minimum 99 is above the
  // system's 12.0.0, so build 20 is not offered there.
  for (const Case& c : std::vector<Case>{
           {{200, feed(20)}, available, true},
           {{500, feed(20)}, failed, true},  // a failure leaves the known update in place
           {{200, "{not json"}, failed, true},
           {{std::nullopt, ""}, failed, true},
           {{200, feed(19)}, upToDate, false},  // the same build
           {{200, feed(20)}, available, true},
           {{404, ""}, upToDate, false},
           {{200, feed(20, R"(,"minimum_os":"99")")}, upToDate, false},
       }) {
    next = c.answer;
    updates->checkNow();
    EXPECT_EQ(takeAlerts(), std::vector{c.alert}) << c.answer.status.value_or(0) << " " << c.answer.body;
    EXPECT_EQ(updates->availableVersion.get().has_value(), c.keepsAvailable) << c.answer.body;
    EXPECT_FALSE(updates->isChecking.get());
  }
  // The known update again, from the menu, and after "Later" the automatic check is quiet.
  next = {200, feed(20)};
  updates->checkNow();
  press(kit::strings::L10n::updateLater());
  // Shows the entry already known, without a new request.
  updates->showAvailable();
  EXPECT_EQ(takeAlerts(), std::vector{available});
  // Build 20 was recorded as announced when its alert was shown, so the automatic check a minute
  // later finds it and says nothing.
  updates->scheduleChecks();
  advanceAndTick(seconds(60));
  EXPECT_TRUE(takeAlerts().empty());
}

TEST_F(UpdatesTest, OneCheckAtATime) {
  launch();
  hold = true;
  updates->checkNow();
  EXPECT_TRUE(updates->isChecking.get());
  // Neither a second request from the user nor the schedule's first look may send anything while
  // the answer is held back.
  updates->checkNow();
  updates->scheduleChecks();
  advanceAndTick(seconds(60));
  EXPECT_EQ(requests, 1);
  // The one answer ends the check, and two calls to checkNow() give a single alert.
  pending.front()({404, ""});
  settle();
  EXPECT_FALSE(updates->isChecking.get());
  EXPECT_EQ(takeAlerts(), std::vector{upToDate});
}

TEST_F(UpdatesTest, AnAutomaticCheckAnnouncesABuildOnceAndACriticalOneAfterEachLaunchAndEveryFourHours) {
  next = {200, feed(20)};
  launch();
  updates->scheduleChecks();
  advanceAndTick(seconds(60));
  EXPECT_EQ(takeAlerts(), std::vector{available});
  launch();  // the next launch knows it was announced
  updates->scheduleChecks();
  advanceAndTick(seconds(60));
  EXPECT_TRUE(takeAlerts().empty());
  // A quiet check still records the update, so it can be offered without an alert.
  EXPECT_EQ(updates->availableVersion.get(), "2.0");

  // Critical, found at 10:00.
  const std::string critical = "Ondrix Marn 2.0 fixes an important problem";
  // This is the same build 20, already announced as a normal one. Becoming critical is enough to
  // announce it again, as no critical alert is on record for it.
  next = {200, feed(20, R"(,"critical":true)")};
  launch();
  updates->scheduleChecks();
  advanceAndTick(seconds(60));
  EXPECT_EQ(takeAlerts(), std::vector{critical});
  // A relaunch at 11:00 shows it at its first automatic check.
  advanceAndTick(hours(1));
  EXPECT_TRUE(takeAlerts().empty());
  launch();
  updates->scheduleChecks();
  advanceAndTick(seconds(60));
  EXPECT_EQ(takeAlerts(), std::vector{critical});
  // Then the hourly looks bring it back four hours later, and not before.
  std::vector<int> shownAtHour;
  // The hours count from the alert just closed. The one at hour 4 starts a new wait, which makes
  // the next one due at hour 8; hour 9 is quiet.
  for (int hour = 1; hour <= 9; ++hour) {
    advanceAndTick(seconds(3'600));
    if (!takeAlerts().empty()) shownAtHour.push_back(hour);
  }
  EXPECT_EQ(shownAtHour, (std::vector{4, 8}));
  // One request for each of the four launches. The repeated alerts come from the entry already
  // known, not from a new fetch.
  EXPECT_EQ(requests, 4);
}

TEST_F(UpdatesTest, OneUpdateAlertAtATimeTheNewestInPlaceOfTheLast) {
  // A critical update comes back every four hours to a computer nobody uses.
  next = {200, feed(20, R"(,"critical":true)")};
  launch();
  updates->scheduleChecks();
  advanceAndTick(seconds(60));
  ASSERT_EQ(openAlerts().size(), 1u);
  // A QPointer turns null when its box is deleted, so the check below holds whether the old alert
  // is deleted or just hidden.
  const QPointer<QMessageBox> first = openAlerts()[0];
  // Thirteen hours hold three repeats, at hours 4, 8 and 12. Each takes the place of the alert
  // before it, so a single one is left.
  for (int hour = 1; hour <= 13; ++hour) advanceAndTick(seconds(3'600));
  EXPECT_TRUE(!first || !first->isVisible()) << "replaced";
  EXPECT_EQ(takeAlerts(), std::vector<std::string>{"Ondrix Marn 2.0 fixes an important problem"});
  // The user's own check takes the place of an open alert as well.
  next = {404, ""};
  // Opens the known update's alert so that the check has one to replace; only the check's own
  // alert may remain.
  updates->showAvailable();
  updates->checkNow();
  EXPECT_EQ(takeAlerts(), std::vector{upToDate});
}

TEST_F(UpdatesTest, TheUpdateAlertOffersOnlyHttpsNotesAndHandsTheEntryOn) {
  launch();
  // The order of a message box's buttons depends on the platform, so the labels are sorted. The
  // expected lists below must be in sorted order too.
  const auto buttons = [] {
    std::vector<std::string> texts = buttonTexts(openAlerts().at(0));
    std::sort(texts.begin(), texts.end());
    return texts;
  };
  const std::string update = kit::strings::L10n::updateInstall(), later = kit::strings::L10n::updateLater(),
                    whatsNew = kit::strings::L10n::aboutWhatsNew();
  next = {200, feed(20)};
  updates->checkNow();
  EXPECT_EQ(buttons(), (std::vector{later, update}));
  press(update);
  ASSERT_EQ(installs.size(), 1u);
  EXPECT_EQ(installs[0].build, 20);

  // A link to the notes that is not https costs the alert its third button, but the update is
  // still offered.
  next = {200, feed(21, R"(,"notes":"http://ondrix.example/notes")")};
  updates->checkNow();
  EXPECT_EQ(buttons(), (std::vector{later, update}));
  takeAlerts();

  next = {200, feed(21, R"(,"notes":"https://ondrix.example/notes")")};
  updates->checkNow();
  EXPECT_EQ(buttons(), (std::vector{later, update, whatsNew}));
  press(whatsNew);
  EXPECT_EQ(opened, std::vector<std::string>{"https://ondrix.example/notes"});
  // Opening the notes does not install: the single entry is the one from the first alert.
  EXPECT_EQ(installs.size(), 1u);
}

TEST(UpdatesOverHttps, TheFeedFromALocalServerAndTheServersACheckGivesUpOn) {
  // There is no fixture here to create the application, and the waits below need its event loop.
  uiApplication();
  const auto folder = std::filesystem::temp_directory_path() / ("marn-feed-" + std::to_string(::getpid()));
  {
    TestWebServer server(folder);
    kit::model::MemoryPreferencesStore store;
    async::ManualClock clock;
    // A check's own limit is 20 seconds; the trickling server meets a shorter one here.
    std::optional<std::chrono::milliseconds> limit;
    // The limit is captured by reference, so a value set later in the loop applies to the next
    // request. While it is empty, the request keeps its own timeout.
    const shell::WebSend send = [web = shell::WebClient(server.site()), &limit](const shell::WebRequest& request,
                                                                  std::function<void(shell::WebAnswer)> done) {
      shell::WebRequest limited = request;
      limited.timeout = limit.value_or(request.timeout);
      web.send(limited, std::move(done));
    };
    shell::Updates updates({store,
                     send,
                     "127.0.0.1",
                     shell::ShellClock::over(clock),
                     19,
                     {12, 0, 0},
                     [] { return nullptr; },
                     [](const shell::UpdateManifest&) {},
                     [](const std::string&) {}});
    using Shape = TestWebServer::Shape;
    struct Case {
      int status;
      std::string body;
      Shape shape;
      std::string alert;
    };
    // The running build is 19, so 18 is up to date, while 20 and 21 are offered. A redirect is not
    // followed and counts as a failure, as do a cut-off body, one that never ends and one that
    // arrives too slowly.
    for (const Case& c : std::vector<Case>{{200, feed(20), Shape::whole, available},
                                           {200, feed(18), Shape::whole, upToDate},  // an older build
                                           {200, feed(21), Shape::chunked, available},
                                           {404, "", Shape::whole, upToDate},
                                           {500, feed(20), Shape::whole, failed},
                                           {200, "{\"version\":", Shape::whole, failed},
                                           {302, "", Shape::redirect, failed},
                                           {200, "", Shape::endless, failed},
                                           {200, "", Shape::trickle, failed}}) {
      server.answer("/updates/marn-linux.json", c.status, c.body, c.shape);
      // The shorter limit stays set from here on, so the trickle row has to remain last or later
      // rows would get it too.
      if (c.shape == Shape::trickle) limit = std::chrono::seconds(1);
      updates.checkNow();
      // The wait of 30 seconds is longer than a check's own 20, so a check that gives up by itself
      // is seen to end.
      EXPECT_TRUE(waitUntil([&] { return !updates.isChecking.get(); }, 30000));
      EXPECT_EQ(takeAlerts(), std::vector{c.alert}) << c.status << " " << static_cast<int>(c.shape);
    }
    // What the feed's request carries.
    const nlohmann::json asked = server.requests().back();
    // The feed's request carries these three headers and no others, so a header added to it fails
    // here.
    EXPECT_EQ(asked["headers"], (nlohmann::json{"Host", "User-Agent", "Connection"}));
  }
  // Runs after the inner block has ended the server that was given this folder.
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace marn::ui::test
