#pragma once
// The node's bookkeeping of running pairings: ids, the devices being paired and the errors a
// pairing ends with. The local user's answers and the failure report are the pairing's
// (Pairing::approve_pairing, Pairing::pairing_failed); the exchange itself waits on the answers.
#include <string>

#include "daemon/common/error.h"
#include "daemon/core/pairing/pairings.h"

namespace marn::pairing {

// 16 lower-case hexadecimal digits from 8 random bytes; local to this node.
std::string new_pairing_id();

// Counts the device as being paired in `pairings` while it lives; wakes waiters on
// forming_done when it goes. Move-only; the pairings outlive it.
class Forming {
public:
  Forming(Pairings& pairings, const DeviceId& id);
  Forming(Forming&& other) noexcept;
  Forming& operator=(Forming&&) = delete;
  Forming(const Forming&) = delete;
  ~Forming();

private:
  Pairings* pairings_;
  DeviceId id_;
};

MarnError rejected(std::string message);
// cancelled_by_peer.
MarnError cancelled_there();
// This side asked for a guest session (or not) and the other side offers the opposite.
MarnError wrong_purpose(bool wants_guest);
// This side offered a guest session (or not) and the other side asked for the opposite.
MarnError other_purpose(bool offered_guest);
// cancelled: the local user's cancel.
MarnError cancelled_here();

}  // namespace marn::pairing
