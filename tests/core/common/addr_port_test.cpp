#include "daemon/core/common/addr_port.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>

namespace marn {
namespace {

TEST(AddrPort, FromTheSocketApiKeepsPortAndScope) {
  sockaddr_in6 in6{};
  in6.sin6_family = AF_INET6;
  in6.sin6_port = htons(47470);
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
  sockaddr unix_family{};
  unix_family.sa_family = AF_UNIX;
  EXPECT_FALSE(AddrPort::from_sockaddr(&unix_family, sizeof unix_family));
  EXPECT_FALSE(AddrPort::from_sockaddr(nullptr, 0));
}

TEST(AddrPort, MappedIpv4IsRecognisedOnlyInItsExactForm) {
  auto mapped = AddrPort::v6({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 10, 0, 0, 1}, 1);
  EXPECT_EQ(mapped.v4_mapped(), (std::array<std::uint8_t, 4>{10, 0, 0, 1}));
  auto compatible = AddrPort::v6({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 10, 0, 0, 1}, 1);
  EXPECT_FALSE(compatible.v4_mapped());
  EXPECT_FALSE(AddrPort::v4({10, 0, 0, 1}, 1).v4_mapped());
}

}  // namespace
}  // namespace marn
