// "connect_now" and "cancel_connect" between two real marn-cored processes on loopback that
// were paired by invitation, with the test pairing service on loopback: both meet through
// it and one dials the other; the requests' refusals; a cancel; queued jobs over the held
// link, and the dial when the link has lost its device.
#include <csignal>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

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
  ConnectNow() {
    a_.emplace(args_for("a"));
    b_.emplace(args_for("b"));
    a_id_ = a_->wait_ready()["status"]["device_id"];
    const Json b_ready = b_->wait_ready();
    b_id_ = b_ready["status"]["device_id"];
    b_address_ = "127.0.0.1:" + std::to_string(b_ready["status"]["listen_port"].get<int>());
    pair_by_invitation(*a_, *b_);
    for (DaemonProcess* side : {&*a_, &*b_}) {
      const Json answer = side->request("update_settings",
                                        {{"pairing_service_enabled", true}, {"pairing_service_url", service_.url()}});
      EXPECT_EQ(answer["ok"], true) << answer.dump();
    }
  }

  std::vector<std::string> args_for(const std::string& side, std::vector<std::string> extra = {}) {
    std::filesystem::create_directories(box_ / side / "downloads");
    extra.insert(extra.begin(), {"--downloads-dir", (box_ / side / "downloads").string()});
    return DaemonProcess::file_store_args(box_ / side, extra);
  }

  // Both sides hold the link that "connect_now" on both made.
  void hold_link() {
    ASSERT_EQ(a_->request("connect_now", {{"device_id", b_id_}})["ok"], true);
    ASSERT_EQ(b_->request("connect_now", {{"device_id", a_id_}})["ok"], true);
    for (auto [side, other_id] : {std::pair{&*a_, &b_id_}, std::pair{&*b_, &a_id_}}) {
      const std::string& other = *other_id;  // clang 14 lambdas cannot capture a structured binding
      ASSERT_TRUE(side->wait_seen_or_new([&](const Json& l) { return connect_state(l, other, "connected"); }, 40s));
    }
  }

  Json error_of(DaemonProcess& daemon, std::string_view method, const std::string& device) {
    const Json answer = daemon.request(method, {{"device_id", device}});
    EXPECT_EQ(answer["ok"], false) << answer.dump();
    return answer["error"];
  }

  Sandbox box_;
  PairingService service_;
  // Optional: a test stops and starts them again.
  std::optional<DaemonProcess> a_, b_;
  std::string a_id_, b_id_;
  std::string b_address_;  // where b listens, and listens again after a restart
};

TEST_F(ConnectNow, BothSidesMeetThroughTheServiceAndHoldOneLink) {
  EXPECT_EQ(a_->request("connect_now", {{"device_id", b_id_}})["result"], Json::object());
  EXPECT_EQ(b_->request("connect_now", {{"device_id", a_id_}})["result"], Json::object());
  for (auto [side, other_id] : {std::pair{&*a_, &b_id_}, std::pair{&*b_, &a_id_}}) {
    const std::string& other = *other_id;
    auto looking = side->wait_seen_or_new([&](const Json& l) { return connect_state(l, other, "looking"); }, 10s);
    ASSERT_TRUE(looking);
    EXPECT_TRUE((*looking)["data"]["expires_at"].is_number());
    EXPECT_EQ((*looking)["data"]["error"], nullptr);
    auto connected = side->wait_seen_or_new([&](const Json& l) { return connect_state(l, other, "connected"); }, 40s);
    ASSERT_TRUE(connected);
    EXPECT_EQ((*connected)["data"]["path"], "lan");
    const Json links = side->request("list_connections")["result"]["connections"];
    ASSERT_EQ(links.size(), 1u) << links.dump();
    EXPECT_EQ(links[0]["device_id"], other);
  }
  // The attempts have ended: nothing is left to cancel.
  for (int i = 0; i < 100; ++i) {
    if (a_->request("cancel_connect", {{"device_id", b_id_}})["ok"] == false) break;
  }
  EXPECT_EQ(error_of(*a_, "cancel_connect", b_id_)["code"], "not_found");
  // A held link answers a new request at once, without an event.
  EXPECT_EQ(a_->request("connect_now", {{"device_id", b_id_}})["ok"], true);
}

TEST_F(ConnectNow, RefusalsComeWithTheRequestAndACancelEndsTheAttempt) {
  // Its own id is the one it surely does not trust.
  EXPECT_EQ(error_of(*a_, "connect_now", a_id_),
            (Json{{"code", "not_found"}, {"message", "this device is not in the trusted list"}}));
  EXPECT_EQ(error_of(*a_, "cancel_connect", b_id_),
            (Json{{"code", "not_found"}, {"message", "no connection attempt is running for this device"}}));

  // b never looks: a's attempt waits in the service until it is cancelled.
  ASSERT_EQ(a_->request("connect_now", {{"device_id", b_id_}})["ok"], true);
  ASSERT_TRUE(a_->wait_seen_or_new([&](const Json& l) { return connect_state(l, b_id_, "looking"); }, 10s));
  ASSERT_EQ(a_->request("cancel_connect", {{"device_id", b_id_}})["ok"], true);
  auto failed = a_->wait_seen_or_new([&](const Json& l) { return connect_state(l, b_id_, "failed"); }, 10s);
  ASSERT_TRUE(failed);
  EXPECT_EQ((*failed)["data"]["error"], (Json{{"code", "cancelled"}, {"message", "cancelled"}}));
  EXPECT_EQ(error_of(*a_, "cancel_connect", b_id_)["code"], "not_found");

  ASSERT_EQ(a_->request("update_settings", {{"pairing_service_enabled", false}})["ok"], true);
  EXPECT_EQ(
      error_of(*a_, "connect_now", b_id_),
      (Json{{"code", "pairing_service_off"}, {"message", "the pairing service is switched off in the settings"}}));
}

// A second "connect_now" replaces the first and a cancel ends the second: only the cancel
// reports, once; neither aborted attempt tells of a failure of its own, to the end.
TEST_F(ConnectNow, AReplacedOrCancelledAttemptSaysNothingMore) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    ASSERT_EQ(a_->request("connect_now", {{"device_id", b_id_}})["ok"], true);
    ASSERT_TRUE(a_->wait_seen_or_new([&](const Json& l) { return connect_state(l, b_id_, "looking"); }, 10s));
  }
  ASSERT_EQ(a_->request("cancel_connect", {{"device_id", b_id_}})["ok"], true);
  ASSERT_EQ(a_->request("shutdown")["ok"], true);
  ASSERT_EQ(a_->wait_exit(20s), 0);
  std::vector<Json> lines = a_->take_events();
  std::istringstream rest(a_->rest_of_stdout());
  for (std::string line; std::getline(rest, line);) lines.push_back(Json::parse(line));
  std::vector<Json> failures;
  for (const Json& line : lines) {
    if (connect_state(line, b_id_, "failed")) failures.push_back(line["data"]["error"]);
  }
  EXPECT_EQ(Json(failures), Json::array({Json{{"code", "cancelled"}, {"message", "cancelled"}}}));
}

// Where a dial to the device would show: the incoming connections it has taken.
Json taken_connections(DaemonProcess& daemon) {
  return daemon.request("get_diagnostics")["result"]["incoming"]["authenticated"];
}

// The link carries the queued jobs of either side, whichever of them dialed it, while the
// device's known addresses lead nowhere: neither side takes another connection, the files
// arrive, and the link is still held and listed afterwards, with no "disconnected" on either
// side.
TEST_F(ConnectNow, QueuedJobsOfBothSidesGoOverTheHeldLinkAndLeaveItHeld) {
  hold_link();
  struct Way {
    DaemonProcess* from;
    DaemonProcess* to;
    std::string to_id, from_id, side;
  };
  const std::vector<Way> ways = {{&*a_, &*b_, b_id_, a_id_, "b"}, {&*b_, &*a_, a_id_, b_id_, "a"}};
  for (const Way& w : ways) {
    ASSERT_EQ(w.to->request("set_device_receive_policy", {{"device_id", w.from_id}, {"policy", "auto"}})["ok"], true);
    // A port nobody listens on: a dial fails, only the link reaches the device.
    const Json nowhere =
        w.from->request("set_device_addresses", {{"device_id", w.to_id}, {"addresses", {"127.0.0.1:9"}}});
    ASSERT_EQ(nowhere["ok"], true) << nowhere.dump();
  }
  const Json a_before = taken_connections(*a_);
  const Json b_before = taken_connections(*b_);
  for (DaemonProcess* side : {&*a_, &*b_}) (void)side->take_events();
  for (const Way& w : ways) {
    std::vector<std::string> ids;
    for (int i = 0; i < 3; ++i) {
      const std::string name = "to-" + w.side + "-" + std::to_string(i) + ".txt";
      const Json sent =
          w.from->request("send", {{"paths", {box_.write("out/" + name, name).string()}}, {"device_id", w.to_id}});
      ASSERT_EQ(sent["ok"], true) << sent.dump();
      ids.push_back(sent["result"]["transfer_id"]);
    }
    for (const std::string& id : ids) ASSERT_TRUE(w.to->wait_transfer(id, "completed", 30s)) << id;
    for (int i = 0; i < 3; ++i) {
      const std::string name = "to-" + w.side + "-" + std::to_string(i) + ".txt";
      EXPECT_EQ(Sandbox::read(box_ / w.side / "downloads" / "Ondrix Marn" / name), name);
    }
  }
  EXPECT_EQ(taken_connections(*a_), a_before);
  EXPECT_EQ(taken_connections(*b_), b_before);
  for (auto [side, other] : {std::pair{&*a_, &b_id_}, std::pair{&*b_, &a_id_}}) {
    const Json links = side->request("list_connections")["result"]["connections"];
    ASSERT_EQ(links.size(), 1u) << links.dump();
    EXPECT_EQ(links[0]["device_id"], *other);
    for (const Json& line : side->take_events()) {
      EXPECT_FALSE(connect_state(line, *other, "disconnected")) << line.dump();
    }
  }
}

// A link that has lost its device carries no job: the attempt dials the device as before,
// whether the link closed first (the device stopped) or still looks open (it was killed and
// came back on its port, where the link's session finds no answer).
TEST_F(ConnectNow, AJobDialsWhenTheLinkHasLostItsDevice) {
  ASSERT_EQ(b_->request("set_device_receive_policy", {{"device_id", a_id_}, {"policy", "auto"}})["ok"], true);
  for (const bool killed : {false, true}) {
    SCOPED_TRACE(killed ? "killed" : "stopped");
    hold_link();
    if (killed) {
      b_->signal(SIGKILL);
    } else {
      ASSERT_EQ(b_->request("shutdown")["ok"], true);
      ASSERT_TRUE(a_->wait_seen_or_new([&](const Json& l) { return connect_state(l, b_id_, "disconnected"); }, 40s));
    }
    ASSERT_TRUE(b_->wait_exit(20s));
    b_.reset();
    b_.emplace(args_for("b", {"--bind", b_address_}));
    b_->wait_ready();
    const std::string name = std::string(killed ? "killed" : "stopped") + ".txt";
    const Json sent =
        a_->request("send", {{"paths", {box_.write("out/" + name, name).string()}}, {"device_id", b_id_}});
    ASSERT_EQ(sent["ok"], true) << sent.dump();
    ASSERT_TRUE(b_->wait_transfer(sent["result"]["transfer_id"].get<std::string>(), "completed", 60s));
    EXPECT_EQ(Sandbox::read(box_ / "b" / "downloads" / "Ondrix Marn" / name), name);
    EXPECT_EQ(taken_connections(*b_), 1);
    (void)a_->take_events();
  }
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
