/*
 * Checks the diagnostics that turn collected facts into reason codes and a JSON report. Helpers
 * build Facts by hand, so no network is touched: each test fills in interfaces, route sources,
 * service state or devices, calls reasons, device_findings or build, and compares the result. The
 * order of the codes is part of what is expected. The baseline facts are chosen to raise few
 * reasons of their own, so that a case shows only what it adds.
 */
#include "daemon/core/diag/report.h"

#include <gtest/gtest.h>

namespace marn::diag {
namespace {

// A bad literal is reported and replaced by a default address, so the test goes on without reading
// an empty optional.
AddrPort at(std::string_view text) {
  auto parsed = AddrPort::parse(text);
  EXPECT_TRUE(parsed) << text;
  return parsed.value_or(AddrPort{});
}
AddrPort ip(std::string_view text) {
  return at(text.find(':') != std::string_view::npos ? "[" + std::string(text) + "]:0" : std::string(text) + ":0");
}

// There is no flag for VPN: it has to follow from the name, while virtual_like is a given fact
// that the caller sets.
InterfaceFacts interface(std::string name, std::vector<std::string_view> addresses, bool loopback = false,
                         bool virtual_like = false) {
  InterfaceFacts i;
  i.raw.name = std::move(name);
  for (std::string_view a : addresses) i.raw.addresses.push_back(ip(a));
  i.raw.loopback = loopback;
  i.virtual_like = virtual_like;
  return i;
}

// Discovery on and someone seen, an incoming attempt, no service: only what a case adds.
Facts quiet() {
  Facts f;
  // The unspecified address stands for listening on all interfaces.
  f.local = at("0.0.0.0:47470");
  f.visible = f.browse = f.browsing = true;
  f.nearby = 1;
  f.incoming.attempts = 1;
  return f;
}

// With with_subject set, a reason that has a subject becomes code=subject, so one string
// comparison covers both; otherwise the subject is dropped.
std::vector<std::string> codes(const std::vector<Reason>& reasons, bool with_subject = false) {
  std::vector<std::string> out;
  for (const Reason& r : reasons) {
    if (r.code == "pairing_service_off") continue;  // every quiet case has it
    out.push_back(with_subject && r.subject ? r.code + "=" + *r.subject : r.code);
  }
  return out;
}

using Codes = std::vector<std::string>;

TEST(DiagnosticsReasons, NetworkAndVpnFromInterfacesAndRoutes) {
  struct Case {
    const char* what;
    std::vector<InterfaceFacts> interfaces;
    // The source address the system would use for a default route, written without a port; nullopt
    // means there is no such route.
    std::optional<std::string_view> v4_source;
    std::optional<std::string_view> v6_source;
    Codes expected;
  };
  const Case cases[] = {
      {"only loopback, VPN-like, virtual-like and link-local",
       {interface("lo", {"127.0.0.1", "192.168.5.5"}, true), interface("wg0", {"10.8.0.2"}),
        interface("docker0", {"172.17.0.1"}, false, true), interface("eth0", {"169.254.3.3", "fe80::1"})},
       std::nullopt,
       std::nullopt,
       {"no_network", "vpn_active=wg0"}},
      {"private and shared", {interface("eth0", {"192.168.1.20", "100.70.0.5"})}, "192.168.1.20", std::nullopt,
       {"ipv4_cgnat", "ipv6_no_global"}},
      {"private alone", {interface("eth0", {"192.168.1.20"})}, "192.168.1.20", std::nullopt,
       {"ipv4_private_only", "ipv6_no_global"}},
      {"documentation IPv6 is other", {interface("eth0", {"2001:db8::5"})}, std::nullopt, "2001:db8::5",
       {"no_network"}},
      {"ula only", {interface("eth0", {"fd00::5"})}, std::nullopt, std::nullopt, {"ipv4_none", "ipv6_no_global"}},
      {"global IPv6 with a route", {interface("eth0", {"2a00::5"})}, std::nullopt, "2a00::5",
       {"ipv4_none", "ipv6_global"}},
      {"global IPv6 without a route", {interface("eth0", {"2a00::5", "81.2.3.4"})}, std::nullopt, std::nullopt,
       {"ipv4_public", "ipv6_no_default_route"}},
      {"VPN carrying the default route",
       {interface("eth0", {"192.168.1.20"}), interface("my-VPN-adapter", {"10.8.0.2"}), interface("UTUN3", {"10.9.0.2"})},
       "10.9.0.2",
       std::nullopt,
       {"ipv4_private_only", "ipv6_no_global", "vpn_active=my-VPN-adapter", "vpn_active=UTUN3",
        "vpn_default_route=UTUN3"}},
      {"VPN with only a link-local address", {interface("eth0", {"192.168.1.20"}), interface("tun0", {"fe80::2"})},
       std::nullopt,
       std::nullopt,
       {"ipv4_private_only", "ipv6_no_global"}},
      {"loopback is never VPN-like", {interface("eth0", {"192.168.1.20"}), interface("vpn-lo", {"127.0.0.1"}, true)},
       std::nullopt,
       std::nullopt,
       {"ipv4_private_only", "ipv6_no_global"}},
  };
  for (const Case& c : cases) {
    Facts f = quiet();
    f.interfaces = c.interfaces;
    // Left unset when the case has no route, which differs from a source of 0.0.0.0.
    if (c.v4_source) f.ipv4_source = ip(*c.v4_source);
    if (c.v6_source) f.ipv6_source = ip(*c.v6_source);
    EXPECT_EQ(codes(reasons(f), true), c.expected) << c.what;
  }
}

TEST(DiagnosticsReasons, ServiceFactsInTheirOrder) {
  Facts f;  // nothing on: discovery off, no incoming, no port mapping
  f.local = at("0.0.0.0:51000");
  // It differs from the port in local, which gives port_differs_from_setting with the port really
  // in use, 51000.
  f.configured_port = 47470;
  f.interfaces = {interface("eth0", {"192.168.1.20"})};
  f.service_enabled = true;
  f.service_address_set = true;
  // The address is on no interface, which gives nat_detected; its port 40000 is not the local
  // 51000, which gives nat_port_differs.
  f.reflector = {.state = "answered", .public_address = at("81.2.3.4:40000")};
  f.port_mapping.state = records::PortMappingState::mapped;
  f.port_mapping.external_address = at("81.2.3.4:40001");
  f.port_mapping.port_differs = true;
  f.port_mapping.changed = true;
  const std::vector<Reason> got = reasons(f);
  EXPECT_EQ(codes(got, true),
            (Codes{"ipv4_private_only", "ipv6_no_global", "port_differs_from_setting=51000", "mdns_off",
                   "no_incoming_yet", "pairing_service_ready", "reflector_answered=81.2.3.4:40000", "nat_detected",
                   "nat_port_differs=40000", "port_mapped=81.2.3.4:40001", "port_mapping_other_port=81.2.3.4:40001",
                   "port_mapping_address_changed=81.2.3.4:40001"}));
  // Index 11 is port_mapping_address_changed, the last of the twelve codes above; a reason added
  // before it moves this index.
  EXPECT_EQ(got[11].severity, Severity::warning);

  // The reflector's address is one of the computer's own; listen_port 0 asks for nothing.
  f.interfaces.push_back(interface("eth1", {"81.2.3.4"}));
  f.configured_port = 0;
  // An error text replaces mdns_off by mdns_error, although discovery is still off in these facts.
  f.mdns_error = "the responder is gone";
  // A whole new value is assigned, so the external address and the two flags set earlier go back
  // to their defaults and raise nothing.
  f.port_mapping = {.state = records::PortMappingState::failed,
                    .last_error = MarnError::make(ErrorCode::unreachable, "the router granted nothing")};
  EXPECT_EQ(codes(reasons(f), true),
            (Codes{"ipv4_public", "ipv6_no_global", "mdns_error=the responder is gone", "no_incoming_yet",
                   "pairing_service_ready", "reflector_answered=81.2.3.4:40000", "public_address_is_local",
                   "port_mapping_failed=the router granted nothing"}));
}

TEST(DiagnosticsReasons, DeviceFindings) {
  // The following device facts are copies of this one or of each other, so a change here reaches
  // all of them.
  DeviceFacts never;
  never.record.device_id = DeviceId{};
  EXPECT_EQ(device_findings(never), (Codes{"device_never_tried", "device_no_address"}));

  DeviceFacts internet = never;
  internet.record.last_status = identity::LastStatus::connected;
  internet.record.addresses = {at("81.2.3.4:47470")};
  internet.addresses = {at("192.168.1.7:47470"), at("10.0.0.7:47470")};
  EXPECT_EQ(device_findings(internet), (Codes{"device_reached_internet", "device_local_addresses_only"}));

  DeviceFacts local = internet;
  local.record.addresses = {at("192.168.1.7:47470")};
  // One global IPv6 address in the list is enough to remove device_local_addresses_only.
  local.addresses.push_back(at("[2a00::7]:47470"));
  EXPECT_EQ(device_findings(local), (Codes{"device_reached_local"}));

  DeviceFacts connected = never;
  connected.open_path = records::PathKind::lan;
  // An open path outranks the last status: not_trusted leaves no finding of its own.
  connected.record.last_status = identity::LastStatus::not_trusted;
  EXPECT_EQ(device_findings(connected), (Codes{"device_connected_now", "device_no_address"}));

  Facts f = quiet();
  f.interfaces = {interface("eth0", {"192.168.1.20", "fe80::1%3"})};
  f.devices = {never};
  const std::vector<Reason> got = reasons(f);
  // Must stop the test when it fails, because size() - 2 would wrap around on a shorter list.
  ASSERT_GE(got.size(), 2u);
  // Device findings come after the other reasons, in the order device_findings gives them, with
  // the id text as subject.
  EXPECT_EQ(got[got.size() - 2], (Reason{"device_never_tried", Severity::info, DeviceId{}.fmt()}));
  EXPECT_EQ(got.back(), (Reason{"device_no_address", Severity::problem, DeviceId{}.fmt()}));
  const json::Value report = build(f);
  // A device that was never tried is unknown, and without an open path the path member is null,
  // not absent.
  EXPECT_EQ(report["devices"][0]["reachability"], "unknown");
  EXPECT_EQ(report["devices"][0]["path"], nullptr);
  EXPECT_EQ(report["listening"]["all_interfaces"], true);
  EXPECT_EQ(report["interfaces"][0]["addresses"][0]["address"], "192.168.1.20");
  // The IP address alone: the interface is named beside it.
  EXPECT_EQ(report["interfaces"][0]["addresses"][1]["address"], "fe80::1");
}

}  // namespace
}  // namespace marn::diag
