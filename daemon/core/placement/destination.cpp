/*
 * Turns a chosen path into a canonical receiving folder, builds a private staging folder inside
 * it, and later confirms that both are still in place. The functions keep no state between calls:
 * the caller carries the canonical path from resolve or resolve_stored into create_staging, and
 * the returned staging path and identity into verify_unchanged. That path must be canonical,
 * because verify_unchanged reports any folder that differs from its own canonical form as changed.
 * Creation works through open folder handles, while the later check starts again from the paths.
 */
#include "daemon/core/placement/destination.h"

#include <sys/stat.h>

#include <string>
#include <vector>

#include "daemon/base/path_components.h"
#include "daemon/base/system_error.h"
#include "daemon/base/utf8.h"
#include "daemon/core/intake/paths.h"
#include "daemon/platform/dir_handle.h"
#include "daemon/platform/fsx.h"

namespace marn::placement::destination {
namespace {

namespace fs = std::filesystem;

// For messages only: replacing invalid bytes can yield a different name, so file operations must
// use the path itself.
std::string shown(const fs::path& path) { return utf8::replace_invalid(path.native()); }

bool same_folder(const fs::path& a, const fs::path& b) { return a == b || pathc::equal(a, b); }

MarnError not_a_real_dir(const fs::path& path) {
  return MarnError::make(ErrorCode::unsafe_path,
                         shown(path) + " is a link or not a folder; nothing is written through it");
}

MarnError staging_error(std::error_code error) {
  if (fsx::io_kind(error) == fsx::IoKind::permission_denied)
    return MarnError::make(ErrorCode::io, "the receiving folder cannot be written: " + system_error_text(error));
  return MarnError::make(ErrorCode::io, "creating the staging folder: " + system_error_text(error));
}

// A folder reached through an open parent: a link or anything but a folder is refused.
Result<fsx::DirHandle> open_real_dir(const fsx::DirHandle& parent, std::string_view name, const fs::path& shown_as) {
  auto dir = parent.open_dir(name);
  if (dir) return std::move(*dir);
  const int code = dir.error().value();
  // The failed open itself tells a link or a non-folder apart from other errors. The category is
  // compared first because the same number means something else in another category.
  if (dir.error().category() == std::system_category() && (code == ELOOP || code == ENOTDIR))
    return not_a_real_dir(shown_as);
  return staging_error(dir.error());
}

// Changes the mode through the open descriptor, so it reaches the folder that was opened even if
// its name now leads elsewhere. It also tightens a folder that already existed with a wider mode.
Result<void> make_private(const fsx::DirHandle& dir) {
  if (::fchmod(dir.fd(), 0700) != 0) return staging_error(fsx::errno_code(errno));
  return {};
}

}  // namespace

// Climbs from the full path until an ancestor can be canonicalised, then puts the names it passed
// back on. With base /home/u/x, where only /home/u exists and links to /data/u, the result is
// /data/u/x/Ondrix Marn.
fs::path default_folder(const fs::path& base) {
  const fs::path joined = base / kDefaultFolderName;
  std::vector<std::string> missing;
  fs::path at = joined;
  for (;;) {
    std::error_code ec;
    fs::path canonical = fs::canonical(at, ec);
    if (!ec) {
      // Names were collected from the innermost outwards, so they are appended in reverse.
      for (auto it = missing.rbegin(); it != missing.rend(); ++it) canonical /= *it;
      return canonical;
    }
    auto name = pathc::file_name(at);
    auto parent = pathc::parent(at);
    // Nothing is left to climb, as when no part of a relative path exists: the joined path is
    // returned as it was built.
    if (!name || !parent || parent->empty()) return joined;
    missing.emplace_back(*name);
    at = *parent;
  }
}

fs::path resolve_existing(const fs::path& path) {
  std::error_code ec;
  fs::path canonical = fs::canonical(path, ec);
  return ec ? path : canonical;
}

Result<fs::path> resolve(const fs::path& path) {
  if (path.empty() || !path.native().starts_with('/'))
    return MarnError::make(ErrorCode::invalid_request, "the destination must be an absolute path");
  // Something other than a folder already there is reported below as "not a folder".
  if (auto made = fsx::create_dir_all(path); !made && fsx::io_kind(made.error()) != fsx::IoKind::already_exists)
    return MarnError::make(ErrorCode::io, "the receiving folder " + shown(path) +
                                              " cannot be created: " + system_error_text(made.error()));
  std::error_code ec;
  // Must follow the creation, since canonical fails on a path that does not exist.
  fs::path canonical = fs::canonical(path, ec);
  if (ec) return MarnError::make(ErrorCode::io, "resolving the receiving folder: " + system_error_text(ec));
  auto status = fs::status(canonical, ec);
  if (ec) return MarnError::make(ErrorCode::io, "reading the receiving folder: " + system_error_text(ec));
  if (!fs::is_directory(status))
    return MarnError::make(ErrorCode::unsafe_path, "the receiving folder " + shown(path) + " is not a folder");
  return canonical;
}

// A stored folder that was deleted is created again by resolve and accepted if its canonical form
// still matches. If /home/u/In has become a link to /mnt/x, the canonical form is /mnt/x and the
// call fails with unsafe_path.
Result<fs::path> resolve_stored(const fs::path& stored) {
  auto canonical = resolve(stored);
  if (!canonical) return canonical;
  if (same_folder(*canonical, stored)) return canonical;
  return MarnError::make(
      ErrorCode::unsafe_path,
      "the receiving folder " + shown(stored) +
          " is not the folder that was chosen any more: it, or a folder above it, is a link now (to " +
          shown(*canonical) + "). Nothing was saved. Choose the receiving folder again.");
}

// lstat does not follow a link in the last component, but links higher up in the path are still
// followed.
Result<struct stat> real_dir(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0)
    return MarnError::make(ErrorCode::io, "checking " + shown(path) + ": " + system_error_text(fsx::errno_code(errno)));
  if (!S_ISDIR(st.st_mode)) return not_a_real_dir(path);
  return st;
}

// The order matters: the root is opened and made private before anything in it is removed or
// created, and each later step goes through the handle opened before it.
Result<Staging> create_staging(const fs::path& folder, std::string_view transfer_id) {
  const fs::path root_path = folder / intake::paths::kStagingFolderName;
  const fs::path staging_path = root_path / transfer_id;
  auto top = fsx::DirHandle::open(folder);
  if (!top) return staging_error(top.error());
  // An existing entry is accepted here whatever its type; the open_real_dir call that follows each
  // use refuses a link or a file.
  auto ensure = [](const fsx::DirHandle& parent, std::string_view name) -> Result<void> {
    auto made = parent.make_dir(name);
    if (!made && fsx::io_kind(made.error()) != fsx::IoKind::already_exists) return staging_error(made.error());
    return {};
  };
  if (auto r = ensure(*top, intake::paths::kStagingFolderName); !r) return r.error();
  auto root = open_real_dir(*top, intake::paths::kStagingFolderName, root_path);
  if (!root) return root.error();
  if (auto r = make_private(*root); !r) return r.error();
  // Left by an earlier attempt that kept no journal: nothing in it is this attempt's.
  if (auto stale = root->remove_tree(transfer_id); !stale && fsx::io_kind(stale.error()) != fsx::IoKind::not_found)
    return staging_error(stale.error());
  if (auto r = ensure(*root, transfer_id); !r) return r.error();
  auto staging = open_real_dir(*root, transfer_id, staging_path);
  if (!staging) return staging.error();
  if (auto r = make_private(*staging); !r) return r.error();
  // Read from the open handle, so the identity belongs to the folder just made and not to whatever
  // the path names by now.
  auto st = staging->stat();
  if (!st) return staging_error(st.error());
  return Staging{staging_path,
                 {static_cast<std::uint64_t>(st->st_dev), static_cast<std::uint64_t>(st->st_ino)},
                 std::make_shared<const fsx::DirHandle>(std::move(*top))};
}

Result<void> verify_unchanged(const fs::path& folder, const fs::path& staging,
                              const std::optional<StagingIdentity>& expected) {
  // Every failure below gives this one error, including a path that cannot be read: what cannot be
  // confirmed counts as changed.
  auto changed = [&] {
    return MarnError::make(ErrorCode::unsafe_path,
                           "the receiving folder " + shown(folder) + " changed during the transfer; nothing was saved");
  };
  std::error_code ec;
  fs::path canonical = fs::canonical(folder, ec);
  if (ec || !same_folder(canonical, folder)) return changed();
  // Staging must lie exactly two levels below the folder: for /in/s/id the root is /in/s and the
  // grandparent is /in.
  auto root = pathc::parent(staging);
  auto grand = root ? pathc::parent(*root) : std::nullopt;
  if (!grand || !same_folder(*grand, folder)) return changed();
  // Checked separately because the lstat of the staging path would follow a link standing in for
  // its parent.
  if (!real_dir(*root)) return changed();
  auto st = real_dir(staging);
  if (!st) return changed();
  // A folder put back under the same name passes the checks above, but differs from the original
  // in device or inode number while that one still exists.
  if (expected && (static_cast<std::uint64_t>(st->st_dev) != expected->device ||
                   static_cast<std::uint64_t>(st->st_ino) != expected->inode))
    return changed();
  return {};
}

// A given known_free is used without asking the volume. Exactly enough passes: 100 bytes free
// satisfy a need of 100, but not of 101.
Result<void> check_free_space(const fs::path& folder, std::uint64_t needed, std::optional<std::uint64_t> known_free) {
  if (!known_free) {
    auto free = fsx::free_space(folder);
    if (!free) return {};
    known_free = *free;
  }
  if (*known_free >= needed) return {};
  return MarnError::make(ErrorCode::no_space, "not enough free space in the destination: " + std::to_string(needed) +
                                                  " bytes needed, " + std::to_string(*known_free) + " free");
}

}  // namespace marn::placement::destination
