#pragma once
// Files of the data folder: atomic and durable replacement, private folders, renaming
// without replacing, free space, interface names.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include "daemon/platform/io_error.h"

namespace marn::fsx {

// Replaces `path` by exactly `bytes` through a temporary file in the same folder (named
// "." + name + ".tmp-" + process id), flushed to disk before the rename; the folder is
// flushed after it. Mode 0600 when `private_file`, else 0644. The folder must exist.
// Writers of the same target within the process take turns; a failed write leaves the
// target as it was and no temporary file behind.
std::error_code write_atomic(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                             bool private_file);
std::error_code write_atomic(const std::filesystem::path& path, std::string_view bytes,
                             bool private_file);

// Splits a target into its folder (empty: the current folder) and its file name; fails with
// no_parent for an empty path or a root, with no_file_name for "." or "..".
std::error_code split_target(const std::filesystem::path& path, std::string& folder,
                             std::string& name);

// Reads a whole file into `out`.
std::error_code read_file(const std::filesystem::path& path, std::string& out);

// Creates `path` with all missing parents (new parents 0777 less the umask) and sets the
// mode of `path` itself to 0700, also when it already existed.
std::error_code create_private_dir(const std::filesystem::path& path);
inline std::error_code create_work_dir(const std::filesystem::path& path) {
  return create_private_dir(path);
}

// Creates `path` with all missing parents (0777 less the umask). `created` tells whether
// the last level was made by this call.
std::error_code create_dir_all(const std::filesystem::path& path, bool* created = nullptr);

// Moves `from` to `to` only when nothing exists at `to` (kind already-exists otherwise).
std::error_code rename_noreplace(const std::filesystem::path& from, const std::filesystem::path& to);

// Bytes that an unprivileged process may still write on the volume of `path`.
std::uint64_t free_space(const std::filesystem::path& path, std::error_code& error);
// blocks × block size, the largest u64 when the product overflows.
std::uint64_t available_bytes(std::uint64_t blocks, std::uint64_t block_size);

// Index of a network interface; absent for an unknown name or one with a NUL character.
std::optional<std::uint32_t> interface_index(std::string_view name);

}  // namespace marn::fsx
