#include "daemon/core/queue/queue.h"

namespace marn::queue {

// The node keeps no send queue yet: nothing waits.

std::size_t pending_transfers(const node::Node&, const DeviceId&) { return 0; }

void queue_kick(const node::Node&, const DeviceId&) {}

void settings_changed(const node::Node&) {}

void queue_forget_finished(const node::Node&, std::span<const std::string>) {}

}  // namespace marn::queue
