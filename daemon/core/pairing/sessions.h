#pragma once
// The node's bookkeeping of running pairings: ids, the local user's answers, the devices
// being paired, and the failure report. The exchange itself waits on the answers.
#include <functional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "daemon/core/node/node.h"
#include "daemon/core/pairing/pairings.h"

namespace marn::pairing {

// 16 lower-case hexadecimal digits from 8 random bytes; local to this node.
std::string new_pairing_id();

// Counts the device as being paired while it lives; wakes waiters on forming_done when it
// goes. Move-only.
class Forming {
public:
  Forming(node::Node node, const DeviceId& id);
  Forming(Forming&& other) noexcept;
  Forming& operator=(Forming&&) = delete;
  Forming(const Forming&) = delete;
  ~Forming();

private:
  std::optional<node::Node> node_;
  DeviceId id_;
};

Forming pairing_forming(const node::Node& node, const DeviceId& id);
bool is_forming(const node::Node& node, const DeviceId& id);
// Waits while a pairing with the device is being formed, then gives `condition`. No wake-up
// is lost between the checks. The caller bounds the wait.
boost::asio::awaitable<bool> after_pairing(node::Node node, DeviceId id, std::function<bool()> condition);

// False when a cancel took the dial or join task first; it has reported the end of the
// pairing then.
bool forget_pair_task(const node::Node& node, const std::string& pairing_id);

// The local user's answers, from the control requests.
Result<void> approve_pairing(const node::Node& node, std::string_view pairing_id, bool approve);
Result<void> confirm_pairing(const node::Node& node, std::string_view pairing_id, bool matches);
Result<void> cancel_pairing(const node::Node& node, std::string_view pairing_id);

// "failed", the re-pairing mark dropped, then pairing_finished with the error.
void pairing_failed(const node::Node& node, std::string_view pairing_id, PairingRole role, EntryPath entry,
                    const MarnError& error);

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
