#include "daemon/core/transfer/list.h"

namespace marn::transfer {

// The node runs no transfers yet: the list stays empty.

std::optional<records::PathKind> open_path(const node::Node&, const DeviceId&) { return std::nullopt; }

void cancel_open(const node::Node&, const DeviceId&) {}

}  // namespace marn::transfer
