#pragma once
// The pairing window: for a limited time this node answers one incoming pairing request.
#include <cstdint>
#include <optional>

#include "daemon/core/node/node.h"
#include "daemon/core/pairing/pairings.h"

namespace marn::pairing {

inline constexpr std::uint32_t kWindowDefaultSecs = 60;
inline constexpr std::uint32_t kWindowMinSecs = 10;
inline constexpr std::uint32_t kWindowMaxSecs = 600;

// Opens (or replaces) the window and announces the status; gives its length in seconds, the
// given value kept within 10..600, 60 when none.
std::uint32_t open_pairing_window(const node::Node& node, std::optional<std::uint64_t> seconds, bool by_invitation,
                                  std::optional<DeviceId> repair);

// Closes the window in every case; gives what it was opened for when it was open now (its
// deadline after the node clock's now). The caller announces the status.
std::optional<PairingWindowGrant> take_pairing_window(const node::Node& node);

// Closes the window and forgets its re-pairing device, then announces the status.
void close_pairing(const node::Node& node);

}  // namespace marn::pairing
