/*
 * Checks the paths of a send request and builds the record its transfer starts with, without
 * touching the disk for either.
 */
#include "daemon/core/sending/request.h"

#include <filesystem>
#include <utility>

#include "daemon/common/ids.h"
#include "daemon/core/node/core.h"

namespace marn::sending {

// Looks only at the text of each path; whether it exists is found out by the scan.
Result<void> check_paths(const std::vector<std::string>& paths) {
  if (paths.empty()) return MarnError::invalid_request("nothing to send");
  for (const std::string& path : paths) {
    if (!path.starts_with('/')) return MarnError::invalid_request("not an absolute path: " + path);
  }
  return {};
}

records::TransferInfo send_record(RecordStart start, const std::vector<std::string>& paths) {
  records::TransferInfo info;
  info.transfer_id = ids::hex(random_bytes<16>());
  info.direction = records::Direction::send;
  info.device_id = std::move(start.device_id);
  info.device_name = std::move(start.device_name);
  info.state = start.state;
  info.kind = start.kind;
  info.origin = start.origin;
  // A text leaves the item names empty, though its paths still count in item_count below.
  if (start.kind == records::TransferKind::files) {
    info.items = records::item_names(std::vector<std::filesystem::path>(paths.begin(), paths.end())).names;
  }
  info.item_count = static_cast<std::uint32_t>(paths.size());
  info.attempts = start.attempts;
  info.started_at = start.started_at;
  info.job_id = std::move(start.job_id);
  // Derived from the session id, so the flag and the id copied next cannot disagree.
  info.guest = start.guest_session_id.has_value();
  info.guest_session_id = std::move(start.guest_session_id);
  return info;
}

std::string shown_name(const identity::TrustedDevice& device) {
  return device.local_name ? *device.local_name : device.peer_name;
}

}  // namespace marn::sending
