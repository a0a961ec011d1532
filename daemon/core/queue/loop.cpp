#include "daemon/core/queue/queue.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "daemon/async/race.h"
#include "daemon/async/task.h"
#include "daemon/core/identity/trusted_list.h"
#include "daemon/core/node/core.h"
#include "daemon/core/queue/outbox.h"
#include "daemon/core/queue/schedule.h"
#include "daemon/core/reach/reach.h"
#include "daemon/core/transfer/transfer_list.h"

namespace marn::queue {
namespace {

using records::TransferInfo;
using records::TransferState;

// Calls `f(job, dest)` for every destination; `f` returns true to stop, and adds or drops no job.
template <class F>
void walk_destinations(const JobQueue& q, F&& f) {
  for (const auto& job : q.each_job()) {
    for (const Dest& dest : job->destinations) {
      if (f(job, dest)) return;
    }
  }
}

// Waiting and not held back; a hold that has passed is cleared on the way.
bool is_due(const Dest& dest, async::MonoTime now) {
  return state_of(*dest.ctl) == TransferState::waiting_for_device && !dest.ctl->held(now);
}

MarnError damaged_snapshot() {
  return MarnError::make(ErrorCode::source_changed, "the queue's record of what was to be sent is damaged");
}

struct Restored {
  std::shared_ptr<Job> job;  // none when nothing is left of it
  bool damaged = false;      // its snapshot was lost: it waits for the user's retry
};

// A stored job back in memory, with the destinations still to deliver.
Restored restore_job(const QueueStore& store, const std::vector<identity::TrustedDevice>& trusted, async::MonoTime now,
                     const StoredJob& stored) {
  std::optional<std::vector<wire::Entry>> entries;
  if (stored.snapshot_taken) entries = store.load_entries(stored.job_id, stored.revision);
  const bool damaged = stored.snapshot_taken && !entries;

  auto job = std::make_shared<Job>(stored.job_id, stored.paths, stored.meta, stored.created_at,
                                   store.roots(stored.job_id, stored.revision), store.job_file(stored.job_id));
  job->revision = stored.revision;
  job->entry_count = stored.entry_count;
  job->file_count = stored.file_count;
  job->total_bytes = stored.total_bytes;
  job->skipped = stored.skipped;
  if (entries) job->snapshot = std::make_shared<const std::vector<wire::Entry>>(std::move(*entries));

  for (const StoredDest& d : stored.destinations) {
    if (records::is_finished(d.state)) continue;
    auto device = std::find_if(trusted.begin(), trusted.end(),
                               [&](const identity::TrustedDevice& t) { return t.device_id == d.device_id; });
    if (device == trusted.end()) continue;
    TransferInfo info = destination_record(*job, *device);
    info.transfer_id = d.transfer_id;
    info.state = d.state == TransferState::paused || d.state == TransferState::needs_attention
                     ? d.state
                     : TransferState::waiting_for_device;
    info.error = d.error;
    info.attempts = d.attempts;
    info.total_bytes = stored.total_bytes;
    info.entry_count = stored.entry_count;
    info.file_count = stored.file_count;
    info.skipped = stored.skipped;
    if (damaged) {
      info.state = TransferState::needs_attention;
      info.error = damaged_snapshot();
    }
    job->destinations.push_back(Dest{.device_id = d.device_id,
                                     .ctl = TransferCtl::make(std::move(info), now),
                                     .address = d.address,
                                     .last_attempt_at = d.last_attempt_at,
                                     .finished_at = std::nullopt});
  }
  if (job->destinations.empty()) {
    store.remove(stored.job_id);
    return {};
  }
  return {job, damaged};
}

// Holds the node's block while `work` runs.
boost::asio::awaitable<void> holding(std::shared_ptr<const void> /*held*/, boost::asio::awaitable<void> work) {
  co_await std::move(work);
}

std::optional<async::MonoTime> earlier(std::optional<async::MonoTime> a, std::optional<async::MonoTime> b) {
  if (!a) return b;
  if (!b) return a;
  return std::min(*a, *b);
}

}  // namespace

void Queue::spawn(boost::asio::awaitable<void> work) {
  tasks_.spawn(runtime_.executor, holding(holder_.hold(), std::move(work)));
}

// The worker has ended: its device's next start, and when that is not at once, the time
// its waiting transfers show.
void Queue::end_worker(const DeviceId& id, Outcome last) {
  JobQueue& q = state_;
  const std::optional<std::chrono::nanoseconds> ended =
      q.end_worker(id, last, interval(), random_spread(), clock_.now());
  if (!ended) {
    // The device was re-paired under a new id while this worker ran: the transfer it held
    // is free now for the new id's worker.
    q.wake();
    return;
  }
  const std::chrono::nanoseconds delay = *ended;
  if (last == Outcome::stopped) return;
  if (delay > std::chrono::nanoseconds{0}) {
    const auto whole = std::max<std::uint64_t>(
        1, static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(delay).count()));
    const std::uint64_t at = async::unix_seconds(clock_.wall_now()) + whole;
    const async::MonoTime now = clock_.now();
    std::vector<std::shared_ptr<TransferCtl>> waiting;
    walk_destinations(state_, [&](const std::shared_ptr<Job>&, const Dest& dest) {
      if (dest.device_id == id && is_due(dest, now)) waiting.push_back(dest.ctl);
      return false;
    });
    std::vector<TransferInfo> changed;
    for (const auto& ctl : waiting) {
      auto copy = ctl->with_info([&](TransferInfo& info) -> std::optional<TransferInfo> {
        // A time it shows already is nothing new: a burst of queued sends, each trying the
        // device at once, would otherwise repeat every waiting transfer after each failed turn.
        if (info.state != TransferState::waiting_for_device || ctl->claimed.load() || info.next_attempt_at == at) {
          return std::nullopt;
        }
        info.next_attempt_at = at;
        return info;
      });
      if (copy) changed.push_back(std::move(*copy));
    }
    if (!changed.empty()) transfers_.announce_all(changed);
  }
  q.wake();
}

std::uint64_t Queue::look_every() const {
  return std::max<std::uint64_t>(1, static_cast<std::uint64_t>(interval().count()));
}

// The internet look runs once per slot of the check interval; slots follow Unix time, so two
// computers with the same interval look for each other at the same moment. Switching reach
// over the internet on waits for the next slot. The next slot's start, while it is on.
std::optional<async::MonoTime> Queue::look_for_devices(LoopState& state, async::MonoTime now) {
  const bool internet = settings_.snapshot().internet_reachable;
  const std::uint64_t every = look_every();
  const std::uint64_t unix_now = async::unix_seconds(clock_.wall_now());
  const std::uint64_t slot = unix_now / every;
  if (!internet) {
    state.look_slot = slot;
    return std::nullopt;
  }
  if (slot != state.look_slot) {
    state.look_slot = slot;
    std::vector<DeviceId> devices = devices_for_look();
    if (!devices.empty()) reach_.start_internet_look(std::move(devices));
  }
  return now + std::chrono::seconds(every - unix_now % every);
}

void Queue::start() {
  JobQueue& q = state_;
  std::vector<std::shared_ptr<Job>> restored;
  std::vector<std::shared_ptr<Job>> to_prepare;
  const auto stored = q.store().load_all();
  const std::vector<identity::TrustedDevice> trusted = trusted_.devices();
  if (stored) {
    for (const StoredJob& s : *stored) {
      Restored r = restore_job(q.store(), trusted, clock_.now(), s);
      if (!r.job) continue;
      restored.push_back(r.job);
      if (!r.damaged) to_prepare.push_back(r.job);
    }
  }
  for (const auto& job : restored) transfers_.add(controls_of(*job));
  for (const auto& job : restored) try_save_job(*job);
  // Unreadable queue files leave the outbox alone: every queued text would look orphaned.
  // A job set aside as damaged keeps its folder: it may hold the only copy of a text.
  std::optional<std::vector<std::string>> outbox_owners;
  if (stored) {
    outbox_owners = q.store().damaged_ids();
    for (const auto& job : restored) outbox_owners->push_back(job->job_id);
  }
  collect_outbox(data_dir_, outbox_owners);
  q.set_jobs(restored);
  q.mark_started();
  for (const auto& job : to_prepare) start_preparation(job);
  if (!restored.empty()) {
    transfers_.refresh_activity();
    emit_queue();
  }
  spawn(loop());
}

void Queue::stop() { state_.stop(); }

std::size_t Queue::pending_transfers(const DeviceId& id) const {
  std::size_t count = 0;
  walk_destinations(state_, [&](const std::shared_ptr<Job>&, const Dest& dest) {
    if (dest.device_id == id && !records::is_finished(state_of(*dest.ctl))) ++count;
    return false;
  });
  return count;
}

void Queue::kick(const DeviceId& id) { state_.kick(id, clock_.now()); }

std::size_t Queue::retarget(const DeviceId& old_id, const DeviceId& new_id, const std::string& name) {
  std::size_t moved = 0;
  for (const auto& job : state_.jobs()) {
    std::vector<TransferInfo> copies;
    for (Dest& dest : job->destinations) {
      if (dest.device_id != old_id) continue;
      auto copy = dest.ctl->with_info([&](TransferInfo& info) -> std::optional<TransferInfo> {
        if (records::is_finished(info.state)) return std::nullopt;
        info.device_id = new_id;
        info.device_name = name;
        if (info.state == TransferState::waiting_for_device) {
          info.error.reset();
          info.next_attempt_at.reset();
        }
        return info;
      });
      if (!copy) continue;
      dest.device_id = new_id;
      dest.address.reset();
      copies.push_back(std::move(*copy));
    }
    if (copies.empty()) continue;
    moved += copies.size();
    for (const TransferInfo& copy : copies) transfers_.announce(copy);
    persist(job);
  }
  state_.forget_worker(old_id);
  if (moved > 0) kick(new_id);
  return moved;
}

void Queue::kick_all() {
  for (const DeviceId& id : state_.scheduled()) kick(id);
  state_.wake();
}

void Queue::settings_changed() { state_.bring_forward(clock_.now() + interval()); }

std::optional<std::pair<std::shared_ptr<Job>, std::shared_ptr<TransferCtl>>> Queue::next_for(const DeviceId& id) const {
  const async::MonoTime now = clock_.now();
  std::optional<std::pair<std::shared_ptr<Job>, std::shared_ptr<TransferCtl>>> found;
  walk_destinations(state_, [&](const std::shared_ptr<Job>& job, const Dest& dest) {
    if (dest.device_id != id || !is_due(dest, now)) return false;
    found.emplace(job, dest.ctl);
    return true;
  });
  return found;
}

std::vector<DeviceId> Queue::devices_with_work() const {
  const async::MonoTime now = clock_.now();
  std::vector<DeviceId> out;
  walk_destinations(state_, [&](const std::shared_ptr<Job>&, const Dest& dest) {
    if (std::find(out.begin(), out.end(), dest.device_id) == out.end() && is_due(dest, now)) {
      out.push_back(dest.device_id);
    }
    return false;
  });
  return out;
}

std::vector<DeviceId> Queue::devices_for_look() const {
  std::vector<DeviceId> out = devices_with_work();
  for (const identity::TrustedDevice& device : trusted_.devices()) {
    if (std::find(out.begin(), out.end(), device.device_id) == out.end()) out.push_back(device.device_id);
  }
  return out;
}

std::optional<async::MonoTime> Queue::earliest_hold() const {
  const async::MonoTime now = clock_.now();
  std::optional<async::MonoTime> out;
  walk_destinations(state_, [&](const std::shared_ptr<Job>&, const Dest& dest) {
    if (state_of(*dest.ctl) != TransferState::waiting_for_device) return false;
    if (auto hold = dest.ctl->held(now)) out = earlier(out, hold->until);
    return false;
  });
  return out;
}

std::optional<async::MonoTime> Queue::pass(LoopState& state) {
  const async::MonoTime now = clock_.now();
  std::optional<async::MonoTime> deadline;
  if (auto next = expire()) deadline = now + *next;

  const std::vector<DeviceId> told = devices_with_notices();
  if (!told.empty()) {
    if (now >= state.next_notices) {
      state.next_notices = now + interval();
      for (const DeviceId& id : told) start_telling(id);
    }
    deadline = earlier(deadline, state.next_notices);
  }
  deadline = earlier(deadline, look_for_devices(state, now));
  deadline = earlier(deadline, earliest_hold());

  const std::vector<DeviceId> due = devices_with_work();
  const std::size_t limit = std::max<std::uint32_t>(1, settings_.snapshot().max_parallel_transfers);
  const JobQueue::Starts starts = state_.take_due(due, limit, now);
  deadline = earlier(deadline, starts.next_at);
  for (const DeviceId& id : starts.start) spawn(device_worker(id));
  return deadline;
}

boost::asio::awaitable<void> Queue::loop() {
  const JobQueue& q = state_;
  LoopState state{.next_notices = clock_.now(), .look_slot = wall_secs() / look_every()};
  while (!q.stopping()) {
    const std::optional<async::MonoTime> deadline = pass(state);
    if (q.stopping()) break;
    // Named: a temporary with a destructor made inside a co_await expression is destroyed twice by GCC 12.
    async::StopSignal never;
    (void)co_await async::race(clock_, std::move(never), deadline, q.wait());
  }
}

boost::asio::awaitable<void> Queue::device_worker(DeviceId id) {
  const JobQueue& q = state_;
  Outcome last = Outcome::proceed;
  std::exception_ptr failure;
  Carried carried;
  try {
    while (!q.stopping()) {
      auto next = next_for(id);
      if (!next) break;
      last = co_await run_attempt(next->first, next->second, id, &carried);
      if (last != Outcome::proceed) break;
    }
  } catch (...) {
    // The turn ends either way, or the device would wait for a worker that is gone; the task
    // still fails, for its owner to report.
    failure = std::current_exception();
    last = Outcome::back_off;
  }
  if (carried.kept) carried.kept->close(0, "");
  end_worker(id, last);
  if (failure) std::rethrow_exception(failure);
}

}  // namespace marn::queue
