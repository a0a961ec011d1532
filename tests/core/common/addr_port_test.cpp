/*
 * Checks how socket addresses become AddrPort values and how those values are written as text.
 * Hand-filled socket structures go through from_sockaddr, and the result is compared with the
 * expected text. IPv6 text is then checked over a table that starts from raw address bytes, and a
 * last test covers the unwrapping of IPv4-mapped addresses.
 */
#include "daemon/common/addr_port.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>

namespace marn {
namespace {

TEST(AddrPort, FromTheSocketApiKeepsPortAndScope) {
  sockaddr_in6 in6{};
  in6.sin6_family = AF_INET6;
  in6.sin6_port = htons(47470);
  // The scope appears as a number inside the brackets: scope 4 gives fe80::1%4.
  in6.sin6_scope_id = 4;
  ASSERT_EQ(::inet_pton(AF_INET6, "fe80::1", &in6.sin6_addr), 1);
  auto a = AddrPort::from_sockaddr(reinterpret_cast<const sockaddr*>(&in6), sizeof in6);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->to_string(), "[fe80::1%4]:47470");

  sockaddr_in in{};
  in.sin_family = AF_INET;
  in.sin_port = htons(5351);
  ASSERT_EQ(::inet_pton(AF_INET, "192.168.1.1", &in.sin_addr), 1);
  a = AddrPort::from_sockaddr(reinterpret_cast<const sockaddr*>(&in), sizeof in);
  ASSERT_TRUE(a);
  EXPECT_EQ(*a, AddrPort::v4({192, 168, 1, 1}, 5351));
  EXPECT_EQ(a->to_string(), "192.168.1.1:5351");

  // A short length or another family gives nothing.
  EXPECT_FALSE(AddrPort::from_sockaddr(reinterpret_cast<const sockaddr*>(&in), sizeof in - 1));
  // The length given is large enough here, so the family alone causes the refusal.
  sockaddr unix_family{};
  unix_family.sa_family = AF_UNIX;
  EXPECT_FALSE(AddrPort::from_sockaddr(&unix_family, sizeof unix_family));
  EXPECT_FALSE(AddrPort::from_sockaddr(nullptr, 0));
}

// RFC 5952 text; the dotted tail is kept for IPv4-mapped addresses alone.
TEST(AddrPort, Ipv6TextIsTheRecommendedForm) {
  struct Case {
    const char* address;
    const char* text;
  } cases[] = {
      {"::", "[::]:1"},
      {"::1", "[::1]:1"},
      {"::1:2", "[::1:2]:1"},  // inet_ntop writes ::0.1.0.2
      {"::102:304", "[::102:304]:1"},
      {"::a00:1", "[::a00:1]:1"},
      {"::ffff:10.0.0.1", "[::ffff:10.0.0.1]:1"},
      {"::ffff:0:a00:1", "[::ffff:0:a00:1]:1"},
      {"2001:DB8:0:0:1:0:0:1", "[2001:db8::1:0:0:1]:1"},     // the first of equal runs
      {"2001:db8:0:1:1:1:1:1", "[2001:db8:0:1:1:1:1:1]:1"},  // one zero group stays
      {"2001:db8::", "[2001:db8::]:1"},
      {"1:0:0:2:0:0:0:3", "[1:0:0:2::3]:1"},  // the longest run
      {"fe80::0001", "[fe80::1]:1"},
      {"ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", "[ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff]:1"},
  };
  for (const auto& c : cases) {
    std::array<std::uint8_t, 16> ip;
    // Parsing to 16 raw bytes first means the table's spelling, such as upper case or 0001, cannot
    // leak into the output.
    ASSERT_EQ(::inet_pton(AF_INET6, c.address, ip.data()), 1) << c.address;
    EXPECT_EQ(AddrPort::v6(ip, 1).to_string(), c.text) << c.address;
  }
}

TEST(AddrPort, MappedIpv4IsRecognisedOnlyInItsExactForm) {
  auto mapped = AddrPort::v6({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 10, 0, 0, 1}, 1);
  EXPECT_EQ(mapped.v4_mapped(), (std::array<std::uint8_t, 4>{10, 0, 0, 1}));
  // The same last four bytes behind twelve zero bytes: without ff ff at offsets 10 and 11 nothing
  // is unwrapped.
  auto compatible = AddrPort::v6({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 10, 0, 0, 1}, 1);
  EXPECT_FALSE(compatible.v4_mapped());
  EXPECT_FALSE(AddrPort::v4({10, 0, 0, 1}, 1).v4_mapped());
}

}  // namespace
}  // namespace marn
