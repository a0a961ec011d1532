// The installation count: its identifier, the once-a-day rule, the switch and its schedule,
// and the POST received by a real HTTPS server on loopback.
#include <filesystem>

#include <unistd.h>

#include <gtest/gtest.h>
#include <QApplication>
#include <nlohmann/json.hpp>

#include "app/kit/model/preferences.h"
#include "app/ui/shell/install_count.h"
#include "app/ui/shell/install_ping.h"
#include "daemon/async/clock.h"
#include "tests/ui/support/ui_app.h"
#include "tests/ui/updates/web_server.h"

namespace marn::ui::test {
namespace {

using std::chrono::hours;
using std::chrono::seconds;

// Each make() builds a new count over the same store, clock and list of sent bodies, so a second
// one sees what the first stored, as after a restart. The callbacks read `machine` and `accept`
// when they are called, so a test can change them between steps.
class InstallCountTest : public ::testing::Test {
protected:
  std::unique_ptr<shell::InstallCount> make(bool eligible = true, std::optional<std::string> version = "0.1.0") {
    return std::make_unique<shell::InstallCount>(shell::InstallCount::Parts{store, eligible, std::move(version),
                                                              [this] { return machine; }, "12",
                                                              [this](std::string body, std::function<void(bool)> done) {
                                                                // The body is noted before the answer, so refused
                                                                // posts are in `sent` too. The answer comes at once,
                                                                // inside sendIfDue.
                                                                sent.push_back(std::move(body));
                                                                done(accept);
                                                              },
                                                              shell::ShellClock::over(clock)});
  }
  // Taken from the manual clock with the function the count's stored day is compared to, never
  // from the machine's date.
  std::string today() const { return shell::InstallPing::day(clock.wall_now()); }

  kit::model::MemoryPreferencesStore store;
  async::ManualClock clock;
  std::optional<std::string> machine = "0123456789abcdef0123456789abcdef";
  bool accept = true;
  std::vector<std::string> sent;
};

TEST_F(InstallCountTest, TheIdentifierIsDerivedWhenThereIsAMachineIdElseARandomOneIsKept) {
  EXPECT_EQ(make()->install.get(), shell::InstallPing::installationID(*machine));
  // A derived identifier can be computed again from the machine id, so nothing is written.
  EXPECT_TRUE(store.stored().empty());

  // Without a machine id the identifier is random and has to be stored, or the next start would
  // count as another installation.
  machine.reset();
  const std::string random = make()->install.get();
  EXPECT_EQ(store.text("installationNumber"), random);
  EXPECT_EQ(random.find_first_of("ABCDEF"), std::string::npos);
  EXPECT_EQ(make()->install.get(), random);
  // A stored UUID is used as it stands, upper-case letters included, although the ones made here
  // have none.
  store.write("installationNumber", std::string("0F2C3B1E-1111-4222-8333-ABCDEF012345"));
  EXPECT_EQ(make()->install.get(), "0F2C3B1E-1111-4222-8333-ABCDEF012345");
  // Text that is no UUID is replaced, and the replacement is stored. 36 is the length of a UUID's
  // text: 32 digits and four hyphens.
  store.write("installationNumber", std::string("not a uuid"));
  const std::string replaced = make()->install.get();
  EXPECT_EQ(replaced.size(), 36u);
  EXPECT_EQ(store.text("installationNumber"), replaced);
}

TEST_F(InstallCountTest, CountsOncePerUtcDayAndOnlyAnAcceptedCountIsKept) {
  auto count = make();
  accept = false;  // as a 200 or a failure answers
  // The refused post leaves no day behind, so the same day is still due and the next call sends
  // the second body. The third call finds today stored and sends nothing: two bodies after three
  // calls.
  count->sendIfDue(clock.wall_now());
  EXPECT_EQ(sent.size(), 1u);
  EXPECT_FALSE(store.text("installationCountedDay"));
  accept = true;
  count->sendIfDue(clock.wall_now());
  EXPECT_EQ(store.text("installationCountedDay"), today());
  count->sendIfDue(clock.wall_now());
  EXPECT_EQ(sent.size(), 2u);
  // Any other stored day makes it due: a later one as well as yesterday.
  store.write("installationCountedDay", std::string("2999-01-01"));
  count->sendIfDue(clock.wall_now());
  EXPECT_EQ(sent.size(), 3u);
  EXPECT_EQ(nlohmann::json::parse(sent.back())["install"], count->install.get());

  // Not eligible, switched off, or without a version: nothing is ever sent.
  store.write("installationCountedDay", std::string());
  auto ineligible = make(false);
  // Scheduling an ineligible count leaves nothing planned, and calling sendIfDue directly does not
  // get round that.
  ineligible->schedule();
  EXPECT_FALSE(ineligible->scheduled());
  ineligible->sendIfDue(clock.wall_now());
  make(true, std::nullopt)->sendIfDue(clock.wall_now());
  // The switch is written to the store that all counts here share, so it is turned off after the
  // other two cases.
  count->setOn(false);
  count->sendIfDue(clock.wall_now());
  EXPECT_EQ(sent.size(), 3u);
}

TEST_F(InstallCountTest, TheSwitchRestartsTheScheduleAMinuteAheadThenDaily) {
  auto count = make();
  EXPECT_TRUE(count->isOn.get());  // absent reads as on
  // The first count is due 60 seconds from here. Switching off at 30 cancels it, so the tick at 90
  // sends nothing.
  count->schedule();
  clock.advance(seconds(30));
  count->setOn(false);  // cancels the first count
  EXPECT_EQ(store.flag("countInstallation"), false);
  EXPECT_FALSE(count->scheduled());
  clock.advance(seconds(60));
  count->tick();
  EXPECT_TRUE(sent.empty());
  // Switching on starts a fresh minute at 90 seconds: the tick at 149 is too early, the one at 150
  // sends.
  count->setOn(true);
  clock.advance(seconds(59));
  count->tick();
  EXPECT_TRUE(sent.empty());
  clock.advance(seconds(1));
  count->tick();
  EXPECT_EQ(sent.size(), 1u);
  // The next look is a day later: a new UTC day by then.
  clock.advance(hours(24) - seconds(1));
  // One second short of the day nothing is sent; the second after that brings the second body.
  count->tick();
  EXPECT_EQ(sent.size(), 1u);
  clock.advance(seconds(1));
  count->tick();
  EXPECT_EQ(sent.size(), 2u);
}

// Runs the count, the post and the web client together against the test server; waitUntil lets the
// answers arrive.
TEST(InstallCountOverHttps, ThePostCarriesExactlyItsFiveMembersAndOnly204Counts) {
  uiApplication();
  // The process id keeps test processes that run at the same time out of each other's folder.
  const auto folder = std::filesystem::temp_directory_path() / ("marn-count-" + std::to_string(::getpid()));
  {
    TestWebServer server(folder);
    kit::model::MemoryPreferencesStore store;
    async::ManualClock clock;
    const shell::WebSend send = shell::WebClient(server.site()).sender();
    int answers = 0;
    // The sending callback holds `send` and `answers` by reference, so both are declared before
    // the count and outlive it.
    shell::InstallCount count({store, true, "0.1.0", [] { return std::optional<std::string>("abc"); }, "12",
                        [&](std::string body, std::function<void(bool)> done) {
                          shell::InstallPing::post(send, std::move(body), [&answers, done = std::move(done)](bool accepted) {
                            // Counted in the callback that also passes the verdict on, so the
                            // waits below can tell the first answer from the second.
                            ++answers;
                            done(accepted);
                          });
                        },
                        shell::ShellClock::over(clock)});
    // 200 is a success in HTTP but not an accepted count: no day is stored, and the same day's
    // second call posts again.
    server.answer(shell::InstallPing::endpoint, 200);
    count.sendIfDue(clock.wall_now());
    ASSERT_TRUE(waitUntil([&] { return answers == 1; }));
    EXPECT_FALSE(store.text("installationCountedDay"));
    server.answer(shell::InstallPing::endpoint, 204);
    count.sendIfDue(clock.wall_now());
    ASSERT_TRUE(waitUntil([&] { return answers == 2; }));
    EXPECT_EQ(store.text("installationCountedDay"), shell::InstallPing::day(clock.wall_now()));

    const std::vector<std::string> posts = server.posts();
    // Two posts, because the refused one reached the server as well; the last is the one answered
    // with 204.
    ASSERT_EQ(posts.size(), 2u);
    const auto received = nlohmann::json::parse(posts.back());
    EXPECT_EQ(received["type"], "application/json");
    // Nothing about the user's language, programs or encodings: the one header of its own and
    // what HTTP needs.
    EXPECT_EQ(received["headers"], (nlohmann::json{"Host", "Content-Type", "Content-Length", "Connection"}));
    // The body arrives as a string inside the server's record, so it is parsed a second time.
    // Whole objects are compared: a missing member fails the test, and so does an extra one.
    EXPECT_EQ(nlohmann::json::parse(received["body"].get<std::string>()),
              (nlohmann::json{{"install", *shell::InstallPing::installationID("abc")},
                              {"product", "marn"},
                              {"platform", "linux"},
                              {"version", "0.1.0"},
                              {"os", "12"}}));
  }
  // Comes after the inner block, whose end destroys the server that was given this folder.
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace marn::ui::test
