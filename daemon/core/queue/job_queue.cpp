/*
 * Holds the queue's state in memory: the jobs with an index by transfer id, each device's place in
 * the schedule, and the notices still to be told. A device's worker goes round a cycle: `kick`
 * makes it due, `take_due` marks it running, and `end_worker` sets its next start from the
 * outcome. Changes the loop must react to wake it through `wake_`. There are no locks, so
 * everything depends on staying on the event loop. Notices are the part this class writes to disk
 * itself, whole at each change.
 */
#include "daemon/core/queue/job_queue.h"

#include <algorithm>

#include "daemon/base/json_write.h"
#include "daemon/core/queue/delivery.h"
#include "daemon/core/queue/forgets.h"
#include "daemon/core/queue/schedule.h"
#include "daemon/platform/fsx.h"

namespace marn::queue {
namespace {

// The oldest notices make room for newer ones: adding a 257th drops the first.
constexpr std::size_t kNoticesPerDevice = 256;

}  // namespace

void JobQueue::open(QueueStore store, std::filesystem::path forgets_file) {
  store_ = std::move(store);
  forgets_file_ = std::move(forgets_file);
  forgets_ = load_forgets(forgets_file_);
}

std::unique_ptr<Delivery> JobQueue::delivery() const { return deliveries_ ? deliveries_() : nullptr; }

std::vector<std::shared_ptr<Job>> JobQueue::jobs() const {
  return jobs_;
}

void JobQueue::set_jobs(std::vector<std::shared_ptr<Job>> jobs) {
  jobs_.clear();
  by_transfer_.clear();
  for (std::shared_ptr<Job>& job : jobs) add_job(std::move(job));
}

void JobQueue::add_job(std::shared_ptr<Job> job) {
  // The index is filled before the push, which moves `job` away.
  for (const Dest& dest : job->destinations) by_transfer_.insert_or_assign(dest.ctl->id, job);
  jobs_.push_back(std::move(job));
}

std::shared_ptr<Job> JobQueue::job_of(std::string_view transfer_id) const {
  auto it = by_transfer_.find(transfer_id);
  return it == by_transfer_.end() ? nullptr : it->second;
}

// Drops a destination only when it is both listed and finished, so a listed transfer still under
// way stays. `jobs_` keeps its order, and the index loses the same ids as the jobs do.
JobQueue::Forgotten JobQueue::forget_finished(std::span<const std::string> transfer_ids) {
  Forgotten out;
  for (const auto& job : jobs_) {
    const auto erased = std::erase_if(job->destinations, [&](const Dest& d) {
      const bool forgotten = records::is_finished(state_of(*d.ctl)) &&
                             std::find(transfer_ids.begin(), transfer_ids.end(), d.ctl->id) != transfer_ids.end();
      // Must come before the destination is erased, while its id can still be read. `jobs_` still
      // holds the job, so dropping the index's pointer does not destroy it in mid-walk.
      if (forgotten) by_transfer_.erase(d.ctl->id);
      return forgotten;
    });
    out.removed = out.removed || erased > 0;
    (job->destinations.empty() ? out.gone : out.kept).push_back(job);
  }
  jobs_ = out.kept;
  return out;
}

// Starts the back-off over as well, so the next failure waits the first step again. For a running
// worker the request is kept in `kicked`, since `end_worker` overwrites `next_at`.
void JobQueue::kick(const DeviceId& id, async::MonoTime now) {
  {
    auto [entry, made] = workers_.try_emplace(id, DeviceSched{.next_at = now});
    DeviceSched& sched = entry->second;
    sched.step = 0;
    if (sched.running) {
      sched.kicked = true;
    } else {
      sched.next_at = now;
    }
  }
  wake_.notify_one();
}

std::optional<std::chrono::nanoseconds> JobQueue::end_worker(const DeviceId& id, Outcome last,
                                                             std::chrono::nanoseconds cap, double spread,
                                                             async::MonoTime now) {
  auto entry = workers_.find(id);
  if (entry == workers_.end()) return std::nullopt;
  std::chrono::nanoseconds delay{0};
  DeviceSched& sched = entry->second;
  sched.running = false;
  // Progress restarts the back-off but still waits its first step, unlike the outcomes below,
  // which leave no delay.
  if (last == Outcome::progressed) sched.step = 0;
  if (last == Outcome::back_off || last == Outcome::progressed) {
    delay = retry_delay(sched.step, retry_steps_, cap, spread);
    // Stops at the number of steps: with three, failures take `step` from 0 through 1 and 2 to 3,
    // where it stays.
    sched.step = std::min<std::uint64_t>(sched.step + 1, retry_steps_.size());
  } else {
    sched.step = 0;
  }
  // A kick during the run outranks the outcome: the delay becomes zero even after a failure.
  if (sched.kicked) {
    sched.kicked = false;
    sched.step = 0;
    delay = std::chrono::nanoseconds{0};
  }
  sched.next_at = now + delay;
  return delay;
}

void JobQueue::forget_worker(const DeviceId& id) {
  workers_.erase(id);
}

std::vector<DeviceId> JobQueue::scheduled() const {
  std::vector<DeviceId> known;
  for (const auto& [id, sched] : workers_) known.push_back(id);
  return known;
}

void JobQueue::bring_forward(async::MonoTime limit) {
  {
    // Only ever moves a start earlier; a device due before `limit` keeps its time.
    for (auto& [id, sched] : workers_) sched.next_at = std::min(sched.next_at, limit);
  }
  wake_.notify_one();
}

// Slots go out in the order of `due`. With a limit of 2 and one worker running, the first device
// whose time came starts and the second gets no slot. That second one is in neither result, as
// `next_at` covers only devices whose time is still ahead.
JobQueue::Starts JobQueue::take_due(const std::vector<DeviceId>& due, std::size_t limit, async::MonoTime now) {
  Starts out;
  std::size_t running = static_cast<std::size_t>(
      std::count_if(workers_.begin(), workers_.end(), [](const auto& w) { return w.second.running; }));
  for (const DeviceId& id : due) {
    auto [entry, made] = workers_.try_emplace(id, DeviceSched{.next_at = now});
    DeviceSched& sched = entry->second;
    if (sched.running) continue;
    if (sched.next_at > now) {
      out.next_at = out.next_at ? std::min(*out.next_at, sched.next_at) : sched.next_at;
    } else if (running < limit) {
      sched.running = true;
      ++running;
      out.start.push_back(id);
    }
  }
  return out;
}

void JobQueue::mark_running(const DeviceId& id) {
  workers_[id].running = true;
}

DeviceSched JobQueue::sched(const DeviceId& id) const {
  // Throws for a device without an entry, unlike `mark_running` and `put_sched`, which create one.
  return workers_.at(id);
}

void JobQueue::put_sched(const DeviceId& id, DeviceSched sched) {
  workers_[id] = sched;
}

void JobQueue::add_forget(const DeviceId& id, const std::string& transfer_id) {
  {
    std::vector<std::string>& ids = forgets_[id];
    // A repeated id keeps its place and is not added twice, though the file is still rewritten.
    if (std::find(ids.begin(), ids.end(), transfer_id) == ids.end()) {
      ids.push_back(transfer_id);
      if (ids.size() > kNoticesPerDevice) ids.erase(ids.begin(), ids.end() - kNoticesPerDevice);
    }
    save_forgets();
  }
  wake_.notify_one();
}

std::vector<std::string> JobQueue::forgets(const DeviceId& id) const {
  auto found = forgets_.find(id);
  return found == forgets_.end() ? std::vector<std::string>{} : found->second;
}

void JobQueue::forgets_told(const DeviceId& id, const std::vector<std::string>& told) {
  if (auto found = forgets_.find(id); found != forgets_.end()) {
    std::erase_if(found->second,
                  [&](const std::string& t) { return std::find(told.begin(), told.end(), t) != told.end(); });
    // Erasing the emptied entry keeps `devices_with_forgets` to devices that have something
    // waiting.
    if (found->second.empty()) forgets_.erase(found);
  }
  save_forgets();
}

std::vector<DeviceId> JobQueue::devices_with_forgets() const {
  std::vector<DeviceId> out;
  for (const auto& [id, ids] : forgets_) out.push_back(id);
  return out;
}

void JobQueue::save_forgets() const {
  // Without a file name the notices live in memory only.
  if (forgets_file_.empty()) return;
  json::Value out = json::Value::object();
  for (const auto& [id, ids] : forgets_) {
    if (!ids.empty()) out[id.fmt()] = ids;
  }
  auto text = json::write_compact(out);
  if (!text) return;
  (void)fsx::write_atomic(forgets_file_, *text, true);
}

}  // namespace marn::queue
