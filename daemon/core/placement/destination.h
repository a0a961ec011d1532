#pragma once
// The receiving folder: choosing the default one, checking and canonicalising a folder
// before anything is written into it, the per-transfer staging folder inside it, and the
// checks that neither was replaced while a transfer ran. Blocking calls for the blocking pool.
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "daemon/common/result.h"
#include "daemon/platform/dir_handle.h"

namespace marn::placement::destination {

inline constexpr std::string_view kDefaultFolderName = "Ondrix Marn";

// (device number, inode number) of a staging folder right after it was made.
struct StagingIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;

  bool operator==(const StagingIdentity&) const = default;
};

struct Staging {
  std::filesystem::path folder;
  StagingIdentity identity;
  // The receiving folder as it was opened to make the staging folder: through it the staging
  // folder is found to be removed even after the receiving folder was moved or a link put in
  // its place.
  std::shared_ptr<const fsx::DirHandle> receiving;
};

// "Ondrix Marn" in `base`, below the canonical form of its nearest existing ancestor.
// Creates nothing.
std::filesystem::path default_folder(const std::filesystem::path& base);
// The canonical form, or the path unchanged when it cannot be canonicalised.
std::filesystem::path resolve_existing(const std::filesystem::path& path);
// Creates the folder with its parents and gives its canonical form.
Result<std::filesystem::path> resolve(const std::filesystem::path& path);
// As resolve, but a folder whose canonical form is no longer the stored path (it or a folder
// above it became a link) is refused, never followed.
Result<std::filesystem::path> resolve_stored(const std::filesystem::path& stored);
// The metadata of a real folder (not a link to one).
Result<struct stat> real_dir(const std::filesystem::path& path);
// The staging root (mode 0700) and the transfer's staging folder in it (mode 0700), empty: what
// an earlier attempt of the same id left there is removed first, so that it is never placed
// with what this attempt receives (a resumed transfer takes its staging folder up instead).
// Both are made and checked through open folders, so a link put in place of either is refused
// rather than written through.
Result<Staging> create_staging(const std::filesystem::path& folder, std::string_view transfer_id);
// The folder is still its own canonical form and the staging folder is still the real folder
// (of `expected` identity, when given) inside it.
Result<void> verify_unchanged(const std::filesystem::path& folder, const std::filesystem::path& staging,
                              const std::optional<StagingIdentity>& expected);
// "no_space" when the free space (`known_free`, else the volume's) is below `needed`; a
// volume whose free space cannot be read passes.
Result<void> check_free_space(const std::filesystem::path& folder, std::uint64_t needed,
                              std::optional<std::uint64_t> known_free = std::nullopt);

}  // namespace marn::placement::destination
