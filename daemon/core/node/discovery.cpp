#include "daemon/core/node/discovery.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>

namespace marn::reach {

// No discovery and no port mapping run yet.

DiscoveryMode discovery_mode(const node::Node&) { return {}; }

void apply_discovery(const node::Node&) {}

void port_mapping_reconcile(const node::Node&) {}

std::vector<AddrPort> local_addresses(std::uint16_t port) {
  std::vector<AddrPort> out;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return out;
  for (const ifaddrs* it = list; it; it = it->ifa_next) {
    if (!it->ifa_addr || !(it->ifa_flags & IFF_UP) || (it->ifa_flags & IFF_LOOPBACK)) continue;
    const socklen_t len = it->ifa_addr->sa_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
    auto address = AddrPort::from_sockaddr(it->ifa_addr, len);
    if (!address) continue;
    address->port = port;
    if (std::find(out.begin(), out.end(), *address) == out.end()) out.push_back(*address);
  }
  ::freeifaddrs(list);
  return out;
}

}  // namespace marn::reach
