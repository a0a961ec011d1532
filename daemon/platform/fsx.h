#pragma once
// Files of the data folder: atomic and durable replacement, private folders, renaming
// without replacing, free space, interface names.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "daemon/platform/io_error.h"
#include "daemon/platform/unique_fd.h"

namespace marn::fsx {

// Replaces `path` by exactly `bytes` through a temporary file in the same folder (named
// "." + name + ".tmp-" + process id), flushed to disk before the rename. Mode 0600 when
// `private_file`, else 0644. The folder must exist. Writers of the same target within the
// process take turns; a failed write leaves the target as it was and no temporary file
// behind. Once the rename is done the target holds the new bytes, so the flush of the
// folder after it is best effort and never turns the write into a failure.
IoResult<> write_atomic(const std::filesystem::path& path, std::span<const std::uint8_t> bytes, bool private_file);
IoResult<> write_atomic(const std::filesystem::path& path, std::string_view bytes, bool private_file);

// A target split into its folder (empty: the current folder) and its file name.
struct Target {
  std::string folder;
  std::string name;
};
// Fails with no_parent for an empty path or a root, with no_file_name for "." or "..".
IoResult<Target> split_target(const std::filesystem::path& path);

// Whether a reader follows a symbolic link at the path. Files of the data folder are never
// links (every write replaces them with a regular file); a path the user names may be one.
enum class Links { refuse, follow };

// Opens a regular file for reading without ever blocking on a FIFO or a device: a folder
// fails as EISDIR, anything else as not_regular_file, a file larger than `max_bytes` as file_too_large, and with
// Links::refuse a symbolic link as the system's ELOOP.
IoResult<UniqueFd> open_bounded(const std::filesystem::path& path, std::uint64_t max_bytes, Links links);
// The whole content of such a file; one that grows past `max_bytes` while read fails as
// file_too_large.
IoResult<std::string> read_file(const std::filesystem::path& path, std::uint64_t max_bytes,
                                Links links = Links::refuse);
// The first `head_bytes` of such a file (all of a shorter one): a large file costs no more.
IoResult<std::string> read_head(const std::filesystem::path& path, std::uint64_t max_bytes, std::size_t head_bytes);
// Each line of such a file, without its line feed, handed to `take` as it is read a piece at
// a time. A line longer than `bound` allows for it (asked with the line's start as it grows)
// is passed over without being held: `take` gets none in its place, so one huge line costs no
// more memory than the bound.
IoResult<> read_lines(const std::filesystem::path& path, std::uint64_t max_bytes,
                      const std::function<std::size_t(std::string_view start)>& bound,
                      const std::function<void(std::optional<std::string_view> line)>& take);

// Opens a file of the data folder for appending without ever blocking on a FIFO or a device:
// anything but a regular file fails as not_regular_file, a symbolic link as the system's
// ELOOP. With `create_mode` a missing file is created with it (less the umask).
IoResult<UniqueFd> open_appending(const std::filesystem::path& path, std::optional<unsigned> create_mode);

// Creates `path` with all missing parents (new parents 0777 less the umask) and sets the
// mode of `path` itself to 0700, also when it already existed.
IoResult<> create_private_dir(const std::filesystem::path& path);
inline IoResult<> create_work_dir(const std::filesystem::path& path) { return create_private_dir(path); }

// Creates `path` with all missing parents (0777 less the umask). The value tells whether
// the last level was made by this call.
IoResult<bool> create_dir_all(const std::filesystem::path& path);

// Moves `from` to `to` only when nothing exists at `to` (kind already-exists otherwise).
IoResult<> rename_noreplace(const std::filesystem::path& from, const std::filesystem::path& to);

// Bytes that an unprivileged process may still write on the volume of `path`.
IoResult<std::uint64_t> free_space(const std::filesystem::path& path);
// blocks × block size, the largest u64 when the product overflows.
std::uint64_t available_bytes(std::uint64_t blocks, std::uint64_t block_size);

// Index of a network interface; absent for an unknown name or one with a NUL character.
std::optional<std::uint32_t> interface_index(std::string_view name);

}  // namespace marn::fsx
