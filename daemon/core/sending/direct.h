#pragma once
// Sending to one trusted device at once, outside the send queue: one attempt, whose end
// ends the transfer.
#include <optional>
#include <string>
#include <vector>

#include "daemon/core/node/node.h"

namespace marn::sending {

// Checks the request, registers the transfer and starts its task; the transfer id. Its
// course is told by "transfer_updated". `address` is tried before the device's own.
Result<std::string> send(const node::Node& node, const DeviceId& device, std::vector<std::string> paths,
                         std::optional<AddrPort> address);

}  // namespace marn::sending
