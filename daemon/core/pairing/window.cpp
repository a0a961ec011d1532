#include "daemon/core/pairing/window.h"

namespace marn::pairing {

std::optional<WindowUse> take_pairing_window(const node::Node& node) {
  PairingState& state = node.inner().pairing;
  std::lock_guard lock(state.window_mu);
  const bool open = state.window && *state.window > node.clock().now();
  state.window.reset();
  if (!open) return std::nullopt;
  WindowUse use;
  {
    std::lock_guard lock_for(state.window_for_mu);
    use.for_device = std::exchange(state.window_for, std::nullopt);
  }
  use.invite = state.window_invite.exchange(false);
  return use;
}

}  // namespace marn::pairing
