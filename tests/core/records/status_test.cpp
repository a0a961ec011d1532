/*
 * Checks the JSON of the service status and of nearby devices, the countdown of the pairing window
 * and the order of the nearby list. The JSON tests fill a record, convert it with json::to_value
 * and compare sorted text or single members, then change the same record to see its optional
 * members in the other state. The countdown takes its current time as an argument, so its cases
 * need no waiting.
 */
#include "daemon/core/records/status.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "daemon/base/json_fields.h"
#include "tests/core/records/record_samples.h"

namespace marn::records {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// discovery_announcing stays at its default, and core_version and protocol_version come from the
// record itself. The link-local address keeps its scope here, as "%2".
TEST(StatusJson, WritesAll17MembersInByteOrder) {
  Status s;
  s.device_id = test::zero_id();
  s.fingerprint = "AAAA-AAAA-AAAA-AAAA-AAAA-AAAA-AAAA-AAAA";
  s.short_id = "aaaaaaaa";
  s.device_name = "Workstation";
  s.os = "linux";
  s.key_store = "file";
  s.listen_port = 47470;
  s.listen_addresses = {AddrPort::v4({192, 168, 1, 5}, 47470),
                        AddrPort::v6({0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 47470, 2)};
  s.lan_visible = true;
  s.lan_browse = true;
  s.discovery_active = true;
  s.discovery_browsing = true;
  s.discovery_error = "the mDNS service is not running";
  s.pairing_open_secs = 60;
  EXPECT_EQ(test::sorted(json::to_value(s).value()),
            R"({"core_version":"0.1.0","device_id":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",)"
            R"("device_name":"Workstation","discovery_active":true,"discovery_announcing":false,)"
            R"("discovery_browsing":true,"discovery_error":"the mDNS service is not running",)"
            R"("fingerprint":"AAAA-AAAA-AAAA-AAAA-AAAA-AAAA-AAAA-AAAA","key_store":"file","lan_browse":true,)"
            R"("lan_visible":true,"listen_addresses":["192.168.1.5:47470","[fe80::1%2]:47470"],)"
            R"("listen_port":47470,"os":"linux","pairing_open_secs":60,"protocol_version":1,)"
            R"("short_id":"aaaaaaaa"})");

  // The two optionals behave differently once empty: discovery_error stays in the object as null,
  // while pairing_open_secs disappears from it.
  s.discovery_error.reset();
  s.pairing_open_secs.reset();
  s.listen_addresses.clear();
  const auto v = json::to_value(s).value();
  EXPECT_TRUE(v["discovery_error"].is_null());
  EXPECT_FALSE(v.contains("pairing_open_secs")) << "a closed window leaves the member out";
  EXPECT_EQ(test::sorted(v["listen_addresses"]), "[]");
}

// The time left is first cut to whole milliseconds, then rounded up to seconds: 59500 ms gives 60,
// but 59.0005 s is cut to 59000 ms and gives 59. In the same way 400 us becomes 0 while 1 ms
// becomes 1. An end just 1 ns in the past must give no value, and cutting first would turn it into
// 0, so the sign matters before the rounding.
TEST(PairingOpenSecs, WholeMillisecondsRoundedUpToSeconds) {
  const auto now = Clock::time_point{} + 1h;
  const struct {
    std::chrono::nanoseconds left;
    std::optional<std::uint64_t> secs;
  } cases[] = {
      {59'500ms, 60},
      {59'000'500'000ns, 59},  // 59.0005 s: the part below a millisecond goes first
      {400us, 0},
      {0ns, 0},
      {1ms, 1},
      {120s, 120},
      {-1ns, std::nullopt},  // the end has passed
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pairing_open_secs(now + c.left, now), c.secs) << c.left.count();
  }
  // With no end set there is no countdown, which is distinct from a countdown at 0.
  EXPECT_FALSE(pairing_open_secs(std::nullopt, now));
}

TEST(NearbyDeviceJson, UnmatchedDeviceHasNullTrustedId) {
  NearbyDevice d;
  d.short_id = "abcd2345";
  d.name = "Kitchen";
  d.addresses = {AddrPort::v4({192, 0, 2, 7}, 47470)};
  d.protocol = 1;
  EXPECT_EQ(test::sorted(json::to_value(d).value()),
            R"({"addresses":["192.0.2.7:47470"],"name":"Kitchen","protocol":1,"short_id":"abcd2345",)"
            R"("trusted_device_id":null})");
  d.trusted_device_id = test::zero_id();
  EXPECT_EQ(json::to_value(d).value()["trusted_device_id"], test::kZeroIdText);
}

// Every address of a nearby device is written by one rule: a link-local one, found with the
// scope of the interface it was seen on, is written without it, as any other.
TEST(NearbyDeviceJson, AddressesCarryNoScope) {
  NearbyDevice d;
  d.addresses = {AddrPort::v4({192, 0, 2, 7}, 47470),
                 AddrPort::v6({0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5}, 47470),
                 AddrPort::v6({0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 47470, 3)};
  // Compared as parsed arrays, so the order of the addresses counts as well as their text.
  EXPECT_EQ(json::to_value(d).value()["addresses"],
            json::Value::parse(R"(["192.0.2.7:47470","[2001:db8::5]:47470","[fe80::1]:47470"])"));
}

TEST(NearbyDevice, ListOrderIsNameThenShortIdBytewise) {
  // The two devices named "alpha" start in the wrong order, so only the comparison by short id can
  // put a1 before a2. The last name starts with byte 0xC3, which sorts last only if bytes compare
  // as unsigned.
  std::vector<NearbyDevice> list = {{"b1", "beta", {}, 1, {}},
                                    {"a2", "alpha", {}, 1, {}},
                                    {"a1", "alpha", {}, 1, {}},
                                    {"z9", "Zulu", {}, 1, {}},
                                    {"c1", "\xC3\xA9t\xC3\xA9", {}, 1, {}}};
  std::sort(list.begin(), list.end(), nearby_before);
  std::vector<std::string> order;
  for (const auto& d : list) order.push_back(d.short_id);
  // Upper case sorts before lower case, and bytes above 0x7F after both.
  EXPECT_EQ(order, (std::vector<std::string>{"z9", "a1", "a2", "b1", "c1"}));
}

}  // namespace
}  // namespace marn::records
