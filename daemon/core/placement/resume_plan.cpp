#include "daemon/core/placement/resume_plan.h"

#include <sodium.h>
#include <sys/stat.h>

#include <set>

#include "daemon/base/constant_time.h"
#include "daemon/core/placement/placing.h"
#include "daemon/core/placement/destination.h"

namespace marn::placement {
namespace {

namespace fs = std::filesystem;

bool geometry_holds(std::uint64_t size, std::uint32_t chunk_size) {
  if (chunk_size < wire::manifest::kMinChunkSize || chunk_size > wire::manifest::kMaxChunkSize) return false;
  if ((chunk_size & (chunk_size - 1)) != 0) return false;
  return wire::manifest::chunk_count_for(size, chunk_size) <= wire::manifest::kMaxChunkCount;
}

// Looks at the staged file from the staging folder down, never through a link.
bool staged_regular_file(const fs::path& staging, const fs::path& path, std::uint64_t* size = nullptr) {
  auto folder = open_staged_folder(staging, path);
  if (!folder) return false;
  auto st = folder->lstat_at(path.filename().native());
  if (!st || !S_ISREG(st->st_mode)) return false;
  if (size) *size = static_cast<std::uint64_t>(st->st_size);
  return true;
}

// A file that stays is not kept in the plan, so the sweep of unjournalled files tries again.
void remove_staged_file(const fs::path& staging, const fs::path& path) {
  if (auto folder = open_staged_folder(staging, path)) (void)folder->unlink(path.filename().native());
}

// Removes, below `dir`, every file that no kept "start" line names. A receiver stopped between
// creating a staged file and journalling it leaves that file behind, and placing would put it
// beside the one received again under an alternative name. Folders stay: the offer's own.
void remove_unjournalled(const fsx::DirHandle& dir, const fs::path& at, const std::set<fs::path>& kept) {
  auto names = dir.names();
  if (!names) return;
  for (const auto& name : *names) {
    auto st = dir.lstat_at(name);
    if (!st) continue;
    if (!S_ISDIR(st->st_mode)) {
      // One that cannot go is placed beside the file received again, under another name:
      // space lost, nothing received.
      if (!kept.contains(at / name)) (void)dir.unlink(name);
    } else if (auto sub = dir.open_dir(name)) {
      remove_unjournalled(*sub, at / name, kept);
    }
  }
}

bool file_complete(const fs::path& staging, const journal::Record& record, std::uint32_t index,
                   const wire::Entry& entry, const HashFile& hash_file) {
  auto start = record.starts.find(index);
  auto done = record.dones.find(index);
  if (start == record.starts.end() || done == record.dones.end()) return false;
  auto path = staged_path(staging, entry.path, start->second);
  std::uint64_t size = 0;
  if (!path || !staged_regular_file(staging, *path, &size) || size != entry.size) return false;
  if (!geometry_holds(entry.size, done->second.chunk_size)) return false;
  auto hashes = hash_file(*path, entry.size, done->second.chunk_size);
  if (!hashes) return false;
  auto root = wire::manifest::file_root(entry.size, done->second.chunk_size, *hashes);
  return equal_constant_time(root, done->second.root);
}

}  // namespace

TakeUp decide_take_up(const std::optional<TakeUpFacts>& facts) {
  if (!facts) return TakeUp::fresh;
  if (!facts->from_peer) return facts->other_still_paired ? TakeUp::in_use : TakeUp::clear;
  if (!facts->peer_can_resume || !facts->same_offer) return TakeUp::discard;
  if (facts->complete) return TakeUp::answer_complete;
  // A placing that had moved everything before the marker was written leaves no staging
  // folder; receiving again would only make copies of what is already there.
  if (facts->placing && (facts->staging_holds || facts->staging_gone)) return TakeUp::finish_placing;
  return facts->staging_holds ? TakeUp::resume : TakeUp::discard;
}

TakeUpFacts facts_of(const journal::Record& record, const DeviceId& peer, bool peer_can_resume,
                     std::string_view offer_hash, bool other_still_paired) {
  TakeUpFacts facts;
  facts.from_peer = record.header.device_id == peer;
  facts.other_still_paired = !facts.from_peer && other_still_paired;
  facts.peer_can_resume = peer_can_resume;
  facts.same_offer = record.header.offer_hash == offer_hash;
  facts.complete = record.complete.has_value();
  facts.placing = !record.placing.empty();
  if (facts.from_peer && facts.same_offer && !facts.complete && record.header.destination.starts_with('/')) {
    auto folder = destination::resolve_stored(record.header.destination);
    facts.staging_holds =
        folder && static_cast<bool>(destination::verify_unchanged(*folder, record.staging(), std::nullopt));
    std::error_code error;
    facts.staging_gone = folder && !facts.staging_holds &&
                         fs::symlink_status(record.staging(), error).type() == fs::file_type::not_found;
  }
  return facts;
}

Result<std::pair<ResumePlan, journal::Journal>> plan_resume(const fs::path& data_dir, const journal::Record& record,
                                                             std::span<const wire::Entry> entries,
                                                             const HashFile& hash_file) {
  const fs::path staging = record.staging();
  const auto count = static_cast<std::uint32_t>(entries.size());
  std::uint32_t next = count;
  for (std::uint32_t i = 0; i < count; ++i) {
    if (entries[i].kind != wire::EntryKind::file) continue;
    if (!file_complete(staging, record, i, entries[i], hash_file)) {
      next = i;
      break;
    }
  }

  ResumePlan plan;
  plan.next = next;
  plan.resuming = true;
  journal::Starts starts;
  std::set<fs::path> kept;
  for (const auto& [index, name] : record.starts) {
    std::optional<fs::path> path;
    if (index < count) path = staged_path(staging, entries[index].path, name);
    if (!path) continue;
    if (index < next) {
      starts[index] = name;
      if (auto d = record.dones.find(index); d != record.dones.end()) plan.done[index] = d->second;
    } else if (index == next && !record.dones.contains(index) && staged_regular_file(staging, *path)) {
      starts[index] = name;
      plan.name = name;
    } else {
      remove_staged_file(staging, *path);
      continue;
    }
    kept.insert(path->lexically_relative(staging));
  }
  if (auto dir = fsx::DirHandle::open(staging)) remove_unjournalled(*dir, fs::path(), kept);
  auto journal = journal::Journal::write(data_dir, record.header, starts, plan.done);
  if (!journal) return journal.error();
  return std::pair<ResumePlan, journal::Journal>(std::move(plan), std::move(*journal));
}

}  // namespace marn::placement
