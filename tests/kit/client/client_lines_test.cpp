// Launching, reading and routing the daemon's output lines, and the log.
#include <gtest/gtest.h>

#include "tests/kit/client/core_driver.h"

namespace marn::kit::client {
namespace {

using S = DaemonState;

constexpr const char* kNotAMessage = "app: a line from the core that is not a message";

TEST(ClientLinesTest, LaunchUsesTheConfiguredArgumentsAndOnceArgumentsOnce) {
  CoreDriver d;
  d.start({"--reset-identity"});
  ASSERT_EQ(d.spawns.size(), 1u);
  // The once arguments come last, after the configured ones.
  EXPECT_EQ(d.spawns[0], (std::vector<std::string>{"--data-dir", "/data", "--key-store", "file", "--reset-identity"}));
  EXPECT_EQ(d.states, (std::vector<S>{S{S::Starting{1}}}));

  // A start while a process runs drops its arguments; the relaunch after an exit has none.
  d.start({"--reset-keep-devices", "--reset-identity"});
  EXPECT_EQ(d.spawns.size(), 1u);
  d.exit(1);
  // 0.15 s lets the exit be handled and 0.5 s is the first back-off, so the relaunch is due
  // exactly here.
  d.advance(0.15 + 0.5);
  ASSERT_EQ(d.spawns.size(), 2u);
  EXPECT_EQ(d.spawns[1], (std::vector<std::string>{"--data-dir", "/data", "--key-store", "file"}));
}

TEST(ClientLinesTest, LinesSplitAcrossReads) {
  CoreDriver d;
  d.start();
  d.ready();
  // Two lines in one read, in order; one line in three reads, once; empty lines skipped.
  d.bytes("{\"t\":\"evt\",\"event\":\"a\"}\n{\"t\":\"evt\",\"event\":\"b\"}\n\n{\"t\":\"ev");
  d.bytes("t\",\"event\":");
  // Completes the line begun two reads earlier; the carriage return before the newline does not
  // make it unreadable.
  d.bytes("\"c\",\"data\":{}}\r\n");
  ASSERT_EQ(d.events.size(), 3u);
  EXPECT_EQ(std::get<0>(d.events[0]), "a");
  // An event without data carries a default value, which differs from the empty object that
  // "data":{} gives for event c below.
  EXPECT_EQ(std::get<1>(d.events[0]), protocol::JSONValue());
  EXPECT_EQ(std::get<0>(d.events[1]), "b");
  EXPECT_EQ(std::get<0>(d.events[2]), "c");
  EXPECT_EQ(std::get<1>(d.events[2]), protocol::JSONValue(protocol::JSONValue::Object{}));
  EXPECT_TRUE(d.core.recentLog().empty());

  // A last line without its newline is never handled; bytes of an older launch are dropped.
  d.bytes("{\"t\":\"evt\",\"event\":\"d\"}");
  // Taken before the exit, so that after the relaunch it names a launch that is over.
  const std::int64_t old = d.core.generation();
  d.exit(0);
  d.advance(1);
  d.apply(d.core.output(old, "{\"t\":\"evt\",\"event\":\"e\"}\n"));
  d.line("{\"t\":\"evt\",\"event\":\"f\"}");
  // Three events came before, so a fourth means only f was added: the unfinished d was neither
  // reported nor joined to the front of f, and e was dropped for its old generation.
  ASSERT_EQ(d.events.size(), 4u);
  EXPECT_EQ(std::get<0>(d.events[3]), "f");
}

TEST(ClientLinesTest, RoutingTable) {
  struct Case {
    const char* line;
    const char* note;  // nullptr: none
    bool event;
  };
  // A line with a string "t" counts as a message even when its type is unknown or it has no use,
  // so it leaves no note. Broken JSON, invalid UTF-8, a non-object or a missing or non-string "t"
  // leaves the general note, and an unreadable ready line has a note of its own.
  const Case cases[] = {
      {R"({"t":"hello"})", nullptr, false},
      {R"([1,2])", kNotAMessage, false},
      {R"({"t":5})", kNotAMessage, false},
      {R"({"x":"evt"})", kNotAMessage, false},
      {R"(not json)", kNotAMessage, false},
      {"{\"t\":\"evt\",\"event\":\"\xff\"}", kNotAMessage, false},
      {R"({"t":"evt","data":{}})", nullptr, false},
      {R"({"t":"evt","event":3})", nullptr, false},
      {R"({"t":"evt","event":"status_changed"})", nullptr, true},
      {R"({"t":"res","id":99,"ok":true})", nullptr, false},
      {R"({"t":"ready","protocol":1})", "app: the core's ready line could not be read", false},
  };
  for (const Case& c : cases) {
    CoreDriver d;
    d.start();
    d.line(c.line);
    const auto log = d.core.recentLog();
    if (c.note) {
      ASSERT_EQ(log.size(), 1u) << c.line;
      EXPECT_EQ(log[0], c.note) << c.line;
    } else {
      EXPECT_TRUE(log.empty()) << c.line;
    }
    // The driver is never made ready here, so the status_changed row also shows that events are
    // passed on while the daemon is still starting.
    EXPECT_EQ(d.events.size(), c.event ? 1u : 0u) << c.line;
    EXPECT_EQ(d.core.state(), S{S::Starting{1}}) << c.line;
  }
}

TEST(ClientLinesTest, ReadyFatalAndKeyStoreWaiting) {
  CoreDriver d;
  d.start();
  d.line(R"({"t":"evt","event":"key_store_waiting","data":{"key_store":"file"}})");
  EXPECT_EQ(d.core.state(), S{S::WaitingForKeyStore{"file"}});
  // A key store name that is not a string still means waiting; only the name is left empty.
  d.line(R"({"t":"evt","event":"key_store_waiting","data":{"key_store":7}})");
  EXPECT_EQ(d.core.state(), S{S::WaitingForKeyStore{""}});
  // Before ready this event turns into a state and is not passed on as an event as well.
  EXPECT_TRUE(d.events.empty());

  d.line(readyLine(true));
  const auto* ready = d.core.state().get<S::Ready>();
  ASSERT_TRUE(ready);
  EXPECT_TRUE(ready->ready.identityCreated);
  EXPECT_EQ(ready->ready.identityReset, std::nullopt);
  EXPECT_EQ(ready->ready.status.listenPort, 4000);
  // After ready the same event is an event like any other.
  d.line(R"({"t":"evt","event":"key_store_waiting","data":{"key_store":"file"}})");
  ASSERT_EQ(d.events.size(), 1u);
  EXPECT_EQ(std::get<0>(d.events[0]), "key_store_waiting");

  // Without an error object the state gets a stand-by error, code internal and no path. The second
  // fatal line then replaces it, so a later fatal wins over an earlier one.
  d.line(R"({"t":"fatal"})");
  EXPECT_EQ(d.core.state(), (S{S::Fatal{{"internal", "the core stopped", std::nullopt}}}));
  d.line(R"({"t":"fatal","error":{"code":"already_running","message":"another core uses this folder","path":"/d"}})");
  EXPECT_EQ(d.core.state(), (S{S::Fatal{{"already_running", "another core uses this folder", "/d"}}}));
}

TEST(ClientLinesTest, RepeatedStatesAreAllReported) {
  CoreDriver d;
  d.start();
  d.line(R"({"t":"evt","event":"key_store_waiting","data":{}})");
  d.line(R"({"t":"evt","event":"key_store_waiting","data":{}})");
  // The two waiting states are equal, yet both are in the list: the client does not merge a state
  // with the one before it.
  EXPECT_EQ(d.states, (std::vector<S>{S{S::Starting{1}}, S{S::WaitingForKeyStore{}}, S{S::WaitingForKeyStore{}}}));
}

TEST(ClientLinesTest, OverlongLineIsDroppedAndReadingGoesOn) {
  CoreDriver d;
  d.start();
  d.ready();
  const std::string chunk(1 << 20, 'x');
  // The test is made before each send, so the total ends up past the limit: with a limit of
  // exactly n chunks, n + 1 are sent, and no newline among them.
  for (std::size_t sent = 0; sent <= ClientCore::kLineLimit; sent += chunk.size()) d.bytes(chunk);
  d.bytes(chunk + "\n{\"t\":\"evt\",\"event\":\"after\"}\n");
  // The overlong line spans many reads but leaves a single note, and its newline is where normal
  // reading resumes.
  EXPECT_EQ(d.core.recentLog(), (std::vector<std::string>{kNotAMessage}));
  ASSERT_EQ(d.events.size(), 1u);
  EXPECT_EQ(std::get<0>(d.events[0]), "after");
}

TEST(ClientLinesTest, StandardErrorLog) {
  CoreDriver d;
  // Every line break the log knows; empty pieces dropped; invalid UTF-8 replaced.
  d.core.errorOutput("a\nb\r\nc\rd\ve\ff\xC2\x85g\xE2\x80\xA8h\xE2\x80\xA9i\n\n\xff");
  EXPECT_EQ(d.core.recentLog(),
            (std::vector<std::string>{"a", "b", "c", "d", "e", "f", "g", "h", "i", "\xEF\xBF\xBD"}));

  // Each read on its own: a line in two reads is two log lines.
  CoreDriver split;
  split.core.errorOutput("hal");
  split.core.errorOutput("f\n");
  EXPECT_EQ(split.core.recentLog(), (std::vector<std::string>{"hal", "f"}));

  // The newest 200 remain; a note then drops the oldest again.
  CoreDriver full;
  for (int i = 1; i <= 201; ++i) full.core.errorOutput("line " + std::to_string(i) + "\n");
  auto log = full.core.recentLog();
  ASSERT_EQ(log.size(), 200u);
  EXPECT_EQ(log.front(), "line 2");
  EXPECT_EQ(log.back(), "line 201");
  full.start();
  full.line("garbage");
  log = full.core.recentLog();
  EXPECT_EQ(log.front(), "line 3");
  EXPECT_EQ(log.back(), kNotAMessage);
}

TEST(ClientLinesTest, SpawnFailureIsNotedAndCounted) {
  CoreDriver d;
  d.failSpawnWith = "No such file or directory";
  d.start();
  EXPECT_EQ(d.core.recentLog(),
            (std::vector<std::string>{"app: could not start marn-cored: No such file or directory"}));
  // No clock step is needed: with no process there is no exit to wait for, so the failed launch
  // counts at once and attempt 2 is due in 0.5 s.
  EXPECT_EQ(d.core.state(), (S{S::Restarting{0.5, 2}}));
  EXPECT_FALSE(d.core.hasProcess());
}

}  // namespace
}  // namespace marn::kit::client
