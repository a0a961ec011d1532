#pragma once
// The default IPv4 gateway, from the kernel's routing table.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace marn::route {

using Ipv4 = std::array<std::uint8_t, 4>;  // network order: 192.168.1.1 is {192, 168, 1, 1}

std::string format_ipv4(const Ipv4& address);

// Reads /proc/net/route; absent when it cannot be read or holds no default route.
std::optional<Ipv4> default_gateway_v4();

// The gateway of the default route in the text of /proc/net/route: a route that is up, has
// a gateway, and has destination and mask 0; the lowest metric wins, the first on a tie.
std::optional<Ipv4> gateway_from_proc_route(std::string_view text);

}  // namespace marn::route
