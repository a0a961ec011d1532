#include "daemon/core/node/discovery.h"

#include "daemon/core/discovery/discovery.h"

namespace marn::node {

// Discovery as the node steers it is written in reach/nearby.cpp.

std::vector<AddrPort> local_addresses(std::uint16_t port) { return discovery::local_addresses(port); }

}  // namespace marn::node
