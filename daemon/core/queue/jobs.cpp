/*
 * Turns send requests into jobs and keeps their stored form up to date. `new_job` checks a request
 * and builds the job unseen, the job is saved, and only then does `publish` put it in the queue,
 * announce it and kick its devices, so a failed save leaves nothing in the queue. Later changes go
 * through `persist`, which gathers them into one write and one listing event. Job state is read on
 * the event loop and turned into text there, so that the blocking pool handles finished text only.
 * `claim` is the gate by which one attempt takes a waiting transfer.
 */
#include "daemon/core/queue/jobs.h"

#include <algorithm>
#include <filesystem>

#include <boost/asio/post.hpp>

#include "daemon/async/blocking.h"
#include "daemon/core/identity/trusted_list.h"
#include "daemon/core/node/core.h"
#include "daemon/core/queue/outbox.h"
#include "daemon/core/queue/queue.h"
#include "daemon/core/sending/request.h"
#include "daemon/core/transfer/transfer_list.h"
#include "daemon/core/trust/trust.h"

namespace marn::queue {
namespace {

// Sixteen random bytes, written as 32 hex digits.
std::string new_id() { return ids::hex(random_bytes<16>()); }


}  // namespace

// Starts in the state `claim` requires and with no attempts, which is how `note_forget` recognises
// a transfer that was never tried.
records::TransferInfo destination_record(const Job& job, const identity::TrustedDevice& device) {
  return sending::send_record({.device_id = device.device_id,
                                .device_name = sending::shown_name(device),
                                .state = records::TransferState::waiting_for_device,
                                .kind = job.meta.kind,
                                .origin = job.meta.origin,
                                .started_at = job.created_at,
                                .attempts = 0,
                                .job_id = job.job_id,
                                .guest_session_id = std::nullopt},
                               job.paths);
}

StoredJob stored(const Job& job) {
  StoredJob out;
  out.job_id = job.job_id;
  out.created_at = job.created_at;
  out.paths = job.paths;
  out.revision = job.revision;
  // A snapshot in memory whose write has not ended well is stored as not taken, so the job's file
  // does not claim a snapshot the store may lack.
  out.snapshot_taken = job.snapshot != nullptr && !job.snapshot_unsaved;
  out.entry_count = job.entry_count;
  out.file_count = job.file_count;
  out.total_bytes = job.total_bytes;
  out.skipped = job.skipped;
  out.meta = job.meta;
  for (const Dest& dest : job.destinations) {
    StoredDest d;
    // One call reads all four fields, so the stored state, error and attempts belong together,
    // without copying the whole record.
    dest.ctl->with_info([&](const records::TransferInfo& info) {
      d.transfer_id = info.transfer_id;
      d.state = info.state;
      d.error = info.error;
      d.attempts = info.attempts;
    });
    d.device_id = dest.device_id;
    d.last_attempt_at = dest.last_attempt_at;
    d.finished_at = dest.finished_at;
    d.address = dest.address;
    out.destinations.push_back(std::move(d));
  }
  return out;
}

namespace {

// The job's stored form as it is now, numbered for a write on any thread.
Result<store::SavedFile::Snapshot> take_save(const Job& job) {
  // Serialised here because the job belongs to the event loop; what is returned owns its text and
  // can go to another thread.
  auto text = QueueStore::job_text(stored(job));
  if (!text) return std::move(text).error();
  return job.file.take(std::move(*text));
}

}  // namespace

Queue::Queue(std::vector<std::chrono::seconds> retry_steps, std::optional<std::chrono::seconds> fixed_interval,
             const std::filesystem::path& data_dir, const node::CurrentSettings& settings,
             const identity::TrustedList& trusted, const node::Overrides& overrides,
             async::Channel<records::Event>& events, async::Clock& clock, quic::Endpoint& endpoint,
             const node::Runtime& runtime, async::TaskGroup& tasks, transfer::TransferList& transfers,
             trust::Trust& trust, reach::Reach& reach, session::Sessions& sessions, history::History& history,
             sending::Sending& sending, node::Holder holder)
    : state_(std::move(retry_steps), fixed_interval),
      data_dir_(data_dir),
      settings_(settings),
      trusted_(trusted),
      overrides_(overrides),
      events_(events),
      clock_(clock),
      endpoint_(endpoint),
      runtime_(runtime),
      tasks_(tasks),
      transfers_(transfers),
      trust_(trust),
      reach_(reach),
      sessions_(sessions),
      history_(history),
      sending_(sending),
      holder_(std::move(holder)) {}

Result<void> Queue::open() {
  auto store = QueueStore::open(data_dir_);
  // On failure `state_` is left untouched, with no notices loaded.
  if (!store) return std::move(store).error();
  state_.open(std::move(*store), data_dir_ / "cancelled-transfers.json");
  return {};
}

std::unique_ptr<Delivery> Queue::delivery() {
  if (auto given = state_.delivery()) return given;
  return network_delivery(sending_);
}

std::uint64_t Queue::wall_secs() const { return async::unix_seconds(clock_.wall_now()); }

namespace {

// A job checked and built, with the form to save, that nobody else sees yet.
struct NewJob {
  // Held by nobody else until `publish`; dropping this struct discards the job.
  std::shared_ptr<Job> job;
  Enqueued out;
  std::vector<DeviceId> devices;  // each once
  // A copy, so that the save on the blocking pool need not reach into `state_`.
  QueueStore store;
  StoredJob stored;
};

// All or nothing: bad paths, an empty device list or one unknown device refuses the whole request
// before anything is built.
Result<NewJob> new_job(const QueueStore& store, const identity::TrustedList& trusted_list, const async::Clock& clock,
                       const std::vector<DeviceId>& devices, const std::vector<std::string>& paths,
                       std::optional<AddrPort> address, JobMeta meta, std::optional<std::string> job_id) {
  if (auto checked = sending::check_paths(paths); !checked) return std::move(checked).error();
  std::vector<DeviceId> unique;
  // Repeats are dropped and first appearance sets the order: A, B, A gives A, B. Destinations and
  // the returned transfer ids follow that same order.
  for (const DeviceId& id : devices) {
    if (std::find(unique.begin(), unique.end(), id) == unique.end()) unique.push_back(id);
  }
  if (unique.empty()) return MarnError::invalid_request("no device to send to");

  std::vector<identity::TrustedDevice> targets;
  {
    // One copy of the list serves all the lookups below.
    const std::vector<identity::TrustedDevice> trusted = trusted_list.devices();
    for (const DeviceId& id : unique) {
      auto it = std::find_if(trusted.begin(), trusted.end(),
                             [&](const identity::TrustedDevice& d) { return d.device_id == id; });
      if (it == trusted.end()) return node::unknown_device();
      targets.push_back(*it);
    }
  }

  std::string id = job_id ? std::move(*job_id) : new_id();
  // A new job starts at revision 0, and its pins are opened for that revision.
  JobRoots roots = store.roots(id, 0);
  auto job = std::make_shared<Job>(id, paths, std::move(meta), async::unix_seconds(clock.wall_now()), std::move(roots),
                                   store.job_file(id));
  Enqueued out{.job_id = id, .transfer_ids = {}};
  for (const identity::TrustedDevice& device : targets) {
    auto ctl = TransferCtl::make(destination_record(*job, device), clock.now());
    out.transfer_ids.push_back(ctl->id);
    // An address belongs to one device, so it is kept only for a single target. Repeats are gone
    // by now: A given twice with an address still keeps it.
    job->destinations.push_back(Dest{.device_id = device.device_id,
                                     .ctl = std::move(ctl),
                                     .address = targets.size() == 1 ? address : std::nullopt,
                                     .last_attempt_at = std::nullopt,
                                     .finished_at = std::nullopt});
  }
  // Taken before `job` is moved into the result. The `queue::` is needed because the variable
  // being declared hides the function of the same name.
  StoredJob stored = queue::stored(*job);
  return NewJob{.job = std::move(job),
                .out = std::move(out),
                .devices = std::move(unique),
                .store = store,
                .stored = std::move(stored)};
}

}  // namespace

// Order matters: the job is in `state_` and its controls in `transfers_` before anything is
// announced, so whoever reacts can look them up. The kicks come last, when there is a job for the
// workers to find.
Enqueued Queue::publish(std::shared_ptr<Job> job, Enqueued out, const std::vector<DeviceId>& devices) {
  state_.add_job(job);
  transfers_.add(controls_of(*job));
  for (const Dest& dest : job->destinations) transfers_.announce(dest.ctl->snapshot());
  emit_queue();
  trust_.emit_devices();
  start_preparation(job);
  for (const DeviceId& device : devices) kick(device);
  return out;
}

Result<Enqueued> Queue::enqueue_job(const std::vector<DeviceId>& devices, const std::vector<std::string>& paths,
                                    std::optional<AddrPort> address, JobMeta meta, std::optional<std::string> job_id) {
  auto made = new_job(state_.store(), trusted_, clock_, devices, paths, address, std::move(meta), std::move(job_id));
  if (!made) return std::move(made).error();
  // Written on the calling thread, which waits for the disk; `enqueue_job_async` is the variant
  // that does not block the event loop.
  if (auto saved = made->store.save(made->stored); !saved) return std::move(saved).error();
  return publish(std::move(made->job), std::move(made->out), made->devices);
}

boost::asio::awaitable<Result<Enqueued>> Queue::enqueue_job_async(std::vector<DeviceId> devices,
                                                                  std::vector<std::string> paths,
                                                                  std::optional<AddrPort> address, JobMeta meta,
                                                                  std::optional<std::string> job_id) {
  auto made = new_job(state_.store(), trusted_, clock_, devices, paths, address, std::move(meta), std::move(job_id));
  if (!made) co_return std::move(made).error();
  // The save ends with a flush to disk, which the scan for the snapshot need not wait for.
  made->job->first_scan.emplace(runtime_.blocking, made->job->paths);
  // The lambda owns copies of the store and the stored form, so the pool thread never touches the
  // job while the scan runs beside it.
  auto save = [store = made->store, stored = made->stored] { return store.save(stored); };
  if (auto saved = co_await async::run_blocking(runtime_.blocking, std::move(save)); !saved) {
    // Nothing was published, so returning here drops the job along with the scan it started.
    co_return std::move(saved).error();
  }
  co_return publish(std::move(made->job), std::move(made->out), made->devices);
}

Result<Enqueued> Queue::enqueue(const std::vector<DeviceId>& devices, const std::vector<std::string>& paths,
                                std::optional<AddrPort> address) {
  return enqueue_job(devices, paths, address, JobMeta{}, std::nullopt);
}

std::vector<records::QueueJob> Queue::listing() const {
  const std::optional<std::uint64_t> retention = store::queue_retention_secs(settings_.snapshot().queue_retention);
  std::vector<records::QueueJob> out;
  for (const auto& job : state_.jobs()) {
    records::QueueJob j;
    j.job_id = job->job_id;
    j.created_at = job->created_at;
    j.expires_at = records::queue_expires_at(job->created_at, retention);
    j.paths.assign(job->paths.begin(), job->paths.end());
    j.entry_count = job->entry_count;
    j.file_count = job->file_count;
    j.total_bytes = job->total_bytes;
    for (const Dest& dest : job->destinations) j.destinations.push_back(dest.ctl->snapshot());
    if (job->snapshot) {
      std::lock_guard pins(job->roots->mu);
      // The pin pass adds pins from the blocking pool, hence the lock. With 3 files and 2 pins
      // this is false, with the third pin it turns true; a snapshot without files counts as pinned
      // at once. Before there is a snapshot the field keeps its default, as `file_count` says
      // nothing yet.
      j.content_pinned = job->roots->roots.size() >= job->file_count;
    }
    j.kind = job->meta.kind;
    j.origin = job->meta.origin;
    out.push_back(std::move(j));
  }
  return out;
}

std::shared_ptr<Job> Queue::find(std::string_view transfer_id) const { return state_.job_of(transfer_id); }

// Returns the job together with the control block, so the caller holds both alive even if the
// queue drops them meanwhile.
Result<std::pair<std::shared_ptr<Job>, std::shared_ptr<TransferCtl>>> Queue::find_queued(
    std::string_view transfer_id) const {
  auto job = find(transfer_id);
  if (!job) return MarnError::make(ErrorCode::not_found, "no such transfer in the queue");
  for (const Dest& dest : job->destinations) {
    if (dest.ctl->id == transfer_id) return std::pair{job, dest.ctl};
  }
  // Reached only if the index names a job that has no such destination, which `add_job` and
  // `forget_finished` keep from happening by changing both together.
  return MarnError::make(ErrorCode::internal, "queue entry vanished");
}

// Takes a waiting transfer for one attempt. The test and the change happen in one `with_info`
// call, so a second claim finds the state changed or the mark set, and gets false without touching
// the record.
bool Queue::claim(TransferCtl& ctl) {
  auto claimed = ctl.with_info([&](records::TransferInfo& info) -> std::optional<records::TransferInfo> {
    if (info.state != records::TransferState::waiting_for_device || ctl.claimed.load()) return std::nullopt;
    ctl.claimed.store(true);
    info.state = records::TransferState::checking_availability;
    // Counted at the claim, before any connection: the first claim takes it from 0 to 1, and from
    // then on a cancellation leaves a notice for the receiver.
    info.attempts += 1;
    info.next_attempt_at.reset();
    info.eta_secs.reset();
    // Progress of the previous attempt is cleared so that listeners do not see old bytes, speed or
    // path beside the new state.
    info.bytes_done = 0;
    info.speed_bps = 0;
    info.resumed_bytes = 0;
    info.path.reset();
    return info;
  });
  if (!claimed) return false;
  // The meter restarts at zero to match the cleared record, before the copy made inside the
  // callback is announced.
  ctl.reset_meter(0, clock_.now());
  transfers_.announce(*claimed);
  return true;
}

std::vector<transfer::CtlPtr> controls_of(const Job& job) {
  std::vector<transfer::CtlPtr> out;
  out.reserve(job.destinations.size());
  for (const Dest& dest : job.destinations) out.push_back(dest.ctl);
  return out;
}

// Takes and writes in one go on the calling thread, flush included; `persist` is the way for
// changes made on the event loop.
Result<void> save_job(const Job& job) {
  auto taken = take_save(job);
  if (!taken) return std::move(taken).error();
  return job.file.write(*taken);
}

// For callers that can go on without the save: the job in memory stays as it is, and a later save
// writes its full form again.
void try_save_job(const Job& job) { (void)save_job(job); }

void Queue::persist(const std::shared_ptr<Job>& job) {
  // Three calls within one turn queue a single write: the first sets the mark, the other two find
  // it set, and the text taken later holds all three changes.
  if (!std::exchange(job->save_queued, true)) {
    // Taken at the loop's next turn, so that changes close together share one write, and
    // written on the blocking pool: its flush to disk on the event loop held every connection
    // for the length of a burst of queued sends. Both steps own what they touch: the job and
    // the pool, which outlives the node.
    boost::asio::post(runtime_.executor, [job, pool = &runtime_.blocking] {
      // Cleared before the form is taken and whether or not that succeeds; otherwise one failure
      // would block every later save of this job.
      job->save_queued = false;
      auto taken = take_save(*job);
      if (!taken) return;
      // Two writes of one job may overlap on the pool. The number given by `take` keeps an older
      // form from replacing a newer one, whichever runs first.
      boost::asio::post(*pool, [file = job->file, save = std::move(*taken)] { (void)file.write(save); });
    });
  }
  // Announced from here, not from each save: changes close together then share one listing.
  emit_queue();
}

// Reports true only when every job was taken and written. All forms are taken before the first
// wait, so they show the queue at one moment.
boost::asio::awaitable<bool> Queue::save_all_jobs() {
  std::vector<store::SavedFile::Snapshot> saves;
  std::vector<store::SavedFile> files;
  bool all_taken = true;
  for (const std::shared_ptr<Job>& job : state_.jobs()) {
    auto taken = take_save(*job);
    if (!taken) {
      all_taken = false;
      // Jobs taken so far are still written: if the second of three fails, the first reaches the
      // disk, the third is not tried, and the result is false.
      break;
    }
    saves.push_back(std::move(*taken));
    files.push_back(job->file);
  }
  auto write = [saves = std::move(saves), files = std::move(files)] {
    for (std::size_t i = 0; i < files.size(); ++i) {
      // The first failed write ends the run and leaves the rest unwritten. `files` and `saves` are
      // filled in step, so one index fits both.
      if (!files[i].write(saves[i])) return false;
    }
    return true;
  };
  const bool written = co_await async::run_blocking(runtime_.blocking, std::move(write));
  co_return written && all_taken;
}

void Queue::drop_outbox(const Job& job) const {
  // Only a job whose meta marks an outbox owns a folder to remove; the paths of other jobs are the
  // user's own files and are left alone.
  if (job.meta.outbox) remove_outbox(data_dir_, job.job_id);
}

void Queue::emit_queue() {
  // At most one event is under way at a time: changes after the first add none until
  // `take_changed` clears the mark.
  if (state_.mark_changed()) events_.send(records::QueueChanged{});
}

std::vector<records::QueueJob> Queue::take_changed() {
  // Cleared along with taking the listing, so a change that comes after it sends a new event
  // instead of being lost.
  state_.clear_changed();
  return listing();
}

}  // namespace marn::queue
