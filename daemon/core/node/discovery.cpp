#include "daemon/core/node/discovery.h"

#include "daemon/core/discovery/discovery.h"
#include "daemon/core/node/inner.h"

namespace marn::node {

// apply_discovery is written with the rest of the node's side of discovery, in
// reach/nearby.cpp; port mapping in port_mapping.cpp.

DiscoveryMode discovery_mode(const Node& node) {
  return node.inner().reach.mode();
}

std::vector<AddrPort> local_addresses(std::uint16_t port) { return discovery::local_addresses(port); }

}  // namespace marn::node
