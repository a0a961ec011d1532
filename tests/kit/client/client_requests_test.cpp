// Request lines, responses, the request time limit and requests failed at exit.
#include <gtest/gtest.h>

#include "tests/kit/client/core_driver.h"

namespace marn::kit::client {
namespace {

protocol::MarnError err(const char* code, const std::string& message) { return {code, message, std::nullopt}; }

// Throws through at() when the call has no answer yet. The reference points into the driver's
// answers, so it is good only while that entry lives.
const protocol::MarnError& failure(const CoreDriver& d, CallToken token) {
  const RequestOutcome& o = d.answers.at(token);
  EXPECT_FALSE(o.ok());
  return o.error();
}

TEST(ClientRequestsTest, RequestLineByteForByte) {
  // Keys are in sorted order with no spaces, a newline ends the line, and empty parameters leave
  // out "params" altogether.
  EXPECT_EQ(*requestLine(1, "get_status", {}), "{\"id\":1,\"method\":\"get_status\",\"t\":\"req\"}\n");
  EXPECT_EQ(*requestLine(12, "rename_device", {{"device_id", "abc"}, {"name", nullptr}}),
            "{\"id\":12,\"method\":\"rename_device\",\"params\":{\"device_id\":\"abc\",\"name\":null},\"t\":\"req\"}\n");
  // A whole number held as a double is written without a fraction, 120.0 as 120. In the line
  // above, a null parameter is kept, not left out.
  EXPECT_EQ(*requestLine(3, "open_pairing", {{"seconds", protocol::JSONValue::number(120.0)}}),
            "{\"id\":3,\"method\":\"open_pairing\",\"params\":{\"seconds\":120},\"t\":\"req\"}\n");
  // Text that is not valid UTF-8 gives an error instead of a line, so nothing half encoded can be
  // written.
  EXPECT_FALSE(requestLine(4, "x", {{"text", "\xff"}}).ok());
}

TEST(ClientRequestsTest, RefusedUntilReadyAndIdsRunOnAcrossLaunches) {
  CoreDriver d;
  const CallToken stopped = d.request("get_status");
  EXPECT_EQ(failure(d, stopped), err("core_stopped", "the core is not running"));
  d.start();
  const CallToken starting = d.request("get_status");
  d.line(R"({"t":"evt","event":"key_store_waiting","data":{}})");
  const CallToken waiting = d.request("get_status");
  EXPECT_EQ(failure(d, starting), err("core_stopped", "the core is not running"));
  EXPECT_EQ(failure(d, waiting), err("core_stopped", "the core is not running"));
  // The three refused calls were answered at once and used up no id, which is why the first
  // written request below has id 1.
  EXPECT_TRUE(d.writes.empty());

  d.ready();
  for (int i = 0; i < 7; ++i) d.request("get_status");
  ASSERT_EQ(d.writes.size(), 7u);
  EXPECT_EQ(d.writes[0], "{\"id\":1,\"method\":\"get_status\",\"t\":\"req\"}\n");
  d.exit(1);
  d.advance(1);
  d.ready();
  d.request("get_status", {{"a", true}});
  // Seven writes took ids 1 to 7 before the exit. The next one is 8 and not 1, so an id is not
  // used again after a relaunch.
  ASSERT_EQ(d.writes.size(), 8u);
  EXPECT_EQ(d.writes[7], "{\"id\":8,\"method\":\"get_status\",\"params\":{\"a\":true},\"t\":\"req\"}\n");
}

TEST(ClientRequestsTest, ResponseTable) {
  struct Case {
    const char* response;  // for request 1
    std::optional<protocol::JSONValue> result;
    std::optional<protocol::MarnError> error;
  };
  // Only a boolean true in "ok" means success; the string "true" or a missing "ok" makes the
  // answer a failure. An error lacking its code or message becomes the internal one, a missing
  // result becomes the default value, and an id of 1.9 is cut to 1 and still finds its request.
  const Case cases[] = {
      {R"({"t":"res","id":1,"ok":true})", protocol::JSONValue(), std::nullopt},
      {R"({"t":"res","id":1,"ok":true,"result":{"a":[1,2.5]}})",
       protocol::JSONValue(
           protocol::JSONValue::Object{{"a", protocol::JSONValue::Array{1, protocol::JSONValue::number(2.5)}}}),
       std::nullopt},
      {R"({"t":"res","id":1.9,"ok":true,"result":5})", protocol::JSONValue(5), std::nullopt},
      {R"({"t":"res","id":1,"ok":"true","result":5})", std::nullopt, err("internal", "an error without details")},
      {R"({"t":"res","id":1,"ok":false,"error":{"code":"x"}})", std::nullopt,
       err("internal", "an error without details")},
      {R"({"t":"res","id":1,"ok":false,"error":{"code":"not_trusted","message":"the device is not paired"}})",
       std::nullopt, err("not_trusted", "the device is not paired")},
      {R"({"t":"res","id":1,"error":{"code":"io","message":"reading","path":"/a"}})", std::nullopt,
       protocol::MarnError{"io", "reading", "/a"}},
  };
  for (const Case& c : cases) {
    // A fresh driver for each case makes its request number 1, the id the responses carry.
    CoreDriver d;
    d.start();
    d.ready();
    const CallToken t = d.request("get_status");
    d.line(c.response);
    ASSERT_EQ(d.answers.count(t), 1u) << c.response;
    const RequestOutcome& o = d.answers.at(t);
    if (c.result) {
      ASSERT_TRUE(o.ok()) << c.response;
      EXPECT_EQ(*o, *c.result) << c.response;
    } else {
      ASSERT_FALSE(o.ok()) << c.response;
      EXPECT_EQ(o.error(), *c.error) << c.response;
    }
    // An answered request must not leave its timer armed, whether it succeeded or failed.
    for (const ClientTimer& timer : d.armed()) {
      EXPECT_FALSE(std::holds_alternative<RequestTimer>(timer)) << "the request timer is let go: " << c.response;
    }
  }
}

TEST(ClientRequestsTest, StrayResponsesAreIgnoredWithoutANote) {
  CoreDriver d;
  d.start();
  d.ready();
  const CallToken t = d.request("get_status");
  // None of these ids names the waiting request 1: an unused id, a negative one, two beyond the
  // signed 64-bit range (9223372036854775808 is one past its maximum), a string, and no id at all.
  for (const char* line : {R"({"t":"res","id":2,"ok":true})", R"({"t":"res","id":-1,"ok":true})",
                           R"({"t":"res","id":1e300,"ok":true})", R"({"t":"res","id":9223372036854775808,"ok":true})",
                           R"({"t":"res","id":"1","ok":true})", R"({"t":"res","ok":true})"}) {
    d.line(line);
  }
  EXPECT_TRUE(d.answers.empty());
  d.line(R"({"t":"res","id":1,"ok":true,"result":1})");
  // The first answer settled the request, so this repeat finds nothing waiting and the result
  // stays 1.
  d.line(R"({"t":"res","id":1,"ok":true,"result":2})");
  ASSERT_EQ(d.answers.size(), 1u);
  EXPECT_EQ(*d.answers.at(t), protocol::JSONValue(1));
  EXPECT_TRUE(d.core.recentLog().empty());
}

TEST(ClientRequestsTest, TimeoutAndLateAnswer) {
  CoreDriver d;
  d.start();
  d.ready();
  const CallToken t = d.request("list_devices");
  d.advance(29.9);
  EXPECT_TRUE(d.answers.empty());
  // The clock now stands at 30.1 s after the request, past a limit that had not been reached at
  // 29.9 s.
  d.advance(0.2);
  EXPECT_EQ(failure(d, t), err("timeout", "the core did not answer list_devices"));
  // The timeout has already removed the request, so the late answer neither replaces the error nor
  // gives a second one.
  d.line(R"({"t":"res","id":1,"ok":true})");
  EXPECT_EQ(d.answers.size(), 1u);
  EXPECT_EQ(d.core.pendingCount(), 0u);
}

TEST(ClientRequestsTest, ExitFailsEveryWaitingRequest) {
  CoreDriver d;
  d.start();
  d.ready();
  const CallToken a = d.request("a");
  const CallToken b = d.request("b");
  const CallToken c = d.request("c");
  d.exit(9);
  EXPECT_TRUE(d.answers.empty()) << "the exit waits out its delay";
  // Once the delay has passed, the exit is handled and the waiting requests fail together with the
  // same error.
  d.advance(0.15);
  for (CallToken t : {a, b, c}) EXPECT_EQ(failure(d, t), err("core_stopped", "the core stopped"));
  // Requests fail before the restart decision reaches the state.
  const auto firstAnswer = std::find(d.trace.begin(), d.trace.end(), "answer 1");
  const auto restarting = std::find(d.trace.begin(), d.trace.end(), "state restarting(0.5, 2)");
  EXPECT_LT(firstAnswer, restarting);
}

TEST(ClientRequestsTest, FailedWriteFailsItsOwnRequest) {
  CoreDriver d;
  d.start();
  d.ready();
  const CallToken a = d.request("a");
  const CallToken b = d.request("b");
  // The failure names its request by generation and id; 2 is the id of b, the second request of
  // this driver, so a goes on waiting.
  d.apply(d.core.writeFailed(d.core.generation(), 2, "Broken pipe"));
  EXPECT_EQ(failure(d, b), err("core_stopped", "could not write to the core: Broken pipe"));
  EXPECT_EQ(d.answers.count(a), 0u);
  // The byte C0 never occurs in valid UTF-8, so no line can be built. The caller gets the same
  // code and message prefix as for a broken pipe, at once and without any write having been tried.
  const CallToken bad = d.request("c", {{"text", "\xC0"}});
  EXPECT_EQ(failure(d, bad).code, "core_stopped");
  EXPECT_TRUE(failure(d, bad).message.starts_with("could not write to the core: ")) << failure(d, bad).message;
}

}  // namespace
}  // namespace marn::kit::client
