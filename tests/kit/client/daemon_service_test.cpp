// The daemon-backed service: event decoding, its states, its lifecycle and the feature probe.
#include "app/kit/client/daemon_marn_service.h"

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>

#include <gtest/gtest.h>

#include "tests/kit/client/service_fixture.h"

namespace marn::kit::client {
namespace {

using SS = ServiceState;

// Dereferences the parse result without looking at it, so the text handed in has to be valid JSON.
// The tests pass literals, or a line that the other parser has already accepted.
protocol::JSONValue json(std::string_view text) { return *protocol::JSONValue::parse(text); }

// A bare transfer object. The event wants it inside a "transfer" member, so the table below uses
// it both wrapped, which decodes, and as it stands, which does not.
constexpr const char* kTransfer =
    R"({"transfer_id":"t","direction":"send","device_id":"d","device_name":"n","state":"connecting",)"
    R"("entry_count":1,"file_count":1,"total_bytes":5,"bytes_done":0})";
// A device entry with the members the decoder needs. Next to it in a list, {"device_id":"x"} shows
// that one unreadable entry rejects the whole event, not just that entry.
constexpr const char* kDevice =
    R"({"device_id":"d","peer_name":"p","os":"linux","fingerprint":"f","require_approval":false,"addresses":[]})";

// The loop checks only whether a name and payload give an event at all. What a decoded event holds
// is looked at after it, for one device list and one transfer.
TEST(EventDecodingTest, Table) {
  struct Case {
    // Compared exactly by the decoder: a capital letter or a trailing space, as in two rows below,
    // makes the name an unknown one.
    const char* name;
    std::string data;
    // Whether event() returns a value. False covers an unknown name as well as a known name with a
    // payload that does not read.
    bool gives;
  };
  // Rows come in pairs where a rule has two sides. An empty device list is good, but a missing or
  // null one is not; "seconds":60 reads, but the text "60" does not. An extra member such as
  // "unknown":1 does no harm. For history_changed the payload is not looked at, so null and an
  // arbitrary object both decode.
  const Case cases[] = {
      {"history_changed", "null", true},
      {"history_changed", R"({"anything":[1]})", true},
      {"devices_changed", R"({"devices":[]})", true},
      {"devices_changed", std::string(R"({"devices":[)") + kDevice + "]}", true},
      {"devices_changed", "{}", false},
      {"devices_changed", R"({"devices":null})", false},
      {"devices_changed", std::string(R"({"devices":[)") + kDevice + R"(,{"device_id":"x"}]})", false},
      {"transfer_updated", std::string(R"({"transfer":)") + kTransfer + "}", true},
      {"transfer_updated", kTransfer, false},
      {"Transfer_updated", std::string(R"({"transfer":)") + kTransfer + "}", false},
      {"transfer_updated ", std::string(R"({"transfer":)") + kTransfer + "}", false},
      {"key_store_waiting", R"({"key_store":"file"})", false},
      {"no_such_event", "{}", false},
      {"status_changed", "null", false},
      {"guest_updated", R"({"session":{"session_id":"s","role":"host","name":"n","state":"open","unknown":1}})", true},
      {"guest_updated", R"({"session_id":"s","role":"host","name":"n","state":"open"})", false},
      {"queue_changed", R"({"jobs":[]})", true},
      {"nearby_changed", R"({"devices":[{"short_id":"s","name":"n","addresses":[]}]})", true},
      {"pairing_code", R"({"pairing_id":"p","code":"c","seconds":60})", true},
      {"pairing_code", R"({"pairing_id":"p","code":"c","seconds":"60"})", false},
      {"activity_changed",
       R"({"state":"idle","sending":0,"receiving":0,"offers_waiting":0,"pairings_waiting":0,"queued":0,"needs_attention":0})",
       true},
  };
  for (const Case& c : cases) {
    // Several rows share an event name, so the failure text carries the payload as well.
    EXPECT_EQ(DaemonMarnService::event(c.name, json(c.data)).has_value(), c.gives) << c.name << " " << c.data;
  }

  const auto devices = DaemonMarnService::event("devices_changed", json(std::string(R"({"devices":[)") + kDevice + "]}"));
  ASSERT_TRUE(devices);
  // Asking for the alternative the event does not hold gives a null pointer, so the pointer is
  // asserted before it is used.
  const auto* changed = devices->get<MarnEvent::DevicesChanged>();
  ASSERT_TRUE(changed);
  // Fatal on a mismatch, since the next line indexes the first element.
  ASSERT_EQ(changed->devices.size(), 1u);
  EXPECT_EQ(changed->devices[0].peerName, "p");
  const auto transfer = DaemonMarnService::event("transfer_updated", json(std::string(R"({"transfer":)") + kTransfer + "}"));
  // The left side has to come first: the short circuit keeps an empty optional from being
  // dereferenced.
  ASSERT_TRUE(transfer && transfer->get<MarnEvent::TransferUpdated>());
  EXPECT_EQ(transfer->get<MarnEvent::TransferUpdated>()->transfer.totalBytes, 5);
  // One payload is a list and the other null, yet the events are equal, because a history event
  // keeps nothing of its payload.
  EXPECT_EQ(DaemonMarnService::event("history_changed", json("[1]")),
            DaemonMarnService::event("history_changed", protocol::JSONValue()));
  // Equal payloads under different cases are different events.
  EXPECT_NE((MarnEvent{MarnEvent::NearbyChanged{}}), (MarnEvent{MarnEvent::DevicesChanged{}}));
}

// The client reads an event straight from its line's checked text; a payload made into a tree
// and written again, as the application's own values are, gives the same event. Over every
// event line a run of real daemons wrote.
TEST(EventDecodingTest, FromTheLineAsFromItsTree) {
  // If the file cannot be opened the loop body never runs. The check after the loop then fails, as
  // no name has been collected.
  std::ifstream in(std::filesystem::path(MARN_DAEMON_LINES) / "events.jsonl");
  std::set<std::string> decoded;
  for (std::string line; std::getline(in, line);) {
    auto document = marn::json::parse(line);
    ASSERT_TRUE(document.ok()) << line;
    const marn::json::Element root = document->root();
    // Copied into a string of its own, because the document that the text came from is moved into
    // the payload further down.
    const std::string name(root.find("event")->as_string());
    // The payload finds its member by position, not by name, so the index of "data" is looked up
    // here. If the key were repeated, the last position would win.
    std::optional<std::size_t> at;
    for (std::size_t i = 0; i < root.size(); ++i) {
      if (root.key(i) == "data") at = i;
    }
    // A second, independent parse of the same line. It is the tree that the payload's reading is
    // measured against.
    const protocol::JSONValue tree = json(line);
    const protocol::JSONValue* data = tree["data"];
    ASSERT_TRUE(data && at) << line;
    // Takes the document over for good: root refers to the moved document and is not used after
    // this line. The payload shares ownership, so the text it reads from lives as long as it does.
    const protocol::JSONPayload payload(std::make_shared<const marn::json::Document>(std::move(document.value())), at);
    EXPECT_EQ(payload.value(), *data) << line;
    const std::optional<MarnEvent> fromLine = DaemonMarnService::event(name, payload);
    // Compares the optionals, so a line that gives no event has to give none on both ways.
    EXPECT_EQ(fromLine, DaemonMarnService::event(name, *data)) << line;
    // Only names that really decoded are noted. Two empty results compare equal above and would
    // otherwise pass for coverage.
    if (fromLine) decoded.insert(name);
  }
  // Keeps the test from passing on an empty or one-sided file: both a queue event and a transfer
  // event must have been decoded at least once.
  EXPECT_TRUE(decoded.contains("queue_changed") && decoded.contains("transfer_updated"));
  // A missing member reads as null, as a missing tree member did.
  const auto bare = std::make_shared<const marn::json::Document>(std::move(marn::json::parse(R"({"event":"x"})").value()));
  EXPECT_TRUE(protocol::JSONPayload(bare, std::nullopt).value().isNull());
}

TEST(DaemonServiceTest, StateTable) {
  protocol::DaemonReady created{};
  created.identityCreated = true;
  // Copied from created, so both flags are set in it and the expected state is Ready{true, true}.
  // The row with created alone gives Ready{true, false}.
  protocol::DaemonReady reset = created;
  reset.identityReset = true;
  const protocol::MarnError fatal{"already_running", "m", "/p"};
  // The mapping drops detail. Starting{2} and Restarting{0.5, 2} both become a plain Starting, and
  // the log text of Failed is lost. Fatal is the exception and keeps its whole error.
  const std::pair<DaemonState, SS> cases[] = {
      {{DaemonState::Starting{2}}, {SS::Starting{}}},
      {{DaemonState::WaitingForKeyStore{"file"}}, {SS::WaitingForKeyStore{}}},
      {{DaemonState::Ready{protocol::DaemonReady{}}}, {SS::Ready{false, false}}},
      {{DaemonState::Ready{created}}, {SS::Ready{true, false}}},
      {{DaemonState::Ready{reset}}, {SS::Ready{true, true}}},
      {{DaemonState::Restarting{0.5, 2}}, {SS::Starting{}}},
      {{DaemonState::Fatal{fatal}}, {SS::Fatal{fatal}}},
      {{DaemonState::Failed{"log"}}, {SS::Failed{}}},
      {{DaemonState::Stopped{}}, {SS::Stopped{}}},
  };
  for (const auto& [client, service] : cases) EXPECT_EQ(DaemonMarnService::serviceState(client), service) << describe(client);
}

// The service states the stream delivered so far, events skipped.
std::vector<SS> statesIn(std::vector<MarnEvent>& seen, EventStream& stream) {
  while (auto e = stream.try_receive()) seen.push_back(std::move(*e));
  // Built from all of seen and not only from what this call drained. Repeated calls with the same
  // vector therefore give the full history, which lets callers poll for a total count of states.
  std::vector<SS> out;
  for (const MarnEvent& e : seen) {
    if (const auto* s = e.get<MarnEvent::Service>()) out.push_back(s->state);
  }
  return out;
}

// Runs one service through start, events, a crash and stop, collecting everything in one vector.
// The expected lists therefore grow from the first state on instead of starting over after each
// step.
TEST(DaemonServiceTest, LifecycleReachesTheStreamInOrder) {
  marn::test::Sandbox box;
  MainLoop main;
  DaemonMarnService service(fakeConfiguration(box.path(), "ready"));
  // Taken before start(), as the Starting state of the first launch is expected at the head of the
  // list.
  EventStream stream = service.events();
  std::vector<MarnEvent> seen;
  ASSERT_TRUE(main.run(service.start()));
  // The poll itself drains the stream into seen, so the events are not lost between this wait and
  // the comparison after it.
  ASSERT_TRUE(waitFor([&] { return statesIn(seen, stream).size() == 2; }));
  EXPECT_EQ(statesIn(seen, stream), (std::vector<SS>{{SS::Starting{}}, {SS::Ready{false, false}}}));

  // Events reach the stream in the daemon's order, the unknown one dropped.
  protocol::JSONValue::Object burst{{"count", 3}, {"event", "history_changed"}};
  // The fake writes the three events before its answer to the request, so they are on their way by
  // the time this call returns.
  ASSERT_TRUE(main.run(service.client().request("events", std::move(burst))));
  protocol::JSONValue::Object unknown{{"count", 1}, {"event", "no_such_event"}};
  ASSERT_TRUE(main.run(service.client().request("events", std::move(unknown))));
  // A crash: starting for the wait, starting for the relaunch, then ready again.
  main.run(service.client().request("crash_now"));
  // Two states from the first launch and three from the crash, 2 + 3 = 5. The crash request itself
  // gets no answer, which is why its result is not asserted above.
  ASSERT_TRUE(waitFor([&] { return statesIn(seen, stream).size() == 5; }));
  EXPECT_EQ(statesIn(seen, stream), (std::vector<SS>{{SS::Starting{}}, {SS::Ready{false, false}}, {SS::Starting{}},
                                                     {SS::Starting{}}, {SS::Ready{false, false}}}));
  // Four events were sent, three known and one unknown. Counting over seen works because the waits
  // above have already moved the events into it.
  std::size_t historyEvents = 0;
  for (const MarnEvent& e : seen) historyEvents += e.get<MarnEvent::HistoryChanged>() ? 1 : 0;
  EXPECT_EQ(historyEvents, 3u);

  ASSERT_TRUE(main.run(service.stop()));
  // This call also empties the stream, so the try_receive() below finds nothing left and shows the
  // closed end.
  EXPECT_EQ(statesIn(seen, stream).back(), SS{SS::Stopped{}});
  EXPECT_TRUE(stream.is_closed());
  EXPECT_EQ(stream.try_receive(), std::nullopt);
}

// A daemon that dies, hangs before its ready line, closes its output or writes garbage leaves
// a state that says so, and the service still stops.
TEST(DaemonServiceTest, ABadDaemonEndsInAStateThatSaysSoAndStillStops) {
  // The state each mode must settle in. The first three never give a lasting session: an exit at
  // once, no ready line, or an output closed after it. The garbage comes before a proper ready
  // line, so that service ends up ready.
  const std::pair<const char*, SS> cases[] = {
      {"crash", SS{SS::Failed{}}},
      {"silent", SS{SS::Failed{}}},
      {"close-output", SS{SS::Failed{}}},
      {"garbage", SS{SS::Ready{false, false}}},
  };
  for (const auto& [mode, last] : cases) {
    SCOPED_TRACE(mode);
    // A named copy for the lambda below to capture in place of the structured binding.
    const SS expected = last;
    marn::test::Sandbox box;
    DaemonConfiguration configuration = fakeConfiguration(box.path(), mode);
    // The silent one is given up sooner; the garbage takes a while before its ready line.
    if (std::string_view(mode) == "silent") configuration.readyTimeout = 0.5;
    MainLoop main;
    DaemonMarnService service(std::move(configuration));
    EventStream stream = service.events();
    std::vector<MarnEvent> seen;
    // The result is left unchecked, since a start may fail with these daemons. The state on the
    // stream is what counts.
    main.run(service.start(), 60s);
    EXPECT_TRUE(waitFor(
        [&] {
          // Waits for the latest state and not for a number of states, because relaunches add
          // Starting entries that differ by mode. The empty check guards back() until the first
          // state arrives.
          const std::vector<SS> states = statesIn(seen, stream);
          return !states.empty() && states.back() == expected;
        },
        60s));
    ASSERT_TRUE(main.run(service.stop(), 20s));
    EXPECT_EQ(statesIn(seen, stream).back(), SS{SS::Stopped{}});
    EXPECT_TRUE(stream.is_closed());
  }
}

TEST(DaemonServiceTest, StopWithoutADaemonStillEndsTheStream) {
  marn::test::Sandbox box;
  MainLoop main;
  DaemonMarnService service(fakeConfiguration(box.path(), "ready"));
  EventStream stream = service.events();
  // No start() came before, so the list below holds Stopped alone, without a Starting in front of
  // it.
  ASSERT_TRUE(main.run(service.stop()));
  std::vector<MarnEvent> seen;
  EXPECT_EQ(statesIn(seen, stream), (std::vector<SS>{{SS::Stopped{}}}));
  EXPECT_TRUE(stream.is_closed());
}

TEST(DaemonServiceTest, NewIdentityArgumentsServeOneLaunch) {
  for (bool keep : {true, false}) {
    marn::test::Sandbox box;
    MainLoop main;
    // In this mode the first launch in the folder exits with status 3 and leaves a marker file,
    // and the next one serves. One start therefore gives two launches whose arguments can be
    // compared.
    DaemonMarnService service(fakeConfiguration(box.path(), "crash-once"));
    ASSERT_TRUE(main.run(service.startWithNewIdentity(keep)));
    // The first process is dead by design, so readiness can come only from the relaunch. Both
    // reports are then on disk, as the fake writes its report before its ready line.
    ASSERT_TRUE(main.run(service.client().waitUntilReady()));
    // Running now: a second call launches nothing and keeps nothing.
    ASSERT_TRUE(main.run(service.startWithNewIdentity(true)));
    auto reports = launchReports(box.path());
    // Exactly two: the crashed launch and its relaunch. A third would mean the second
    // startWithNewIdentity() had launched something.
    ASSERT_EQ(reports.size(), 2u);
    std::vector<std::vector<std::string>> args;
    for (const auto& r : reports) args.push_back(r["args"].get<std::vector<std::string>>());
    // Reports are named by process id, which says nothing reliable about launch order. Sorting by
    // length puts the reset launch first: it has 8 arguments with keep and 7 without, against 6
    // for the plain one.
    std::sort(args.begin(), args.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
    const std::vector<std::string> base{"--data-dir", box.path().string(), "--key-store", "file", "--bind", "crash-once"};
    std::vector<std::string> first = base;
    // The comparison is by position, so this argument has to come before --reset-identity, and
    // both after the base ones.
    if (keep) first.emplace_back("--reset-keep-devices");
    first.emplace_back("--reset-identity");
    EXPECT_EQ(args[0], first);
    EXPECT_EQ(args[1], base) << "the relaunch after the crash carries no reset argument";
    ASSERT_TRUE(main.run(service.stop()));
  }
}

TEST(DaemonServiceTest, FeatureProbe) {
  struct Case {
    const char* name;
    std::vector<std::string> answers;  // for requests 1..n
    std::set<protocol::MarnFeature> expected;
    // How many request lines the probe may write in total: 4 when the settings read, 1 when they
    // do not.
    std::size_t requests;
  };
  // Differs from the next answer only in port_mapping_enabled and ask_before_receiving. Their
  // presence is what counts: port_mapping_enabled is false here and the feature is still expected.
  const std::string all =
      R"({"ok":true,"result":{"device_name":"n","listen_port":1,"lan_visible":true,"collision_rule":"rename",)"
      R"("approval_window_secs":60,"port_mapping_enabled":false,"ask_before_receiving":true}})";
  const std::string none =
      R"({"ok":true,"result":{"device_name":"n","listen_port":1,"lan_visible":true,"collision_rule":"rename",)"
      R"("approval_window_secs":60}})";
  const std::string unknown = R"({"ok":false,"error":{"code":"invalid_request","message":"unknown method"}})";
  // An empty answer, or one left off the end, makes the fake reply with ok and an empty result,
  // which the probe takes as support. So "everything" scripts only the settings, and "history
  // only" leaves request 3 unscripted. Unreadable settings end the probe after one request.
  const Case cases[] = {
      {"everything",
       {all},
       {protocol::MarnFeature::text, protocol::MarnFeature::receivePolicy, protocol::MarnFeature::guest,
        protocol::MarnFeature::historyStore, protocol::MarnFeature::portMapping},
       4},
      {"nothing", {none, unknown, unknown, unknown}, {}, 4},
      {"history only", {none, unknown, "", unknown}, {protocol::MarnFeature::historyStore}, 4},
      {"unreadable settings", {R"({"ok":true,"result":{}})"}, {}, 1},
  };
  for (const Case& c : cases) {
    marn::test::Sandbox box;
    MainLoop main;
    DaemonMarnService service(fakeConfiguration(box.path(), "ready"));
    // Asked before start(): the answer is an empty set, not an error. The request count further
    // down also shows that nothing was sent for it.
    auto notReady = main.run(service.features());
    ASSERT_TRUE(notReady);
    EXPECT_TRUE(notReady->empty()) << c.name;
    ASSERT_TRUE(main.run(service.start()));
    ASSERT_TRUE(main.run(service.client().waitUntilReady()));
    for (std::size_t i = 0; i < c.answers.size(); ++i) {
      // Request ids start at 1 and the list at 0, so entry 2 answers request 3. The files must be
      // in place before the probe runs, as the fake looks for them when it reads each request.
      if (!c.answers[i].empty()) writeAnswer(box.path(), static_cast<std::int64_t>(i + 1), c.answers[i]);
    }
    auto features = main.run(service.features());
    ASSERT_TRUE(features) << c.name;
    EXPECT_EQ(*features, c.expected) << c.name;
    const auto lines = requestLines(box.path());
    EXPECT_EQ(lines.size(), c.requests) << c.name;
    if (c.requests == 4) {
      EXPECT_EQ(lines[1], R"({"id":2,"method":"preview_text","params":{"text":"a"},"t":"req"})");
      EXPECT_EQ(lines[2], R"({"id":3,"method":"list_history","params":{"limit":1},"t":"req"})");
      EXPECT_EQ(lines[3], R"({"id":4,"method":"list_guests","t":"req"})");
    }
    ASSERT_TRUE(main.run(service.stop()));
  }
}

// A call still in flight as the service is dropped resumes after it, and must not reach it
// then. The unanswered ones end with the client's drop; the others had their answer taken
// before it.
TEST(DaemonServiceTest, CallsInFlightAsTheServiceIsDroppedResumeWithoutIt) {
  using Call = std::function<boost::asio::awaitable<std::string>(DaemonMarnService&)>;
  struct Case {
    const char* name;
    std::string firstAnswer;
    // True when the answer must already have reached the client before the service goes, with the
    // caller not yet resumed. False when the call is still waiting at that moment.
    bool answeredFirst;
    Call call;
    std::string expected;
  };
  const std::string settings =
      R"({"ok":true,"result":{"device_name":"n","listen_port":1,"lan_visible":true,"collision_rule":"rename",)"
      R"("approval_window_secs":60,"port_mapping_enabled":false,"ask_before_receiving":true}})";
  // The lambdas are coroutines and capture nothing, as captures would be read through the closure
  // after a suspension. Each gets the service by reference, and that reference is dead once the
  // service is dropped.
  const Case cases[] = {
      {"stop", "", false,
       [](DaemonMarnService& s) -> boost::asio::awaitable<std::string> {
         co_await s.stop();
         co_return "done";
       },
       "done"},
      {"reset identity", R"({"no_answer":true})", false,
       [](DaemonMarnService& s) -> boost::asio::awaitable<std::string> {
         co_return render(co_await s.resetIdentity(false));
       },
       "error core_stopped: the core was stopped"},
      // The probes after the settings find the client gone: only what the settings tell.
      {"feature probe", settings, true,
       [](DaemonMarnService& s) -> boost::asio::awaitable<std::string> {
         const std::set<protocol::MarnFeature> features = co_await s.features();
         const std::set<protocol::MarnFeature> fromSettings{protocol::MarnFeature::portMapping,
                                                            protocol::MarnFeature::receivePolicy};
         co_return features == fromSettings ? "from the settings only" : "other";
       },
       "from the settings only"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    marn::test::Sandbox box;
    // Declared before the loop, so it is destroyed after it.
    Recorder recorder;
    MainLoop main;
    // Held by pointer so that it can be destroyed in the middle of a call while the loop lives on.
    auto service = std::make_unique<DaemonMarnService>(fakeConfiguration(box.path(), "ready"));
    ASSERT_TRUE(main.run(service->start()));
    ASSERT_TRUE(main.run(service->client().waitUntilReady()));
    std::optional<std::string> outcome;
    auto spawnCall = [&] {
      // Detached, so nothing here owns the running call. The optional is the only sign that it
      // finished and with what.
      boost::asio::co_spawn(main.io, marn::test::keep_result(c.call(*service), outcome), boost::asio::detached);
    };
    if (c.answeredFirst) {
      // The holding request is the first.
      if (!c.firstAnswer.empty()) writeAnswer(box.path(), 2, c.firstAnswer);
      recorder.attach(service->client());
      ASSERT_TRUE(takeAnswersUnresumed(service->client(), recorder, main, spawnCall));
    } else {
      if (!c.firstAnswer.empty()) writeAnswer(box.path(), 1, c.firstAnswer);
      spawnCall();
      main.io.restart();
      // Runs what is ready without blocking, which takes the call up to its first real wait. The
      // restart before it is needed because a stopped io_context runs nothing.
      main.io.poll();
    }
    service.reset();
    // Only now can the call resume, with the service already gone. It has to end by itself within
    // the time limit.
    main.drainUntil([&] { return outcome.has_value(); }, 20s);
    EXPECT_EQ(outcome, c.expected);
  }
}

}  // namespace
}  // namespace marn::kit::client
