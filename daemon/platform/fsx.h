#pragma once
// Files of the data folder: atomic and durable replacement, private folders, renaming
// without replacing, free space, interface names.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "daemon/platform/io_error.h"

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

IoResult<std::string> read_file(const std::filesystem::path& path);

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
