/*
 * Works out where received files go: a default folder derived from the downloads path, or a folder
 * given as text. A given folder is created and then resolved, while the default one is only named,
 * with nothing made on disk.
 */
#include "daemon/core/receive/destination.h"

#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "daemon/platform/fsx.h"

namespace marn::receive {

std::optional<std::filesystem::path> default_folder(const std::filesystem::path& downloads) {
  if (downloads.empty() || !downloads.is_absolute()) return std::nullopt;
  // Only the downloads part is resolved: if /home/a/dl links to /data/dl, the result lies under
  // /data/dl.
  return resolve_existing(downloads) / "Ondrix Marn";
}

Result<std::filesystem::path> resolve(std::string_view text) {
  if (!text.starts_with('/')) {
    return MarnError::make(ErrorCode::invalid_request, "the destination must be an absolute path");
  }
  const std::filesystem::path folder(text);
  if (auto created = fsx::create_dir_all(folder); !created) {
    return MarnError::io("the receiving folder " + folder.string() + " cannot be created", created.error());
  }
  // Creation has to come first, because canonical fails on a path that does not exist.
  std::error_code ec;
  std::filesystem::path resolved = std::filesystem::canonical(folder, ec);
  if (ec) return MarnError::io("resolving the receiving folder", ec);
  struct stat st {};
  if (::stat(resolved.c_str(), &st) != 0) return MarnError::io_errno("reading the receiving folder", errno);
  if (!S_ISDIR(st.st_mode)) {
    return MarnError::make(ErrorCode::unsafe_path, "the receiving folder " + resolved.string() + " is not a folder");
  }
  return resolved;
}

std::filesystem::path resolve_existing(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::path resolved = std::filesystem::canonical(path, ec);
  return ec ? path : resolved;
}

}  // namespace marn::receive
