#pragma once
// This computer's network as the operating system shows it: the class of an address, the
// interfaces with their addresses, VPN-like interface names, and the address the system
// would send from. Nothing here keeps state or sends a packet.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/common/addr_port.h"

namespace marn::diag {

enum class AddressKind : std::uint8_t { loopback, link_local, private_, cgnat, public_, ula, global_ipv6, other };
inline constexpr std::array<std::string_view, 8> kAddressKindNames = {"loopback", "link_local", "private",     "cgnat",
                                                                      "public",   "ula",        "global_ipv6", "other"};
std::string_view name_of(AddressKind v);

// The port and scope of `address` are not looked at.
AddressKind classify(const AddrPort& address);
AddressKind classify_v4(const std::array<std::uint8_t, 4>& address);

struct RawInterface {
  std::string name;
  std::vector<AddrPort> addresses;  // each once, port 0, in the order the system listed them
  bool loopback = false;            // the first address listed is 127.0.0.0/8 or ::1

  bool operator==(const RawInterface&) const = default;
};

// One address of the system's list with its interface name.
struct ListedAddress {
  std::string interface;
  AddrPort address;
};

// Groups the list by interface name, ascending by name (bytewise).
std::vector<RawInterface> group_interfaces(const std::vector<ListedAddress>& listed);
// The system's list (getifaddrs), grouped; empty when it cannot be read.
std::vector<RawInterface> system_interfaces();
// The system's list as it stands, IPv4 and IPv6 only; empty when it cannot be read.
std::vector<ListedAddress> listed_addresses();

bool is_vpn_like(std::string_view interface_name);

// The local address a datagram towards `target` would leave from (port 0); the route is only
// looked up, nothing is sent.
std::optional<AddrPort> route_source(const AddrPort& target);

}  // namespace marn::diag
