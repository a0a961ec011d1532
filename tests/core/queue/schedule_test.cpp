/*
 * Checks when the queue tries a device again and when it stops trying. The delay arithmetic is
 * tested as a plain function; the rest drives a real queue by hand through passes, kicks, holds,
 * expiry and start-up. A pass starts workers for due devices and returns the next time the loop
 * has to wake, so the tests compare that deadline with the per-device schedule entries and the
 * transfers' holds. Workers run on the node's loop, so what they may change is read there through
 * on_loop. Exact time comparisons count on the test clock standing still until a test advances it.
 */
#include "daemon/core/queue/job_queue.h"
#include "daemon/core/queue/schedule.h"

#include <gtest/gtest.h>

#include "daemon/core/node/core.h"
#include "daemon/core/queue/queue.h"
#include "daemon/core/transfer/transfer_list.h"
#include "tests/core/node/edit_settings.h"
#include "tests/core/queue/delivery_double.h"
#include "tests/core/queue/queue_fixture.h"

namespace marn::queue {
namespace {

using namespace std::chrono_literals;
using records::TransferState;
using test::id_of;

// The index is the retry step: 0 gives 5 s and 4 gives 300 s. From index 5 on the delay comes from
// the cap instead.
const std::vector<std::chrono::seconds> kShippedSteps = {5s, 15s, 45s, 120s, 300s};

// r is the random draw, passed in so that a case can name the exact end of the spread it wants.
struct DelayCase {
  std::string name;
  std::uint64_t step;
  std::chrono::nanoseconds cap;
  double r;
  std::chrono::nanoseconds expected;
};

// Within the steps the spread is 20 % to either side: step 0 runs from 5 × 0.8 = 4 s to 5 × 1.2 =
// 6 s. Past them it runs from 90 % of the cap up to the cap, so 3600 s gives 3240 s at r 0. The
// cap is applied after the spread as well: step 1 at r 1 would be 18 s and comes out as 15 s.
TEST(RetryDelay, StepsSpreadAndCap) {
  const std::vector<DelayCase> cases = {
      {"first step, low end", 0, 600s, 0.0, 4s},
      {"first step, high end", 0, 600s, 1.0, 6s},
      {"middle of the spread", 2, 600s, 0.5, 45s},
      {"last step, high end, under a 10-minute cap", 4, 600s, 1.0, 360s},
      {"past the steps: 90 % of the cap", 5, 600s, 0.0, 540s},
      {"far past the steps: the cap", 99, 600s, 1.0, 600s},
      {"an hour's cap past the steps", 5, 3600s, 0.0, 3240s},
      {"a step above a small cap is cut to it", 4, 60s, 1.0, 60s},
      {"a spread above the cap is cut to it", 1, 15s, 1.0, 15s},
      {"r below 0 counts as 0", 0, 600s, -3.0, 4s},
      {"r above 1 counts as 1", 0, 600s, 7.0, 6s},
  };
  for (const DelayCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = retry_delay(c.step, kShippedSteps, c.cap, c.r);
    // r is a double, so the result may miss the expected value by rounding; a millisecond absorbs
    // that.
    EXPECT_LE(std::chrono::abs(got - c.expected), 1ms) << got.count();
  }
}

class Loop : public QueueFixture {
protected:
  // A worker that a pass starts waits in its connect until the test ends: none delivers while
  // the test reads the schedule.
  Loop() { script_->gate.set(false); }
  // Opening the gate here, before the base fixture is torn down, lets a worker still waiting in
  // its connect finish.
  ~Loop() override { script_->gate.set(true); }

  // Returns a copy of the entry, so a change to it counts only after put_sched.
  DeviceSched sched(const DeviceId& id) {
    return queue::job_queue(node()).sched(id);
  }
  // Reads the entry, changes one member and puts it back, which keeps the start time, step and
  // kick mark.
  void set_running(const DeviceId& id, bool running) {
    DeviceSched s = queue::job_queue(node()).sched(id);
    s.running = running;
    queue::job_queue(node()).put_sched(id, s);
  }
  // The transfer must still be queued when this is called. The shared pointer stays usable after
  // the transfer has ended, which the expiry test relies on.
  std::shared_ptr<TransferCtl> ctl_of(const std::string& id) { return queue(node()).find_queued(id)->second; }
  // A file a worker's scan finds.
  std::string source() const { return box().write("a.txt", "a").string(); }

  // Initialized before the constructor's body runs, which already needs the gate.
  std::shared_ptr<Script> script_ = install_double(queue::job_queue(node()));
};

TEST_F(Loop, ALimitOfZeroRunsOneWorkerAndTheNextStartsWhenItEnds) {
  // Zero must not stop the queue: it still gets one worker.
  test::edit_settings(node(), [](store::Settings& s) { s.max_parallel_transfers = 0; });
  script_->fail_connect(MarnError::make(ErrorCode::unreachable, "no address answered"));
  ASSERT_TRUE(queue(node()).enqueue({id_of(1), id_of(2)}, {source()}, std::nullopt));
  LoopState state{.next_notices = clock().now()};
  struct Pass {
    std::optional<async::MonoTime> deadline;
    bool first_runs = false;
    bool second_runs = false;
  };
  // The pass and both reads share one turn of the loop, so no worker can change the entries
  // between them. Braces evaluate left to right, so the reads see what the pass did.
  auto pass = [&] {
    return on_loop([&] { return Pass{queue(node()).pass(state), sched(id_of(1)).running, sched(id_of(2)).running}; });
  };
  const Pass one = pass();
  // Nothing waits for a point in time: the first device is being served and the second waits for
  // the only slot.
  EXPECT_EQ(one.deadline, std::nullopt);
  EXPECT_TRUE(one.first_runs);
  EXPECT_FALSE(one.second_runs);

  // The first worker's connect fails: it ends and its device backs off.
  script_->gate.set(true);
  // Waits in real time, at most 500 × 10 ms = 5 s. If the worker has not ended by then, the
  // expectations below fail instead of the test hanging.
  for (int i = 0; i < 500 && on_loop([&] { return sched(id_of(1)).running; }); ++i) std::this_thread::sleep_for(10ms);
  const Pass two = pass();
  // The device that backed off gives the loop its next deadline.
  EXPECT_EQ(two.deadline, on_loop([&] { return sched(id_of(1)).next_at; }));
  // An empty optional compares less than a time, so this also proves that there is a deadline.
  EXPECT_GT(two.deadline, clock().now());
  EXPECT_FALSE(two.first_runs);
  EXPECT_TRUE(two.second_runs);
}

TEST_F(Loop, KicksMakeADeviceDueAndSettingsBringFarStartsForward) {
  // A kick for a device without work makes an idle entry.
  queue(node()).kick(id_of(2));
  EXPECT_FALSE(sched(id_of(2)).running);
  EXPECT_TRUE(queue(node()).devices_with_work().empty());

  // A long back-off: a day away, at step 4.
  queue::job_queue(node()).put_sched(id_of(1),
                                 DeviceSched{.next_at = clock().now() + 24h, .step = 4, .running = false, .kicked = false});
  DeviceSched second = queue::job_queue(node()).sched(id_of(2));
  second.next_at = clock().now() + 5min;
  queue::job_queue(node()).put_sched(id_of(2), second);
  test::edit_settings(node(), [](store::Settings& s) { s.check_interval = store::CheckInterval::minutes_10; });
  // A start further off than the new interval is pulled in to it, 24 h to 10 min, while one at 5
  // min is already nearer and stays. The step is kept, since nothing has been tried.
  queue(node()).settings_changed();
  EXPECT_EQ(sched(id_of(1)).next_at, clock().now() + 10min);
  EXPECT_EQ(sched(id_of(1)).step, 4u);
  EXPECT_EQ(sched(id_of(2)).next_at, clock().now() + 5min);

  // A kick makes the device due now and also starts its back-off over at step 0.
  queue(node()).kick_all();
  EXPECT_EQ(sched(id_of(1)).next_at, clock().now());
  EXPECT_EQ(sched(id_of(1)).step, 0u);

  // A kick that arrives while a worker runs is kept as a mark on the entry.
  set_running(id_of(2), true);
  queue(node()).kick(id_of(2));
  EXPECT_TRUE(sched(id_of(2)).kicked);
}

TEST_F(Loop, AHeldTransferIsNotDueUntilItsHoldPasses) {
  auto made = queue(node()).enqueue({id_of(1)}, {"/a"}, std::nullopt);
  ASSERT_TRUE(made);
  auto ctl = ctl_of(made->transfer_ids[0]);
  // The hold is judged by until: until_unix lies far in the past here, and the transfer is held
  // all the same.
  ctl->set_hold(transfer::Hold{.until = clock().now() + 10min, .until_unix = 1});
  EXPECT_TRUE(queue(node()).devices_with_work().empty());
  EXPECT_FALSE(queue(node()).next_for(id_of(1)));
  EXPECT_EQ(queue(node()).earliest_hold(), clock().now() + 10min);
  LoopState state{.next_notices = clock().now()};
  // With nothing due, the end of the hold is what the loop must wake for.
  EXPECT_EQ(queue(node()).pass(state), clock().now() + 10min);

  // A retry makes it due at once.
  ASSERT_TRUE(queue(node()).retry_transfer(made->transfer_ids[0]));
  EXPECT_EQ(queue(node()).devices_with_work(), std::vector<DeviceId>{id_of(1)});
}

TEST_F(Loop, ExpiryFailsWaitingTransfersAtTheBoundaryOnly) {
  test::edit_settings(node(), [](store::Settings& s) { s.queue_retention = store::QueueRetention::hours_24; });
  auto made = queue(node()).enqueue({id_of(1)}, {"/a"}, std::nullopt);
  ASSERT_TRUE(made);
  auto ctl = ctl_of(made->transfer_ids[0]);

  // 24 h are 86400 s, so one second is left, and expire returns that remainder as the time to the
  // next expiry.
  clock().advance(86399s);
  EXPECT_EQ(queue(node()).expire(), 1s);
  EXPECT_EQ(info_of(ctl).state, TransferState::waiting_for_device);

  clock().advance(1s);
  (void)take_events();
  // The boundary itself counts as expired. Nothing else waits, so there is no next expiry to
  // report.
  EXPECT_EQ(queue(node()).expire(), std::nullopt);
  const records::TransferInfo info = info_of(ctl);
  EXPECT_EQ(info.state, TransferState::failed);
  EXPECT_EQ(info.error, MarnError::make(ErrorCode::expired, "not delivered within the time set for the queue"));
  EXPECT_EQ(info.by, std::nullopt);
  EXPECT_EQ(info.finished_at, async::unix_seconds(clock().wall_now()));
  EXPECT_EQ(saved_state(made->job_id, TransferState::failed), TransferState::failed);

  auto retried = queue(node()).retry_transfer(made->transfer_ids[0]);
  // Expiry is final: a retry is refused, unlike for a held transfer.
  ASSERT_FALSE(retried);
  EXPECT_EQ(retried.error().message, "this transfer has ended and cannot be tried again");

  // Without a retention nothing expires and the expired one stays failed.
  ASSERT_TRUE(queue(node()).enqueue({id_of(2)}, {"/b"}, std::nullopt));
  test::edit_settings(node(), [](store::Settings& s) { s.queue_retention = store::QueueRetention::until_delivered; });
  clock().advance(100 * 24h);
  EXPECT_EQ(queue(node()).expire(), std::nullopt);
  EXPECT_EQ(info_of(ctl).state, TransferState::failed);
  EXPECT_EQ(queue(node()).pending_transfers(id_of(2)), 1u);
}

// Members not passed in keep their defaults; a test that needs an error sets it afterwards.
StoredDest stored_dest(std::string id, const DeviceId& device, TransferState state, std::uint32_t attempts = 0) {
  StoredDest d;
  d.transfer_id = std::move(id);
  d.device_id = device;
  d.state = state;
  d.attempts = attempts;
  return d;
}

// The snapshot is left unclaimed, so the job counts as never prepared. The creation time decides
// its place in the listing.
StoredJob stored_job(std::string id, std::uint64_t created, std::string source, std::vector<StoredDest> dests) {
  StoredJob j;
  j.job_id = std::move(id);
  j.created_at = created;
  j.paths = {std::move(source)};
  j.destinations = std::move(dests);
  return j;
}

// Four jobs are saved and three come back. An interrupted transfer waits again, a finished
// destination is dropped, a job with nothing else left is deleted, and a paused one stays paused.
TEST_F(Loop, StartUpRestoresWhatIsLeftToDeliver) {
  // 31 digits plus one more make the 32 that an id needs.
  const std::string hex(31, 'a');
  const QueueStore store = queue::job_queue(node()).store();
  // What the jobs send is there, so that the preparations the start begins leave every
  // destination as restored (a missing source fails a job that was never prepared).
  const std::string from = source();
  // Stands for a transfer cut off in mid-run: its attempts and last error must survive the
  // restart.
  StoredDest running = stored_dest(hex + "1", id_of(1), TransferState::transferring, 3);
  running.error = MarnError::make(ErrorCode::connection_lost, "lost");
  ASSERT_TRUE(store.save(
      stored_job(hex + "a", 10, from, {running, stored_dest(hex + "2", id_of(2), TransferState::completed)})));
  ASSERT_TRUE(
      store.save(stored_job(hex + "b", 11, from, {stored_dest(hex + "3", id_of(1), TransferState::completed)})));
  StoredJob damaged = stored_job(hex + "c", 12, from, {stored_dest(hex + "4", id_of(2), TransferState::paused)});
  // Claims a snapshot though no entries file was saved, so what was queued can no longer be known
  // and the destination needs attention.
  damaged.snapshot_taken = true;
  ASSERT_TRUE(store.save(damaged));
  ASSERT_TRUE(store.save(stored_job(hex + "d", 13, from,
                                    {stored_dest(hex + "5", id_of(9), TransferState::waiting_for_device),
                                     stored_dest(hex + "6", id_of(2), TransferState::paused, 1)})));

  // The first device's turn comes only after the test, and what is restored is read in the
  // loop's turn that starts the queue, before the jobs' preparations run.
  queue::job_queue(node()).put_sched(id_of(1), DeviceSched{.next_at = clock().now() + 24h});
  std::vector<records::QueueJob> jobs;
  Result<std::vector<StoredJob>> saved = std::vector<StoredJob>{};
  on_loop([&] {
    queue(node()).start();
    jobs = queue(node()).listing();
    saved = store.load_all();
  });

  ASSERT_EQ(jobs.size(), 3u);
  EXPECT_EQ(jobs[0].job_id, hex + "a");
  ASSERT_EQ(jobs[0].destinations.size(), 1u);
  EXPECT_EQ(jobs[0].destinations[0].state, TransferState::waiting_for_device);
  EXPECT_EQ(jobs[0].destinations[0].attempts, 3u);
  EXPECT_EQ(jobs[0].destinations[0].error, running.error);
  EXPECT_EQ(jobs[0].destinations[0].device_name, "One's own name");

  EXPECT_EQ(jobs[1].job_id, hex + "c");
  EXPECT_EQ(jobs[1].destinations[0].state, TransferState::needs_attention);
  EXPECT_EQ(jobs[1].destinations[0].error,
            MarnError::make(ErrorCode::source_changed, "the queue's record of what was to be sent is damaged"));

  EXPECT_EQ(jobs[2].job_id, hex + "d");
  // The waiting destination for id_of(9) is not restored; only the paused one is.
  ASSERT_EQ(jobs[2].destinations.size(), 1u);
  EXPECT_EQ(jobs[2].destinations[0].state, TransferState::paused);

  // Nothing left of the second job: its file is gone; the others are saved as restored.
  ASSERT_TRUE(saved);
  ASSERT_EQ(saved->size(), 3u);
  EXPECT_EQ((*saved)[0].destinations.size(), 1u);
  EXPECT_EQ((*saved)[0].destinations[0].state, TransferState::waiting_for_device);
  // The restored jobs' preparations go on on the loop, and their transfers are read there too,
  // however far the preparations have come.
  const auto [listed, pending] = on_loop([&] {
    return std::pair{transfer::transfer_list(node()).snapshot().size(), queue(node()).pending_transfers(id_of(2))};
  });
  // One transfer for the first device and two for the second, the damaged one and the paused one;
  // both of those still count as pending.
  EXPECT_EQ(listed, 3u);
  EXPECT_EQ(pending, 2u);
}

}  // namespace
}  // namespace marn::queue
