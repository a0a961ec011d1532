#include "daemon/core/reach/links.h"

namespace marn::reach {

// The node holds no links yet.

std::optional<records::PathKind> link_path(const node::Node&, const DeviceId&) { return std::nullopt; }

void drop_link(const node::Node&, const DeviceId&) {}

}  // namespace marn::reach
