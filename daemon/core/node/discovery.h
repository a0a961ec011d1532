#pragma once
// Local-network discovery as the rest of the node steers it, and this computer's own addresses.
#include <cstdint>
#include <vector>

#include "daemon/common/addr_port.h"

namespace marn::node {

struct DiscoveryMode {
  bool active = false;  // started, whether or not the responder runs
  bool announcing = false;
  bool browsing = false;
};

// This computer's usable addresses (no loopback, link-local or virtual interface), each with
// `port`, IPv4 first.
std::vector<AddrPort> local_addresses(std::uint16_t port);

}  // namespace marn::node
