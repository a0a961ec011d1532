// Supervision on a fake clock: the ready timer, exits, back-off, announced exits, waiting
// for readiness and the orderly stop.
#include <gtest/gtest.h>

#include "tests/kit/client/core_driver.h"

namespace marn::kit::client {
namespace {

using S = DaemonState;
using States = std::vector<S>;

constexpr const char* kUnexpected1 = "app: the core exited unexpectedly (status 1)";

TEST(ClientSupervisionTest, DaemonThatEndsAtOnceEveryTime) {
  CoreDriver d;
  d.start();
  for (int i = 0; i < 4; ++i) {
    d.exit(1);
    d.advance(10);
  }
  ASSERT_EQ(d.states, (States{S{S::Starting{1}}, S{S::Restarting{0.5, 2}}, S{S::Starting{2}}, S{S::Restarting{1, 3}},
                              S{S::Starting{3}}, S{S::Restarting{2, 4}}, S{S::Starting{4}},
                              S{S::Failed{std::string(kUnexpected1) + "\n" + kUnexpected1 + "\n" + kUnexpected1 +
                                          "\n" + kUnexpected1}}}));
  EXPECT_EQ(d.spawns.size(), 4u);
  d.advance(100);
  EXPECT_EQ(d.spawns.size(), 4u) << "no relaunch once failed";
  // A start clears the count.
  d.start();
  EXPECT_EQ(d.core.state(), S{S::Starting{1}});
}

TEST(ClientSupervisionTest, FailedTextIsTheLast20LogLines) {
  DaemonConfiguration c = CoreDriver::defaultConfiguration();
  c.maxFailures = 1;
  CoreDriver d(c);
  for (int i = 0; i < 30; ++i) d.core.errorOutput("e" + std::to_string(i) + "\n");
  d.start();
  d.exit(3);
  d.advance(1);
  const auto* failed = d.core.state().get<S::Failed>();
  ASSERT_TRUE(failed);
  EXPECT_TRUE(failed->log.starts_with("e11\ne12\n")) << failed->log;
  EXPECT_TRUE(failed->log.ends_with("e29\napp: the core exited unexpectedly (status 3)")) << failed->log;
}

TEST(ClientSupervisionTest, HealthyPeriodCountsFromTheLaunch) {
  struct Case {
    double readyAt;  // negative: never ready
    double endsAt;
    S expected;
  };
  const Case cases[] = {
      {1, 40, S{S::Restarting{0.5, 2}}},   // healthy: the count is reset first
      {10, 25, S{S::Restarting{4, 5}}},     // not healthy
      {29, 30, S{S::Restarting{0.5, 2}}},   // exactly healthyAfter
      {-1, 40, S{S::Restarting{4, 5}}},     // never ready: no reset
  };
  for (const Case& c : cases) {
    DaemonConfiguration config = CoreDriver::defaultConfiguration();
    config.maxFailures = 10;
    config.readyTimeout = 1000;
    CoreDriver d(config);
    d.start();
    for (std::int64_t n = 1; n <= 3; ++n) {  // three failures first, up to the next launch
      d.exit(1);
      d.advance(0.15 + config.backoff(n));
    }
    ASSERT_EQ(d.core.state(), S{S::Starting{4}});
    if (c.readyAt >= 0) {
      d.advance(c.readyAt);
      d.ready();
      d.advance(c.endsAt - c.readyAt - 0.15);
    } else {
      d.advance(c.endsAt - 0.15);
    }
    d.exit(1);
    d.advance(0.15);
    EXPECT_EQ(d.core.state(), c.expected) << c.readyAt << " " << c.endsAt << ": " << describe(d.core.state());
  }
}

TEST(ClientSupervisionTest, ReadyTimer) {
  // Still starting: ended, noted, counted.
  CoreDriver starting;
  starting.start();
  starting.advance(29.9);
  EXPECT_EQ(starting.kills, 0);
  starting.advance(0.1);
  EXPECT_EQ(starting.kills, 1);
  EXPECT_EQ(starting.core.recentLog(), (std::vector<std::string>{"app: the core did not report ready in time"}));
  starting.exit(9);
  starting.advance(0.15);
  EXPECT_EQ(starting.core.state(), (S{S::Restarting{0.5, 2}}));

  // Waiting for the key store: never ended by it, however long the wait.
  CoreDriver waiting;
  waiting.start();
  waiting.line(R"({"t":"evt","event":"key_store_waiting","data":{"key_store":"secret_service"}})");
  waiting.advance(3600);
  EXPECT_EQ(waiting.kills, 0);
  EXPECT_EQ(waiting.core.state(), S{S::WaitingForKeyStore{"secret_service"}});

  // Ready, or fatal: spared.
  CoreDriver ready;
  ready.start();
  ready.ready();
  ready.advance(60);
  EXPECT_EQ(ready.kills, 0);
  CoreDriver fatal;
  fatal.start();
  fatal.line(R"({"t":"fatal","error":{"code":"io","message":"m"}})");
  fatal.advance(60);
  EXPECT_EQ(fatal.kills, 0);

  // An unreadable ready line changes nothing, so the timer still ends the daemon.
  CoreDriver unreadable;
  unreadable.start();
  unreadable.line(R"({"t":"ready"})");
  unreadable.advance(30);
  EXPECT_EQ(unreadable.kills, 1);

  // A timer of an earlier launch does nothing to the next one.
  CoreDriver relaunched;
  relaunched.start();
  relaunched.advance(20);
  relaunched.exit(1);
  relaunched.advance(0.65);
  EXPECT_EQ(relaunched.core.state(), S{S::Starting{2}});
  relaunched.advance(10);
  EXPECT_EQ(relaunched.kills, 0);
}

TEST(ClientSupervisionTest, AnnouncedExit) {
  CoreDriver d;
  d.start();
  d.ready();
  d.core.expectExitAndRestart();
  d.exit(0);
  d.advance(0.15);
  EXPECT_EQ(d.core.state(), S{S::Starting{1}});
  EXPECT_EQ(d.spawns.size(), 2u);
  EXPECT_TRUE(d.core.recentLog().empty());

  // The mark was used up: the next exit is unexpected.
  d.ready();
  d.exit(0);
  d.advance(0.15);
  EXPECT_EQ(d.core.state(), (S{S::Restarting{0.5, 2}}));

  // Announced, but with another status: counted, and the mark is gone too.
  CoreDriver other;
  other.start();
  other.core.expectExitAndRestart();
  other.exit(1);
  other.advance(0.15);
  EXPECT_EQ(other.core.state(), (S{S::Restarting{0.5, 2}}));
  EXPECT_EQ(other.core.recentLog(), (std::vector<std::string>{kUnexpected1}));
  other.advance(0.5);
  other.exit(0);
  other.advance(0.15);
  EXPECT_EQ(other.core.state(), (S{S::Restarting{1, 3}}));

  // Cancelled.
  CoreDriver cancelled;
  cancelled.start();
  cancelled.core.expectExitAndRestart();
  cancelled.core.cancelExpectedExit();
  cancelled.exit(0);
  cancelled.advance(0.15);
  EXPECT_EQ(cancelled.core.state(), (S{S::Restarting{0.5, 2}}));
}

TEST(ClientSupervisionTest, FatalThenExit) {
  CoreDriver d;
  d.start();
  d.ready();
  const CallToken t = d.request("get_status");
  d.line(R"({"t":"fatal","error":{"code":"io","message":"the disk is full"}})");
  d.exit(2);
  d.advance(60);
  EXPECT_EQ(d.core.state(), (S{S::Fatal{{"io", "the disk is full", std::nullopt}}}));
  EXPECT_EQ(d.answers.at(t).error(), (protocol::MarnError{"core_stopped", "the core stopped", std::nullopt}));
  EXPECT_TRUE(d.core.recentLog().empty());
  EXPECT_EQ(d.spawns.size(), 1u);
}

TEST(ClientSupervisionTest, WaitingForReadiness) {
  CoreDriver d;
  const CallToken early = d.waitUntilReady();  // stopped: waits
  d.start();
  d.line(R"({"t":"evt","event":"key_store_waiting","data":{}})");
  EXPECT_TRUE(d.readyAnswers.empty());
  d.ready();
  ASSERT_EQ(d.readyAnswers.count(early), 1u);
  EXPECT_TRUE(d.readyAnswers.at(early).ok());
  // The waiter is answered before the state callback sees ready.
  EXPECT_LT(std::find(d.trace.begin(), d.trace.end(), "ready-answer 1"),
            std::find(d.trace.begin(), d.trace.end(), "state ready"));
  const CallToken now = d.waitUntilReady();
  EXPECT_TRUE(d.readyAnswers.at(now).ok());

  CoreDriver stopped;
  const CallToken w = stopped.waitUntilReady();
  stopped.stop();
  EXPECT_EQ(stopped.readyAnswers.at(w).error(),
            (protocol::MarnError{"core_stopped", "the core was stopped", std::nullopt}));

  CoreDriver fatal;
  fatal.start();
  const CallToken f = fatal.waitUntilReady();
  fatal.line(R"({"t":"fatal"})");
  EXPECT_EQ(fatal.readyAnswers.at(f).error().code, "internal");
  EXPECT_EQ(fatal.readyAnswers.at(fatal.waitUntilReady()).error().code, "internal");
}

TEST(ClientSupervisionTest, OrderlyStop) {
  CoreDriver d;
  d.start();
  d.ready();
  const CallToken pending = d.request("get_status");
  const CallToken first = d.stop();
  const CallToken second = d.stop();
  EXPECT_EQ(d.inputCloses, 1);
  EXPECT_TRUE(d.stopAnswers.empty());
  d.advance(2);
  d.exit(0);
  d.advance(0.15);
  EXPECT_EQ(d.kills, 0);
  EXPECT_EQ(d.stopAnswers, (std::vector<CallToken>{first, second}));
  EXPECT_EQ(d.answers.at(pending).error().message, "the core stopped");
  // The request fails, then the state becomes stopped, then the stop callers resume.
  const auto at = [&](const std::string& s) { return std::find(d.trace.begin(), d.trace.end(), s); };
  EXPECT_LT(at("answer " + std::to_string(pending)), at("state stopped"));
  EXPECT_LT(at("state stopped"), at("stop-answer " + std::to_string(first)));
  d.advance(60);
  EXPECT_EQ(d.kills, 0) << "the stop timer of a handled exit does nothing";
}

TEST(ClientSupervisionTest, StopOfADaemonThatDoesNotEnd) {
  CoreDriver d;
  d.start();
  d.ready();
  const CallToken t = d.stop();
  d.advance(9.9);
  EXPECT_EQ(d.kills, 0);
  d.advance(0.1);
  EXPECT_EQ(d.kills, 1);
  EXPECT_EQ(d.core.recentLog().back(), "app: the core did not stop in time and was ended");
  d.exit(9);
  d.advance(0.15);
  EXPECT_EQ(d.core.state(), S{S::Stopped{}});
  EXPECT_EQ(d.stopAnswers, (std::vector<CallToken>{t}));
}

// A daemon that closed its output can answer nothing: unless it exits on its own within the
// grace, it is ended and relaunched as after a crash. A stop has its own timer.
TEST(ClientSupervisionTest, EndOfOutputEndsTheLaunch) {
  struct Case {
    const char* name;
    bool exitsOnItsOwn;
    bool stopping;
    int kills;
  };
  const Case cases[] = {
      {"runs on", false, false, 1},
      {"exits on its own", true, false, 0},
      {"being stopped", false, true, 0},
  };
  for (const Case& c : cases) {
    CoreDriver d;
    d.start();
    d.ready();
    const CallToken pending = d.request("get_status");
    if (c.stopping) d.stop();
    d.apply(d.core.outputEnded(d.core.generation()));
    if (c.exitsOnItsOwn) d.exit(0);
    d.advance(ClientCore::kOutputEndGrace - 0.01);
    EXPECT_EQ(d.kills, 0) << c.name;
    d.advance(0.01);
    EXPECT_EQ(d.kills, c.kills) << c.name;
    if (c.kills == 0) continue;
    EXPECT_EQ(d.core.recentLog().back(), "app: the core closed its output and was ended");
    d.exit(9);
    d.advance(0.15);
    EXPECT_EQ(d.answers.at(pending).error().message, "the core stopped");
    EXPECT_EQ(d.core.state(), (S{S::Restarting{0.5, 2}}));
    d.advance(0.5);
    EXPECT_EQ(d.spawns.size(), 2u);
    // The old launch's timer does nothing to the new one.
    d.apply(d.core.fired(OutputEndTimer{1}, d.now));
    EXPECT_EQ(d.kills, 1);
  }
}

TEST(ClientSupervisionTest, StopWithoutAProcess) {
  CoreDriver d;
  d.start();
  d.exit(1);
  d.advance(0.15);
  ASSERT_EQ(d.core.state(), (S{S::Restarting{0.5, 2}}));
  const CallToken t = d.stop();
  EXPECT_EQ(d.core.state(), S{S::Stopped{}});
  EXPECT_EQ(d.stopAnswers, (std::vector<CallToken>{t}));
  d.advance(10);
  EXPECT_EQ(d.spawns.size(), 1u) << "the back-off timer launches nothing after a stop";

  // A process that ended but whose exit is not handled yet: the stop completes at the exit.
  CoreDriver ending;
  ending.start();
  ending.exit(0);
  const CallToken u = ending.stop();
  EXPECT_EQ(ending.inputCloses, 0);
  EXPECT_TRUE(ending.stopAnswers.empty());
  ending.advance(0.15);
  EXPECT_EQ(ending.stopAnswers, (std::vector<CallToken>{u}));
  EXPECT_EQ(ending.core.state(), S{S::Stopped{}});
}

TEST(ClientSupervisionTest, StartWhileAStopWaits) {
  CoreDriver d;
  d.start();
  d.ready();
  const CallToken t = d.stop();
  d.start();
  EXPECT_EQ(d.spawns.size(), 1u);
  d.exit(0);
  d.advance(0.15);
  // The daemon's end is an unexpected exit now, and the stop caller is not left waiting.
  EXPECT_EQ(d.core.state(), (S{S::Restarting{0.5, 2}}));
  EXPECT_EQ(d.stopAnswers, (std::vector<CallToken>{t}));
  d.advance(0.5);
  EXPECT_EQ(d.spawns.size(), 2u);
}

}  // namespace
}  // namespace marn::kit::client
