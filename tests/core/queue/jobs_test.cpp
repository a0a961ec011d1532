#include "daemon/core/queue/jobs.h"
#include "daemon/core/transfer/transfer_list.h"

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "daemon/core/node/core.h"
#include "daemon/core/queue/job_queue.h"
#include "tests/core/queue/queue_fixture.h"
#include "tests/core/trust/samples.h"
#include "tests/core/node/edit_settings.h"

namespace marn::queue {
namespace {

namespace fs = std::filesystem;
using records::TransferState;
using test::id_of;

std::vector<std::string_view> names_of(const std::vector<records::Event>& events) {
  std::vector<std::string_view> out;
  for (const auto& e : events) out.push_back(e.name());
  return out;
}

struct Refusal {
  std::string name;
  std::vector<DeviceId> devices;
  std::vector<std::string> paths;
  MarnError error;
};

TEST_F(QueueFixture, RefusedRequestsLeaveNoTrace) {
  auto invalid = [](std::string m) { return MarnError::make(ErrorCode::invalid_request, std::move(m)); };
  const std::vector<Refusal> cases = {
      {"no paths", {id_of(1)}, {}, invalid("nothing to send")},
      {"a relative second path", {id_of(1)}, {"/a", "b/c"}, invalid("not an absolute path: b/c")},
      {"an empty path", {id_of(1)}, {"/a", ""}, invalid("not an absolute path: ")},
      {"no device", {}, {"/a"}, invalid("no device to send to")},
      {"one device not paired",
       {id_of(1), id_of(9)},
       {"/a"},
       MarnError::make(ErrorCode::not_found, "this device is not in the trusted list")},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.name);
    auto refused = queue(node()).enqueue(c.devices, c.paths, std::nullopt);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), c.error);
    EXPECT_TRUE(take_events().empty());
    EXPECT_TRUE(queue(node()).listing().empty());
    EXPECT_TRUE(fs::is_empty(data_dir() / "queue"));
  }
}

TEST_F(QueueFixture, AJobThatCannotBeSavedIsNotQueued) {
  fs::remove_all(data_dir() / "queue");
  box().write("data/queue", "a file where the folder was");
  auto refused = queue(node()).enqueue({id_of(1)}, {"/a"}, std::nullopt);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, ErrorCode::io);
  EXPECT_TRUE(refused.error().message.starts_with("writing the queue: ")) << refused.error().message;
  EXPECT_TRUE(take_events().empty());
  EXPECT_TRUE(queue(node()).listing().empty());
}

// From the event loop, the save goes to the blocking pool: the answer still comes after it, and
// a job the pool could not save is not listed.
TEST_F(QueueFixture, AJobQueuedFromTheLoopIsSavedOnThePoolBeforeItIsListed) {
  auto made = run(queue(node()).enqueue_job_async({id_of(1)}, {"/a"}, std::nullopt, {}, std::nullopt));
  ASSERT_TRUE(made) << made.error().message;
  auto saved = queue::job_queue(node()).store().load_all();
  ASSERT_TRUE(saved);
  ASSERT_EQ(saved->size(), 1u);
  EXPECT_EQ(saved->front().job_id, made->job_id);
  ASSERT_EQ(on_loop([&] { return queue(node()).listing(); }).size(), 1u);

  // The job's own preparation and its saves end before the folder goes.
  run(node().core().tasks().join_all());
  wait_for_saves();
  fs::remove_all(data_dir() / "queue");
  box().write("data/queue", "a file where the folder was");
  auto refused = run(queue(node()).enqueue_job_async({id_of(2)}, {"/b"}, std::nullopt, {}, std::nullopt));
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().message.starts_with("writing the queue: ")) << refused.error().message;
  const auto jobs = on_loop([&] { return queue(node()).listing(); });
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0].job_id, made->job_id);
}

TEST_F(QueueFixture, AJobIsSavedThenAnnouncedWithOneDestinationPerDevice) {
  const AddrPort address = AddrPort::v4({192, 0, 2, 7}, 47470);
  auto made = queue(node()).enqueue({id_of(2), id_of(1), id_of(2)}, {"/x/a", "/x/a"}, address);
  ASSERT_TRUE(made);
  ASSERT_EQ(made->transfer_ids.size(), 2u);
  EXPECT_NE(made->transfer_ids[0], made->transfer_ids[1]);
  EXPECT_TRUE(is_valid_id(made->job_id));

  // The activity summary follows the first queued transfer.
  EXPECT_EQ(names_of(take_events()),
            (std::vector<std::string_view>{"transfer_updated", "activity_changed", "transfer_updated", "queue_changed",
                                           "devices_changed"}));

  auto saved = queue::job_queue(node()).store().load_all();
  ASSERT_TRUE(saved);
  ASSERT_EQ(saved->size(), 1u);
  const StoredJob& job = saved->front();
  EXPECT_EQ(job.job_id, made->job_id);
  EXPECT_EQ(job.paths, (std::vector<std::string>{"/x/a", "/x/a"}));
  ASSERT_EQ(job.destinations.size(), 2u);
  EXPECT_EQ(job.destinations[0].device_id, id_of(2));
  EXPECT_EQ(job.destinations[1].device_id, id_of(1));
  // An address belongs to a job for one device only.
  EXPECT_EQ(job.destinations[0].address, std::nullopt);

  const auto jobs = queue(node()).listing();
  ASSERT_EQ(jobs.size(), 1u);
  const records::TransferInfo& first = jobs[0].destinations[0];
  EXPECT_EQ(first.transfer_id, made->transfer_ids[0]);
  EXPECT_EQ(first.state, TransferState::waiting_for_device);
  EXPECT_EQ(first.device_name, "Two");
  EXPECT_EQ(first.job_id, made->job_id);
  EXPECT_EQ(first.item_count, 2u);
  // Display names, as a send without the queue shows them.
  EXPECT_EQ(first.items, (std::vector<std::string>{"a", "a"}));
  EXPECT_EQ(first.started_at, jobs[0].created_at);
  EXPECT_EQ(jobs[0].destinations[1].device_name, "One's own name");

  auto one = queue(node()).enqueue({id_of(1), id_of(1)}, {"/x/b"}, address);
  ASSERT_TRUE(one);
  auto found = queue(node()).find_queued(one->transfer_ids[0]);
  ASSERT_TRUE(found);
  EXPECT_EQ(stored(*found->first).destinations[0].address, address);
}

TEST_F(QueueFixture, ListingShowsTwentyItemsExpiryAndPins) {
  std::vector<std::string> paths;
  for (int i = 0; i < 25; ++i) paths.push_back("/f/" + std::to_string(i));
  ASSERT_TRUE(queue(node()).enqueue({id_of(1)}, paths, std::nullopt));
  ASSERT_TRUE(queue(node()).enqueue_job(
      {id_of(1)}, {"/outbox/text.txt"}, std::nullopt,
      JobMeta{.kind = records::TransferKind::text, .origin = std::nullopt, .text_hint = "text", .outbox = true},
      std::string(32, 'c')));
  test::edit_settings(node(), [](store::Settings& s) { s.queue_retention = store::QueueRetention::hours_24; });
  auto jobs = queue(node()).listing();
  ASSERT_EQ(jobs.size(), 2u);
  EXPECT_EQ(jobs[0].destinations[0].items.size(), 20u);
  EXPECT_EQ(jobs[0].destinations[0].items.back(), "19");
  EXPECT_EQ(jobs[0].destinations[0].item_count, 25u);
  EXPECT_EQ(jobs[0].expires_at, jobs[0].created_at + 86400);
  EXPECT_FALSE(jobs[0].content_pinned);
  EXPECT_EQ(jobs[1].job_id, std::string(32, 'c'));
  EXPECT_EQ(jobs[1].kind, records::TransferKind::text);
  EXPECT_TRUE(jobs[1].destinations[0].items.empty());
  EXPECT_EQ(jobs[1].destinations[0].item_count, 1u);

  // A snapshot of 3 files with 2 pins is not pinned yet.
  auto job = queue::job_queue(node()).jobs().front();
  job->snapshot = std::make_shared<const std::vector<wire::Entry>>();
  job->file_count = 3;
  {
    std::lock_guard pins(job->roots->mu);
    ASSERT_TRUE(job->roots->roots.pin(0, 1 << 20, {}));
    ASSERT_TRUE(job->roots->roots.pin(1, 1 << 20, {}));
  }
  EXPECT_FALSE(queue(node()).listing()[0].content_pinned);
  {
    std::lock_guard pins(job->roots->mu);
    ASSERT_TRUE(job->roots->roots.pin(2, 1 << 20, {}));
  }
  EXPECT_TRUE(queue(node()).listing()[0].content_pinned);

  test::edit_settings(node(), [](store::Settings& s) { s.queue_retention = store::QueueRetention::until_delivered; });
  EXPECT_EQ(queue(node()).listing()[0].expires_at, std::nullopt);
}

TEST_F(QueueFixture, FindingAndClaiming) {
  auto made = queue(node()).enqueue({id_of(1), id_of(2)}, {"/a"}, std::nullopt);
  ASSERT_TRUE(made);
  (void)take_events();

  auto missing = queue(node()).find_queued(std::string(32, '0'));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), MarnError::make(ErrorCode::not_found, "no such transfer in the queue"));

  auto [job, ctl] = *queue(node()).find_queued(made->transfer_ids[1]);
  EXPECT_EQ(job->job_id, made->job_id);
  EXPECT_EQ(ctl->id, made->transfer_ids[1]);

  ASSERT_TRUE(queue(node()).claim(*ctl));
  const records::TransferInfo claimed = info_of(ctl);
  EXPECT_EQ(claimed.state, TransferState::checking_availability);
  EXPECT_EQ(claimed.attempts, 1u);
  EXPECT_EQ(names_of(take_events()), (std::vector<std::string_view>{"transfer_updated"}));

  // Running already, or not waiting: nobody else may take it, and nothing is said.
  change_info(ctl, [](records::TransferInfo& info) { info.state = TransferState::waiting_for_device; });
  EXPECT_FALSE(queue(node()).claim(*ctl));
  auto other = queue(node()).find_queued(made->transfer_ids[0])->second;
  change_info(other, [](records::TransferInfo& info) { info.state = TransferState::paused; });
  EXPECT_FALSE(queue(node()).claim(*other));
  EXPECT_EQ(info_of(other).attempts, 0u);
  EXPECT_TRUE(take_events().empty());
}

// A transfer's job as the queue finds it, at each step of jobs coming and their ended
// destinations going, against a walk over every job.
TEST_F(QueueFixture, ATransfersJobIsFoundAsJobsComeAndGo) {
  std::vector<std::string> ids;
  auto check = [&](std::string_view step) {
    for (const std::string& id : ids) {
      std::shared_ptr<Job> walked;
      for (const auto& job : queue::job_queue(node()).jobs()) {
        for (const Dest& dest : job->destinations) {
          if (dest.ctl->id == id) walked = job;
        }
      }
      EXPECT_EQ(queue(node()).find(id), walked) << step << ", " << id;
    }
  };
  for (int i = 0; i < 3; ++i) {
    auto made = queue(node()).enqueue({id_of(1), id_of(2)}, {"/a" + std::to_string(i)}, std::nullopt);
    ASSERT_TRUE(made);
    ids.insert(ids.end(), made->transfer_ids.begin(), made->transfer_ids.end());
  }
  check("queued");
  for (std::size_t i : {0u, 2u, 3u}) {
    change_info(queue(node()).find_queued(ids[i])->second,
                [](records::TransferInfo& info) { info.state = TransferState::completed; });
  }
  // The first job keeps its destination that has not ended; the second goes whole.
  const std::string asked[] = {ids[0], ids[1], ids[2], ids[3]};
  queue(node()).forget_finished(asked);
  check("forgotten");
  EXPECT_EQ(queue(node()).find(ids[0]), nullptr);
  EXPECT_NE(queue(node()).find(ids[1]), nullptr);
  EXPECT_EQ(queue(node()).find(ids[3]), nullptr);
  queue::job_queue(node()).set_jobs(queue::job_queue(node()).jobs());
  check("set again");
  EXPECT_EQ(queue(node()).find(ids[4]), queue(node()).find(ids[5]));
}

// Many threads change one job and save it at once, each on the node's event loop as the
// daemon's requests do; a reader of the file never sees it torn or going back, and the file ends
// at the state in memory. Saved as a change saves them, the saves go to the blocking pool and
// are awaited here; saved as the start-up saves restored jobs, they are written in place.
class QueueSaves : public QueueFixture {
protected:
  void burst_of_saves(bool on_pool) {
    auto made = queue(node()).enqueue({id_of(1), id_of(2)}, {"/a"}, std::nullopt);
    ASSERT_TRUE(made);
    auto job = queue::job_queue(node()).jobs().front();
    auto ctl = job->destinations[0].ctl;
    const QueueStore store = queue::job_queue(node()).store();

    constexpr int kWriters = 8;
    constexpr int kRounds = 40;
    constexpr auto kLast = static_cast<std::uint32_t>(kWriters * kRounds);
    std::atomic<bool> writing{true};
    std::atomic<int> bad_reads{0};
    std::atomic<int> went_back{0};
    std::atomic<int> reads{0};
    std::thread reader([&] {
      std::uint32_t last = 0;
      while (writing.load() || reads.load() < 10) {
        auto jobs = store.load_all();
        ++reads;
        if (!jobs || jobs->size() != 1) {
          ++bad_reads;
          continue;
        }
        const std::uint32_t now = jobs->front().destinations[0].attempts;
        if (now < last) ++went_back;
        last = now;
      }
    });
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w) {
      writers.emplace_back([&] {
        for (int i = 0; i < kRounds; ++i) {
          on_loop([&] {
            transfer::transfer_list(node()).update_transfer(*ctl, [](records::TransferInfo& info) { ++info.attempts; });
            if (on_pool) {
              queue(node()).persist(job);
            } else {
              try_save_job(*job);
            }
          });
        }
      });
    }
    for (auto& t : writers) t.join();
    // Saves still on the pool finish on their own; a few seconds at most on a loaded machine.
    auto saved_attempts = [&]() -> std::uint32_t {
      auto jobs = store.load_all();
      return jobs && jobs->size() == 1 ? jobs->front().destinations[0].attempts : 0;
    };
    for (int i = 0; i < 500 && (on_loop([&] { return job->save_queued; }) || saved_attempts() != kLast); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    writing = false;
    reader.join();

    EXPECT_EQ(bad_reads.load(), 0);
    EXPECT_EQ(went_back.load(), 0);
    EXPECT_FALSE(fs::exists(data_dir() / "queue" / (made->job_id + ".json.damaged")));
    // The last save holds the last state: no writer put an older count over a newer one.
    EXPECT_EQ(saved_attempts(), kLast);
  }
};

TEST_F(QueueSaves, ConcurrentSavesOfOneJobNeverTearOrGoBack) { burst_of_saves(false); }

TEST_F(QueueSaves, SavesOnTheBlockingPoolKeepTheLatestStateUnderABurst) { burst_of_saves(true); }

}  // namespace
}  // namespace marn::queue
