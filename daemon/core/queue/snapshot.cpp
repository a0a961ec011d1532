#include "daemon/core/queue/snapshot.h"

#include <algorithm>
#include <exception>

#include <sys/stat.h>

#include <boost/asio/post.hpp>

#include "daemon/async/blocking.h"
#include "daemon/async/task.h"
#include "daemon/core/node/core.h"
#include "daemon/core/queue/queue.h"
#include "daemon/core/sending/hash.h"
#include "daemon/core/sending/scan.h"
#include "daemon/core/sending/sending.h"
#include "daemon/core/sending/small_files.h"
#include "daemon/core/sending/source_file.h"
#include "daemon/core/transfer/transfer_list.h"

namespace marn::queue {
namespace {

namespace asio = boost::asio;

bool is_change(ErrorCode code) { return code == ErrorCode::source_changed || code == ErrorCode::source_missing; }

// The file's chunk hashes when it is still the file, size and time the scan saw once
// hashed. Else the change found, named as an attempt's scan would name it, or the failure of
// a file that could not be read.
Result<std::vector<wire::manifest::Root>> hash_unchanged(const std::string& source, const wire::Entry& entry,
                                                         const std::optional<sending::SourceIdentity>& seen,
                                                         std::uint32_t chunk_size, asio::thread_pool& pool) {
  sending::HashGuard guard;
  guard.seen = seen;
  auto hashes = sending::hash_file(source, entry.size, chunk_size, guard, sending::helpers_on(pool));
  if (!hashes) return hashes.error().code == ErrorCode::source_changed ? sending::modified_after_queued(entry.path) : hashes.error();
  struct stat st {};
  if (::lstat(source.c_str(), &st) != 0) return errno == ENOENT ? sending::gone_after_queued(entry.path) : MarnError::io_errno(source, errno);
  const sending::SourceIdentity now{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
  if (static_cast<std::uint64_t>(st.st_size) != entry.size ||
      sending::mtime_ms(st.st_mtim.tv_sec, st.st_mtim.tv_nsec) != entry.mtime_ms || (seen && *seen != now)) {
    return sending::modified_after_queued(entry.path);
  }
  return std::move(*hashes);
}

// A file the pin pass hashes, and what came of it.
struct PinFile {
  std::uint32_t index = 0;
  std::uint32_t chunk_size = 0;
  std::optional<sending::FileStamp> stamp;
  std::int64_t began_ms = 0;                                // when its hashing began
  std::optional<std::vector<wire::manifest::Root>> hashes;  // none: changed or unreadable
  std::optional<MarnError> changed;                         // how, when it changed
};

// Files pinned on one trip to the pool, batched as the sender reads small files ahead: a
// folder of small files costs a trip and a write of pins per batch rather than per file.
// Tried: a pass that trails a lone running send, leaving it the files of one chunk it reads,
// checks and pins itself (its pin lines written a batch at a time). Sending 10,000 small files
// it measured no faster here: the receiver's event loop, not the sender, sets the pace.
struct PinBatch {
  std::vector<PinFile> files;
  std::uint32_t next = 0;  // where the following batch starts
  bool ended = false;      // a file that cannot be pinned ends the pass after this batch
};

PinBatch next_batch(const sending::Scan& scanned, const Job& job, std::uint32_t revision, std::uint32_t from) {
  PinBatch batch;
  std::uint64_t bytes = 0;
  std::uint32_t i = from;
  for (; i < scanned.entries.size() && batch.files.size() < sending::kAheadFiles && bytes < sending::kAheadBytes;
       ++i) {
    const wire::Entry& entry = scanned.entries[i];
    if (entry.kind != wire::EntryKind::file) continue;
    {
      std::lock_guard pins(job.roots->mu);
      if (job.roots->roots.revision() == revision && job.roots->roots.find(i)) continue;
    }
    const auto chunk_size = pin_chunk_size(entry.size);
    if (!chunk_size || !scanned.sources[i]) {
      batch.ended = true;
      break;
    }
    batch.files.push_back({.index = i, .chunk_size = *chunk_size, .stamp = sending::stamp_at(scanned, i)});
    bytes += entry.size;
  }
  batch.next = i;
  return batch;
}

// Blocking. Hashes the files in order while each is unchanged; stops at the first that is not.
void hash_batch(const sending::Scan& scanned, std::vector<PinFile>& files, asio::thread_pool& pool) {
  for (PinFile& f : files) {
    const std::optional<sending::SourceIdentity> seen =
        f.index < scanned.identities.size() ? scanned.identities[f.index] : std::nullopt;
    f.began_ms = sending::wall_ms_now();
    try {
      auto hashed = hash_unchanged(*scanned.sources[f.index], scanned.entries[f.index], seen, f.chunk_size, pool);
      if (!hashed) {
        if (is_change(hashed.error().code)) f.changed = std::move(hashed).error();
        return;
      }
      f.hashes = std::move(*hashed);
    } catch (const std::exception&) {
      return;
    }
  }
}

// Pins the batch's hashed files and keeps their hashes; false when pinning should end there.
bool pin_batch(Job& job, std::uint32_t revision, const sending::Scan& scanned, std::vector<PinFile>& files) {
  std::vector<JobRoots::NewPin> roots;
  for (const PinFile& f : files) {
    if (!f.hashes) break;
    const std::uint64_t size = scanned.entries[f.index].size;
    roots.push_back({f.index, Pin{f.chunk_size, wire::manifest::file_root(size, f.chunk_size, *f.hashes)}});
  }
  std::lock_guard pins(job.roots->mu);
  if (job.roots->roots.revision() != revision) return false;
  const JobRoots::PinnedAll pinned = job.roots->roots.pin_all(roots);
  for (std::size_t k = 0; k < pinned.held; ++k) {
    PinFile& f = files[k];
    if (!f.stamp) continue;
    job.roots->keep(f.index, KeptHashes{.chunk_size = f.chunk_size,
                                        .stamp = *f.stamp,
                                        .hashes = std::move(*f.hashes),
                                        .settled = sending::settled(*f.stamp, f.began_ms)});
  }
  return pinned.held == files.size();
}

// Tells the job's sends where the pass stands, and that it ended, however it ends.
class PassMark {
public:
  PassMark(async::Watch<sending::PinPass> pass, std::uint32_t revision) : pass_(std::move(pass)), revision_(revision) {
    at(0);
  }
  PassMark(const PassMark&) = delete;
  PassMark& operator=(const PassMark&) = delete;
  ~PassMark() { pass_.set({.revision = revision_, .running = false, .next = 0, .changed = std::move(changed_)}); }

  void at(std::uint32_t next) { pass_.set({.revision = revision_, .running = true, .next = next, .changed = {}}); }
  // The disk is not what the snapshot holds: the pass ends, and so does a send that waited for it.
  void found(MarnError change) { changed_ = std::move(change); }

private:
  async::Watch<sending::PinPass> pass_;
  std::uint32_t revision_ = 0;
  std::optional<MarnError> changed_;
};

// Past its pin pass, the scan a snapshot was taken from would be stale for an attempt.
class ScanLetGo {
public:
  ScanLetGo(Job& job, std::uint32_t revision) : job_(job), revision_(revision) {}
  ScanLetGo(const ScanLetGo&) = delete;
  ScanLetGo& operator=(const ScanLetGo&) = delete;
  ~ScanLetGo() {
    if (job_.revision == revision_) job_.snapshot_scan.reset();
  }

private:
  Job& job_;
  std::uint32_t revision_ = 0;
};

// Whether pinning for revision `revision` should go on.
bool still_wanted(const JobQueue& q, const Job& job, std::uint32_t revision) {
  if (q.stopping()) return false;
  if (job.revision != revision) return false;
  return std::any_of(job.destinations.begin(), job.destinations.end(),
                     [](const Dest& d) { return !records::is_finished(state_of(*d.ctl)); });
}

}  // namespace

std::optional<MarnError> difference(const std::vector<wire::Entry>& queued, const std::vector<wire::Entry>& current) {
  auto search = [&](std::size_t i) {
    const std::string& path = queued[i].path;
    const bool found =
        std::any_of(current.begin(), current.end(), [&](const wire::Entry& e) { return e.path == path; });
    if (!found) return sending::gone_after_queued(path);
    return i < current.size() ? sending::added_after_queued(current[i].path) : sending::changed_after_queued(path);
  };
  for (std::size_t i = 0; i < std::max(queued.size(), current.size()); ++i) {
    if (i < queued.size() && i < current.size()) {
      if (queued[i] == current[i]) continue;
      if (queued[i].path == current[i].path) return sending::modified_after_queued(queued[i].path);
      return search(i);
    }
    if (i < queued.size()) return current.empty() ? sending::gone_after_queued(queued[i].path) : search(i);
    return sending::added_after_queued(current[i].path);
  }
  return std::nullopt;
}

std::optional<std::uint32_t> pin_chunk_size(std::uint64_t size) {
  for (std::uint32_t cs = 1u << 20; cs <= (1u << 24); cs <<= 1) {
    if (wire::manifest::chunk_count_for(size, cs) <= (1u << 20)) return cs;
  }
  return std::nullopt;
}

asio::awaitable<Result<void>> Queue::ensure_snapshot(std::shared_ptr<Job> job) {
  const JobQueue& q = state_;
  auto held = co_await job->prepare_lock.lock();
  if (job->snapshot) co_return Result<void>{};
  // An earlier revision's write ends first: never an older snapshot over a newer one.
  if (const std::shared_ptr<const SnapshotSave> earlier = job->snapshot_save) {
    const std::optional<std::optional<MarnError>> ended = co_await earlier->done.wait();
    (void)ended;
  }
  std::optional<sending::ScanAhead> started = std::exchange(job->first_scan, std::nullopt);
  if (job->revision != 0) started.reset();
  if (!started) started.emplace(runtime_.blocking, job->paths);
  auto scanned = co_await started->take();
  if (!scanned) co_return std::move(scanned).error();

  const std::uint32_t revision = job->revision;
  auto scan = std::make_shared<const sending::Scan>(std::move(*scanned));
  auto entries = std::make_shared<const std::vector<wire::Entry>>(scan->entries);
  // Written on the blocking pool, and not awaited here: an attempt connects while it is
  // written, and waits for it before it offers or pins anything (snapshot_on_disk).
  auto save = std::make_shared<const SnapshotSave>(SnapshotSave{.revision = revision, .done = {}});
  asio::post(runtime_.blocking, [store = q.store(), id = job->job_id, revision, entries, done = save->done]() mutable {
    std::optional<MarnError> failed;
    try {
      if (auto saved = store.save_entries(id, revision, *entries); !saved) failed = std::move(saved).error();
    } catch (const std::exception& e) {
      failed = MarnError::make(ErrorCode::internal, e.what());
    }
    done.set(std::move(failed));
  });
  job->snapshot_save = save;
  job->snapshot_unsaved = true;
  job->snapshot = entries;
  job->snapshot_scan = scan;
  job->entry_count = static_cast<std::uint32_t>(entries->size());
  job->total_bytes = scan->total_bytes;
  job->file_count = scan->file_count;
  job->skipped = scan->skipped;
  for (const auto& ctl : controls_of(*job)) {
    if (records::is_finished(state_of(*ctl))) continue;
    transfers_.update_transfer(*ctl, [&](records::TransferInfo& info) {
      info.entry_count = static_cast<std::uint32_t>(entries->size());
      info.file_count = scan->file_count;
      info.total_bytes = scan->total_bytes;
      info.skipped = scan->skipped;
    });
  }
  co_return Result<void>{};
}

asio::awaitable<Result<void>> Queue::snapshot_on_disk(std::shared_ptr<Job> job) {
  const std::shared_ptr<const SnapshotSave> save = job->snapshot_save;
  // None for a snapshot read back from the store.
  if (!save) co_return Result<void>{};
  std::optional<std::optional<MarnError>> ended = co_await save->done.wait();
  const bool current = job->snapshot_save == save && job->revision == save->revision;
  if (!ended || *ended) {
    if (current && job->snapshot_unsaved) {
      job->snapshot.reset();
      job->snapshot_scan.reset();
      job->snapshot_unsaved = false;
    }
    if (!ended) co_return MarnError::make(ErrorCode::internal, "the queue snapshot's write ended without a word");
    co_return std::move(**ended);
  }
  if (current && job->snapshot_unsaved) {
    job->snapshot_unsaved = false;
    persist(job);
  }
  co_return Result<void>{};
}

asio::awaitable<void> Queue::prepare_job(std::shared_ptr<Job> job) {
  Result<void> taken = co_await ensure_snapshot(job);
  if (taken) taken = co_await snapshot_on_disk(job);
  if (!taken) {
    // Settled now, not at a device's next attempt: a device that is away or a paused
    // destination would leave the job waiting for nothing.
    auto [state, error] = unsendable(*job, taken.error());
    settle_unsendable(job, state, error);
    co_return;
  }
  co_await pin_contents(job);
}

asio::awaitable<void> Queue::pin_contents(std::shared_ptr<Job> job) {
  const JobQueue& q = state_;
  asio::thread_pool& pool = runtime_.blocking;
  auto held = co_await job->pin_lock.lock();
  const std::uint32_t revision = job->revision;
  const Snapshot snapshot = job->snapshot;
  PassMark mark(job->roots->pin_pass(), revision);
  ScanLetGo let_go(*job, revision);
  if (!snapshot) co_return;
  // Hashed from the scan the snapshot was just taken from; else from the disk as it is now,
  // when it still matches the snapshot. Each file is looked at again once hashed.
  std::shared_ptr<const sending::Scan> scanned = job->snapshot_scan;
  if (!scanned) {
    auto now = co_await sending_.scan_on(job->paths);
    if (!now) co_return;
    if (auto differs = difference(*snapshot, now->entries)) {
      mark.found(std::move(*differs));
      co_return;
    }
    scanned = std::make_shared<const sending::Scan>(std::move(*now));
  }

  for (std::uint32_t from = 0; from < scanned->entries.size();) {
    if (!still_wanted(q, *job, revision)) co_return;
    PinBatch batch = next_batch(*scanned, *job, revision, from);
    from = batch.next;
    // The pins append to the job's file: with the hashing on the pool, a burst of queued sends
    // leaves the loop free.
    // Awaited in a statement of its own, the work named first: GCC 12 miscompiles a co_await
    // on one side of || and destroys a lambda made inside a co_await expression twice.
    bool pinned = batch.files.empty();
    if (!pinned) {
      auto hash_and_pin = [&] {
        hash_batch(*scanned, batch.files, pool);
        return pin_batch(*job, revision, *scanned, batch.files);
      };
      pinned = co_await async::run_blocking(pool, std::move(hash_and_pin));
    }
    for (PinFile& f : batch.files) {
      if (f.changed) mark.found(std::move(*f.changed));
    }
    if (!pinned || batch.ended) co_return;
    mark.at(from);
  }
  emit_queue();
}

void Queue::start_preparation(const std::shared_ptr<Job>& job) {
  // A job queued before the queue starts is saved, and the start, which restores every saved
  // job, prepares it.
  if (!state_.started()) return;
  spawn(prepare_job(job));
}

}  // namespace marn::queue
