/*
 * Moves the items of a finished transfer from its staging folder into the receiving folder under
 * the collision rule, so that a restart at any point can carry on. finalize_with opens the folders
 * once, forces the staged data to disk, announces a name for each item in the journal, and then
 * moves the items one by one. The order is what makes it recoverable: data before names, names
 * before moves, and moves before the "complete" line that complete_placing appends after a
 * restart. An item missing from staging therefore counts as placed under its announced name. Other
 * functions build and open paths below the staging folder one level at a time, or remove that
 * folder.
 */
#include "daemon/core/placement/placing.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "daemon/async/blocking.h"
#include "daemon/base/system_error.h"
#include "daemon/base/utf8.h"
#include "daemon/core/intake/paths.h"
#include "daemon/platform/dir_handle.h"

namespace marn::placement {
namespace {

namespace fs = std::filesystem;
namespace asio = boost::asio;
using fsx::DirHandle;

MarnError not_forced(std::error_code error) { return MarnError::io("forcing the received items to disk", error); }

// Both kinds mean that something holds the name, so the caller moves on to its next candidate; any
// other error ends the move.
bool is_taken(std::error_code error) {
  const auto kind = fsx::io_kind(error);
  return kind == fsx::IoKind::already_exists || kind == fsx::IoKind::directory_not_empty;
}

// Called with the name an item is about to take, before it moves; top level only.
using Announce = std::function<Result<void>(const std::string& as)>;

// Sorting makes the placing order independent of the order in which the folder lists its entries.
// Names that are not valid UTF-8 are dropped here, so such items are never placed or announced.
Result<std::vector<std::string>> sorted_names(const DirHandle& dir, std::string_view context) {
  auto names = dir.names();
  if (!names) return MarnError::io(std::string(context), names.error());
  std::erase_if(*names, [](const std::string& n) { return !utf8::is_valid(n); });
  std::sort(names->begin(), names->end());
  return std::move(*names);
}

// Numbers start at 1, which is the plain name; alternatives begin at 2. A loop up to
// kMaxAlternatives thus tries the name itself and 9,999 alternatives.
std::string candidate(std::string_view name, std::uint32_t n) {
  return n == 1 ? std::string(name) : intake::paths::alternative_name(name, n);
}

// The first name of the item's candidates that nothing holds yet in `to`.
std::string first_free(const DirHandle& to, std::string_view name) {
  for (std::uint32_t n = 1; n <= kMaxAlternatives; ++n) {
    std::string c = candidate(name, n);
    // Only a definite "not found" counts as free; a name whose check fails in another way is
    // passed over.
    if (auto st = to.lstat_at(c); !st && fsx::io_kind(st.error()) == fsx::IoKind::not_found) return c;
  }
  // With no free candidate the plain name is returned. This is only a forecast: the move itself
  // tries the candidates again and reports the failure.
  return std::string(name);
}

// Moves `item` of `from` to `name` or the first free alternative of it in `to`.
Result<std::string> move_keeping_both_as(const DirHandle& from, std::string_view item, const DirHandle& to,
                                         std::string_view name, const Announce& announce) {
  // Example: with the plain name taken, n = 1 is passed over and n = 2 is checked, announced and
  // moved. The check before the rename only saves needless announcements; the rename that refuses
  // to replace is what guarantees that nothing is overwritten.
  for (std::uint32_t n = 1; n <= kMaxAlternatives; ++n) {
    std::string c = candidate(name, n);
    if (auto st = to.lstat_at(c); st) continue;
    if (announce) {
      // The name must be in the journal before the rename, or a restart would find the item gone
      // from staging without knowing what it became.
      if (auto r = announce(c); !r) return r.error();
    }
    auto moved = from.rename_noreplace(item, to, c);
    if (moved) return c;
    // Something took the name between the check and the rename: the next candidate is tried and
    // announced, and its journal line replaces the one for this name.
    if (!is_taken(moved.error())) return MarnError::io("moving " + std::string(item) + " into place", moved.error());
  }
  return MarnError::make(ErrorCode::io, "no free name for " + std::string(name));
}

Result<std::string> move_keeping_both_at(const DirHandle& from, std::string_view name, const DirHandle& to,
                                         const Announce& announce) {
  return move_keeping_both_as(from, name, to, name, announce);
}

// Returns the name taken, or none when a file was skipped. Folders are merged by calling this
// again for each child, so `running` also counts files deep inside a merged folder. A child that
// needs an alternative name gets one without it being reported, since only the top-level name is
// returned.
Result<std::optional<std::string>> merge_into_at(const DirHandle& from, const std::string& name, const DirHandle& to,
                                                 store::CollisionRule rule, Finalized& running,
                                                 const Announce& announce) {
  auto item = from.lstat_at(name);
  if (!item) return MarnError::io("reading a staged item", item.error());
  auto target = to.lstat_at(name);
  if (!target) {
    if (fsx::io_kind(target.error()) != fsx::IoKind::not_found) return MarnError::io("checking " + name, target.error());
    auto placed = move_keeping_both_at(from, name, to, announce);
    if (!placed) return placed.error();
    return std::optional<std::string>(*placed);
  }
  const bool item_dir = S_ISDIR(item->st_mode), target_dir = S_ISDIR(target->st_mode);
  // A folder meeting a non-folder can neither merge nor replace, so the item is kept beside it
  // whatever the rule. The types come from lstat, so a link to a folder counts as a non-folder.
  if (item_dir != target_dir) {
    auto placed = move_keeping_both_at(from, name, to, announce);
    if (!placed) return placed.error();
    return std::optional<std::string>(*placed);
  }
  if (!item_dir) {
    if (rule == store::CollisionRule::skip) {
      // The empty name is announced before the staged file is deleted: after a restart the missing
      // file is then known to be skipped and is not listed as saved.
      if (announce) {
        if (auto r = announce(""); !r) return r.error();
      }
      if (auto r = from.unlink(name); !r) return MarnError::io("removing a staged file", r.error());
      ++running.skipped;
      return std::optional<std::string>();
    }
    if (announce) {
      if (auto r = announce(name); !r) return r.error();
    }
    if (auto r = from.rename_replace(name, to, name); !r) return MarnError::io("replacing " + name, r.error());
    ++running.replaced;
    return std::optional<std::string>(name);
  }
  // The folder is announced once under its own name and its children not at all, as the journal
  // knows top-level items only. If a restart interrupts the merge, the folder is still staged and
  // the merge goes on with the children left in it.
  if (announce) {
    if (auto r = announce(name); !r) return r.error();
  }
  auto sub_from = from.open_dir(name);
  if (!sub_from) return MarnError::io("reading a staged folder", sub_from.error());
  auto sub_to = to.open_dir(name);
  if (!sub_to) return MarnError::io("checking " + name, sub_to.error());
  auto children = sorted_names(*sub_from, "reading a staged folder");
  if (!children) return children.error();
  for (const auto& child : *children) {
    if (auto r = merge_into_at(*sub_from, child, *sub_to, rule, running, {}); !r) return r.error();
  }
  // The new entries must be on disk before the staged folder is removed, because a restart takes
  // the missing folder as a sign that the whole merge is done.
  if (auto r = sub_to->sync(); !r) return not_forced(r.error());
  // An emptied staged folder that stays goes with the staging tree once the placing ends.
  (void)from.rmdir(name);
  return std::optional<std::string>(name);
}

// Visits `dir` and every folder below it, never through a link: `on_folder` for each folder
// before its entries, `on_file` for each regular file in it; either may be empty.
using FolderVisit = std::function<Result<void>(const DirHandle& folder)>;
using FileVisit = std::function<Result<void>(const DirHandle& folder, const std::string& name)>;
Result<void> walk_staged(const DirHandle& dir, const FolderVisit& on_folder, const FileVisit& on_file) {
  if (on_folder) {
    if (auto r = on_folder(dir); !r) return r;
  }
  auto names = dir.names();
  if (!names) return MarnError::io("reading the staging folder", names.error());
  for (const auto& name : *names) {
    auto st = dir.lstat_at(name);
    if (!st) return MarnError::io("reading the staging folder", st.error());
    if (S_ISREG(st->st_mode) && on_file) {
      if (auto r = on_file(dir, name); !r) return r;
    }
    // Links and special files end here: they are neither visited nor descended into.
    if (!S_ISDIR(st->st_mode)) continue;
    auto sub = dir.open_dir(name);
    if (!sub) return MarnError::io("reading the staging folder", sub.error());
    if (auto r = walk_staged(*sub, on_folder, on_file); !r) return r;
  }
  return {};
}

// The entries of `dir` and of every folder below it.
Result<void> sync_tree(const DirHandle& dir) {
  // Files are left out because their data are forced separately; this covers only the folder
  // entries that name them.
  return walk_staged(dir,
                     [](const DirHandle& folder) -> Result<void> {
                       if (auto r = folder.sync(); !r) return not_forced(r.error());
                       return {};
                     },
                     {});
}

// The regular files below `dir`, each opened with its write-back started, so that the
// flushes that follow overlap.
Result<void> open_staged_files(const DirHandle& dir, std::vector<fsx::UniqueFd>& files) {
  // All the files stay open together until the caller has flushed them, so this suits only a small
  // number of files.
  return walk_staged(dir, {}, [&files](const DirHandle& folder, const std::string& name) -> Result<void> {
    auto file = folder.open_file(name);
    if (!file) return not_forced(file.error());
    // Only a hint: the flush that follows writes whatever it did not.
    (void)::sync_file_range(file->get(), 0, 0, SYNC_FILE_RANGE_WRITE);
    files.push_back(std::move(*file));
    return {};
  });
}

// The staged data and every entry that leads to them, `to` holding the staging root and the
// root holding `from`. Files forced one by one cost a disk flush each, so many small ones are
// forced together with their file system.
Result<void> force_staged(const DirHandle& to, const DirHandle& root, const DirHandle& from, StagedData staged) {
  // One flush of the file system covers data and entries alike, so none of the steps below are
  // needed.
  if (staged == StagedData::unforced) {
    if (auto r = from.sync_filesystem(); !r) return not_forced(r.error());
    return {};
  }
  // After the flushes this case continues as `forced` does: the data are on disk and only the
  // entries remain.
  if (staged == StagedData::few_unforced) {
    std::vector<fsx::UniqueFd> files;
    if (auto r = open_staged_files(from, files); !r) return r;
    for (const auto& file : files) {
      if (::fdatasync(file.get()) != 0) return not_forced(fsx::last_error());
    }
  }
  if (auto r = sync_tree(from); !r) return r;
  // The staging root holds the entry of the transfer's folder, and the receiving folder holds the
  // entry of the root. Without these two a power cut could lose the path to data that are
  // themselves on disk.
  if (auto r = root.sync(); !r) return not_forced(r.error());
  if (auto r = to.sync(); !r) return not_forced(r.error());
  return {};
}

// The name an item is expected to take, announced before anything moves.
std::string predicted(const DirHandle& from, const std::string& name, const DirHandle& to, store::CollisionRule rule) {
  if (rule == store::CollisionRule::rename) return first_free(to, name);
  auto item = from.lstat_at(name);
  auto target = to.lstat_at(name);
  if (!item || !target) return first_free(to, name);
  const bool item_dir = S_ISDIR(item->st_mode), target_dir = S_ISDIR(target->st_mode);
  if (item_dir != target_dir) return first_free(to, name);
  if (!item_dir && rule == store::CollisionRule::skip) return "";
  return name;
}

}  // namespace

// The last component of the relative path gives way to `name`: "a/b.txt" with the name "b.tmp"
// becomes staging/a/b.tmp. A path of one component puts the file directly in the staging folder.
std::optional<fs::path> staged_path(const fs::path& staging, std::string_view relative_path, std::string_view name) {
  auto checked = intake::paths::validate_relative_path(relative_path, false);
  if (!checked || !intake::paths::validate_component(name, false)) return std::nullopt;
  fs::path out = staging;
  for (std::size_t i = 0; i + 1 < checked->size(); ++i) out /= (*checked)[i];
  return out / name;
}

Result<void> create_dirs_checked(const fs::path& staging, const fs::path& folder) {
  // Compared as text, without touching the disk. An empty result means no relative path exists,
  // and a leading ".." means the folder lies outside staging. The staging folder itself gives ".",
  // which the loop passes over.
  const fs::path relative = folder.lexically_relative(staging);
  if (relative.empty() || *relative.begin() == "..")
    return MarnError::make(ErrorCode::internal, "path outside the staging folder");
  auto dir = DirHandle::open(staging);
  if (!dir) return MarnError::io("checking a folder", dir.error());
  fs::path reached = staging;
  for (const auto& part : relative) {
    const std::string name = part.native();
    if (name == ".") continue;
    reached /= name;
    auto in_the_way = [&] {
      return MarnError::make(ErrorCode::io,
                             utf8::replace_invalid(reached.native()) + " is in the way and is not a folder");
    };
    auto st = dir->lstat_at(name);
    if (!st) {
      if (fsx::io_kind(st.error()) != fsx::IoKind::not_found) return MarnError::io("checking a folder", st.error());
      // If the folder appeared after the check, that is no failure; opening it below decides
      // whether it can be used.
      if (auto made = dir->make_dir(name); !made && fsx::io_kind(made.error()) != fsx::IoKind::already_exists)
        return MarnError::io("creating a folder", made.error());
    } else if (!S_ISDIR(st->st_mode)) {
      return in_the_way();
    }
    auto next = dir->open_dir(name);
    if (!next) return in_the_way();
    *dir = std::move(*next);
  }
  return {};
}

// `file` need not exist, as only its parent is opened. A parent outside the staging folder is
// refused with EXDEV before anything is opened.
fsx::IoResult<DirHandle> open_staged_folder(const fs::path& staging, const fs::path& file) {
  const fs::path folder = file.parent_path();
  if (staging.empty()) return DirHandle::open(folder);
  const fs::path relative = folder.lexically_relative(staging);
  if (relative.empty() || *relative.begin() == "..") return fsx::errno_code(EXDEV);
  auto dir = DirHandle::open(staging);
  if (!dir) return dir;
  for (const auto& part : relative) {
    if (part == ".") continue;
    auto next = dir->open_dir(part.native());
    if (!next) return next;
    *dir = std::move(*next);
  }
  return dir;
}

asio::awaitable<Result<void>> create_dirs_checked(asio::thread_pool& pool, const fs::path& staging,
                                                  const fs::path& folder) {
  // The lambda holds its own copies of the paths, so the work on the pool thread does not depend
  // on the caller's references.
  auto create = [staging, folder] { return create_dirs_checked(staging, folder); };
  co_return co_await async::run_blocking(pool, std::move(create));
}

namespace {

// The open folder of `item` and its own name, for the descriptor-based steps.
struct ItemAt {
  DirHandle from;
  DirHandle to;
  std::string name;
};

Result<ItemAt> open_item(const fs::path& item, const fs::path& folder) {
  auto from = DirHandle::open(item.parent_path());
  if (!from) return MarnError::io("reading a staged item", from.error());
  auto to = DirHandle::open(folder);
  if (!to) return MarnError::io("checking " + utf8::replace_invalid(folder.filename().native()), to.error());
  return ItemAt{std::move(*from), std::move(*to), item.filename().native()};
}

}  // namespace

Result<std::string> move_keeping_both(const fs::path& item, const fs::path& folder, std::string_view name) {
  auto at = open_item(item, folder);
  if (!at) return at.error();
  return move_keeping_both_as(at->from, at->name, at->to, name, {});
}

Result<std::optional<std::string>> merge_into(const fs::path& item, const fs::path& folder, std::string_view name,
                                              store::CollisionRule rule, Finalized& running) {
  auto at = open_item(item, folder);
  if (!at) return at.error();
  // merge_into_at uses one name for both sides, so an item cannot be renamed on the way in.
  if (at->name != name) return MarnError::make(ErrorCode::internal, "a staged item is placed under its own name");
  return merge_into_at(at->from, at->name, at->to, rule, running, {});
}

Result<Finalized> finalize_with(const fs::path& folder, std::string_view transfer_id, store::CollisionRule rule,
                                journal::Journal* journal, std::span<const journal::Placing> earlier,
                                const std::optional<destination::StagingIdentity>& staging_identity,
                                StagedData staged) {
  auto reading = [](std::error_code e) { return MarnError::io("reading the staging folder", e); };
  auto to = DirHandle::open(folder);
  if (!to) return reading(to.error());
  auto root = to->open_dir(intake::paths::kStagingFolderName);
  if (!root) return reading(root.error());
  auto from = root->open_dir(transfer_id);
  if (!from) return reading(from.error());
  // Device and inode are read from the folder already opened, which is the one the moves use, so a
  // replacement at the same path is caught before anything moves. A failed stat is refused too.
  if (staging_identity) {
    auto st = from->stat();
    if (!st || destination::StagingIdentity{static_cast<std::uint64_t>(st->st_dev),
                                            static_cast<std::uint64_t>(st->st_ino)} != *staging_identity)
      return MarnError::make(ErrorCode::unsafe_path, "the receiving folder " + utf8::replace_invalid(folder.native()) +
                                                         " changed during the transfer; nothing was saved");
  }
  auto names = sorted_names(*from, "reading the staging folder");
  if (!names) return names.error();

  Finalized done;
  // Announced names, one per staged item; an announced item gone from staging was placed.
  std::vector<journal::Placing> plan;
  // Example: a previous run announced a, b and c, with an empty name for c. If only b is still
  // staged, b is planned again, a is listed as saved, and c is left out because it was skipped.
  for (const auto& item : earlier) {
    if (std::find(names->begin(), names->end(), item.name) != names->end()) {
      plan.push_back(item);
    } else if (!item.as.empty()) {
      done.saved.push_back(item.as);
    }
  }
  std::vector<journal::Placing> fresh;
  for (const auto& name : *names) {
    if (std::any_of(plan.begin(), plan.end(), [&](const auto& p) { return p.name == name; })) continue;
    fresh.push_back({name, predicted(*from, name, *to, rule)});
  }
  // When a previous run announced every staged item this is skipped: the data were forced before
  // those announcements were written.
  if (!fresh.empty()) {
    // A restart trusts a placing line to mean the data under that name is whole: the data go
    // to disk before any line announces them.
    if (auto r = force_staged(*to, *root, *from, staged); !r) return r.error();
    if (journal) {
      if (auto r = journal->placing(fresh); !r) return r.error();
    }
  }
  plan.insert(plan.end(), fresh.begin(), fresh.end());

  for (auto& item : plan) {
    Announce announce;
    if (journal) {
      announce = [&](const std::string& as) -> Result<void> {
        // The journal gets another line only when the name differs from the one announced. If "a"
        // was forecast but is taken by the time of the move, a second line with the alternative
        // name replaces the first.
        if (as == item.as) return {};
        item.as = as;
        journal::Placing changed{item.name, as};
        return journal->placing(std::span(&changed, 1));
      };
    }
    Result<std::optional<std::string>> placed = std::optional<std::string>();
    // Under this rule folders are never merged: a folder whose name is taken is placed whole under
    // an alternative name.
    if (rule == store::CollisionRule::rename) {
      auto moved = move_keeping_both_at(*from, item.name, *to, announce);
      if (!moved) return moved.error();
      placed = std::optional<std::string>(*moved);
    } else {
      placed = merge_into_at(*from, item.name, *to, rule, done, announce);
    }
    if (!placed) return placed.error();
    if (*placed) done.saved.push_back(**placed);
  }
  // The "complete" line that follows must never describe items a power cut can still take;
  // their data are on disk already, what is left are the entries of the folders moved into.
  if (auto r = to->sync(); !r) return not_forced(r.error());
  // The items are placed and on disk: a staging tree that stays behind costs only space.
  (void)root->remove_tree(transfer_id);
  (void)to->rmdir(intake::paths::kStagingFolderName);
  return done;
}

Result<Finalized> complete_placing(const fs::path& data_dir, const journal::Record& record,
                                   store::CollisionRule rule) {
  auto journal = journal::Journal::open(data_dir, record.header.transfer_id);
  if (!journal) return journal.error();
  Result<Finalized> done = Finalized{};
  std::error_code error;
  // Only a definite "not found" takes this branch. If the check itself fails, finalize_with runs
  // and reports why the folder cannot be read.
  if (fs::symlink_status(record.staging(), error).type() == fs::file_type::not_found) {
    // The staging folder goes only once every announced item was moved.
    for (const auto& item : record.placing)
      if (!item.as.empty()) done->saved.push_back(item.as);
  } else {
    // Uses the default `unforced`, so any item the earlier run had not announced has its data
    // forced before it is announced.
    done = finalize_with(record.header.destination, record.header.transfer_id, rule, &*journal, record.placing);
  }
  // On failure the journal keeps its announcements and gets no "complete" line, so the placing can
  // be tried again.
  if (!done) return done;
  // The line is forced to disk before the journal is shrunk to a marker, so an interruption
  // between the two still leaves the transfer recorded as placed.
  if (auto r = journal->complete(done->saved); !r) return r.error();
  journal::finish(data_dir, record.header.transfer_id);
  return done;
}

void remove_staging(const fs::path& staging, const DirHandle* receiving) {
  const fs::path root_path = staging.parent_path();
  // Declared outside the branch because `receiving` may point to it until the function ends.
  DirHandle opened;
  if (!receiving) {
    auto folder = DirHandle::open(root_path.parent_path());
    if (!folder) return;
    opened = std::move(*folder);
    receiving = &opened;
  }
  const std::string root_name = root_path.filename().native();
  auto root = receiving->open_dir(root_name);
  if (!root) return;
  // Nothing that stays is placed or resumed any more: it costs only space.
  (void)root->remove_tree(staging.filename().native());
  // The root is removed only if it bears the standard staging name, so a staging path laid out
  // differently does not cost its parent folder.
  if (root_name == intake::paths::kStagingFolderName) (void)receiving->rmdir(root_name);
}

}  // namespace marn::placement
