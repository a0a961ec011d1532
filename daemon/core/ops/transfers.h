#pragma once
// The transfer-list operations that reach past the list: a cancel the queue may settle, and
// removing ended transfers, which the queue and the kept texts follow.
#include <cstddef>
#include <string_view>

#include "daemon/core/node/node.h"

namespace marn::ops {

Result<void> cancel_transfer(const node::Node& node, std::string_view id);

Result<void> remove_transfer(const node::Node& node, std::string_view id);
// The number of ended blocks removed.
std::size_t clear_finished_transfers(const node::Node& node);

// Cancels the device's transfers that have not ended (a revoked device).
void cancel_open(const node::Node& node, const DeviceId& id);

}  // namespace marn::ops
