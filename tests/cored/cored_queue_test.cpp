// The send queue's methods of a real marn-cored with one paired device that cannot be
// reached: queued work waits, is steered by the user, and survives a restart.
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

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
      "send", {{"paths", {(box_ / "files/a.txt").string()}}, {"device_id", std::string(kLaptop)}, {"address", "127.0.0.1:9"}});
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
  Json sent = daemon_->request("send", {{"paths", {(box_ / "files/a.txt").string()}}, {"device_id", std::string(kLaptop)}});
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

// Requests that wait for the disk (a queued send, a text, the settings) and requests that read
// what they wrote, all written at once: the answers come in the order of the lines, and each
// read sees every write of the lines before it.
TEST_F(Queue, AnswersKeepTheOrderOfTheirLinesAcrossWrites) {
  const std::string file = (box_ / "files/a.txt").string();
  const std::vector<Json> lines = {
      {{"method", "send"}, {"params", {{"paths", {file}}, {"device_id", std::string(kLaptop)}}}},
      {{"method", "list_queue"}},
      {{"method", "send_text"}, {"params", {{"text", "hi"}, {"device_id", std::string(kLaptop)}}}},
      {{"method", "list_queue"}},
      {{"method", "update_settings"}, {"params", {{"device_name", "Renamed"}}}},
      {{"method", "get_settings"}},
      {{"method", "send"}, {"params", {{"paths", {file}}, {"device_id", std::string(kLaptop)}}}},
      {{"method", "list_queue"}},
  };
  std::string batch;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    Json line = lines[i];
    line["t"] = "req";
    line["id"] = i;
    batch += line.dump() + "\n";
  }
  daemon_->write(batch);
  std::vector<Json> answers;
  for (int read = 0; read < 2000 && answers.size() < lines.size(); ++read) {
    auto line = daemon_->read_line(30s);
    ASSERT_TRUE(line) << answers.size() << " answers";
    if (line->starts_with(R"({"id":)")) answers.push_back(Json::parse(*line));
  }
  ASSERT_EQ(answers.size(), lines.size());
  for (std::size_t i = 0; i < answers.size(); ++i) {
    EXPECT_EQ(answers[i]["id"], i);
    EXPECT_EQ(answers[i]["ok"], true) << answers[i].dump();
  }
  EXPECT_EQ(answers[1]["result"]["jobs"].size(), 1u);
  EXPECT_EQ(answers[3]["result"]["jobs"].size(), 2u);
  EXPECT_EQ(answers[5]["result"]["device_name"], "Renamed");
  EXPECT_EQ(answers[7]["result"]["jobs"].size(), 3u);
}

// Each "queue_changed" lists the whole queue: one per change made the output grow with the
// square of the queue. A reader that falls behind gets the latest state, not every state in
// between.
TEST_F(Queue, ChangesWaitingForASlowReaderAreCollapsed) {
  constexpr int kJobs = 300;
  std::string batch;
  for (int i = 0; i < kJobs; ++i) {
    batch += R"({"t":"req","id":)" + std::to_string(1000 + i) + R"(,"method":"send","params":{"paths":[")" +
             (box_ / "files/a.txt").string() + R"("],"device_id":")" + std::string(kLaptop) + "\"}}\n";
  }
  daemon_->write(batch);
  // Nobody reads while every job is made and stored.
  auto stored_jobs = [&] {
    int n = 0;
    for (const auto& f : std::filesystem::directory_iterator(box_ / "data/queue")) {
      const std::string name = f.path().filename().string();
      n += name.size() == 32 + 5 && name.ends_with(".json");  // a job, not its entry list
    }
    return n;
  };
  for (int i = 0; i < 600 && stored_jobs() < kJobs; ++i) std::this_thread::sleep_for(50ms);
  ASSERT_EQ(stored_jobs(), kJobs);

  int changes = 0;
  std::size_t bytes = 0;
  std::string latest;
  auto take = [&](const std::string& line) {
    bytes += line.size();
    if (line.find(R"("event":"queue_changed")") == std::string::npos) return;
    ++changes;
    latest = line;
  };
  for (int answered = 0; answered < kJobs;) {
    auto line = daemon_->read_line(30s);
    ASSERT_TRUE(line) << answered << " answers";
    take(*line);
    answered += line->starts_with(R"({"id":)");
  }
  // Waits for the state with every job, not for a quiet spell: a loaded machine can stall the
  // daemon longer than any gap chosen here.
  auto listed = [&] { return latest.empty() ? 0 : Json::parse(latest)["data"]["jobs"].size(); };
  for (int i = 0; i < 1000 && listed() < static_cast<std::size_t>(kJobs); ++i) {
    auto line = daemon_->read_line(30s);
    ASSERT_TRUE(line) << listed() << " jobs listed last";
    take(*line);
  }
  for (int i = 0; i < 1000; ++i) {
    auto line = daemon_->read_line(2s);
    if (!line) break;
    take(*line);
  }
  EXPECT_LT(changes, kJobs / 4) << bytes << " bytes";
  EXPECT_EQ(listed(), static_cast<std::size_t>(kJobs));
}

}  // namespace
}  // namespace marn::test
