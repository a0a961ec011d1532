#pragma once
// One send request in memory: its paths, one destination per receiving device, and the
// snapshot and pins of what it sends.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "daemon/async/async_mutex.h"
#include "daemon/async/one_shot.h"
#include "daemon/common/addr_port.h"
#include "daemon/common/ids.h"
#include "daemon/core/queue/store.h"
#include "daemon/core/records/transfer.h"
#include "daemon/core/sending/root_pins.h"
#include "daemon/core/sending/scan.h"
#include "daemon/core/store/saved_file.h"
#include "daemon/core/transfer/ctl.h"
#include "daemon/core/wire/manifest.h"

namespace marn::queue {

using transfer::TransferCtl;

// How the worker goes on after an attempt.
enum class Outcome {
  proceed,     // the next waiting transfer of the device
  back_off,    // not reachable for now: the next back-off step
  progressed,  // lost after delivering more: tried again soon
  stopped,     // the node shuts down
  held,        // the receiving user did not answer: the hold decides
};

// The transfer's state, read without copying the whole record: the queue's
// scans ask it of every destination on each pass.
inline records::TransferState state_of(TransferCtl& ctl) {
  return ctl.with_info([](const records::TransferInfo& info) { return info.state; });
}

struct Dest {
  DeviceId device_id;
  std::shared_ptr<TransferCtl> ctl;
  std::optional<AddrPort> address;  // tried first; only for a job to one device
  std::optional<std::uint64_t> last_attempt_at;
  std::optional<std::uint64_t> finished_at;
};

// The chunk hashes a job keeps in memory at most, over all its files: 32 MiB covers a
// terabyte of files in 1 MiB chunks. Files past it are hashed again when they are sent.
inline constexpr std::size_t kMaxKeptHashBytes = std::size_t{32} << 20;

// The chunk hashes of a pinned file and what the file was when they were taken.
struct KeptHashes {
  std::uint32_t chunk_size = 0;
  sending::FileStamp stamp;
  std::vector<wire::manifest::Root> hashes;
  bool settled = false;  // the stamp vouches for the bytes hashed (sending::settled)
};

// The job's pins behind their own lock, shared with the sender. Beside each pin the file's
// chunk hashes stay in memory, so that a sender finding the file unchanged need not read it
// twice.
struct JobPins final : sending::RootPins {
  explicit JobPins(JobRoots r) : roots(std::move(r)) {}
  std::optional<wire::manifest::Root> pinned(std::uint32_t index, std::uint32_t chunk_size) override {
    std::lock_guard lock(mu);
    std::optional<Pin> pin = roots.find(index);
    if (pin && pin->chunk_size == chunk_size) return pin->root;
    return std::nullopt;
  }
  Result<void> pin(std::uint32_t index, std::uint32_t chunk_size, const wire::manifest::Root& root) override {
    std::lock_guard lock(mu);
    return roots.pin(index, chunk_size, root);
  }
  std::optional<sending::FileHashes> kept_hashes(std::uint32_t index, std::uint32_t chunk_size,
                                                  const sending::FileStamp& now) override {
    std::lock_guard lock(mu);
    auto it = kept.find(index);
    if (it == kept.end() || it->second.chunk_size != chunk_size || it->second.stamp != now) return std::nullopt;
    const KeptHashes& k = it->second;
    return sending::FileHashes{k.hashes, k.settled ? std::optional(k.stamp) : std::nullopt};
  }
  async::Watch<sending::PinPass> pin_pass() const override { return pass; }
  // Keeps the hashes of the file at `index` when the budget allows. The caller holds `mu`.
  void keep(std::uint32_t index, KeptHashes hashes) {
    const std::size_t bytes = hashes.hashes.size() * sizeof(wire::manifest::Root);
    if (kept.contains(index) || kept_bytes + bytes > kMaxKeptHashBytes) return;
    kept_bytes += bytes;
    kept.emplace(index, std::move(hashes));
  }
  // A new revision: its pins start empty. The caller holds `mu`.
  void reset(std::uint32_t revision) {
    roots.reset(revision);
    kept.clear();
    kept_bytes = 0;
  }

  // Shared by the event loop (the sender, the listing) and the blocking pool (the pin pass).
  std::mutex mu;
  JobRoots roots;
  std::map<std::uint32_t, KeptHashes> kept;
  std::size_t kept_bytes = 0;
  // Set by the pass alone, once the pins of each step are in place.
  const async::Watch<sending::PinPass> pass;
};

using Snapshot = std::shared_ptr<const std::vector<wire::Entry>>;

// The write of one revision's snapshot to the store, which runs on the blocking pool beside
// an attempt's connection; what failed, if it did.
struct SnapshotSave {
  std::uint32_t revision = 0;
  async::OneShot<std::optional<MarnError>> done;
};

// Touched only on the node's event loop, but for its pins and the writes of its file.
struct Job {
  Job(std::string id, std::vector<std::string> job_paths, JobMeta job_meta, std::uint64_t created, JobRoots pins,
      std::filesystem::path job_file)
      : job_id(std::move(id)),
        paths(std::move(job_paths)),
        meta(std::move(job_meta)),
        created_at(created),
        roots(std::make_shared<JobPins>(std::move(pins))),
        file(std::move(job_file)) {}

  const std::string job_id;
  const std::vector<std::string> paths;  // absolute, in the order given, repeats kept
  const JobMeta meta;
  const std::uint64_t created_at;  // Unix seconds
  const std::shared_ptr<JobPins> roots;
  // Held across the scan and save of taking the snapshot.
  const async::AsyncMutex prepare_lock;
  // Held across a pin pass: apart from the snapshot's lock, so that an attempt connects and
  // offers while the pass hashes.
  const async::AsyncMutex pin_lock;

  // Its stored form is taken here and written on the blocking pool, never older over newer.
  const store::SavedFile file;

  std::vector<Dest> destinations;
  Snapshot snapshot;  // none until the first scan of this revision succeeded
  // The scan the snapshot was taken from, while the pin pass that follows it runs: the pass
  // and an attempt that waited for the snapshot send from it rather than reading the tree
  // again. None for a snapshot read back from the store.
  std::shared_ptr<const sending::Scan> snapshot_scan;
  // The scan started when the job was made, beside its first save; revision 0's snapshot is
  // taken from it rather than from a scan after that save.
  std::optional<sending::ScanAhead> first_scan;
  // The latest snapshot's write. Until it has ended well the snapshot is neither pinned nor
  // offered, and the job's stored form does not claim it.
  std::shared_ptr<const SnapshotSave> snapshot_save;
  bool snapshot_unsaved = false;
  std::uint64_t total_bytes = 0;
  std::uint32_t revision = 0;
  std::uint32_t entry_count = 0;
  std::uint32_t file_count = 0;
  std::uint32_t skipped = 0;
  // A save waits for the loop's turn to take the stored form: further changes ride on it.
  bool save_queued = false;
};

}  // namespace marn::queue
