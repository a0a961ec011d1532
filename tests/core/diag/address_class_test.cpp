/*
 * Checks how addresses are sorted into kinds and how a flat list of interface addresses becomes
 * one entry per interface. Addresses are written as plain text and parsed by a helper, then
 * compared by the name of their kind. Two further tests cover the recognition of VPN-like
 * interface names and the source address chosen for a route, which uses the loopback of the
 * running machine.
 */
#include "daemon/core/diag/address_class.h"

#include <gtest/gtest.h>

namespace marn::diag {
namespace {

AddrPort ip(std::string_view text) {
  // IPv6 text needs brackets before a port can follow, and a colon is what tells it from IPv4.
  const std::string bracketed =
      text.find(':') != std::string_view::npos ? "[" + std::string(text) + "]:0" : std::string(text) + ":0";
  auto parsed = AddrPort::parse(bracketed);
  EXPECT_TRUE(parsed) << text;
  // EXPECT_TRUE does not stop the test, so a failed parse falls back to a default address instead
  // of reading an empty optional.
  return parsed.value_or(AddrPort{});
}

TEST(AddressClass, EachRangeAndItsEdges) {
  struct Case {
    const char* address;
    const char* kind;
  };
  const Case cases[] = {
      {"127.0.0.1", "loopback"},
      {"169.254.10.1", "link_local"},
      {"10.1.2.3", "private"},
      {"100.63.255.255", "public"},
      {"100.64.0.0", "cgnat"},
      {"100.127.255.255", "cgnat"},
      {"100.128.0.0", "public"},
      {"172.15.0.1", "public"},
      {"172.32.0.1", "public"},
      {"172.16.0.1", "private"},
      {"172.31.255.255", "private"},
      {"192.168.0.1", "private"},
      {"192.0.0.8", "other"},
      {"192.0.2.1", "other"},
      {"192.0.1.1", "public"},
      {"192.0.3.1", "public"},
      {"198.19.0.1", "other"},
      {"198.20.0.1", "public"},
      {"198.51.100.7", "other"},
      {"203.0.113.9", "other"},
      {"198.51.101.7", "public"},
      {"0.0.0.0", "other"},
      {"255.255.255.255", "other"},
      {"224.0.0.251", "other"},
      {"8.8.8.8", "public"},
      {"::ffff:192.168.1.5", "private"},
      {"::ffff:8.8.8.8", "public"},
      {"::ffff:100.64.1.1", "cgnat"},
      {"::1", "loopback"},
      {"::", "other"},
      {"fe80::1", "link_local"},
      {"febf::1", "link_local"},
      {"fec0::1", "other"},
      {"fd12::1", "ula"},
      {"fc00::1", "ula"},
      {"2001:db8::1", "other"},
      {"2001:db9::1", "global_ipv6"},
      {"3fff::1", "global_ipv6"},
      {"4000::1", "other"},
      {"ff02::fb", "other"},
      {"1fff::1", "other"},
  };
  for (const Case& c : cases) EXPECT_EQ(name_of(classify(ip(c.address))), c.kind) << c.address;
}

TEST(AddressClass, InterfacesAreGroupedByNameWithEachAddressOnce) {
  const std::vector<ListedAddress> listed = {
      {"wlan0", ip("192.168.1.20")}, {"lo", ip("127.0.0.1")}, {"eth0", ip("fe80::1")},   {"wlan0", ip("fe80::2")},
      {"wlan0", ip("192.168.1.20")}, {"lo", ip("::1")},       {"eth0", ip("127.0.0.2")}, {"Zed", ip("10.0.0.1")},
  };
  const std::vector<RawInterface> expected = {
      {"Zed", {ip("10.0.0.1")}, false},
      // The first address listed decides the loopback mark.
      {"eth0", {ip("fe80::1"), ip("127.0.0.2")}, false},
      {"lo", {ip("127.0.0.1"), ip("::1")}, true},
      {"wlan0", {ip("192.168.1.20"), ip("fe80::2")}, false},
  };
  EXPECT_EQ(group_interfaces(listed), expected);
  EXPECT_TRUE(group_interfaces({}).empty());

  AddrPort with_port = ip("10.0.0.1");
  with_port.port = 4000;
  // Grouping clears the port, so entries carry port 0 whatever was listed.
  EXPECT_EQ(group_interfaces({{"a", with_port}})[0].addresses[0].port, 0);
}

TEST(AddressClass, VpnLikeNames) {
  // Case is ignored and the telling part may stand inside the name, as in my-vpn-adapter.
  for (const char* name : {"UTUN3", "wg0", "ppp0", "ZeroTier One", "GlobalProtect", "my-vpn-adapter", "tailscale0",
                           "nordlynx", "Wintun Userspace"}) {
    EXPECT_TRUE(is_vpn_like(name)) << name;
  }
  for (const char* name : {"en0", "bridge0", "awdl0", "eth0", "wlan0", "lo", ""})
    EXPECT_FALSE(is_vpn_like(name)) << name;
}

TEST(AddressClass, RouteSourceOnLoopback) {
  AddrPort target = ip("127.0.0.1");
  target.port = 9;
  auto source = route_source(target);
  ASSERT_TRUE(source);
  EXPECT_EQ(classify(*source), AddressKind::loopback);
  // The target's port 9 must not carry over, and the source port must not be reported.
  EXPECT_EQ(source->port, 0);
}

}  // namespace
}  // namespace marn::diag
