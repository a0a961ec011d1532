// Queued sends between two real daemons that trust each other, while one of them is down,
// restarted, killed or told of a cancel: the queue delivers on its own, once and whole.
#include <filesystem>
#include <set>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "daemon/core/intake/paths.h"
#include "tests/support/kill_rounds.h"
#include "tests/support/sandbox.h"
#include "tests/support/trusted_pair.h"

namespace marn::test {
namespace {

namespace fs = std::filesystem;

class QueuedDelivery : public testing::Test {
protected:
  QueuedDelivery() : pair_(box_.path()) { pair_.accept_automatically(); }

  DaemonProcess& sender() { return *pair_.a().daemon; }
  DaemonProcess& receiver() { return *pair_.b().daemon; }
  fs::path receiving() { return pair_.b().downloads / "Ondrix Marn"; }

  // A job for each source, all asked for in one write; their transfers' ids.
  std::vector<std::string> send_each(const std::vector<fs::path>& sources) {
    std::vector<DaemonProcess::Call> calls;
    for (const fs::path& source : sources) {
      calls.emplace_back("send", Json{{"paths", {source.string()}}, {"device_id", pair_.b().device_id}});
    }
    std::vector<std::string> ids;
    for (const Json& sent : sender().requests(calls, 60s)) {
      EXPECT_EQ(sent["ok"], true) << sent.dump();
      ids.push_back(sent["result"].value("transfer_id", ""));
    }
    return ids;
  }
  std::string send(const fs::path& source) { return send_each({source}).front(); }

  // The sender's record of the transfer once an attempt has failed and it shows when it
  // tries next, from the line that announces it; bounded by the first attempt's dial. Polling
  // "list_queue" instead kept both processes busy with the whole queue on a small machine.
  Json waiting_after_attempt(const std::string& id) {
    const auto line = sender().wait_seen_or_new(
        [&](const Json& v) {
          if (v.value("event", "") != "transfer_updated") return false;
          const Json& d = v["data"]["transfer"];
          return d["transfer_id"] == id && d.value("attempts", 0) >= 1 && d["state"] == "waiting_for_device" &&
                 d["next_attempt_at"].is_number();
        },
        60s);
    if (!line) {
      ADD_FAILURE() << "no failed attempt: " << sender().request("list_queue").dump();
      return Json();
    }
    return (*line)["data"]["transfer"];
  }

  // `count` jobs of one file each ("0.txt" holding "job 0" and so on) queued while the
  // receiver is away; then it is back and the sender is told of a change of the network.
  std::vector<std::string> burst_on_return(int count) {
    pair_.kill(pair_.b());
    std::vector<fs::path> files;
    for (int i = 0; i < count; ++i) {
      files.push_back(box_.write("burst/" + std::to_string(i) + ".txt", "job " + std::to_string(i)));
    }
    // Asked for in one write: a request each, waited for in turn, took longer than the burst.
    const std::vector<std::string> ids = send_each(files);
    (void)waiting_after_attempt(ids.front());
    pair_.start(pair_.b());
    EXPECT_EQ(sender().request("network_changed")["ok"], true);
    return ids;
  }

  // Each file of the burst in the receiving folder once, whole, and nothing else.
  void expect_burst_arrived_once(int count) {
    std::set<std::string> arrived;
    for (const auto& item : fs::directory_iterator(receiving())) {
      const std::string name = item.path().filename().string();
      if (!name.starts_with('.')) arrived.insert(name);
    }
    EXPECT_EQ(arrived.size(), static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
      const std::string name = std::to_string(i) + ".txt";
      ASSERT_TRUE(arrived.contains(name)) << name;
      EXPECT_EQ(Sandbox::read(receiving() / name), "job " + std::to_string(i));
    }
  }

  Sandbox box_;
  TrustedPair pair_;
};

// The bursts, a CTest test of their own (one per suite): in one process with the rest of the
// suite they took most of its time limit on a small, busy machine.
class QueuedBurst : public QueuedDelivery {};

// No kick, no request: the sender's retry schedule finds the receiver once it is up.
TEST_F(QueuedDelivery, AJobQueuedWhileTheReceiverIsDownArrivesWhenItComesUp) {
  pair_.kill(pair_.b());
  const std::string id = send(box_.write("out/late.txt", "late but whole"));
  const Json waiting = waiting_after_attempt(id);
  EXPECT_EQ(waiting["error"]["code"], "unreachable") << waiting.dump();

  pair_.start(pair_.b());
  ASSERT_TRUE(receiver().wait_transfer(id, "completed", 30s));
  EXPECT_EQ(Sandbox::read(receiving() / "late.txt"), "late but whole");
  EXPECT_TRUE(sender().wait_transfer(id, "completed", 10s));
}

// A burst of queued jobs to one device goes over the worker's one connection: the receiver
// takes one connection for all of them, its limit on new connections from one address (30
// at once) never refuses one, and every job but the one tried while the receiver was away
// arrives at its first attempt.
TEST_F(QueuedBurst, ManySmallJobsToOneDeviceShareOneConnection) {
  constexpr int kJobs = 100;
  const std::vector<std::string> ids = burst_on_return(kJobs);

  for (const std::string& id : ids) ASSERT_TRUE(receiver().wait_transfer(id, "completed", 120s)) << id;
  // Unread while the receiver was watched, the sender's lines of the whole burst are read now:
  // on a small, busy machine that took ten seconds before the first of its own ends showed.
  for (std::size_t i = 1; i < ids.size(); ++i) {
    const std::optional<Json> sent = sender().wait_transfer(ids[i], "completed", 120s);
    ASSERT_TRUE(sent) << ids[i];
    EXPECT_EQ((*sent)["data"]["transfer"]["attempts"], 1) << sent->dump();
  }
  const Json incoming = receiver().request("get_diagnostics")["result"]["incoming"];
  EXPECT_EQ(incoming["authenticated"], 1) << incoming.dump();
  EXPECT_EQ(incoming["refused"], 0) << incoming.dump();
  expect_burst_arrived_once(kJobs);
}

// The receiver is killed in the middle of a burst and started again: the connection the
// sender kept is gone, a new one carries the jobs that were left, and none arrives twice.
TEST_F(QueuedBurst, ABurstGoesOnOverANewConnectionWhenItsConnectionDies) {
  constexpr int kJobs = 30;
  const std::vector<std::string> ids = burst_on_return(kJobs);
  ASSERT_TRUE(receiver().wait_transfer(ids[kJobs / 3], "completed", 60s));
  pair_.kill(pair_.b());
  pair_.start(pair_.b());
  ASSERT_EQ(sender().request("network_changed")["ok"], true);

  for (const std::string& id : ids) ASSERT_TRUE(sender().wait_transfer(id, "completed", 180s)) << id;
  EXPECT_GE(receiver().request("get_diagnostics")["result"]["incoming"]["authenticated"], 1);
  expect_burst_arrived_once(kJobs);
}

// Killed, not shut down, as soon as "send" answered: the job must already be on disk.
TEST_F(QueuedDelivery, AJobSurvivesTheSendersKillAndIsDeliveredOnce) {
  pair_.kill(pair_.b());
  const std::string id = send(box_.write("out/kept.txt", "kept across a kill"));
  pair_.kill(pair_.a());
  pair_.start(pair_.b());
  pair_.start(pair_.a());

  ASSERT_TRUE(receiver().wait_transfer(id, "completed", 30s));
  EXPECT_TRUE(sender().wait_transfer(id, "completed", 10s));
  std::vector<fs::path> arrived;
  for (const auto& item : fs::directory_iterator(receiving())) arrived.push_back(item.path().filename());
  EXPECT_EQ(arrived, std::vector<fs::path>{"kept.txt"});
  EXPECT_EQ(Sandbox::read(receiving() / "kept.txt"), "kept across a kill");
}

// The receiver placed everything, but the sender never learnt so and offers the transfer
// again to a receiver that lost its record of the first attempt with a kill: answered from the
// receiver's journal, the transfer ends "completed" there too, in its list and its history.
TEST_F(QueuedDelivery, AnOfferAnsweredFromTheJournalEndsCompletedOnTheReceiver) {
  pair_.kill(pair_.b());
  const std::string id = send(box_.write("out/once.txt", "placed once"));
  pair_.kill(pair_.a());
  // The sender's queue before the delivery: put back later, it offers the transfer again.
  const fs::path queue = pair_.a().data_dir / "queue";
  fs::copy(queue, box_ / "queue before", fs::copy_options::recursive);
  pair_.start(pair_.b());
  pair_.start(pair_.a());
  ASSERT_TRUE(receiver().wait_transfer(id, "completed", 30s));
  ASSERT_TRUE(sender().wait_transfer(id, "completed", 10s));

  pair_.kill(pair_.a());
  pair_.kill(pair_.b());
  fs::remove_all(queue);
  fs::copy(box_ / "queue before", queue, fs::copy_options::recursive);
  fs::remove(pair_.b().data_dir / "history.json");
  pair_.start(pair_.b());
  pair_.start(pair_.a());

  const auto done = receiver().wait_transfer(id, "completed", 30s);
  ASSERT_TRUE(done) << receiver().stderr_text();
  EXPECT_EQ((*done)["data"]["transfer"]["verified"], true) << done->dump();
  const Json listed = receiver().request("list_transfers")["result"]["transfers"];
  ASSERT_EQ(listed.size(), 1u) << listed.dump();
  EXPECT_EQ(listed[0]["state"], "completed");
  const Json history = receiver().request("list_history")["result"]["entries"];
  ASSERT_EQ(history.size(), 1u) << history.dump();
  EXPECT_EQ(history[0]["transfer_id"], id);
  EXPECT_EQ(history[0]["status"], "completed");
  std::vector<fs::path> arrived;
  for (const auto& item : fs::directory_iterator(receiving())) arrived.push_back(item.path().filename());
  EXPECT_EQ(arrived, std::vector<fs::path>{"once.txt"});
}

// The receiver is killed half-way, the sender cancels while it is down and is killed in turn:
// at the next contact the receiver throws its half away, and its restart does not bring it back.
TEST_F(QueuedDelivery, ACancelAfterAnAttemptMakesTheReceiverDropItsHalfAtTheNextContact) {
  ASSERT_EQ(sender().request("update_settings", Json{{"send_limit_bps", 512 * 1024}})["ok"], true);
  const std::string id = send(Sandbox::write_pseudo_random(box_ / "out/half.bin", 3 << 20, 7));
  const fs::path journal = pair_.b().data_dir / "incoming" / (id + ".journal");
  const fs::path staging = receiving() / intake::paths::kStagingFolderName / id;
  ASSERT_TRUE(receiver().wait_for(
      [&](const Json& line) {
        if (line.value("event", "") != "transfer_updated") return false;
        const Json& t = line["data"]["transfer"];
        return t["transfer_id"] == id && t.value("bytes_done", 0) > 0;
      },
      20s));
  pair_.kill(pair_.b());
  ASSERT_TRUE(fs::exists(journal));
  ASSERT_TRUE(fs::exists(staging));
  // The sender's attempt would wait out its connection's idle time-out; restarted, it holds
  // the job with its attempt counted and dials the receiver that is down.
  pair_.kill(pair_.a());
  pair_.start(pair_.a());

  ASSERT_EQ(sender().request("cancel_transfer", Json{{"transfer_id", id}})["ok"], true);
  const auto cancelled = sender().wait_transfer(id, "cancelled", 15s);
  ASSERT_TRUE(cancelled);
  // Told of the cancel, the sender has it on disk already: a kill from now on must not bring
  // the job back.
  const std::string job = (*cancelled)["data"]["transfer"].value("job_id", "");
  const Json stored = Json::parse(Sandbox::read(pair_.a().data_dir / "queue" / (job + ".json")));
  EXPECT_EQ(stored["destinations"][0]["state"], "cancelled") << stored.dump();
  const fs::path notices = pair_.a().data_dir / "cancelled-transfers.json";
  EXPECT_EQ(Sandbox::read(notices), "{\"" + pair_.b().device_id + "\":[\"" + id + "\"]}");

  // Killed before the receiver is back, the sender can tell it only from what it stored; its
  // queue's first pass does so.
  pair_.kill(pair_.a());
  pair_.start(pair_.b());
  pair_.start(pair_.a());
  for (int i = 0; i < 200 && (fs::exists(journal) || fs::exists(staging)); ++i) std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(fs::exists(journal));
  EXPECT_FALSE(fs::exists(staging));
  for (int i = 0; i < 100 && Sandbox::read(notices) != "{}"; ++i) std::this_thread::sleep_for(50ms);
  EXPECT_EQ(Sandbox::read(notices), "{}");

  pair_.kill(pair_.b());
  pair_.start(pair_.b());
  const Json listed = receiver().request("list_transfers")["result"]["transfers"];
  for (const Json& t : listed) EXPECT_NE(t["transfer_id"], id);
  EXPECT_FALSE(fs::exists(journal));
  EXPECT_FALSE(fs::exists(receiving() / "half.bin"));
}

// Either side killed at seeded random moments of one queued send of a larger file and a
// folder of small ones, paced so that the kills fall inside it. A kill of the receiver takes
// the sender down too: alone, it would leave the sender's attempt to its 30 s idle time-out.
TEST_F(QueuedDelivery, KillingEitherSideAtRandomMomentsStillDeliversEverythingOnce) {
  ASSERT_EQ(sender().request("update_settings", Json{{"send_limit_bps", 4 << 20}})["ok"], true);
  std::vector<fs::path> sources{Sandbox::write_pseudo_random(box_ / "out/large.bin", (6 << 20) + 12345, 1)};
  for (int i = 0; i < 24; ++i)
    Sandbox::write_pseudo_random(box_ / "out/album" / (std::to_string(i) + ".dat"), i * 997, i);
  fs::create_directories(box_ / "out/album/empty");
  sources.push_back(box_ / "out/album");

  const KillPlan plan{.seed = 20261214,
                      .rounds = 4,
                      .earliest = 100ms,
                      .latest = 600ms,
                      .sender_waits_out_receiver = false,
                      .finish_limit = 40s};
  const KillReport report = run_kill_rounds(pair_, sources, plan);
  std::string rounds;
  for (const KillRound& r : report.rounds)
    rounds += std::string(1, r.side) + "@" + std::to_string(r.after.count()) + " ";
  SCOPED_TRACE("seed " + std::to_string(plan.seed) + ", kills " + rounds);
  EXPECT_TRUE(report.faults.empty()) << testing::PrintToString(report.faults);
}

}  // namespace
}  // namespace marn::test
