// The send queue's methods of a real marn-cored with one paired device that cannot be
// reached: queued work waits, is steered by the user, and survives a restart.
#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/daemon_process.h"
#include "tests/support/sandbox.h"

namespace marn::test {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kLaptop = "ciq2kejhd3ryggzzsrk2ifxb6vdmzhz7vdl3unrkooylwtjv6iaq";

class Queue : public testing::Test {
protected:
  void SetUp() override {
    box_.write("data/devices.json", R"({"format":1,"devices":[{"device_id":")" + std::string(kLaptop) +
                                        R"(","peer_name":"Laptop","fingerprint":"F1","paired_at":1700000000,)" +
                                        R"("addresses":["127.0.0.1:9"]}]})");
    box_.write("files/a.txt", "hello");
    start();
  }
  void start() {
    daemon_.emplace(DaemonProcess::file_store_args(box_ / "data"));
    daemon_->wait_ready();
  }
  void restart() {
    EXPECT_EQ(daemon_->request("shutdown")["ok"], true);
    EXPECT_EQ(daemon_->wait_exit(10s), 0);
    start();
  }
  Json destination() {
    Json jobs = daemon_->request("list_queue")["result"]["jobs"];
    if (jobs.size() != 1 || jobs[0]["destinations"].size() != 1) return Json();
    return jobs[0]["destinations"][0];
  }
  std::string state_becomes(const std::string& wanted) {
    std::string state;
    for (int i = 0; i < 400 && state != wanted; ++i) {
      state = destination().value("state", "");
      if (state != wanted) std::this_thread::sleep_for(50ms);
    }
    return state;
  }
  // Bounded: the first attempt runs on the queue's own time, and its dial of the silent
  // address alone takes 8 s. The next attempt's time follows the state by a moment.
  Json attempted() {
    for (int i = 0; i < 600; ++i) {
      Json d = destination();
      if (d.is_object() && d["attempts"].get<int>() >= 1 && d["state"] == "waiting_for_device" &&
          d["next_attempt_at"].is_number()) {
        return d;
      }
      std::this_thread::sleep_for(50ms);
    }
    ADD_FAILURE() << "no attempt";
    return Json();
  }

  Sandbox box_;
  std::optional<DaemonProcess> daemon_;
};

TEST_F(Queue, QueuedWorkWaitsIsSteeredAndSurvivesARestart) {
  Json sent = daemon_->request(
      "send", {{"paths", {(box_ / "files/a.txt").string()}}, {"device_id", kLaptop}, {"address", "127.0.0.1:9"}});
  ASSERT_EQ(sent["ok"], true) << sent.dump();
  const std::string job_id = sent["result"]["job_id"];
  const std::string id = sent["result"]["transfer_id"];
  EXPECT_EQ(sent["result"]["transfer_ids"], Json::array({id}));

  Json waiting = attempted();
  EXPECT_EQ(waiting["error"]["code"], "unreachable");
  EXPECT_TRUE(waiting["next_attempt_at"].is_number()) << waiting.dump();

  // A resume makes the device due at once, so the second pause may reach a running attempt:
  // it ends paused either way.
  for (const char* method : {"pause_transfer", "retry_transfer", "pause_transfer"}) {
    EXPECT_EQ(daemon_->request(method, {{"transfer_id", id}})["result"], Json::object()) << method;
  }
  EXPECT_EQ(state_becomes("paused"), "paused");
  EXPECT_EQ(daemon_->request("network_changed")["result"], Json::object());
  Json unknown = daemon_->request("retry_transfer", {{"transfer_id", std::string(32, '0')}});
  EXPECT_EQ(unknown["error"]["message"], "no such transfer in the queue");

  restart();
  Json jobs = daemon_->request("list_queue")["result"]["jobs"];
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0]["job_id"], job_id);
  EXPECT_EQ(jobs[0]["destinations"][0]["transfer_id"], id);
  EXPECT_EQ(jobs[0]["destinations"][0]["state"], "paused");
  EXPECT_EQ(daemon_->request("list_transfers")["result"]["transfers"].size(), 1u);

  // Cancelled after an attempt: the device is owed a notice, kept across the next restart.
  EXPECT_EQ(daemon_->request("cancel_transfer", {{"transfer_id", id}})["ok"], true);
  EXPECT_EQ(destination()["state"], "cancelled");
  restart();
  EXPECT_EQ(Sandbox::read(box_ / "data/cancelled-transfers.json"),
            "{\"" + std::string(kLaptop) + "\":[\"" + id + "\"]}");
  EXPECT_TRUE(daemon_->request("list_queue")["result"]["jobs"].empty());
}

// A job waiting for its device shows in the activity summary; quitting then would cut
// nothing, and the job is on disk.
TEST_F(Queue, WaitingWorkIsCountedAndDoesNotHoldUpQuitting) {
  Json sent = daemon_->request("send", {{"paths", {(box_ / "files/a.txt").string()}}, {"device_id", kLaptop}});
  ASSERT_EQ(sent["ok"], true) << sent.dump();
  ASSERT_TRUE(attempted().is_object());

  const Json activity = daemon_->request("get_activity")["result"];
  EXPECT_EQ(activity["state"], "waiting_for_device") << activity.dump();
  EXPECT_EQ(activity["queued"], 1) << activity.dump();
  const Json quit = daemon_->request("prepare_quit")["result"];
  EXPECT_EQ(quit["would_interrupt"], false) << quit.dump();
  EXPECT_EQ(quit["queued"], 1) << quit.dump();
  EXPECT_EQ(quit["queue_persisted"], true) << quit.dump();
  EXPECT_EQ(quit["active_transfers"], Json::array()) << quit.dump();
}

}  // namespace
}  // namespace marn::test
