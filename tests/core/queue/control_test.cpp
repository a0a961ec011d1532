
/*
 * Checks how pause, resume, retry and forgetting act on queued transfers that no worker is
 * sending. The tests enqueue jobs through the queue, put transfers in the wanted state by editing
 * their info directly, call the queue, and compare the info in memory with what the job store
 * holds. Saves finish on other threads, so the store is compared with memory only after waiting
 * for them.
 */
#include <thread>

#include <gtest/gtest.h>

#include "daemon/core/node/core.h"
#include "daemon/core/queue/attempt.h"
#include "daemon/core/queue/job_queue.h"
#include "daemon/core/queue/queue.h"
#include "tests/core/queue/queue_fixture.h"

namespace marn::queue {
namespace {

using records::TransferState;
using test::id_of;

// One row of the table: `op` is called on a transfer put in state `from`. In every refused row
// `to` equals `from`, since a refusal must leave the state alone.
struct ControlCase {
  std::string name;
  TransferState from;
  Result<void> (Queue::*op)(std::string_view);
  std::optional<std::string> refusal;  // none: accepted
  TransferState to;
};

constexpr auto pause = &Queue::pause_transfer;
constexpr auto resume = &Queue::resume_transfer;
constexpr auto retry = &Queue::retry_transfer;

TEST_F(QueueFixture, ControlOfIdleTransfersByState) {
  const std::vector<ControlCase> cases = {
      {"pause a waiting one", TransferState::waiting_for_device, pause, std::nullopt, TransferState::paused},
      {"pause a paused one", TransferState::paused, pause, std::nullopt, TransferState::paused},
      {"pause one that needs attention", TransferState::needs_attention, pause,
       "this transfer cannot be paused in its state", TransferState::needs_attention},
      {"pause a completed one", TransferState::completed, pause, "this transfer cannot be paused in its state",
       TransferState::completed},
      {"resume a paused one", TransferState::paused, resume, std::nullopt, TransferState::waiting_for_device},
      {"resume a waiting one", TransferState::waiting_for_device, resume, std::nullopt,
       TransferState::waiting_for_device},
      {"resume a completed one", TransferState::completed, resume, "this transfer is not paused",
       TransferState::completed},
      {"retry a failed one", TransferState::failed, retry, std::nullopt, TransferState::waiting_for_device},
      {"retry a paused one", TransferState::paused, retry, std::nullopt, TransferState::waiting_for_device},
      {"retry a cancelled one", TransferState::cancelled, retry, "this transfer has ended and cannot be tried again",
       TransferState::cancelled},
      {"retry one being attempted", TransferState::transferring, retry, "this transfer is being attempted right now",
       TransferState::transferring},
  };
  for (const ControlCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto made = queue(node()).enqueue({id_of(1)}, {"/a"}, std::nullopt);
    ASSERT_TRUE(made);
    auto ctl = queue(node()).find_queued(made->transfer_ids[0])->second;
    // The state is set by hand, so no attempt has to run to reach it. The time 5 and the error of
    // a failed transfer are there to be cleared: a pause must drop the time, a retry the error.
    change_info(ctl, [&](records::TransferInfo& info) {
      info.state = c.from;
      info.next_attempt_at = 5;
      if (c.from == TransferState::failed) info.error = MarnError::make(ErrorCode::io, "x");
    });
    const Result<void> done = on_loop([&] { return (queue(node()).*c.op)(made->transfer_ids[0]); });
    if (c.refusal) {
      ASSERT_FALSE(done);
      EXPECT_EQ(done.error().message, *c.refusal);
    } else {
      EXPECT_TRUE(done);
    }
    const records::TransferInfo info = info_of(ctl);
    EXPECT_EQ(info.state, c.to);
    // Pausing a paused transfer lands here too: its state stays, yet the side must be set and the
    // planted time removed.
    if (c.to == TransferState::paused) {
      EXPECT_EQ(info.by, records::Side::local);
      EXPECT_EQ(info.next_attempt_at, std::nullopt);
    }
    // Resuming a waiting transfer is accepted but changes no state, so that row is left out.
    if (c.to == TransferState::waiting_for_device && c.from != c.to) {
      EXPECT_EQ(info.error, std::nullopt);
    }
    // Every accepted change is on disk, once the saves on the pool are done.
    if (!c.refusal && c.from != c.to) {
      EXPECT_EQ(saved_state(made->job_id, c.to), c.to);
    }
  }
  // An id that was never given out is refused with not_found, unlike the refusals by state above.
  auto unknown = queue(node()).pause_transfer(std::string(32, 'e'));
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), MarnError::make(ErrorCode::not_found, "no such transfer in the queue"));
}

// Forgetting works per destination: a job keeps its file while one destination is left, and loses
// it with the last.
TEST_F(QueueFixture, ForgettingFinishedDestinationsRemovesEmptiedJobs) {
  auto both = queue(node()).enqueue({id_of(1), id_of(2)}, {"/a"}, std::nullopt);
  ASSERT_TRUE(both);
  for (const std::string& id : both->transfer_ids) {
    change_info(queue(node()).find_queued(id)->second,
                [](records::TransferInfo& i) { i.state = TransferState::completed; });
  }
  const std::string first[] = {both->transfer_ids[0]};
  queue(node()).forget_finished(first);
  ASSERT_EQ(queue(node()).listing().size(), 1u);
  EXPECT_EQ(queue::job_queue(node()).store().load_all()->front().destinations.size(), 1u);

  // The first id is already forgotten; naming it again must not keep the second from being
  // removed.
  queue(node()).forget_finished(both->transfer_ids);
  EXPECT_TRUE(queue(node()).listing().empty());
  EXPECT_TRUE(std::filesystem::is_empty(data_dir() / "queue"));
}

// Requests from many threads, each run on the loop, settle and save jobs: every file stays whole
// and no job is lost.
TEST_F(QueueFixture, ManyThreadsSettlingAndSavingKeepEveryJobFileWhole) {
  constexpr int kJobs = 6;
  constexpr int kThreads = 8;
  constexpr int kRounds = 60;
  std::vector<std::shared_ptr<Job>> jobs;
  for (int i = 0; i < kJobs; ++i) {
    auto made = queue(node()).enqueue({id_of(1), id_of(2)}, {"/a" + std::to_string(i)}, std::nullopt);
    ASSERT_TRUE(made);
    jobs.push_back(queue(node()).find(made->transfer_ids[0]));
  }
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // `t` is captured by value, because the loop goes on changing it while the thread runs.
    threads.emplace_back([&, t] {
      for (int r = 0; r < kRounds; ++r) {
        // Job, destination and operation all follow from `r`, and 6 is a multiple of 2 and 3, so
        // one thread repeats the same call on a given job. The mix comes from the threads: job 0
        // is paused at destination 0 by thread 0 (r = 0), saved by thread 1 (r = 5) and resumed at
        // destination 0 by thread 2 (r = 4).
        const auto& job = jobs[static_cast<std::size_t>((t + r) % kJobs)];
        on_loop([&] {
          const std::string id = job->destinations[static_cast<std::size_t>(r % 2)].ctl->id;
          if (r % 3 == 0) {
            (void)queue(node()).pause_transfer(id);
          } else if (r % 3 == 1) {
            (void)queue(node()).resume_transfer(id);
          } else {
            queue(node()).persist(job);
          }
        });
      }
    });
  }
  // Joined before waiting for the saves, so that no thread can ask for another one afterwards.
  for (auto& thread : threads) thread.join();
  wait_for_saves();
  auto saved = queue::job_queue(node()).store().load_all();
  ASSERT_TRUE(saved);
  ASSERT_EQ(saved->size(), static_cast<std::size_t>(kJobs));
  for (const auto& entry : std::filesystem::directory_iterator(data_dir() / "queue")) {
    EXPECT_FALSE(entry.path().string().ends_with(".damaged")) << entry.path();
  }
  // The last save of each job holds its states as they are in memory (read on the loop, whose
  // alone they are).
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    const StoredJob in_memory = on_loop([&] { return stored(*jobs[i]); });
    // Matched by job id, so the test does not depend on the order in which the store loads the
    // jobs.
    auto on_disk =
        std::find_if(saved->begin(), saved->end(), [&](const StoredJob& s) { return s.job_id == in_memory.job_id; });
    ASSERT_NE(on_disk, saved->end());
    EXPECT_EQ(*on_disk, in_memory);
  }
}

}  // namespace
}  // namespace marn::queue
