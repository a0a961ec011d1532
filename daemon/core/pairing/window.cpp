#include "daemon/core/pairing/window.h"

#include <algorithm>
#include <chrono>

#include "daemon/core/guest/guests.h"
#include "daemon/core/node/core.h"
#include "daemon/core/pairing/pairings.h"
#include "daemon/core/pairing/status.h"

namespace marn::pairing {

std::uint32_t open_pairing_window(const node::Node& node, std::optional<std::uint64_t> seconds, bool by_invitation,
                                  std::optional<DeviceId> repair) {
  guest::guests(node).mark_window(false);
  std::uint32_t length = kWindowDefaultSecs;
  if (seconds) length = static_cast<std::uint32_t>(std::clamp<std::uint64_t>(*seconds, kWindowMinSecs, kWindowMaxSecs));
  pairing::pairings(node).open_window(node.clock().deadline_after(std::chrono::seconds(length)), by_invitation,
                                   std::move(repair));
  emit_status(node);
  return length;
}

std::optional<PairingWindowGrant> take_pairing_window(const node::Node& node) {
  // The guest mark goes with the window, whether or not it was still open.
  const bool guest = guest::guests(node).take_window();
  std::optional<PairingWindowGrant> grant = pairing::pairings(node).take_window(node.clock().now());
  if (grant) grant->guest = guest;
  return grant;
}

void close_pairing(const node::Node& node) {
  pairing::pairings(node).close_window();
  emit_status(node);
}

}  // namespace marn::pairing
