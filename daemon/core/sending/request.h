#pragma once
// What every outgoing send checks of its request, and the record it starts with, whichever
// way it goes: straight to a device, through the queue, or on a guest link.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "daemon/common/ids.h"
#include "daemon/common/result.h"
#include "daemon/core/identity/trust_store.h"
#include "daemon/core/records/transfer.h"

namespace marn::sending {

// "nothing to send", else the first path that is not absolute.
Result<void> check_paths(const std::vector<std::string>& paths);

// Where the first records of the ways a send goes differ.
struct RecordStart {
  DeviceId device_id;
  std::string device_name;
  records::TransferState state = records::TransferState::connecting;
  records::TransferKind kind = records::TransferKind::files;
  std::optional<records::Origin> origin;
  std::uint64_t started_at = 0;
  std::uint32_t attempts = 0;
  std::optional<std::string> job_id;
  std::optional<std::string> guest_session_id;  // a send in this guest session
};

// The record under a new transfer id. `paths` are counted as its items; files are also
// named, a text is not.
records::TransferInfo send_record(RecordStart start, const std::vector<std::string>& paths);

// The name the user gave the device, else the one it gave itself.
std::string shown_name(const identity::TrustedDevice& device);

}  // namespace marn::sending
