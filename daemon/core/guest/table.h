#pragma once
// The small operations on the guest table that the rest of the node calls: reading it,
// marking guest pairings and noting transfers.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/core/guest/session.h"
#include "daemon/core/node/node.h"

namespace marn::guest {

// Every session, oldest first (equal times in no particular order).
std::vector<records::GuestInfo> guests(const node::Node& node);
std::optional<records::GuestInfo> guest_info(const node::Node& node, const std::string& session_id);
// Some session is with this device.
bool guest_knows(const node::Node& node, const DeviceId& id);
std::uint32_t session_count(const node::Node& node);

void mark_guest_pairing(const node::Node& node, const std::string& pairing_id);
// Whether the pairing was started for a guest session; true once, then forgotten.
bool guest_pairing(const node::Node& node, const std::string& pairing_id);

// Whether the open pairing window is a guest invitation's; the pairing that takes the window
// takes the mark with it.
void mark_window_for_guest(const node::Node& node, bool guest);
bool take_window_for_guest(const node::Node& node);

// Lists the transfer on its session, once; unknown sessions are ignored.
void guest_note_transfer(const node::Node& node, const std::string& session_id, const std::string& transfer_id);

// guest_resume_window_secs; 0 keeps no interrupted session.
std::uint32_t resume_window(const node::Node& node);

}  // namespace marn::guest
