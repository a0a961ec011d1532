#pragma once
// What the rest of the node asks of the send queue.
#include <cstddef>
#include <span>
#include <string>

#include "daemon/core/node/node.h"

namespace marn::queue {

// Queued transfers still waiting for the device.
std::size_t pending_transfers(const node::Node& node, const DeviceId& id);
// Wakes the device's worker so that it tries again now.
void queue_kick(const node::Node& node, const DeviceId& id);
// The queue takes the current retry cap and retention.
void settings_changed(const node::Node& node);
// The queue drops finished destinations with these ids, after they left the transfer list.
void queue_forget_finished(const node::Node& node, std::span<const std::string> transfer_ids);

}  // namespace marn::queue
