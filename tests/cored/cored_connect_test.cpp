// "connect_now" and "cancel_connect" between two real marn-cored processes on loopback that
// were paired by invitation, with the test pairing service on loopback: both meet through
// it and one dials the other; the requests' refusals; a cancel.
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/daemon_process.h"
#include "tests/support/pairing_service.h"
#include "tests/support/sandbox.h"
#include "tests/support/trusted_pair.h"

namespace marn::test {
namespace {

using namespace std::chrono_literals;

bool connect_state(const Json& line, const std::string& device, std::string_view state) {
  return line.value("event", "") == "connect_updated" && line["data"]["device_id"] == device &&
         line["data"]["state"] == state;
}

class ConnectNow : public testing::Test {
protected:
  ConnectNow()
      : a_(DaemonProcess::file_store_args(box_.path() / "a")), b_(DaemonProcess::file_store_args(box_.path() / "b")) {
    a_id_ = a_.wait_ready()["status"]["device_id"];
    b_id_ = b_.wait_ready()["status"]["device_id"];
    pair_by_invitation(a_, b_);
    for (DaemonProcess* side : {&a_, &b_}) {
      const Json answer =
          side->request("update_settings", {{"pairing_service_enabled", true}, {"pairing_service_url", service_.url()}});
      EXPECT_EQ(answer["ok"], true) << answer.dump();
    }
  }

  Json error_of(DaemonProcess& daemon, std::string_view method, const std::string& device) {
    const Json answer = daemon.request(method, {{"device_id", device}});
    EXPECT_EQ(answer["ok"], false) << answer.dump();
    return answer["error"];
  }

  Sandbox box_;
  PairingService service_;
  DaemonProcess a_, b_;
  std::string a_id_, b_id_;
};

TEST_F(ConnectNow, BothSidesMeetThroughTheServiceAndHoldOneLink) {
  EXPECT_EQ(a_.request("connect_now", {{"device_id", b_id_}})["result"], Json::object());
  EXPECT_EQ(b_.request("connect_now", {{"device_id", a_id_}})["result"], Json::object());
  for (auto [side, other] : {std::pair{&a_, &b_id_}, std::pair{&b_, &a_id_}}) {
    auto looking = side->wait_seen_or_new([&](const Json& l) { return connect_state(l, *other, "looking"); }, 10s);
    ASSERT_TRUE(looking);
    EXPECT_TRUE((*looking)["data"]["expires_at"].is_number());
    EXPECT_EQ((*looking)["data"]["error"], nullptr);
    auto connected = side->wait_seen_or_new([&](const Json& l) { return connect_state(l, *other, "connected"); }, 40s);
    ASSERT_TRUE(connected);
    EXPECT_EQ((*connected)["data"]["path"], "lan");
    const Json links = side->request("list_connections")["result"]["connections"];
    ASSERT_EQ(links.size(), 1u) << links.dump();
    EXPECT_EQ(links[0]["device_id"], *other);
  }
  // The attempts have ended: nothing is left to cancel.
  for (int i = 0; i < 100; ++i) {
    if (a_.request("cancel_connect", {{"device_id", b_id_}})["ok"] == false) break;
  }
  EXPECT_EQ(error_of(a_, "cancel_connect", b_id_)["code"], "not_found");
  // A held link answers a new request at once, without an event.
  EXPECT_EQ(a_.request("connect_now", {{"device_id", b_id_}})["ok"], true);
}

TEST_F(ConnectNow, RefusalsComeWithTheRequestAndACancelEndsTheAttempt) {
  // Its own id is the one it surely does not trust.
  EXPECT_EQ(error_of(a_, "connect_now", a_id_),
            (Json{{"code", "not_found"}, {"message", "this device is not in the trusted list"}}));
  EXPECT_EQ(error_of(a_, "cancel_connect", b_id_),
            (Json{{"code", "not_found"}, {"message", "no connection attempt is running for this device"}}));

  // b never looks: a's attempt waits in the service until it is cancelled.
  ASSERT_EQ(a_.request("connect_now", {{"device_id", b_id_}})["ok"], true);
  ASSERT_TRUE(a_.wait_seen_or_new([&](const Json& l) { return connect_state(l, b_id_, "looking"); }, 10s));
  ASSERT_EQ(a_.request("cancel_connect", {{"device_id", b_id_}})["ok"], true);
  auto failed = a_.wait_seen_or_new([&](const Json& l) { return connect_state(l, b_id_, "failed"); }, 10s);
  ASSERT_TRUE(failed);
  EXPECT_EQ((*failed)["data"]["error"], (Json{{"code", "cancelled"}, {"message", "cancelled"}}));
  EXPECT_EQ(error_of(a_, "cancel_connect", b_id_)["code"], "not_found");

  ASSERT_EQ(a_.request("update_settings", {{"pairing_service_enabled", false}})["ok"], true);
  EXPECT_EQ(error_of(a_, "connect_now", b_id_),
            (Json{{"code", "pairing_service_off"}, {"message", "the pairing service is switched off in the settings"}}));
}

// Trusted without a pairing that made a secret: the internet path is closed to it.
TEST(ConnectNowWithoutSecret, AskForAPairingAgain) {
  Sandbox box;
  PairingService service;
  TrustedPair pair(box.path());
  ASSERT_EQ(pair.a().daemon->request("update_settings", {{"pairing_service_enabled", true},
                                                          {"pairing_service_url", service.url()}})["ok"],
            true);
  const Json answer = pair.a().daemon->request("connect_now", {{"device_id", pair.b().device_id}});
  EXPECT_EQ(answer["error"],
            (Json{{"code", "no_pair_secret"},
                  {"message", "this device was paired before connecting over the Internet existed; pair it again"}}));
}

}  // namespace
}  // namespace marn::test
