/*
 * Tests how the default gateway is picked from the text of the kernel's IPv4 route table, using
 * small tables with known answers. Finding no gateway is a normal result, not an error. One last
 * test reads the machine's real table, where only the form of the answer can be checked.
 */
#include "daemon/platform/route.h"

#include <gtest/gtest.h>

namespace marn::route {
namespace {

// Put in front of each case's table, so the parser has to get past the column titles as in the
// real file.
constexpr std::string_view kHeader =
    "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";

TEST(DefaultGateway, ReadsTheDefaultRouteFromProcNetRoute) {
  // Addresses are hexadecimal with the bytes reversed: 0101A8C0 reads from the end as C0 A8 01 01,
  // which is 192.168.1.1. In the metric case 100 beats 600, and of the two routes with 100 the
  // first listed wins, giving 10.0.0.1.
  struct Case {
    std::string name;
    std::string table;
    std::optional<std::string> gateway;
  } cases[] = {
      {"typical",
       "eth0\t00000000\t0101A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"
       "eth0\t0001A8C0\t00000000\t0001\t0\t0\t100\t00FFFFFF\t0\t0\t0\n",
       "192.168.1.1"},
      {"lowest metric wins",
       "wlan0\t00000000\t FE01A8C0\t0003\t0\t0\t600\t00000000\t0\t0\t0\n"
       "eth0\t00000000\t0100000A\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"
       "eth1\t00000000\t0200000A\t0003\t0\t0\t100\t00000000\t0\t0\t0\n",
       "10.0.0.1"},
      {"no default route", "eth0\t0001A8C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n", std::nullopt},
      {"default route without gateway (point to point)", "ppp0\t00000000\t00000000\t0001\t0\t0\t0\t00000000\t0\t0\t0\n",
       std::nullopt},
      {"route that is down", "eth0\t00000000\t0101A8C0\t0002\t0\t0\t0\t00000000\t0\t0\t0\n", std::nullopt},
      {"destination 0 with a mask is no default", "eth0\t00000000\t0101A8C0\t0003\t0\t0\t0\t000000FF\t0\t0\t0\n",
       std::nullopt},
      {"garbled line skipped",
       "eth0\t0000zz00\t0101A8C0\t0003\t0\t0\t0\t00000000\t0\t0\t0\n"
       "eth0\t00000000\t0101A8C0\t0003\t0\t0\t0\t00000000\t0\t0\t0\r\n",
       "192.168.1.1"},
      {"empty table", "", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = gateway_from_proc_route(std::string(kHeader) + c.table);
    if (!c.gateway) {
      EXPECT_FALSE(got) << c.name;
    } else {
      ASSERT_TRUE(got) << c.name;
      EXPECT_EQ(format_ipv4(*got), *c.gateway) << c.name;
    }
  }
  EXPECT_FALSE(gateway_from_proc_route(""));
}

TEST(DefaultGateway, ReadsThisMachineWithoutFailing) {
  // Whatever the machine's routes are, reading them never fails; a test namespace may have none.
  auto gateway = default_gateway_v4();
  // An all-zero gateway field means the route has none, so that value must never come back as an
  // address.
  if (gateway) {
    EXPECT_NE(format_ipv4(*gateway), "0.0.0.0");
  }
}

}  // namespace
}  // namespace marn::route
