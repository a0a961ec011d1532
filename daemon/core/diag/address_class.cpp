/*
 * Sorts addresses into kinds, lists the machine's interfaces, judges from a name whether an
 * interface looks like a VPN, and finds the local address used towards a target. classify sends
 * IPv4 addresses, mapped ones included, through the range table and tests IPv6 prefixes in a fixed
 * order. system_interfaces passes what listed_addresses finds to group_interfaces. Grouped
 * addresses and route_source results have port 0, so they can be compared as plain addresses.
 */
#include "daemon/core/diag/address_class.h"

#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

#include "daemon/platform/unique_fd.h"

namespace marn::diag {
namespace {

// prefix counts the leading bits of base that an address must share.
struct V4Range {
  std::array<std::uint8_t, 4> base;
  int prefix;
  AddressKind kind;
};

// Tested in this order; the first range that holds the address decides.
constexpr V4Range kV4Ranges[] = {
    {{127, 0, 0, 0}, 8, AddressKind::loopback},    {{169, 254, 0, 0}, 16, AddressKind::link_local},
    {{10, 0, 0, 0}, 8, AddressKind::private_},     {{172, 16, 0, 0}, 12, AddressKind::private_},
    {{192, 168, 0, 0}, 16, AddressKind::private_}, {{100, 64, 0, 0}, 10, AddressKind::cgnat},
    {{0, 0, 0, 0}, 8, AddressKind::other},         {{224, 0, 0, 0}, 4, AddressKind::other},
    {{240, 0, 0, 0}, 4, AddressKind::other},       {{192, 0, 0, 0}, 24, AddressKind::other},
    {{192, 0, 2, 0}, 24, AddressKind::other},      {{198, 18, 0, 0}, 15, AddressKind::other},
    {{198, 51, 100, 0}, 24, AddressKind::other},   {{203, 0, 113, 0}, 24, AddressKind::other},
};

template <std::size_t N>
bool in_prefix(const std::uint8_t* address, const std::array<std::uint8_t, N>& base, int prefix) {
  for (int bit = 0; bit < prefix; ++bit) {
    const int byte = bit / 8;
    const auto mask = static_cast<std::uint8_t>(0x80u >> (bit % 8));
    if ((address[byte] & mask) != (base[static_cast<std::size_t>(byte)] & mask)) return false;
  }
  return true;
}

// Callers give only the leading bytes of base; the rest are zero-filled.
bool in_v6(const AddrPort& a, std::array<std::uint8_t, 16> base, int prefix) {
  return in_prefix(a.ip.data(), base, prefix);
}

// For IPv6 this matches ::1 alone; classify unwraps mapped IPv4 addresses before it asks.
bool is_loopback(const AddrPort& a) {
  if (a.family == AddrPort::Family::v4) return a.ip[0] == 127;
  std::array<std::uint8_t, 16> one{};
  one[15] = 1;
  return a.ip == one;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// These count only at the start of a name, as short ones such as "wg" could turn up inside
// unrelated names. Both lists must stay in lower case, because the name is lowered before the
// comparison.
constexpr std::string_view kVpnPrefixes[] = {"utun", "tun",      "tap",    "wg",  "ppp",     "ipsec", "tailscale",
                                             "zt",   "nordlynx", "proton", "gpd", "cscotun", "vpn"};
constexpr std::string_view kVpnParts[] = {"vpn",           "wireguard",     "openvpn",   "tap-windows",
                                          "anyconnect",    "secure client", "tailscale", "zerotier",
                                          "globalprotect", "fortinet",      "wintun"};

}  // namespace

// The enum value is the index, so the name table must keep the order of AddressKind.
std::string_view name_of(AddressKind v) { return kAddressKindNames[static_cast<std::size_t>(v)]; }

AddressKind classify_v4(const std::array<std::uint8_t, 4>& address) {
  for (const V4Range& range : kV4Ranges) {
    if (in_prefix(address.data(), range.base, range.prefix)) return range.kind;
  }
  return AddressKind::public_;
}

AddressKind classify(const AddrPort& address) {
  if (address.family == AddrPort::Family::v4) return classify_v4(address.ipv4());
  if (auto mapped = address.v4_mapped()) return classify_v4(*mapped);
  if (is_loopback(address)) return AddressKind::loopback;
  if (in_v6(address, {0xfe, 0x80}, 10)) return AddressKind::link_local;
  if (in_v6(address, {0xfc}, 7)) return AddressKind::ula;
  // 2001:db8::/32 lies inside the 2000::/3 range tested next, so it has to be picked out first.
  if (in_v6(address, {0xff}, 8) || address.is_unspecified() || in_v6(address, {0x20, 0x01, 0x0d, 0xb8}, 32)) {
    return AddressKind::other;
  }
  // Three bits of 0x20 cover first bytes 0x20 to 0x3f.
  if (in_v6(address, {0x20}, 3)) return AddressKind::global_ipv6;
  return AddressKind::other;
}

// Makes one entry per interface name, sorted by name, with its addresses in listed order. The
// loopback flag comes from the first address listed for the name; later ones do not change it.
std::vector<RawInterface> group_interfaces(const std::vector<ListedAddress>& listed) {
  std::vector<RawInterface> out;
  for (const ListedAddress& entry : listed) {
    AddrPort address = entry.address;
    // Cleared before the duplicate test, so one address listed with two ports is kept once.
    address.port = 0;
    auto it = std::find_if(out.begin(), out.end(), [&](const RawInterface& i) { return i.name == entry.interface; });
    if (it == out.end()) {
      out.push_back(RawInterface{entry.interface, {address}, is_loopback(address)});
    } else if (std::find(it->addresses.begin(), it->addresses.end(), address) == it->addresses.end()) {
      it->addresses.push_back(address);
    }
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const RawInterface& a, const RawInterface& b) { return a.name < b.name; });
  return out;
}

std::vector<ListedAddress> listed_addresses() {
  std::vector<ListedAddress> out;
  ifaddrs* list = nullptr;
  // A failed listing looks the same to the caller as a machine without addresses.
  if (::getifaddrs(&list) != 0) return out;
  for (const ifaddrs* it = list; it; it = it->ifa_next) {
    // getifaddrs may report an interface with no address at all.
    if (!it->ifa_addr || !it->ifa_name) continue;
    // The list carries no lengths, so the size follows from the family. Families other than IPv4
    // and IPv6 get the smaller size and are then turned away by from_sockaddr.
    const socklen_t len = it->ifa_addr->sa_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
    if (auto address = AddrPort::from_sockaddr(it->ifa_addr, len)) out.push_back({it->ifa_name, *address});
  }
  ::freeifaddrs(list);
  return out;
}

std::vector<RawInterface> system_interfaces() { return group_interfaces(listed_addresses()); }

// "wg0" matches by prefix, "My OpenVPN Adapter" by a part inside the name.
bool is_vpn_like(std::string_view interface_name) {
  const std::string name = ascii_lower(interface_name);
  for (std::string_view prefix : kVpnPrefixes) {
    if (name.starts_with(prefix)) return true;
  }
  for (std::string_view part : kVpnParts) {
    if (name.find(part) != std::string::npos) return true;
  }
  return false;
}

std::optional<AddrPort> route_source(const AddrPort& target) {
  const int family = target.family == AddrPort::Family::v6 ? AF_INET6 : AF_INET;
  const fsx::UniqueFd socket(::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!socket) return std::nullopt;
  sockaddr_storage to{};
  const socklen_t to_len = target.to_sockaddr(to);
  // Connecting a datagram socket sends nothing; it makes the kernel choose a route and fix the
  // local address, which getsockname then reads. Without a route it fails and there is no source.
  if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&to), to_len) != 0) return std::nullopt;
  sockaddr_storage local{};
  socklen_t local_len = sizeof local;
  if (::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&local), &local_len) != 0) return std::nullopt;
  auto source = AddrPort::from_sockaddr(reinterpret_cast<const sockaddr*>(&local), local_len);
  if (!source || source->is_unspecified()) return std::nullopt;
  // The port belongs to this short-lived socket and means nothing to the caller.
  source->port = 0;
  return source;
}

}  // namespace marn::diag
