#include "daemon/core/pairing/window.h"

#include <algorithm>
#include <chrono>
#include <mutex>

#include "daemon/core/guest/table.h"
#include "daemon/core/node/inner.h"

namespace marn::pairing {

std::uint32_t open_pairing_window(const node::Node& node, std::optional<std::uint64_t> seconds, bool by_invitation,
                                  std::optional<DeviceId> repair) {
  guest::mark_window_for_guest(node, false);
  PairingState& state = node.inner().pairing;
  std::uint32_t length = kWindowDefaultSecs;
  {
    std::lock_guard lock(state.window_mu);
    if (seconds)
      length = static_cast<std::uint32_t>(std::clamp<std::uint64_t>(*seconds, kWindowMinSecs, kWindowMaxSecs));
    state.window = node.clock().deadline_after(std::chrono::seconds(length));
    state.window_invite.store(by_invitation);
    std::lock_guard lock_for(state.window_for_mu);
    state.window_for = std::move(repair);
  }
  node.emit(node.status());
  return length;
}

std::optional<PairingWindowGrant> take_pairing_window(const node::Node& node) {
  PairingState& state = node.inner().pairing;
  std::lock_guard lock(state.window_mu);
  const bool open = state.window && node.clock().now() < *state.window;
  state.window.reset();
  PairingWindowGrant grant;
  {
    std::lock_guard lock_for(state.window_for_mu);
    grant.repair = state.window_for;
  }
  grant.guest = guest::take_window_for_guest(node);
  if (!open) return std::nullopt;
  grant.by_invitation = state.window_invite.load();
  return grant;
}

void close_pairing(const node::Node& node) {
  PairingState& state = node.inner().pairing;
  {
    std::lock_guard lock(state.window_mu);
    state.window.reset();
  }
  {
    std::lock_guard lock_for(state.window_for_mu);
    state.window_for.reset();
  }
  node.emit(node.status());
}

}  // namespace marn::pairing
