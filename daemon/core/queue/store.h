#pragma once
// The send queue on disk: the folder "queue" of the data folder with three files per job:
// "<job id>.json" (the job, rewritten whole on every change), "<job id>.entries.json" (the
// snapshot of what the job sends, once per revision) and "<job id>.roots" (pinned content
// hashes, one appended line per file). Also the one syntax check of the daemon's ids.
#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/common/addr_port.h"
#include "daemon/common/ids.h"
#include "daemon/common/result.h"
#include "daemon/core/records/transfer.h"
#include "daemon/core/wire/manifest.h"

namespace marn::queue {

using marn::is_valid_id;

// What a job is besides its paths: files or a text, where it came from, and whether it owns
// a folder in the outbox.
struct JobMeta {
  records::TransferKind kind = records::TransferKind::files;
  std::optional<records::Origin> origin;
  std::optional<std::string> text_hint;  // "text" or "link"
  bool outbox = false;

  bool operator==(const JobMeta&) const = default;
};

struct StoredDest {
  std::string transfer_id;
  DeviceId device_id;
  records::TransferState state = records::TransferState::waiting_for_device;
  std::optional<MarnError> error;
  std::uint32_t attempts = 0;
  std::optional<std::uint64_t> last_attempt_at;
  std::optional<std::uint64_t> finished_at;
  std::optional<AddrPort> address;

  bool operator==(const StoredDest&) const = default;
};

struct StoredJob {
  std::uint32_t format = 1;
  std::string job_id;
  std::uint64_t created_at = 0;
  std::vector<std::string> paths;
  std::uint32_t revision = 0;
  bool snapshot_taken = false;
  std::uint32_t entry_count = 0;
  std::uint32_t file_count = 0;
  std::uint64_t total_bytes = 0;
  std::uint32_t skipped = 0;
  std::vector<StoredDest> destinations;
  JobMeta meta;

  bool operator==(const StoredJob&) const = default;
};

// One pinned file: the chunk size its root was computed with and the root.
struct Pin {
  std::uint32_t chunk_size = 0;
  wire::manifest::Root root{};

  bool operator==(const Pin&) const = default;
};

// The pins of one job for one snapshot revision. Not thread-safe: the job keeps it behind a
// lock of its own, so the lines of one pins file are appended by one caller at a time.
class JobRoots {
public:
  JobRoots() = default;
  JobRoots(std::filesystem::path file, std::uint32_t revision) : file_(std::move(file)), revision_(revision) {}

  // Equal to the pin already held: nothing written. Another root with the same chunk size:
  // source_changed, the pin stays. Otherwise the pin is taken and appended to the file; a
  // file that cannot be written leaves the pin in memory only.
  Result<void> pin(std::uint32_t index, std::uint32_t chunk_size, const wire::manifest::Root& root);
  struct NewPin {
    std::uint32_t index = 0;
    Pin pin;
  };
  // As pin for each of `pins` in order, with one append for all the new ones: a folder of
  // small files costs one write rather than one per file. Stops at the first that fails.
  struct PinnedAll {
    std::size_t held = 0;  // of `pins`, from the front
    std::optional<MarnError> error;
  };
  PinnedAll pin_all(std::span<const NewPin> pins);
  // Drops every pin and the file, and holds pins of `revision` from now on.
  void reset(std::uint32_t revision);

  std::uint32_t revision() const { return revision_; }
  std::size_t size() const { return pins_.size(); }
  std::optional<Pin> find(std::uint32_t index) const;

private:
  friend class QueueStore;
  std::filesystem::path file_;
  std::uint32_t revision_ = 0;
  std::map<std::uint32_t, Pin> pins_;
};

// Stateless beyond its folder: shared by the queue's tasks without a lock, since every job
// or snapshot write replaces a whole file atomically.
class QueueStore {
public:
  QueueStore() = default;

  // Creates data_dir/"queue" when missing and gives it mode 0700.
  static Result<QueueStore> open(const std::filesystem::path& data_dir);

  const std::filesystem::path& folder() const { return folder_; }

  Result<void> save(const StoredJob& job) const;
  // The job's file, and what `save` writes there.
  std::filesystem::path job_file(std::string_view job_id) const;
  static Result<std::string> job_text(const StoredJob& job);
  Result<void> save_entries(std::string_view job_id, std::uint32_t revision,
                            const std::vector<wire::Entry>& entries) const;
  // The snapshot of `revision`; none for a missing, unreadable or other revision's file.
  std::optional<std::vector<wire::Entry>> load_entries(std::string_view job_id, std::uint32_t revision) const;
  // The pins of `revision` found in the job's pins file; lines of other revisions stay there.
  JobRoots roots(std::string_view job_id, std::uint32_t revision) const;
  // Deletes the job's three files; a malformed id touches nothing.
  void remove(std::string_view job_id) const;
  // Every readable job, oldest first (ties by id). A job file that does not read as its own
  // job, or whose snapshot or pins file is there but not a regular file, is set aside with
  // ".damaged" added to its name.
  Result<std::vector<StoredJob>> load_all() const;
  // The ids of the job files set aside as damaged.
  std::vector<std::string> damaged_ids() const;

private:
  explicit QueueStore(std::filesystem::path folder) : folder_(std::move(folder)) {}
  std::filesystem::path file(std::string_view job_id, std::string_view suffix) const;
  bool companions_are_files(std::string_view job_id) const;

  std::filesystem::path folder_;
};

}  // namespace marn::queue
