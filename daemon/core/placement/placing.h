#pragma once
// Staged paths, folders made inside the staging folder, and placing the received items into
// the receiving folder under the collision rule. Every step works through open folders, so a
// name checked is the name acted on even when a path is replaced by a link meanwhile.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>

#include "daemon/common/result.h"
#include "daemon/core/store/settings.h"
#include "daemon/core/placement/journal.h"
#include "daemon/core/placement/destination.h"
#include "daemon/platform/dir_handle.h"

namespace marn::placement {

inline constexpr std::uint32_t kMaxAlternatives = 10'000;

// What placing did: the top-level names that now hold received content, in placing order.
struct Finalized {
  std::vector<std::string> saved;
  std::uint32_t skipped = 0;
  std::uint32_t replaced = 0;
};

// staging / the relative path's folders / name; none when the path or name is refused.
std::optional<std::filesystem::path> staged_path(const std::filesystem::path& staging, std::string_view relative_path,
                                                 std::string_view name);

// The folder of `file` (below `staging`), opened from the staging folder one folder at a
// time so that a link put in place of any of them is refused rather than followed. With no
// staging folder, the file's folder as its path names it.
fsx::IoResult<fsx::DirHandle> open_staged_folder(const std::filesystem::path& staging,
                                                 const std::filesystem::path& file);

// Makes `folder` (below `staging`) one level at a time, never through a link or a file.
Result<void> create_dirs_checked(const std::filesystem::path& staging, const std::filesystem::path& folder);
// The same on the blocking pool, for the transfer's task.
boost::asio::awaitable<Result<void>> create_dirs_checked(boost::asio::thread_pool& pool,
                                                         const std::filesystem::path& staging,
                                                         const std::filesystem::path& folder);

// Moves `item` to `folder`/`name` or, when that is taken, to the first free alternative
// name; never replaces anything. The name used.
Result<std::string> move_keeping_both(const std::filesystem::path& item, const std::filesystem::path& folder,
                                      std::string_view name);

// Places `item` as `folder`/`name` under the "skip" or "overwrite" rule: folders merge, a
// file meets a file by the rule, anything else is kept apart under an alternative name.
// Counts go to `running`; the name placed, none when the item was skipped.
Result<std::optional<std::string>> merge_into(const std::filesystem::path& item, const std::filesystem::path& folder,
                                              std::string_view name, store::CollisionRule rule, Finalized& running);

// Whether every staged file was forced to disk as it ended: then only the staging folders'
// entries are left to force, not the whole file system with other programs' writes. A few
// files that were not are forced one by one: forcing the file system would wait for every
// other program's unwritten data, about half a second per 512 MiB of it.
enum class StagedData { unforced, few_unforced, forced };

// Places every item of the transfer's staging folder into `folder` and removes the staging
// folder. The staged data go to disk before anything is announced or moved. With a journal,
// the names the items take are forced into it before the first move; `earlier` is what a
// previous run announced: an announced item that is no longer staged was placed under its
// announced name. With `staging_identity`, the staging folder opened for placing must be the
// one made for the transfer. The placed items and the entries of the folders they moved into
// are on disk when this returns.
Result<Finalized> finalize_with(const std::filesystem::path& folder, std::string_view transfer_id,
                                store::CollisionRule rule, journal::Journal* journal,
                                std::span<const journal::Placing> earlier = {},
                                const std::optional<destination::StagingIdentity>& staging_identity = std::nullopt,
                                StagedData staged = StagedData::unforced);

// Finishes a placing that a restart interrupted: places what is still staged as the journal
// announced, then writes the "complete" line and turns the journal into a marker.
Result<Finalized> complete_placing(const std::filesystem::path& data_dir, const journal::Record& record,
                                   store::CollisionRule rule);

// Removes the staging folder with everything in it (links removed, never followed), then
// the staging root when it is empty. The staging folder is reached through `receiving`, the
// receiving folder as it was opened when the staging folder was made, when given: that finds
// it also after the receiving folder was moved or a link put in its place. Failures are passed
// over.
void remove_staging(const std::filesystem::path& staging, const fsx::DirHandle* receiving = nullptr);

}  // namespace marn::placement
