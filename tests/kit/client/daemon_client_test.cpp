// The client with real child processes: the fake daemon's faults.
#include "app/kit/client/daemon_client.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <future>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "tests/kit/client/service_fixture.h"
#include "tests/support/scoped_env.h"

namespace marn::kit::client {
namespace {

using S = DaemonState;

bool isReady(const S& s) { return s.is<S::Ready>(); }
bool isStopped(const S& s) { return s.is<S::Stopped>(); }

// Compares whole lines, so a note with another status or with extra text is not counted.
std::size_t countOf(const std::vector<std::string>& log, const std::string& line) {
  return static_cast<std::size_t>(std::count(log.begin(), log.end(), line));
}

// Checks what a launched daemon inherits, from the report the fake daemon writes about itself:
// arguments, working directory, environment, signal handling and open descriptors.
TEST(DaemonClientTest, ChildGetsItsArgumentsOurEnvironmentAndNothingElse) {
  marn::test::Sandbox box;
  marn::test::ScopedEnv probe("MARN_FAKE_PROBE", "inherited");
  // A second client runs beside it: its pipes must not reach this client's daemon.
  marn::test::Sandbox otherBox;
  DaemonClient other(fakeConfiguration(otherBox.path(), "ready"));
  Recorder otherStates;
  otherStates.attach(other);
  // Started and ready before the client under test launches, so that its pipes are open at that
  // moment and a leak would show.
  other.start();
  ASSERT_TRUE(otherStates.waitForState(isReady));

  DaemonConfiguration config = fakeConfiguration(box.path(), "ready");
  config.keyFile = box / "key file";
  config.downloadsDirectory = "none";
  DaemonClient client(config);
  Recorder states;
  states.attach(client);
  client.start({"--reset-identity"});
  ASSERT_TRUE(states.waitForState(isReady));
  ASSERT_TRUE(client.processIdentifier());

  const auto reports = launchReports(box.path());
  ASSERT_EQ(reports.size(), 1u);
  const nlohmann::json& r = reports[0];
  // Arguments given to start() come after the configured ones. The mode passed to
  // fakeConfiguration appears as the value of --bind, and the key file's path stays one argument
  // despite its space.
  EXPECT_EQ(r["args"], nlohmann::json({"--data-dir", box.path().string(), "--key-store", "file", "--key-file",
                                       (box / "key file").string(), "--bind", "ready", "--downloads-dir", "none",
                                       "--reset-identity"}));
  EXPECT_EQ(r["cwd"], std::filesystem::current_path().string());
  EXPECT_EQ(r["probe"], "inherited");
  // An ignored signal stays ignored across exec, so the child has to be given the default handling
  // of SIGPIPE explicitly if the parent ignores it.
  EXPECT_EQ(r["sigpipe_default"], true);
  // 0, 1, 2 and the one the daemon used to list them.
  EXPECT_LE(r["fds"].size(), 4u) << r["fds"].dump();
  // A new descriptor takes the lowest free number, so with only 0, 1 and 2 open the listing itself
  // uses 3. One leaked pipe end at 3 would push the listing to 4 and fail this check.
  for (const auto& fd : r["fds"]) EXPECT_LE(fd.get<int>(), 3) << r["fds"].dump();

  MainLoop main;
  EXPECT_TRUE(main.run(client.stop()));
  EXPECT_TRUE(main.run(other.stop()));
}

TEST(DaemonClientTest, RequestsAndTypedResults) {
  FakeCore fake("ready");
  auto& [box, client, states, main] = fake;

  // Before start() a request is refused at once instead of being queued. It uses up no id either:
  // the first line the daemon receives below has id 1.
  auto refused = main.run(client.request("get_status"));
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->error(), (protocol::MarnError{"core_stopped", "the core is not running", std::nullopt}));

  client.start();
  auto ready = main.run(client.waitUntilReady());
  ASSERT_TRUE(ready && ready->ok());
  EXPECT_EQ(ready->value().coreVersion, "0.0.1-fake");

  auto status = main.run(client.request<protocol::Status>("get_status", {}));
  ASSERT_TRUE(status);
  ASSERT_TRUE(status->ok()) << describe(status->error());
  EXPECT_EQ((*status)->deviceName, "fake");
  auto echoed = main.run(client.request("echo", {{"a", protocol::JSONValue::Array{1, "x", nullptr}}}));
  ASSERT_TRUE(echoed && echoed->ok());
  EXPECT_EQ(**echoed,
            protocol::JSONValue(protocol::JSONValue::Object{{"a", protocol::JSONValue::Array{1, "x", nullptr}}}));
  // A result that does not fit: the reader's error, no code.
  auto notStatus = main.run(client.request<protocol::Status>("echo", {{"device_name", 5}}));
  ASSERT_TRUE(notStatus && !notStatus->ok());
  EXPECT_TRUE(std::holds_alternative<protocol::JSONError>(notStatus->error()));
  // The 4 is the id of the request this answer is for. The status request and the two echoes took
  // 1 to 3, so a request added above would shift it. It must be in place before the request is
  // sent.
  writeAnswer(box.path(), 4, R"({"ok":false,"error":{"code":"not_trusted","message":"the device is not paired"}})");
  auto refusedByDaemon = main.run(client.request<protocol::Status>("get_status", {}));
  ASSERT_TRUE(refusedByDaemon && !refusedByDaemon->ok());
  EXPECT_EQ(*marnError(refusedByDaemon->error()),
            (protocol::MarnError{"not_trusted", "the device is not paired", std::nullopt}));

  // Pins the exact text sent: keys in alphabetical order, ids rising by one, and no "params"
  // member when the parameters are empty.
  EXPECT_EQ(requestLines(box.path()), (std::vector<std::string>{
                                          R"({"id":1,"method":"get_status","t":"req"})",
                                          R"({"id":2,"method":"echo","params":{"a":[1,"x",null]},"t":"req"})",
                                          R"({"id":3,"method":"echo","params":{"device_name":5},"t":"req"})",
                                          R"({"id":4,"method":"get_status","t":"req"})",
                                      }));
  EXPECT_TRUE(main.run(client.stop()));
  EXPECT_EQ(client.currentState(), S{S::Stopped{}});
}

TEST(DaemonClientTest, DaemonThatKeepsCrashingEndsFailedWithItsLog) {
  FakeCore fake("crash");
  auto& [box, client, states, main] = fake;
  client.start();
  // Failed is where the client gives up, so once it is seen the history and the number of launches
  // no longer change.
  ASSERT_TRUE(states.waitForState([](const S& s) { return s.is<S::Failed>(); }));
  const auto history = states.states();
  EXPECT_EQ(history.front(), S{S::Starting{1}});
  EXPECT_EQ(history[1], (S{S::Restarting{0.01, 2}}));
  // The first launch and three relaunches, each ending in a crash.
  EXPECT_EQ(launchReports(box.path()).size(), 4u);
  const std::string& failed = history.back().get<S::Failed>()->log;
  // The daemon's own last line stands before the client's note of the exit, so its output was read
  // to the end before the failure was reported. The status here is 3, where a killed daemon shows
  // its signal's number.
  EXPECT_TRUE(failed.ends_with("fake core in mode crash\napp: the core exited unexpectedly (status 3)")) << failed;
}

TEST(DaemonClientTest, FatalLineIsKeptAndNotRestarted) {
  FakeCore fake("fatal");
  auto& client = fake.client;
  auto& main = fake.main;
  auto& box = fake.box;
  client.start();
  // A caller waiting for ready must be answered with the fatal error, not left waiting for a
  // launch that will not come.
  auto ready = main.run(client.waitUntilReady());
  ASSERT_TRUE(ready);
  EXPECT_EQ(ready->error(),
            (protocol::MarnError{"already_running", "another core uses this data folder", std::nullopt}));
  // The launches are counted after the process has gone, since a wrong relaunch could only follow
  // its exit.
  ASSERT_TRUE(waitFor([&] { return !client.processIdentifier(); }));
  EXPECT_EQ(client.currentState(), (S{S::Fatal{ready->error()}}));
  EXPECT_EQ(launchReports(box.path()).size(), 1u);
}

TEST(DaemonClientTest, KilledDaemonReportsTheSignalAndPendingRequestsFail) {
  FakeCore fake("crash-once");
  ASSERT_TRUE(fake.startReady());
  auto& client = fake.client;
  auto& states = fake.states;
  auto& main = fake.main;
  auto& box = fake.box;
  // Kept from before the kill, to show later that the restarted daemon is another process.
  const pid_t pid = *client.processIdentifier();

  std::optional<RequestOutcome> pending;
  // Runs beside the test body, which has to kill the daemon while the request is open. The loop
  // must be driven for pending to be filled.
  boost::asio::co_spawn(
      main.io, [&]() -> boost::asio::awaitable<void> { pending = co_await client.request("no_answer"); },
      boost::asio::detached);
  // The fake daemon records the lines it receives, so one recorded line proves the request arrived
  // and was waiting when the kill came. The wait can also end by its time limit, hence the check
  // that follows.
  main.drainUntil([&] { return requestLines(box.path()).size() == 1; }, 20s);
  ASSERT_EQ(requestLines(box.path()).size(), 1u);
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  main.drainUntil([&] { return pending.has_value(); }, 20s);
  ASSERT_TRUE(pending);
  EXPECT_EQ(pending->error(), (protocol::MarnError{"core_stopped", "the core stopped", std::nullopt}));
  const auto log = client.recentLog();
  EXPECT_EQ(countOf(log, "app: the core exited unexpectedly (status 9)"), 1u);
  // Restarted: a second ready.
  ASSERT_TRUE(waitFor([&] {
    const auto s = states.states();
    // One Ready from each launch. The first alone would not show that a restart took place.
    return std::count_if(s.begin(), s.end(), isReady) == 2;
  }));
  EXPECT_NE(*client.processIdentifier(), pid);
  EXPECT_TRUE(main.run(client.stop()));
}

// Fills the daemon's input until writes can no longer finish, then checks that the client still
// answers, that stop() ends the daemon by force and that each waiting request fails.
TEST(DaemonClientTest, QuitWorksAgainstADaemonThatNeverReads) {
  FakeCore fake("never-read");
  ASSERT_TRUE(fake.startReady());
  auto& client = fake.client;
  auto& main = fake.main;

  // Far more than a pipe holds: the lines wait their turn without holding up the client.
  const std::string text(256 * 1024, 'a');
  // Sized once and not changed afterwards, as each coroutine holds a reference to its own element
  // and a reallocation would leave it dangling.
  std::vector<std::optional<RequestOutcome>> outcomes(4);
  for (auto& outcome : outcomes) {
    boost::asio::co_spawn(
        main.io,
        [&client, &outcome, &text]() -> boost::asio::awaitable<void> {
          protocol::JSONValue::Object params{{"text", protocol::JSONValue(text)}};
          outcome = co_await client.request(std::string("send_text"), std::move(params));
        },
        boost::asio::detached);
  }
  // Runs the loop for 100 ms so that the four requests start and their writes get stuck.
  main.drainUntil([] { return false; }, 100ms);
  EXPECT_TRUE(isReady(client.currentState())) << "the client answers while its writes wait";
  // The daemon does not read, so it will not notice the end of its input. The stop completes only
  // after the client's stop limit has passed and the daemon is killed, within the 20 seconds
  // allowed here.
  EXPECT_TRUE(main.run(client.stop(), 20s));
  EXPECT_EQ(client.currentState(), S{S::Stopped{}});
  EXPECT_EQ(countOf(client.recentLog(), "app: the core did not stop in time and was ended"), 1u);
  // The failures are delivered through the loop like any other answer, and some may still be on
  // their way when the stop is answered.
  main.drainUntil([&] { return std::all_of(outcomes.begin(), outcomes.end(), [](auto& o) { return o.has_value(); }); },
                  10s);
  for (auto& outcome : outcomes) {
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->error(), (protocol::MarnError{"core_stopped", "the core stopped", std::nullopt}));
  }
}

// The same steps for both modes, with only the way the daemon ends differing: by itself when its
// input closes, or by force after the stop limit.
TEST(DaemonClientTest, OrderlyStopAndStopOfADaemonThatIgnoresEndOfInput) {
  for (const char* mode : {"ready", "ignore-eof"}) {
    marn::test::Sandbox box;
    DaemonConfiguration configuration = fakeConfiguration(box.path(), mode);
    // Room for an orderly exit on a loaded machine; the one that ignores its end of input
    // still waits out the short limit.
    if (std::string(mode) == "ready") configuration.stopTimeout = 5;
    DaemonClient client(std::move(configuration));
    Recorder states;
    states.attach(client);
    MainLoop main;
    client.start();
    ASSERT_TRUE(states.waitForState(isReady)) << mode;
    EXPECT_TRUE(main.run(client.stop(), 20s)) << mode;
    EXPECT_TRUE(isStopped(states.states().back())) << mode;
    const bool killed = countOf(client.recentLog(), "app: the core did not stop in time and was ended") == 1;
    // Checked in both directions: the note of a forced end must be there for the daemon that
    // ignores its end of input and absent for the orderly one.
    EXPECT_EQ(killed, std::string(mode) == "ignore-eof") << mode;
    EXPECT_FALSE(client.processIdentifier());
  }
}

// The daemon keeps running but has closed its input, so a write to it fails with EPIPE, whose text
// is "Broken pipe". The error must carry that cause, and the test process must not die of SIGPIPE
// on the way.
TEST(DaemonClientTest, FailedWriteFailsItsOwnRequest) {
  FakeCore fake("close-input");
  ASSERT_TRUE(fake.startReady());
  auto& [box, client, states, main] = fake;
  auto outcome = main.run(client.request("get_status"));
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->error().code, "core_stopped");
  EXPECT_TRUE(outcome->error().message.starts_with("could not write to the core: Broken pipe"))
      << outcome->error().message;
  // Stopping must still work although the daemon's input is already broken.
  EXPECT_TRUE(main.run(client.stop(), 20s));
}

// Without its output a daemon can answer nothing, so the client ends it although the process is
// still alive, then treats the exit like a crash and launches again.
TEST(DaemonClientTest, ADaemonThatClosesItsOutputIsEndedAndRelaunched) {
  FakeCore fake("close-output");
  ASSERT_TRUE(fake.startReady());
  auto& client = fake.client;
  auto& states = fake.states;
  auto& box = fake.box;
  ASSERT_TRUE(states.waitForState([](const S& s) { return s.is<S::Restarting>(); }));
  const auto log = client.recentLog();
  EXPECT_EQ(countOf(log, "app: the core closed its output and was ended"), 1u);
  // The client ends the daemon with SIGKILL, so its exit is noted with status 9 as well. Both
  // notes belong to the same launch.
  EXPECT_EQ(countOf(log, "app: the core exited unexpectedly (status 9)"), 1u);
  // Restarting is reported before the new process exists, so the second launch has to be waited
  // for.
  ASSERT_TRUE(waitFor([&] { return launchReports(box.path()).size() == 2; }));
  EXPECT_TRUE(fake.main.run(client.stop(), 20s));
}

// A dropped client does not wait for its daemon, yet the daemon's exit is still collected.
TEST(DaemonClientTest, DroppedClientsLeaveNoZombies) {
  marn::test::Sandbox box;
  std::vector<pid_t> pids;
  // No stop() is called: each client is dropped at the end of its round with its daemon running,
  // and each has a folder of its own.
  for (int i = 0; i < 10; ++i) {
    // The recorder outlives the client that reports to it.
    Recorder states;
    DaemonClient client(fakeConfiguration(box / std::to_string(i), "ready"));
    states.attach(client);
    client.start();
    ASSERT_TRUE(states.waitForState(isReady));
    // Read while the client is alive, as it is the only link to the process once the client is
    // gone.
    pids.push_back(*client.processIdentifier());
  }
  // The fake daemon exits at the end of its input; a zombie keeps its entry in /proc.
  for (const pid_t pid : pids) {
    EXPECT_TRUE(waitFor([&] { return !std::filesystem::exists("/proc/" + std::to_string(pid)); })) << pid;
  }
}

TEST(DaemonClientTest, ATimerThatCameDueAsTheClientIsDroppedIsLeftAlone) {
  // The ready line's handler holds the client's thread past the ready timer's deadline (armed
  // before the line was read) while the client is dropped: the drop's clean-up then runs before
  // the timer's completion, which is already due and no longer cancellable.
  marn::test::Sandbox box;
  DaemonConfiguration configuration = fakeConfiguration(box.path(), "ready");
  // Short, so the race comes often; a launch that misses it under load is simply tried again.
  configuration.readyTimeout = 0.3;
  configuration.maxFailures = 50;
  // Declared before the client, as is the configuration, because the handler refers to both and
  // may still be running while the client is destroyed.
  std::promise<void> entered;
  auto client = std::make_unique<DaemonClient>(configuration);
  client->setHandlers(
      [&, once = true](const DaemonState& state) mutable {
        // The flag is used up only by the first Ready, since other states return before the
        // exchange. A later Ready must not get through, because setting the promise twice throws.
        if (!state.is<S::Ready>() || !std::exchange(once, false)) return;
        entered.set_value();
        // Holds the thread for 0.3 + 0.3 = 0.6 seconds. The timer was armed before the line was
        // read, so it has at most 0.3 seconds left and is overdue when the handler returns.
        std::this_thread::sleep_for(std::chrono::duration<double>(configuration.readyTimeout) + 300ms);
      },
      [](const std::string&, const protocol::JSONPayload&) {});
  client->start();
  ASSERT_EQ(entered.get_future().wait_for(30s), std::future_status::ready);
  // Reached while the handler is still asleep. There is nothing to compare afterwards: the test
  // passes if the drop ends without a crash or a hang.
  client.reset();
}

TEST(DaemonClientTest, AnAnswerTakenAsTheClientIsDroppedIsStillDecoded) {
  // The typed call's answer is in, its caller not yet resumed, when the client is dropped.
  marn::test::Sandbox box;
  Recorder states;
  auto client = std::make_unique<DaemonClient>(fakeConfiguration(box.path(), "ready"));
  states.attach(*client);
  client->start();
  ASSERT_TRUE(states.waitForState(isReady));
  MainLoop main;
  std::optional<ServiceResult<protocol::Status>> status;
  // The call is spawned on the main loop inside the helper, which must leave the coroutine
  // unresumed. If the loop ran it here, the answer would be decoded before the drop and the test
  // would prove nothing.
  ASSERT_TRUE(takeAnswersUnresumed(*client, states, main, [&] {
    boost::asio::co_spawn(main.io, marn::test::keep_result(client->request<protocol::Status>("get_status", {}), status),
                          boost::asio::detached);
  }));
  // The order is the point: the client goes first, and only the next line resumes the caller,
  // which must decode its answer without the client.
  client.reset();
  main.drainUntil([&] { return status.has_value(); }, 20s);
  ASSERT_TRUE(status && status->ok());
  EXPECT_EQ((*status)->deviceName, "fake");
}

TEST(DaemonClientTest, BadLinesAreNotedAndReadingGoesOn) {
  FakeCore fake("garbage");
  auto& [box, client, states, main] = fake;
  client.start();
  // Longer than elsewhere, because the fake daemon's output includes a very long line that has to
  // be read through first.
  ASSERT_TRUE(states.waitForState(isReady, 60s));
  // Not JSON, not UTF-8, not an object, "t" not text, a number beyond a double, 20 MiB long.
  EXPECT_EQ(countOf(client.recentLog(), "app: a line from the core that is not a message"), 6u);
  // A typed answer after the bad lines shows that the reader found the start of the next line
  // again each time.
  auto status = main.run(client.request<protocol::Status>("get_status", {}));
  ASSERT_TRUE(status && status->ok());
  const auto events = states.events();
  // An event with an unknown name is still a valid message. It is passed on to the handler and not
  // counted among the six bad lines.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(std::get<0>(events[0]), "no_such_event");
  EXPECT_TRUE(main.run(client.stop(), 20s));
}

}  // namespace
}  // namespace marn::kit::client
