#include "daemon/core/queue/attempt.h"

#include <thread>

#include <gtest/gtest.h>

#include "daemon/async/task.h"
#include "daemon/core/node/core.h"
#include "daemon/core/queue/job_queue.h"
#include "daemon/core/queue/queue.h"
#include "daemon/core/queue/schedule.h"
#include "daemon/core/queue/snapshot.h"
#include "tests/core/queue/delivery_double.h"
#include "tests/core/queue/queue_fixture.h"

namespace marn::queue {
namespace {

using namespace std::chrono_literals;
using records::TransferState;
using test::id_of;

// A queued folder of two files, delivered through a scripted network side.
class Attempts : public QueueFixture {
protected:
  // Unstarted, a queued job waits for its first attempt to take its snapshot.
  explicit Attempts(bool started = true) {
    box().write("src/d/a.txt", "hello");
    box().write("src/d/b.txt", "world!");
    script = install_double(queue::job_queue(node()));
    // As the queue's start leaves it, without its loop: the test runs the workers itself.
    if (started) on_loop([&] { queue::job_queue(node()).mark_started(); });
  }

  std::shared_ptr<Job> queue_to(std::vector<DeviceId> devices) {
    return on_loop([&]() -> std::shared_ptr<Job> {
      auto made = queue(node()).enqueue(devices, {(box() / "src/d").string()}, std::nullopt);
      EXPECT_TRUE(made);
      return made ? queue(node()).find(made->transfer_ids[0]) : nullptr;
    });
  }
  std::shared_ptr<TransferCtl> dest(const std::shared_ptr<Job>& job, std::size_t i) {
    return on_loop([&] { return job->destinations.at(i).ctl; });
  }
  Outcome attempt(const std::shared_ptr<Job>& job, std::size_t i, const DeviceId& device) {
    return run(queue(node()).run_attempt(job, dest(job, i), device));
  }
  DeviceSched sched(const DeviceId& id) {
    return on_loop([&] { return queue::job_queue(node()).sched(id); });
  }
  // The worker as the loop starts it: marked running, then its task.
  async::TaskHandle start_worker(const DeviceId& id) {
    on_loop([&] { queue::job_queue(node()).mark_running(id); });
    return async::spawn_task(node().core().runtime().executor, queue(node()).device_worker(id));
  }
  void kick(const DeviceId& id) {
    on_loop([&] { queue(node()).kick(id); });
  }
  // Bounded: the suite fails instead of hanging.
  template <class P>
  void wait_until(P done) {
    for (int i = 0; i < 5000 && !done(); ++i) std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(done());
  }

  std::shared_ptr<Script> script;
};

TEST_F(Attempts, ADeliveredTransferCompletesIsAnnouncedAndSaved) {
  auto job = queue_to({id_of(1)});
  (void)take_events();
  EXPECT_EQ(attempt(job, 0, id_of(1)), Outcome::proceed);
  const records::TransferInfo info = info_of(dest(job, 0));
  EXPECT_EQ(info.state, TransferState::completed);
  EXPECT_EQ(info.attempts, 1u);
  EXPECT_EQ(info.bytes_done, 11u);
  EXPECT_FALSE(dest(job, 0)->claimed.load());
  wait_for_saves();
  EXPECT_EQ(queue::job_queue(node()).store().load_all()->front().destinations[0].state, TransferState::completed);

  // The job's own preparation may announce the queue once more meanwhile: a repeat says nothing.
  std::vector<std::string_view> names;
  for (const auto& e : take_events()) {
    if (e.name() == "activity_changed" || (!names.empty() && names.back() == e.name())) continue;
    names.push_back(e.name());
  }
  // A "queue_changed" still on its way is not sent again: it reads the queue when it is written.
  std::erase(names, "history_changed");
  std::erase(names, "queue_changed");
  ASSERT_GE(names.size(), 2u);
  EXPECT_EQ(std::vector<std::string_view>(names.end() - 2, names.end()),
            (std::vector<std::string_view>{"transfer_updated", "devices_changed"}));
}

// A waiting transfer is told the time of the device's next attempt only when that time changes:
// a burst of queued sends, each trying the device at once, ends a failed turn after each, and
// every waiting transfer would be told the same time again each time.
TEST_F(Attempts, AWaitingTransferIsToldANewTimeOnly) {
  script->fail_connect(MarnError::make(ErrorCode::unreachable, "no address answered"));
  auto tried = queue_to({id_of(1)});
  auto waiting = queue_to({id_of(1)});
  const std::shared_ptr<TransferCtl> ctl = dest(waiting, 0);
  wait_until([&] { return info_of(ctl).total_bytes == 11; });
  wait_for_saves();
  std::optional<std::uint64_t> shown;
  int repeats = 0;
  // The turns end within one second: the time differs only by the back-off's spread.
  for (int turn = 0; turn < 40 && repeats < 3; ++turn) {
    SCOPED_TRACE(turn);
    (void)take_events();
    kick(id_of(1));
    run(queue(node()).device_worker(id_of(1)));
    EXPECT_EQ(info_of(dest(tried, 0)).state, TransferState::waiting_for_device);
    const std::optional<std::uint64_t> now_shown = info_of(ctl).next_attempt_at;
    ASSERT_TRUE(now_shown);
    std::size_t told = 0;
    for (const records::Event& e : take_events()) {
      const auto* updated = std::get_if<records::TransferUpdated>(&e.payload);
      if (updated && updated->transfer.transfer_id == ctl->id) ++told;
    }
    EXPECT_EQ(told, now_shown == shown ? 0u : 1u);
    repeats += now_shown == shown ? 1 : 0;
    shown = now_shown;
  }
  EXPECT_EQ(repeats, 3);
}

TEST_F(Attempts, BackOffGrowsPerStepAndProgressStartsItOver) {
  script->fail_connect(MarnError::make(ErrorCode::unreachable, "no address answered"));
  auto job = queue_to({id_of(1)});
  const std::vector<std::pair<double, double>> bounds = {{4, 6},     {12, 18},   {36, 54},  {96, 144},
                                                         {240, 360}, {540, 600}, {540, 600}};
  for (std::size_t i = 0; i < bounds.size(); ++i) {
    SCOPED_TRACE(i);
    run(queue(node()).device_worker(id_of(1)));
    const DeviceSched s = sched(id_of(1));
    const double delay = std::chrono::duration<double>(s.next_at - clock().now()).count();
    EXPECT_GE(delay, bounds[i].first);
    EXPECT_LE(delay, bounds[i].second);
    EXPECT_EQ(s.step, std::min<std::uint64_t>(i + 1, 5));
    const records::TransferInfo info = info_of(dest(job, 0));
    EXPECT_EQ(info.state, TransferState::waiting_for_device);
    EXPECT_EQ(info.attempts, i + 1);
    EXPECT_EQ(info.next_attempt_at,
              async::unix_seconds(clock().wall_now()) + static_cast<std::uint64_t>(std::max(1.0, std::floor(delay))));
  }

  // Lost after part of it arrived: about 5 seconds, then the second step.
  script->fail_connect(MarnError::make(ErrorCode::unreachable, "unused"));
  {
    std::lock_guard lock(script->mu);
    script->connect_result = std::vector<std::string>{"resume"};
  }
  script->send = [](std::shared_ptr<TransferCtl> ctl, int) -> boost::asio::awaitable<Result<void>> {
    ctl->with_info([](records::TransferInfo& info) { info.bytes_done = 3; });
    co_return MarnError::make(ErrorCode::connection_lost, "lost");
  };
  run(queue(node()).device_worker(id_of(1)));
  const DeviceSched s = sched(id_of(1));
  const double delay = std::chrono::duration<double>(s.next_at - clock().now()).count();
  EXPECT_GE(delay, 4);
  EXPECT_LE(delay, 6);
  EXPECT_EQ(s.step, 1u);
}

TEST_F(Attempts, AKickWhileTheWorkerRunsMakesTheNextStartImmediate) {
  script->fail_connect(MarnError::make(ErrorCode::unreachable, "no address answered"));
  script->gate.set(false);
  queue_to({id_of(1)});
  async::TaskHandle worker = start_worker(id_of(1));
  wait_until([&] { return script->connects.load() == 1; });
  kick(id_of(1));
  script->gate.set(true);
  EXPECT_EQ(run(worker.join()), async::TaskEnd::completed);
  const DeviceSched s = sched(id_of(1));
  EXPECT_FALSE(s.running);
  EXPECT_FALSE(s.kicked);
  EXPECT_EQ(s.step, 0u);
  EXPECT_EQ(s.next_at, clock().now());
}

// The first send runs until it is stopped (and released); later ones deliver.
void stop_first_send(Script& script) {
  script.send = [&script](std::shared_ptr<TransferCtl> ctl, int call) -> boost::asio::awaitable<Result<void>> {
    if (call == 0) {
      co_await ctl->stop.wait_raised();
      (void)co_await script.release.wait_for([](bool up) { return up; });
      co_return MarnError::make(ErrorCode::connection_lost, "stopped before it was complete");
    }
    co_return Result<void>{};
  };
}

TEST_F(Attempts, PauseThenResumeWhileSendingGoesOnWithoutPausing) {
  stop_first_send(*script);
  // The resume must reach the attempt before it concludes.
  script->release.set(false);
  auto job = queue_to({id_of(1)});
  const std::string id = dest(job, 0)->id;
  async::TaskHandle worker = start_worker(id_of(1));
  wait_until([&] { return script->sends.load() == 1; });
  ASSERT_TRUE(on_loop([&] { return queue(node()).pause_transfer(id); }));
  ASSERT_TRUE(on_loop([&] { return queue(node()).resume_transfer(id); }));
  script->release.set(true);
  EXPECT_EQ(run(worker.join()), async::TaskEnd::completed);
  const records::TransferInfo info = info_of(dest(job, 0));
  EXPECT_EQ(info.state, TransferState::completed);
  EXPECT_EQ(info.attempts, 2u);
  EXPECT_FALSE(dest(job, 0)->stop.raised());
}

TEST_F(Attempts, APauseWhileSendingEndsPausedByThisSide) {
  stop_first_send(*script);
  auto job = queue_to({id_of(1)});
  const std::string id = dest(job, 0)->id;
  async::TaskHandle worker = start_worker(id_of(1));
  wait_until([&] { return script->sends.load() == 1; });
  ASSERT_TRUE(on_loop([&] { return queue(node()).pause_transfer(id); }));
  EXPECT_EQ(run(worker.join()), async::TaskEnd::completed);
  records::TransferInfo info = info_of(dest(job, 0));
  EXPECT_EQ(info.state, TransferState::paused);
  EXPECT_EQ(info.by, records::Side::local);
  EXPECT_EQ(info.error, std::nullopt);
  EXPECT_FALSE(dest(job, 0)->stop.raised());
  EXPECT_EQ(dest(job, 0)->stop_reason.load(), transfer::StopReason::cancel);

  // Resumed: due at once, and delivered by the next worker.
  ASSERT_TRUE(on_loop([&] { return queue(node()).resume_transfer(id); }));
  EXPECT_EQ(info_of(dest(job, 0)).state, TransferState::waiting_for_device);
  EXPECT_EQ(sched(id_of(1)).next_at, clock().now());
  run(queue(node()).device_worker(id_of(1)));
  EXPECT_EQ(info_of(dest(job, 0)).state, TransferState::completed);
}

TEST_F(Attempts, ChangedContentNeedsAttentionUntilARetryTakesTheDiskAsItIsNow) {
  auto job = queue_to({id_of(1), id_of(2)});
  ASSERT_TRUE(run(queue(node()).ensure_snapshot(job)));
  const std::string paused = dest(job, 1)->id;
  ASSERT_TRUE(on_loop([&] { return queue(node()).pause_transfer(paused); }));
  box().write("src/d/a.txt", "hello, changed");

  EXPECT_EQ(attempt(job, 0, id_of(1)), Outcome::proceed);
  const records::TransferInfo first = info_of(dest(job, 0));
  EXPECT_EQ(first.state, TransferState::needs_attention);
  ASSERT_TRUE(first.error);
  EXPECT_EQ(first.error->message, "d/a.txt was modified after it was queued");
  // The paused destination stays paused.
  EXPECT_EQ(info_of(dest(job, 1)).state, TransferState::paused);
  EXPECT_EQ(script->sends.load(), 0);

  const std::string retried = dest(job, 0)->id;
  ASSERT_TRUE(on_loop([&] { return queue(node()).retry_transfer(retried); }));
  EXPECT_EQ(on_loop([&] { return job->revision; }), 1u);
  EXPECT_EQ(info_of(dest(job, 0)).state, TransferState::waiting_for_device);
  EXPECT_EQ(info_of(dest(job, 0)).error, std::nullopt);
  EXPECT_EQ(attempt(job, 0, id_of(1)), Outcome::proceed);
  EXPECT_EQ(info_of(dest(job, 0)).state, TransferState::completed);
  EXPECT_EQ(info_of(dest(job, 0)).total_bytes, 20u);
}

class AttemptsTakingTheSnapshot : public Attempts {
protected:
  AttemptsTakingTheSnapshot() : Attempts(false) {}
};

// The snapshot is written while the attempt connects; one that cannot be written fails the
// transfer before anything of it is offered.
TEST_F(AttemptsTakingTheSnapshot, ASnapshotThatCannotBeWrittenIsNeverOffered) {
  auto job = queue_to({id_of(1)});
  std::filesystem::remove_all(data_dir() / "queue");
  box().write("data/queue", "no folder to write the snapshot in");
  EXPECT_EQ(attempt(job, 0, id_of(1)), Outcome::proceed);
  const records::TransferInfo info = info_of(dest(job, 0));
  EXPECT_EQ(info.state, TransferState::failed);
  ASSERT_TRUE(info.error);
  EXPECT_TRUE(info.error->message.starts_with("writing the queue snapshot: ")) << info.error->message;
  EXPECT_EQ(script->sends.load(), 0);
}

// The attempt that took the snapshot sends the scan it came from, without reading the tree
// again: a file changed after it is left to the sender, which holds each file to that scan.
// A later attempt looks at the disk again.
TEST_F(AttemptsTakingTheSnapshot, SendsTheScanTheSnapshotCameFrom) {
  script->send = [](std::shared_ptr<TransferCtl>, int) -> boost::asio::awaitable<Result<void>> {
    co_return MarnError::make(ErrorCode::unreachable, "the connection was lost");
  };
  script->gate.set(false);
  auto job = queue_to({id_of(1)});
  const std::shared_ptr<TransferCtl> ctl = dest(job, 0);
  auto first_attempt = [&]() -> boost::asio::awaitable<void> {
    auto work = queue(node()).run_attempt(job, ctl, id_of(1));
    const Outcome outcome = co_await std::move(work);
    EXPECT_EQ(outcome, Outcome::back_off);
  };
  async::TaskHandle first = async::spawn_task(node().core().runtime().executor, first_attempt());
  wait_until([&] { return script->connects.load() == 1; });
  box().write("src/d/a.txt", "hello, changed");
  script->gate.set(true);
  EXPECT_EQ(run(first.join()), async::TaskEnd::completed);
  ASSERT_EQ(script->sends.load(), 1);
  EXPECT_EQ(info_of(ctl).state, TransferState::waiting_for_device);
  const Snapshot snapshot = on_loop([&] { return job->snapshot; });
  ASSERT_TRUE(snapshot);
  EXPECT_EQ(script->scans.at(0).entries, *snapshot);
  EXPECT_EQ(script->scans.at(0).sources.size(), snapshot->size());
  EXPECT_EQ(script->scans.at(0).identities.size(), snapshot->size());

  EXPECT_EQ(attempt(job, 0, id_of(1)), Outcome::proceed);
  EXPECT_EQ(script->sends.load(), 1);
  const records::TransferInfo again = info_of(ctl);
  ASSERT_TRUE(again.error);
  EXPECT_EQ(again.error->message, "d/a.txt was modified after it was queued");
  EXPECT_EQ(again.error->code, ErrorCode::source_changed);
  EXPECT_EQ(again.error->path, "d/a.txt");
}

TEST_F(Attempts, AFileGoneBeforeTheFirstSnapshotFailsEveryDestination) {
  // Gone before the job's own preparation could take the snapshot.
  std::filesystem::remove_all(box() / "src/d");
  auto job = queue_to({id_of(1), id_of(2)});
  EXPECT_EQ(attempt(job, 0, id_of(1)), Outcome::proceed);
  // The job's own preparation may have found the file gone first; it settles the
  // destinations one after the other on another thread.
  wait_until([&] {
    return info_of(dest(job, 0)).state != TransferState::waiting_for_device &&
           info_of(dest(job, 1)).state != TransferState::waiting_for_device;
  });
  for (std::size_t i = 0; i < 2; ++i) {
    const records::TransferInfo info = info_of(dest(job, i));
    EXPECT_EQ(info.state, TransferState::failed);
    ASSERT_TRUE(info.error);
    EXPECT_EQ(info.error->code, ErrorCode::not_found);
  }
}

struct ConcludeCase {
  std::string name;
  MarnError error;
  bool offer_unanswered;
  TransferState state;
  Outcome outcome;
};

TEST_F(Attempts, FailuresDecideTheStateAndHowTheWorkerGoesOn) {
  const std::vector<ConcludeCase> cases = {
      {"unreachable", MarnError::make(ErrorCode::unreachable, "x"), false, TransferState::waiting_for_device,
       Outcome::back_off},
      {"busy", MarnError::make(ErrorCode::busy, "x"), false, TransferState::waiting_for_device, Outcome::back_off},
      {"lost without progress", MarnError::make(ErrorCode::connection_lost, "x"), false,
       TransferState::waiting_for_device, Outcome::back_off},
      {"an unanswered offer", MarnError::make(ErrorCode::timeout, "x"), true, TransferState::waiting_for_device,
       Outcome::held},
      {"cancelled by the peer", MarnError::make(ErrorCode::cancelled_by_peer, "x"), false, TransferState::cancelled,
       Outcome::proceed},
      {"declined", MarnError::make(ErrorCode::declined, "x"), false, TransferState::failed, Outcome::proceed},
  };
  for (const ConcludeCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto job = queue_to({id_of(1)});
    auto ctl = dest(job, 0);
    ASSERT_TRUE(on_loop([&] { return queue(node()).claim(*ctl); }));
    ctl->offer_timed_out.store(c.offer_unanswered);
    EXPECT_EQ(on_loop([&] {
                return queue(node()).conclude(job, ctl, {AttemptResult::Kind::failed, c.error});
              }),
              c.outcome);
    const records::TransferInfo info = info_of(ctl);
    EXPECT_EQ(info.state, c.state);
    EXPECT_EQ(info.error, c.error);
    EXPECT_FALSE(ctl->claimed.load());
    if (c.outcome == Outcome::held) {
      const std::uint64_t at = async::unix_seconds(clock().wall_now()) + 600;
      EXPECT_EQ(info.next_attempt_at, at);
      EXPECT_TRUE(ctl->held(clock().now()));
    }
    if (c.error.code == ErrorCode::declined) {
      EXPECT_EQ(info.by, records::Side::peer);
    }
  }
}

// An attempt that throws still ends the worker's turn with a back-off, the node's task group
// reports the failure on standard error, and the transfer waits for the device's next turn,
// which delivers it.
TEST_F(Attempts, AnAttemptThatThrowsEndsTheTurnAndIsReported) {
  script->send = [](std::shared_ptr<TransferCtl>, int call) -> boost::asio::awaitable<Result<void>> {
    if (call == 0) throw std::runtime_error("the disk caught fire");
    co_return Result<void>{};
  };
  auto job = queue_to({id_of(1)});
  // As the loop starts a worker: marked running, then owned by the node's task group.
  on_loop([&] { queue::job_queue(node()).mark_running(id_of(1)); });
  testing::internal::CaptureStderr();
  node().core().tasks().spawn(node().core().runtime().executor, queue(node()).device_worker(id_of(1)));
  run(node().core().tasks().join_all());
  const std::string reported = testing::internal::GetCapturedStderr();
  EXPECT_NE(reported.find("the disk caught fire"), std::string::npos) << reported;
  const DeviceSched s = sched(id_of(1));
  EXPECT_FALSE(s.running);
  EXPECT_EQ(s.step, 1u);
  EXPECT_GT(s.next_at, clock().now());
  const records::TransferInfo waiting = info_of(dest(job, 0));
  EXPECT_EQ(waiting.state, TransferState::waiting_for_device);
  EXPECT_EQ(waiting.error, MarnError::make(ErrorCode::internal, "the disk caught fire"));
  EXPECT_FALSE(dest(job, 0)->claimed.load());

  run(queue(node()).device_worker(id_of(1)));
  EXPECT_EQ(info_of(dest(job, 0)).state, TransferState::completed);
  EXPECT_EQ(script->sends.load(), 2);
}

TEST_F(Attempts, AnUnpairedDeviceCancelsItsTransferAndShutDownLeavesItWaiting) {
  auto job = queue_to({id_of(1), id_of(2)});
  ASSERT_TRUE(on_loop([&] { return node().core().trust().revoke(id_of(2)); }));
  EXPECT_EQ(attempt(job, 1, id_of(2)), Outcome::proceed);
  EXPECT_EQ(info_of(dest(job, 1)).error, MarnError::make(ErrorCode::cancelled, "the device is not trusted any more"));

  stop_first_send(*script);
  async::TaskHandle worker = start_worker(id_of(1));
  wait_until([&] { return script->sends.load() == 1; });
  dest(job, 0)->request_stop(transfer::StopReason::shutdown);
  EXPECT_EQ(run(worker.join()), async::TaskEnd::completed);
  const records::TransferInfo info = info_of(dest(job, 0));
  EXPECT_EQ(info.state, TransferState::waiting_for_device);
  EXPECT_EQ(info.error, std::nullopt);
}

}  // namespace
}  // namespace marn::queue
