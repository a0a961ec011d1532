/*
 * Finds out how much room there is for a path that may not exist yet. free() first climbs to the
 * nearest existing item through existing(), because std::filesystem::space fails on a missing
 * path.
 */
#include "app/ui/sheets/receive_space.h"

#include <filesystem>
#include <limits>
#include <system_error>

namespace marn::ui::sheets {

namespace fs = std::filesystem;

// symlink_status does not follow links, so a link counts as existing even when its target is
// missing.
std::string ReceiveSpace::existing(const std::string& path) {
  std::error_code ec;
  fs::path at = fs::absolute(path.empty() ? fs::path("/") : fs::path(path), ec).lexically_normal();
  if (ec) return "/";
  // Each step drops one component, so the walk ends at the root at the latest.
  while (!fs::exists(fs::symlink_status(at, ec)) && at.has_relative_path()) {
    // A trailing slash leaves an empty file name: the parent of /a/b/ is /a/b, so the parent is
    // taken twice to reach /a.
    at = at.has_filename() ? at.parent_path() : at.parent_path().parent_path();
  }
  return at.string();
}

std::optional<std::int64_t> ReceiveSpace::free(const std::string& path) {
  if (path.empty()) return std::nullopt;
  std::error_code ec;
  const fs::space_info space = fs::space(existing(path), ec);
  if (ec || space.available == static_cast<std::uintmax_t>(-1)) return std::nullopt;
  // Larger values are capped, since the cast below would turn them negative.
  if (space.available > static_cast<std::uintmax_t>(std::numeric_limits<std::int64_t>::max())) {
    return std::numeric_limits<std::int64_t>::max();
  }
  return static_cast<std::int64_t>(space.available);
}

}  // namespace marn::ui::sheets
