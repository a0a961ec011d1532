// The service and its client with the real marn-cored.
#include <signal.h>

#include <gtest/gtest.h>

#include "tests/kit/client/service_fixture.h"
#include "tests/support/daemon_process.h"

namespace marn::kit::client {
namespace {

using SS = ServiceState;

// Port 0 on the loopback address lets the system choose a free port, so two daemons can run at
// once without a clash.
DaemonConfiguration coredConfiguration(const std::filesystem::path& dataDir) {
  DaemonConfiguration c(marn::test::cored_program(), dataDir, DaemonConfiguration::KeyStore::file, std::nullopt,
                        "127.0.0.1:0");
  c.downloadsDirectory = "none";
  return c;
}

// Collects the service states from the stream as they come.
class StateWatch {
public:
  // The stream is taken at construction, so the watch has to exist before start() for its history
  // to begin with Starting.
  explicit StateWatch(MarnService& service) : stream_(service.events()) {}

  // Takes what has arrived without waiting, skips events of other kinds and adds to the history.
  // Each call returns the whole history so far, not just the new states.
  std::vector<SS> states() {
    while (auto e = stream_.try_receive()) {
      if (const auto* s = e->get<MarnEvent::Service>()) states_.push_back(s->state);
    }
    return states_;
  }
  std::size_t count(const std::function<bool(const SS&)>& match) {
    const auto all = states();
    return static_cast<std::size_t>(std::count_if(all.begin(), all.end(), match));
  }
  // Counts over the whole history, so a state that has already come and gone still satisfies it.
  // To wait for a relaunch, ask for the second match: waitFor(ready, 2) passes over the first
  // launch's Ready.
  bool waitFor(const std::function<bool(const SS&)>& match, std::size_t times = 1) {
    return client::waitFor([&] { return count(match) >= times; }, 60s);
  }

private:
  EventStream stream_;
  std::vector<SS> states_;
};

bool ready(const SS& s) { return s.is<SS::Ready>(); }

// A service of marn-cored on a folder of its own.
struct CoredRun {
  bool startReady() { return main.run(service.start()) && watch.waitFor(ready); }

  // The order of the members matters. The service uses the folder and the watch uses the service,
  // so each is built after what it needs and destroyed before it. The tests also unpack the struct
  // by position as box, service, watch, main.
  marn::test::Sandbox box;
  DaemonMarnService service{coredConfiguration(box.path())};
  StateWatch watch{service};
  MainLoop main;
};

TEST(CoredClientTest, ReadyStatusSettingsAndOrderlyStop) {
  CoredRun run;
  ASSERT_TRUE(run.startReady());
  auto& [box, service, watch, main] = run;
  EXPECT_EQ(watch.states().front(), SS{SS::Starting{}});
  EXPECT_EQ(watch.states()[1], (SS{SS::Ready{true, false}})) << "a new data folder creates the identity";

  auto status = main.run(service.status());
  ASSERT_TRUE(status && status->ok()) << (status ? render(*status) : "no answer");
  EXPECT_EQ(status->value().os, "linux");
  EXPECT_FALSE(status->value().deviceId.empty());

  auto settings = main.run(service.settings());
  ASSERT_TRUE(settings && settings->ok()) << (settings ? render(*settings) : "no answer");
  protocol::SettingsChange rename;
  rename.deviceName = "Study";
  auto changed = main.run(service.updateSettings(rename));
  ASSERT_TRUE(changed && changed->ok()) << (changed ? render(*changed) : "no answer");
  EXPECT_EQ(changed->value().deviceName, "Study");
  // Asked again in a request of its own, to show that the daemon kept the name and did not merely
  // repeat it in the answer to the change.
  auto again = main.run(service.settings());
  ASSERT_TRUE(again && again->ok());
  EXPECT_EQ(again->value().deviceName, "Study");

  // Goes through the untyped client, since the service has a method for each call it knows. The
  // daemon's refusal must arrive as an error with its code, not as a missing answer.
  auto unknown = main.run(service.client().request("no_such_method"));
  ASSERT_TRUE(unknown && !unknown->ok());
  EXPECT_EQ(unknown->error().code, "invalid_request");

  const std::optional<std::set<protocol::MarnFeature>> features = main.run(service.features());
  ASSERT_TRUE(features);
  EXPECT_TRUE(features->contains(protocol::MarnFeature::receivePolicy));

  ASSERT_TRUE(main.run(service.stop(), 30s));
  EXPECT_EQ(watch.states().back(), SS{SS::Stopped{}});
  // Lines with this prefix are the client's own notes, such as an unexpected exit or a forced end.
  // An orderly run leaves none.
  for (const std::string& line : service.client().recentLog()) EXPECT_FALSE(line.starts_with("app: ")) << line;
}

// Both services share one folder. The first must be ready before the second starts, otherwise
// either of them could be the one that is refused.
TEST(CoredClientTest, SecondCoreOnTheSameFolderIsFatal) {
  marn::test::Sandbox box;
  DaemonMarnService first(coredConfiguration(box.path()));
  StateWatch firstWatch(first);
  MainLoop main;
  ASSERT_TRUE(main.run(first.start()));
  ASSERT_TRUE(firstWatch.waitFor(ready));

  DaemonMarnService second(coredConfiguration(box.path()));
  StateWatch secondWatch(second);
  ASSERT_TRUE(main.run(second.start()));
  ASSERT_TRUE(secondWatch.waitFor([](const SS& s) { return s.is<SS::Fatal>(); }));
  const SS fatal = secondWatch.states().back();
  EXPECT_EQ(std::get<SS::Fatal>(fatal.value).error.code, "already_running");
  // Not restarted.
  ASSERT_TRUE(waitFor([&] { return !second.client().processIdentifier(); }, 30s));
  // Counted only once the second process is gone, because a relaunch could only follow its exit.
  // One Starting in the whole history means there was a single launch.
  EXPECT_EQ(secondWatch.count([](const SS& s) { return s.is<SS::Starting>(); }), 1u);

  // The second service has no process left at this point, and its stop must still complete.
  ASSERT_TRUE(main.run(second.stop()));
  ASSERT_TRUE(main.run(first.stop(), 30s));
}

TEST(CoredClientTest, ResetIdentityRelaunchesWithTheNewIdentity) {
  CoredRun run;
  ASSERT_TRUE(run.startReady());
  auto& [box, service, watch, main] = run;
  auto before = main.run(service.status());
  ASSERT_TRUE(before && before->ok());

  // The report already carries the new identity, but the daemon is relaunched afterwards. The test
  // waits for the second Ready before it asks for the status, then compares that device id with
  // the reported one.
  auto report = main.run(service.resetIdentity(false));
  ASSERT_TRUE(report && report->ok()) << (report ? render(*report) : "no answer");
  EXPECT_NE(report->value().deviceId, before->value().deviceId);
  ASSERT_TRUE(watch.waitFor(ready, 2));
  auto after = main.run(service.status());
  ASSERT_TRUE(after && after->ok()) << (after ? render(*after) : "no answer");
  EXPECT_EQ(after->value().deviceId, report->value().deviceId);
  // The exit that belongs to the reset is expected, so it must not be noted as a crash.
  for (const std::string& line : service.client().recentLog()) {
    EXPECT_FALSE(line.starts_with("app: the core exited unexpectedly")) << line;
  }
  ASSERT_TRUE(main.run(service.stop(), 30s));
}

TEST(CoredClientTest, KilledDaemonIsRestartedAndItsPendingRequestsFail) {
  CoredRun run;
  ASSERT_TRUE(run.startReady());
  auto& service = run.service;
  auto& watch = run.watch;
  auto& main = run.main;
  const pid_t pid = *service.client().processIdentifier();

  // Frozen, so the request is surely waiting when the daemon dies.
  ASSERT_EQ(::kill(pid, SIGSTOP), 0);
  std::optional<ServiceResult<protocol::Status>> pending;
  // Started on its own instead of through main.run, which would wait for an answer that a frozen
  // daemon cannot give. The coroutine writes to pending by reference while the loop is driven
  // below.
  boost::asio::co_spawn(
      main.io, [&]() -> boost::asio::awaitable<void> { pending = co_await service.status(); }, boost::asio::detached);
  // The condition is never true, so this simply runs the loop for 100 ms and gives the request
  // time to go out.
  main.drainUntil([] { return false; }, 100ms);
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  main.drainUntil([&] { return pending.has_value(); }, 30s);
  ASSERT_TRUE(pending);
  EXPECT_EQ(render(*pending), "error core_stopped: the core stopped");

  ASSERT_TRUE(watch.waitFor(ready, 2));
  const auto log = service.client().recentLog();
  // For a daemon ended by a signal the status is the signal's number, and SIGKILL is 9. The note
  // must appear once for the one death.
  EXPECT_EQ(std::count(log.begin(), log.end(), "app: the core exited unexpectedly (status 9)"), 1);
  auto status = main.run(service.status());
  ASSERT_TRUE(status && status->ok());
  ASSERT_TRUE(main.run(service.stop(), 30s));
}

}  // namespace
}  // namespace marn::kit::client
