#pragma once
// The node's guest block: the guest sessions table with locks of its own.
#include <atomic>

namespace marn::guest {

struct GuestState {
  // The pairing window was opened for a guest session; the window's next opening clears it
  // and the incoming request that takes the window swaps it out.
  std::atomic<bool> window_guest{false};
};

}  // namespace marn::guest
