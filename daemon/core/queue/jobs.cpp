#include "daemon/core/queue/jobs.h"

#include <algorithm>
#include <filesystem>

#include "daemon/core/node/core.h"
#include "daemon/core/node/pool.h"
#include "daemon/core/queue/delivery.h"
#include "daemon/core/queue/forgets.h"
#include "daemon/core/queue/job_queue.h"
#include "daemon/core/queue/queue.h"
#include "daemon/core/queue/snapshot.h"
#include "daemon/core/queue/outbox.h"
#include "daemon/core/sending/request.h"
#include "daemon/core/transfer/transfer_list.h"
#include "daemon/core/trust/trust.h"

namespace marn::queue {
namespace {

std::string new_id() { return ids::hex(random_bytes<16>()); }


}  // namespace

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
  out.snapshot_taken = job.snapshot != nullptr;
  out.entry_count = job.entry_count;
  out.file_count = job.file_count;
  out.total_bytes = job.total_bytes;
  out.skipped = job.skipped;
  out.meta = job.meta;
  for (const Dest& dest : job.destinations) {
    StoredDest d;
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
  auto text = QueueStore::job_text(stored(job));
  if (!text) return std::move(text).error();
  return job.file.take(std::move(*text));
}

}  // namespace

Result<void> open(const node::Node& node) {
  auto store = QueueStore::open(node.core().data_dir);
  if (!store) return std::move(store).error();
  queue::job_queue(node).open(std::move(*store), node.core().data_dir / "cancelled-transfers.json");
  return {};
}

namespace {

// A job checked and built, with the form to save, that nobody else sees yet.
struct NewJob {
  std::shared_ptr<Job> job;
  Enqueued out;
  std::vector<DeviceId> devices;  // each once
  QueueStore store;
  StoredJob stored;
};

Result<NewJob> new_job(const node::Node& node, const std::vector<DeviceId>& devices,
                       const std::vector<std::string>& paths, std::optional<AddrPort> address, JobMeta meta,
                       std::optional<std::string> job_id) {
  if (auto checked = sending::check_paths(paths); !checked) return std::move(checked).error();
  std::vector<DeviceId> unique;
  for (const DeviceId& id : devices) {
    if (std::find(unique.begin(), unique.end(), id) == unique.end()) unique.push_back(id);
  }
  if (unique.empty()) return MarnError::invalid_request("no device to send to");

  std::vector<identity::TrustedDevice> targets;
  {
    const std::vector<identity::TrustedDevice> trusted = node.devices();
    for (const DeviceId& id : unique) {
      auto it = std::find_if(trusted.begin(), trusted.end(),
                             [&](const identity::TrustedDevice& d) { return d.device_id == id; });
      if (it == trusted.end()) return node::unknown_device();
      targets.push_back(*it);
    }
  }

  const QueueStore store = queue::job_queue(node).store();
  std::string id = job_id ? std::move(*job_id) : new_id();
  JobRoots roots = store.roots(id, 0);
  auto job = std::make_shared<Job>(id, paths, std::move(meta), async::unix_seconds(node.clock().wall_now()),
                                   std::move(roots), store.job_file(id));
  Enqueued out{.job_id = id, .transfer_ids = {}};
  for (const identity::TrustedDevice& device : targets) {
    auto ctl = TransferCtl::make(destination_record(*job, device), node.clock().now());
    out.transfer_ids.push_back(ctl->id);
    job->destinations.push_back(Dest{.device_id = device.device_id,
                                     .ctl = std::move(ctl),
                                     .address = targets.size() == 1 ? address : std::nullopt,
                                     .last_attempt_at = std::nullopt,
                                     .finished_at = std::nullopt});
  }
  StoredJob stored = queue::stored(*job);
  return NewJob{.job = std::move(job),
                .out = std::move(out),
                .devices = std::move(unique),
                .store = store,
                .stored = std::move(stored)};
}

// The saved job joins the queue and is announced.
Enqueued publish(const node::Node& node, NewJob made) {
  queue::job_queue(node).add_job(made.job);
  transfer::transfer_list(node).add(controls_of(*made.job));
  for (const Dest& dest : made.job->destinations) transfer::transfer_list(node).announce(dest.ctl->snapshot());
  emit_queue(node);
  trust::trust(node).emit_devices();
  start_preparation(node, made.job);
  for (const DeviceId& device : made.devices) queue_kick(node, device);
  return std::move(made.out);
}

}  // namespace

Result<Enqueued> enqueue_job(const node::Node& node, const std::vector<DeviceId>& devices,
                             const std::vector<std::string>& paths, std::optional<AddrPort> address, JobMeta meta,
                             std::optional<std::string> job_id) {
  auto made = new_job(node, devices, paths, address, std::move(meta), std::move(job_id));
  if (!made) return std::move(made).error();
  if (auto saved = made->store.save(made->stored); !saved) return std::move(saved).error();
  return publish(node, std::move(*made));
}

boost::asio::awaitable<Result<Enqueued>> enqueue_job_async(node::Node node, std::vector<DeviceId> devices,
                                                           std::vector<std::string> paths,
                                                           std::optional<AddrPort> address, JobMeta meta,
                                                           std::optional<std::string> job_id) {
  auto made = new_job(node, devices, paths, address, std::move(meta), std::move(job_id));
  if (!made) co_return std::move(made).error();
  auto save = [store = made->store, stored = made->stored] { return store.save(stored); };
  if (auto saved = co_await node::on_pool(node, std::move(save)); !saved) co_return std::move(saved).error();
  co_return publish(node, std::move(*made));
}

Result<Enqueued> enqueue(const node::Node& node, const std::vector<DeviceId>& devices,
                         const std::vector<std::string>& paths, std::optional<AddrPort> address) {
  return enqueue_job(node, devices, paths, address, JobMeta{}, std::nullopt);
}

std::vector<records::QueueJob> listing(const node::Node& node) {
  const std::optional<std::uint64_t> retention = store::queue_retention_secs(node.settings().queue_retention);
  std::vector<records::QueueJob> out;
  for (const auto& job : queue::job_queue(node).jobs()) {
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
      j.content_pinned = job->roots->roots.size() >= job->file_count;
    }
    j.kind = job->meta.kind;
    j.origin = job->meta.origin;
    out.push_back(std::move(j));
  }
  return out;
}

std::shared_ptr<Job> find(const node::Node& node, std::string_view transfer_id) {
  for (const auto& job : queue::job_queue(node).jobs()) {
    for (const Dest& dest : job->destinations) {
      if (dest.ctl->id == transfer_id) return job;
    }
  }
  return nullptr;
}

Result<std::pair<std::shared_ptr<Job>, std::shared_ptr<TransferCtl>>> find_queued(const node::Node& node,
                                                                                  std::string_view transfer_id) {
  auto job = find(node, transfer_id);
  if (!job) return MarnError::make(ErrorCode::not_found, "no such transfer in the queue");
  for (const Dest& dest : job->destinations) {
    if (dest.ctl->id == transfer_id) return std::pair{job, dest.ctl};
  }
  return MarnError::make(ErrorCode::internal, "queue entry vanished");
}

bool claim(const node::Node& node, TransferCtl& ctl) {
  auto claimed = ctl.with_info([&](records::TransferInfo& info) -> std::optional<records::TransferInfo> {
    if (info.state != records::TransferState::waiting_for_device || ctl.claimed.load()) return std::nullopt;
    ctl.claimed.store(true);
    info.state = records::TransferState::checking_availability;
    info.attempts += 1;
    info.next_attempt_at.reset();
    info.eta_secs.reset();
    info.bytes_done = 0;
    info.speed_bps = 0;
    info.resumed_bytes = 0;
    info.path.reset();
    return info;
  });
  if (!claimed) return false;
  ctl.reset_meter(0, node.clock().now());
  transfer::transfer_list(node).announce(*claimed);
  return true;
}

std::vector<transfer::CtlPtr> controls_of(const Job& job) {
  std::vector<transfer::CtlPtr> out;
  out.reserve(job.destinations.size());
  for (const Dest& dest : job.destinations) out.push_back(dest.ctl);
  return out;
}

Result<void> save_job(const Job& job) {
  auto taken = take_save(job);
  if (!taken) return std::move(taken).error();
  return job.file.write(*taken);
}

void try_save_job(const Job& job) { (void)save_job(job); }

void persist(const node::Node& node, const std::shared_ptr<Job>& job) {
  if (!std::exchange(job->save_queued, true)) {
    // Taken at the loop's next turn, so that changes close together share one write, and
    // written on the blocking pool: its flush to disk on the event loop held every connection
    // for the length of a burst of queued sends.
    boost::asio::post(node.core().runtime.executor, [node, job] {
      job->save_queued = false;
      auto taken = take_save(*job);
      if (!taken) return;
      boost::asio::post(node::blocking_pool(node),
                        [file = job->file, save = std::move(*taken)] { (void)file.write(save); });
    });
  }
  // Announced from here, not from each save: changes close together then share one listing.
  emit_queue(node);
}

boost::asio::awaitable<bool> save_all_jobs(node::Node node) {
  std::vector<store::SavedFile::Snapshot> saves;
  std::vector<store::SavedFile> files;
  bool all_taken = true;
  for (const std::shared_ptr<Job>& job : queue::job_queue(node).jobs()) {
    auto taken = take_save(*job);
    if (!taken) {
      all_taken = false;
      break;
    }
    saves.push_back(std::move(*taken));
    files.push_back(job->file);
  }
  auto write = [saves = std::move(saves), files = std::move(files)] {
    for (std::size_t i = 0; i < files.size(); ++i) {
      if (!files[i].write(saves[i])) return false;
    }
    return true;
  };
  const bool written = co_await node::on_pool(node, std::move(write));
  co_return written && all_taken;
}

void drop_outbox(const node::Node& node, const Job& job) {
  if (job.meta.outbox) remove_outbox(node.core().data_dir, job.job_id);
}

void emit_queue(const node::Node& node) {
  if (queue::job_queue(node).mark_changed()) node.emit(records::QueueChanged{});
}

std::vector<records::QueueJob> take_changed(const node::Node& node) {
  queue::job_queue(node).clear_changed();
  return listing(node);
}

}  // namespace marn::queue
