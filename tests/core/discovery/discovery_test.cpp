/*
 * Checks how nearby devices are named, read and listed from mDNS announcements. Names are built
 * with a short id in parentheses and turned back into plain labels, addresses are ranked and
 * filtered, and announcements become devices or are ignored. Two stateful pieces follow: a map
 * with a cap and a fixed order, and a mailbox that merges changes between takes, so in those tests
 * the order of calls matters. The helpers at the top build the announcements, and each test makes
 * its own objects, so nothing carries over from one test to the next.
 */
#include "daemon/core/discovery/discovery.h"

#include <gtest/gtest.h>

namespace marn::discovery {
namespace {

// Text that does not parse fails the test but does not stop it: the caller goes on with a default
// AddrPort.
AddrPort addr(std::string_view text) {
  auto parsed = AddrPort::parse(text);
  EXPECT_TRUE(parsed) << text;
  return parsed.value_or(AddrPort{});
}

// Only the first four bytes of ip are written, and the v6 flag keeps its default.
mdns::Address v4(std::array<std::uint8_t, 4> ip) {
  mdns::Address a;
  std::copy(ip.begin(), ip.end(), a.ip.begin());
  return a;
}

mdns::Address v6(std::string_view text, std::uint32_t interface) {
  mdns::Address a;
  a.v6 = true;
  // The brackets and port 1 are there only so that addr can parse the text; the port is dropped
  // and the interface travels separately in interface_index.
  a.ip = addr("[" + std::string(text) + "]:1").ip;
  a.interface_index = interface;
  return a;
}

// The instance is given unescaped, as full_name builds the service name from it. Port 4567 is
// fixed here, which is why the expected addresses further down carry it.
mdns::Resolved resolved(std::string instance, std::vector<mdns::TxtItem> txt,
                        std::vector<mdns::Address> addresses = {v4({192, 168, 1, 5})}) {
  return {mdns::full_name(instance, kServiceType), std::move(txt), std::move(addresses), 4567};
}

TEST(Discovery, InstanceLabels) {
  struct Case {
    std::string full_name;
    // Null marks the one over-long name, whose expected label is built in the loop.
    const char* label;
  };
  const Case cases[] = {
      {"Office\\.Mac (abcd2345)._ondrix-marn._udp.local.", "Office.Mac"},
      {"Back\\\\slash (abcd2345)._ondrix-marn._udp.local.", "Back\\slash"},
      // Another id in the parentheses stays; so does a name of another type.
      {"Desk (zzzz9999)._ondrix-marn._udp.local.", "Desk (zzzz9999)"},
      {"Desk (abcd2345)._other._udp.local.", "Desk (abcd2345)._other._udp.local."},
      {" (abcd2345)._ondrix-marn._udp.local.", "abcd2345"},
      {"\x01\x1f\x7f (abcd2345)._ondrix-marn._udp.local.", "abcd2345"},
      {"A\tB\xc2\x85"
       "C (abcd2345)._ondrix-marn._udp.local.",
       "ABC"},
      // Bytes that are not UTF-8 are shown as replacement characters.
      {"Bad\xff (abcd2345)._ondrix-marn._udp.local.", "Bad\xef\xbf\xbd"},
      {std::string(70, 'x') + "\xc3\xa9 (abcd2345)._ondrix-marn._udp.local.", nullptr},
  };
  for (const Case& c : cases) {
    // The id passed in is the same for each case, so the suffix goes only where the parentheses
    // hold exactly this id. A name with nothing printable left falls back on the id itself.
    const std::string label = instance_label(c.full_name, "abcd2345");
    if (c.label) {
      EXPECT_EQ(label, c.label) << c.full_name;
    } else {
      // 70 x's and a two-byte character are cut to 64 x's.
      EXPECT_EQ(label, std::string(64, 'x'));
    }
  }
}

TEST(Discovery, AddressRanksAndLocalAddresses) {
  // A lower rank comes first: IPv4 is 0, global and unique local IPv6 share 1, link-local IPv6 is
  // 2.
  EXPECT_EQ(address_rank(addr("192.168.1.5:1")), 0);
  EXPECT_EQ(address_rank(addr("[2001:db8::5]:1")), 1);
  EXPECT_EQ(address_rank(addr("[fd00::5]:1")), 1);
  EXPECT_EQ(address_rank(addr("[fe80::1%3]:1")), 2);

  const std::vector<diag::ListedAddress> listed = {
      {"lo", addr("127.0.0.1:0")},      {"eth0", addr("[fe80::1%2]:0")},     {"eth0", addr("[2001:db8::7]:0")},
      {"eth0", addr("192.168.1.20:0")}, {"docker0", addr("172.17.0.1:0")},   {"wlan0", addr("169.254.3.3:0")},
      {"wlan0", addr("10.0.0.9:0")},    {"eth0", addr("192.168.1.20:0")},    {"lo", addr("[::1]:0")},
      {"UTUN3", addr("100.64.0.2:0")},  {"bridge0", addr("192.168.64.1:0")},
  };
  const std::vector<AddrPort> expected = {addr("192.168.1.20:9000"), addr("10.0.0.9:9000"), addr("192.168.64.1:9000"),
                                          addr("[2001:db8::7]:9000")};
  EXPECT_EQ(usable_addresses(listed, 9000), expected);

  // Upper case matches too, so the comparison ignores case.
  EXPECT_TRUE(is_virtual_interface("UTUN3"));
  EXPECT_TRUE(is_virtual_interface("veth12ab"));
  EXPECT_TRUE(is_virtual_interface("br-5f2c"));
  // Close to "br-5f2c" but without the dash, so it counts as a real interface; its address stays
  // in the list above.
  EXPECT_FALSE(is_virtual_interface("bridge0"));
  EXPECT_FALSE(is_virtual_interface("lan0"));
  EXPECT_FALSE(is_virtual_interface(""));
}

TEST(Discovery, InstanceNamesFitOneLabel) {
  EXPECT_EQ(instance_name("Study", "abcd2345"), "Study (abcd2345)");
  // 50 a's and two two-byte characters make 54 bytes, and " (abcd2345)" adds 11. That is 65, two
  // more than a DNS label's 63, so one character has to go: 52 + 11 = 63.
  const std::string long_name = std::string(50, 'a') + "\xc3\xa9\xc3\xa9";
  const std::string name = instance_name(long_name, "abcd2345");
  EXPECT_LE(name.size(), 63u);
  // The cut falls before the character that would not fit whole.
  EXPECT_EQ(name, std::string(50, 'a') + "\xc3\xa9 (abcd2345)");
  // The shortened name still survives the round trip, since the cut shortens the name and leaves
  // the id's suffix whole.
  EXPECT_EQ(instance_label(mdns::full_name(name, kServiceType), "abcd2345"), std::string(50, 'a') + "\xc3\xa9");
}

TEST(Discovery, ResolvedAnnouncementsAreCheckedAsOutsideInput) {
  struct Case {
    const char* what;
    std::vector<mdns::TxtItem> txt;
    std::optional<std::uint32_t> protocol;  // none: ignored
  };
  // A bad or missing id drops the announcement, while a bad or missing pv only gives protocol 0.
  // 4294967296 is one more than 32 bits hold. Keys match in either case, values of id do not, and
  // the first id decides even when a later one would be valid.
  const std::vector<Case> cases = {
      {"proper", {{"id", "abcd2345"}, {"pv", "1"}}, 1},
      {"plus sign", {{"id", "abcd2345"}, {"pv", "+2"}}, 2},
      {"letter", {{"id", "abcd2345"}, {"pv", "x"}}, 0},
      {"empty pv", {{"id", "abcd2345"}, {"pv", ""}}, 0},
      {"pv out of range", {{"id", "abcd2345"}, {"pv", "4294967296"}}, 0},
      {"pv without value", {{"id", "abcd2345"}, {"pv", std::nullopt}}, 0},
      {"no pv", {{"id", "abcd2345"}}, 0},
      {"upper-case key", {{"ID", "abcd2345"}, {"PV", "3"}}, 3},
      {"first of two ids", {{"id", "abcd2345"}, {"id", "zzzz9999"}}, 0},
      {"bad first id", {{"id", "ABCD2345"}, {"id", "abcd2345"}}, std::nullopt},
      {"no id", {{"pv", "1"}}, std::nullopt},
      {"id without value", {{"id", std::nullopt}}, std::nullopt},
      {"seven characters", {{"id", "abcd234"}}, std::nullopt},
      {"nine characters", {{"id", "abcd23456"}}, std::nullopt},
      {"upper-case letter", {{"id", "abcD2345"}}, std::nullopt},
      {"not UTF-8", {{"id", "abcd234\xff"}}, std::nullopt},
      {"eight bytes, fewer characters",
       {{"id",
         "abcd\xc3\xa9"
         "23"}},
       std::nullopt},
      {"own echo", {{"id", "self0000"}}, std::nullopt},
      {"over-long", {{"id", std::string(300, 'a')}}, std::nullopt},
  };
  for (const Case& c : cases) {
    auto device = read_resolved(resolved("Desk (abcd2345)", c.txt), "self0000");
    // Must stop the test on a mismatch: the lines below dereference both optionals.
    ASSERT_EQ(device.has_value(), c.protocol.has_value()) << c.what;
    if (!device) continue;
    EXPECT_EQ(device->protocol, *c.protocol) << c.what;
    EXPECT_EQ(device->short_id, "abcd2345") << c.what;
    EXPECT_EQ(device->name, "Desk") << c.what;
  }

  // IPv4 first, then IPv6, then link-local with the scope of its interface; other IPv6
  // addresses lose theirs.
  auto device = read_resolved(
      resolved("Desk (abcd2345)", {{"id", "abcd2345"}}, {v6("fe80::1", 3), v6("2001:db8::5", 3), v4({192, 168, 1, 5})}),
      "self0000");
  ASSERT_TRUE(device);
  // The addresses were given in exactly the reverse order, so this result cannot come from keeping
  // the order of arrival.
  const std::vector<AddrPort> expected = {addr("192.168.1.5:4567"), addr("[2001:db8::5]:4567"),
                                          addr("[fe80::1%3]:4567")};
  EXPECT_EQ(device->addresses, expected);
}

TEST(Discovery, TheNearbyMapKeepsItsCapAndOrder) {
  NearbyMap map("self0000");
  // Adding to 10000000 keeps each id at eight characters, as read_resolved demands: 7 gives
  // "10000007".
  const auto id = [](int i) {
    std::string s = std::to_string(10000000 + i);
    return s;
  };
  for (int i = 0; i < 300; ++i) {
    const bool added = map.apply(resolved("Dev " + std::to_string(i) + " (" + id(i) + ")", {{"id", id(i)}}));
    // The first 256, numbers 0 to 255, are taken; 256 to 299 find the map full and change nothing.
    EXPECT_EQ(added, i < 256) << i;
  }
  EXPECT_EQ(map.list().size(), 256u);
  // One already listed may change; removing one makes room.
  EXPECT_TRUE(map.apply(resolved("Dev 0 (" + id(0) + ")", {{"id", id(0)}, {"pv", "2"}})));
  EXPECT_FALSE(map.apply(mdns::Removed{"nobody._ondrix-marn._udp.local."}));
  // Frees the single place that Dev 299 then takes, so Dev 298 is refused again.
  EXPECT_TRUE(map.apply(mdns::Removed{mdns::full_name("Dev 1 (" + id(1) + ")", kServiceType)}));
  EXPECT_TRUE(map.apply(resolved("Dev 299 (" + id(299) + ")", {{"id", id(299)}})));
  EXPECT_FALSE(map.apply(resolved("Dev 298 (" + id(298) + ")", {{"id", id(298)}})));
  // A malformed update neither adds nor reports.
  EXPECT_FALSE(map.apply(resolved("Dev 2 (" + id(2) + ")", {{"id", "x"}})));

  // Given in neither name nor id order: the list sorts by name, and equal names by short id.
  NearbyMap small("self0000");
  small.apply(resolved("Beta (bbbb2222)", {{"id", "bbbb2222"}}));
  small.apply(resolved("Alpha (cccc3333)", {{"id", "cccc3333"}}));
  small.apply(resolved("Alpha (aaaa1111)", {{"id", "aaaa1111"}}));
  std::vector<std::string> order;
  for (const auto& device : small.list()) order.push_back(device.name + "/" + device.short_id);
  EXPECT_EQ(order, (std::vector<std::string>{"Alpha/aaaa1111", "Alpha/cccc3333", "Beta/bbbb2222"}));
}

// What waits for the browse thread is the latest form of each changed instance, however many
// changes came: a burst of 300, one instance flapping a thousand times, and instances that came
// and went between two takes.
TEST(Discovery, TheMailboxKeepsOnlyTheLatestOfEachInstance) {
  const auto name = [](int i) { return "Dev " + std::to_string(i); };
  // Works for both kinds of event, as Resolved and Removed each carry full_name.
  const auto event_name = [](const mdns::BrowseEvent& e) {
    return std::visit([](const auto& v) { return v.full_name; }, e);
  };
  Mailbox box;
  for (int round = 0; round < 5; ++round) {
    for (int i = 0; i < 300; ++i) box.put(resolved(name(i), {{"id", "abcd2345"}, {"n", std::to_string(round)}}));
  }
  // States are kept apart from the events, and the second replaces the first.
  box.put(mdns::State{.announcing = true, .browsing = false, .problem = "waiting"});
  box.put(mdns::State{.announcing = true, .browsing = true, .problem = std::nullopt});
  auto burst = box.take();
  ASSERT_TRUE(burst);
  ASSERT_EQ(burst->events.size(), 300u);
  // 1500 puts leave 300 events, each with the form of the fifth round, whose n is "4".
  const auto& last = std::get<mdns::Resolved>(burst->events[0]);
  EXPECT_EQ(last.txt.back().value, "4");
  EXPECT_EQ(burst->state, (mdns::State{.announcing = true, .browsing = true, .problem = std::nullopt}));

  // A given instance that flaps is one removal or one form; one never given leaves nothing.
  const std::string flapper = mdns::full_name(name(7), kServiceType);
  // The first take gave out name(7), so its removal is news. Each "Passing" instance appears and
  // vanishes before a take and cancels out.
  for (int i = 0; i < 1000; ++i) {
    box.put(mdns::Removed{flapper});
    box.put(resolved(name(7), {{"id", "abcd2345"}, {"n", std::to_string(i)}}));
    box.put(resolved("Passing " + std::to_string(i), {{"id", "abcd2345"}}));
    box.put(mdns::Removed{mdns::full_name("Passing " + std::to_string(i), kServiceType)});
  }
  // The removal comes last, so it wins over the form put just before.
  box.put(mdns::Removed{flapper});
  auto flaps = box.take();
  ASSERT_TRUE(flaps);
  ASSERT_EQ(flaps->events.size(), 1u);
  EXPECT_EQ(event_name(flaps->events[0]), flapper);
  EXPECT_TRUE(std::holds_alternative<mdns::Removed>(flaps->events[0]));
  // No state was put since the last take, so none is repeated.
  EXPECT_FALSE(flaps->state);

  // Taken away, the flapper is not given any more: its removal alone is no news.
  box.put(mdns::Removed{flapper});
  // name(8) was given out by the first take and not removed since, so this removal does count.
  box.put(mdns::Removed{mdns::full_name(name(8), kServiceType)});
  auto rest = box.take();
  ASSERT_TRUE(rest);
  ASSERT_EQ(rest->events.size(), 1u);
  EXPECT_EQ(event_name(rest->events[0]), mdns::full_name(name(8), kServiceType));

  box.put(resolved(name(9), {{"id", "abcd2345"}}));
  // Closing discards even what was put before it, and later puts are ignored.
  box.close();
  box.put(resolved(name(10), {{"id", "abcd2345"}}));
  EXPECT_FALSE(box.take());
}

}  // namespace
}  // namespace marn::discovery
