#include "daemon/core/queue/queue.h"

namespace marn::queue {

// The node keeps no send queue and no history yet: nothing waits, nothing is recorded.

std::size_t pending_transfers(const node::Node&, const DeviceId&) { return 0; }

void queue_kick(const node::Node&, const DeviceId&) {}

void settings_changed(const node::Node&) {}

void history_apply_retention(const node::Node&) {}

void history_record(const node::Node&, const records::TransferInfo&) {}

void queue_forget_finished(const node::Node&, std::span<const std::string>) {}

std::size_t history_len(const node::Node&) { return 0; }

}  // namespace marn::queue
