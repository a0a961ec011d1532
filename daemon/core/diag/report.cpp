/*
 * Turns one set of gathered facts into the JSON report and its list of finding codes. build() lays
 * the facts out section by section and takes the findings from reasons(), which runs its helpers
 * in a fixed order; each helper appends to the same vector, so the order of the calls is the order
 * the application reads. device_findings() feeds both that list and the "reasons" of each device
 * object, which keeps the two in step. Interface flags are worked out anew by flags_of() wherever
 * they are needed, and nothing is remembered between calls.
 */
#include "daemon/core/diag/report.h"

#include <algorithm>

#include "daemon/common/error_json.h"
#include "daemon/common/ids_json.h"
#include "daemon/core/identity/trust_store_json.h"

namespace marn::diag {
namespace {

// Indexed in build() by the numeric value of Severity, so the order must follow the enum: 0 info,
// 1 warning, 2 problem. A severity added to the enum without a name here would be read past the
// end.
constexpr std::string_view kSeverityNames[] = {"info", "warning", "problem"};

// Derived from an interface's facts on demand. A loopback interface has neither vpn_like nor
// virtual_like set; on others the two are tested separately and may both be true.
struct Flags {
  bool loopback = false;
  bool vpn_like = false;
  bool virtual_like = false;
  bool default_route = false;
};

// Port and scope stay out of the comparison, so a public address seen with port 51234 still
// matches the interface entry that has port 0. An absent `b` matches nothing.
bool same_ip(const AddrPort& a, const std::optional<AddrPort>& b) {
  return b && a.family == b->family && a.ip == b->ip;
}

Flags flags_of(const InterfaceFacts& i, const Facts& facts) {
  Flags f;
  f.loopback = i.raw.loopback;
  f.vpn_like = !f.loopback && is_vpn_like(i.raw.name);
  f.virtual_like = !f.loopback && i.virtual_like;
  // The default route is found through the source address: the interface that holds the address
  // the system would send from is marked. IPv4 and IPv6 are tested alike, so two interfaces are
  // marked when the families leave by different ones.
  f.default_route = std::any_of(i.raw.addresses.begin(), i.raw.addresses.end(), [&](const AddrPort& a) {
    return same_ip(a, facts.ipv4_source) || same_ip(a, facts.ipv6_source);
  });
  return f;
}

// The address kinds that count as this computer's own network. Repeats are kept, as callers only
// ask through has() whether a kind occurs.
std::vector<AddressKind> real_kinds(const Facts& facts) {
  std::vector<AddressKind> kinds;
  for (const InterfaceFacts& i : facts.interfaces) {
    const Flags f = flags_of(i, facts);
    if (f.loopback || f.vpn_like || f.virtual_like) continue;
    for (const AddrPort& a : i.raw.addresses) kinds.push_back(classify(a));
  }
  return kinds;
}

bool has(const std::vector<AddressKind>& kinds, AddressKind kind) {
  return std::find(kinds.begin(), kinds.end(), kind) != kinds.end();
}

// Adds either no_network alone, or exactly one ipv4_ code followed by one ipv6_ code.
void network_reasons(const Facts& facts, std::vector<Reason>& out) {
  const std::vector<AddressKind> kinds = real_kinds(facts);
  using K = AddressKind;
  if (!has(kinds, K::private_) && !has(kinds, K::cgnat) && !has(kinds, K::public_) && !has(kinds, K::ula) &&
      !has(kinds, K::global_ipv6)) {
    out.push_back({"no_network", Severity::problem, std::nullopt});
    return;
  }
  if (has(kinds, K::public_)) {
    out.push_back({"ipv4_public", Severity::info, std::nullopt});
  } else if (has(kinds, K::cgnat)) {
    out.push_back({"ipv4_cgnat", Severity::warning, std::nullopt});
  } else if (has(kinds, K::private_)) {
    out.push_back({"ipv4_private_only", Severity::info, std::nullopt});
  } else {
    out.push_back({"ipv4_none", Severity::info, std::nullopt});
  }
  // Holding a global address is not enough for ipv6_global: the system must also have named an
  // IPv6 source address, or the finding becomes a warning about the missing route.
  if (!has(kinds, K::global_ipv6)) {
    out.push_back({"ipv6_no_global", Severity::info, std::nullopt});
  } else if (facts.ipv6_source) {
    out.push_back({"ipv6_global", Severity::info, std::nullopt});
  } else {
    out.push_back({"ipv6_no_default_route", Severity::warning, std::nullopt});
  }
}

void vpn_reasons(const Facts& facts, std::vector<Reason>& out) {
  for (const InterfaceFacts& i : facts.interfaces) {
    const Flags f = flags_of(i, facts);
    if (!f.vpn_like) continue;
    // A tunnel interface holding only link-local addresses such as fe80::1 is not treated as an
    // active VPN. One address of another kind, a private one included, is enough.
    const bool carries = std::any_of(i.raw.addresses.begin(), i.raw.addresses.end(), [](const AddrPort& a) {
      const AddressKind k = classify(a);
      return k != AddressKind::link_local && k != AddressKind::other;
    });
    if (!carries) continue;
    out.push_back({"vpn_active", Severity::warning, i.raw.name});
    // Reported in addition to vpn_active and with the same interface name, so it does not appear
    // without it.
    if (f.default_route) out.push_back({"vpn_default_route", Severity::warning, i.raw.name});
  }
}

void mdns_reasons(const Facts& facts, std::vector<Reason>& out) {
  // An error hides the other mDNS findings, and its text becomes the subject.
  if (facts.mdns_error) {
    out.push_back({"mdns_error", Severity::problem, facts.mdns_error});
    return;
  }
  // Both settings off give the single code mdns_off rather than the two separate codes below.
  if (!facts.visible && !facts.browse) {
    out.push_back({"mdns_off", Severity::info, std::nullopt});
    return;
  }
  if (!facts.visible) out.push_back({"mdns_not_visible", Severity::info, std::nullopt});
  if (!facts.browse) out.push_back({"mdns_not_looking", Severity::info, std::nullopt});
  // Tests `browsing`, not the `browse` setting: a count of 0 means nothing while no browse is
  // running.
  if (facts.browsing && facts.nearby == 0) out.push_back({"mdns_nobody_seen", Severity::info, std::nullopt});
}

// The enabled flag is tested first, so a missing address is not reported while the service is off.
// The three words go into the report as they are, and reasons() compares against them, so a
// changed word must be changed there too.
std::string pairing_state(const Facts& facts) {
  if (!facts.service_enabled) return "off";
  return facts.service_address_set ? "ready" : "no_address";
}

// Looks through every interface, VPN and virtual ones included, unlike real_kinds().
bool is_own_address(const Facts& facts, const AddrPort& address) {
  for (const InterfaceFacts& i : facts.interfaces) {
    for (const AddrPort& a : i.raw.addresses) {
      if (same_ip(a, address)) return true;
    }
  }
  return false;
}

void reflector_reasons(const Facts& facts, std::vector<Reason>& out) {
  const ReflectorView& r = facts.reflector;
  if (r.state == "no_answer") out.push_back({"reflector_no_answer", Severity::warning, std::nullopt});
  // The remaining states add nothing, and neither does an answer that carries no address. Past
  // this line `public_address` may be dereferenced.
  if (r.state != "answered" || !r.public_address) return;
  out.push_back({"reflector_answered", Severity::info, r.public_address->to_string()});
  // If an interface holds the very address seen from outside, no address translation lies between,
  // so the NAT findings below are skipped.
  if (is_own_address(facts, *r.public_address)) {
    out.push_back({"public_address_is_local", Severity::info, std::nullopt});
    return;
  }
  out.push_back({"nat_detected", Severity::info, std::nullopt});
  // With local port 47000 and 51234 seen outside, nat_detected is followed by nat_port_differs
  // with the subject "51234".
  if (r.public_address->port != facts.local.port) {
    out.push_back({"nat_port_differs", Severity::info, std::to_string(r.public_address->port)});
  }
}

void port_mapping_reasons(const Facts& facts, std::vector<Reason>& out) {
  const records::PortMappingStatus& p = facts.port_mapping;
  // Stays empty when no external address is known; the findings that use it then carry no subject.
  std::optional<std::string> external;
  if (p.external_address) external = p.external_address->to_string();
  using S = records::PortMappingState;
  switch (p.state) {
    case S::asking:
      out.push_back({"port_mapping_asking", Severity::info, std::nullopt});
      break;
    case S::mapped:
      // port_mapped comes first and the two details after it are independent, so a mapping can
      // give up to three findings, all with the same subject.
      out.push_back({"port_mapped", Severity::info, external});
      if (p.port_differs) out.push_back({"port_mapping_other_port", Severity::info, external});
      if (p.changed) out.push_back({"port_mapping_address_changed", Severity::warning, external});
      break;
    case S::unsupported:
      out.push_back({"port_mapping_unsupported", Severity::warning, std::nullopt});
      break;
    case S::behind_another_nat:
      out.push_back({"port_mapping_behind_another_nat", Severity::warning, external});
      break;
    case S::failed: {
      std::optional<std::string> message;
      if (p.last_error) message = p.last_error->message;
      out.push_back({"port_mapping_failed", Severity::problem, message});
      break;
    }
    // Adds no finding; the state can still be read from the "port_mapping" section that build()
    // writes.
    case S::off:
      break;
  }
}

// Codes not named here count as info. A new code in device_findings() that deserves more has to be
// added here as well.
Severity device_severity(std::string_view code) {
  if (code == "device_no_answer") return Severity::warning;
  if (code == "device_identity_mismatch" || code == "device_not_trusted" || code == "device_no_address") {
    return Severity::problem;
  }
  return Severity::info;
}

json::Value error_json(const std::optional<MarnError>& error) {
  if (!error) return nullptr;
  return json::to_value(*error).value();
}

json::Value address_text(const std::optional<AddrPort>& address, bool with_port) {
  if (!address) return nullptr;
  if (with_port) return address->to_string();
  // The IP alone, as shown (the interface is named beside it): drop ":port" and the brackets
  // of an IPv6 address.
  const std::string text = address->to_shown_string();
  std::string ip = text.substr(0, text.rfind(':'));
  if (ip.size() >= 2 && ip.front() == '[') ip = ip.substr(1, ip.size() - 2);
  return ip;
}

json::Value device_json(const DeviceFacts& d) {
  json::Value addresses = json::Value::array();
  // Lists the current addresses in `d.addresses`; the path below is judged by the addresses in the
  // trust record instead, and the two lists may differ.
  for (const AddrPort& a : d.addresses) {
    addresses.push_back(json::Value{{"address", a.to_string()}, {"kind", name_of(classify(a))}});
  }
  json::Value findings = json::Value::array();
  for (const std::string& code : device_findings(d)) findings.push_back(code);
  // An open connection decides the path. Without one, a device whose last attempt connected gets
  // the path kind of its record's first address; otherwise "path" is null.
  std::optional<records::PathKind> path = d.open_path;
  if (!path && d.record.last_status == identity::LastStatus::connected && !d.record.addresses.empty()) {
    path = records::path_kind_of(d.record.addresses.front());
  }
  json::Value out = json::Value::object();
  out["device_id"] = d.record.device_id.fmt();
  out["name"] = d.record.local_name.value_or(d.record.peer_name);
  out["reachability"] = records::name_of(d.reachability);
  // Depends on the open connection alone, so "path" can name a kind while this is false.
  out["connected_now"] = d.open_path.has_value();
  out["path"] = path ? json::Value(records::name_of(*path)) : json::Value(nullptr);
  out["last_status"] = d.record.last_status ? json::to_value(*d.record.last_status).value() : json::Value(nullptr);
  out["last_connected_at"] = d.record.last_connected_at ? json::Value(*d.record.last_connected_at) : json::Value(nullptr);
  out["addresses"] = std::move(addresses);
  out["last_attempt"] = d.last_attempt ? json::to_value(*d.last_attempt).value() : json::Value(nullptr);
  out["mismatch"] = d.record.mismatch ? json::to_value(*d.record.mismatch).value() : json::Value(nullptr);
  out["reasons"] = std::move(findings);
  return out;
}

}  // namespace

std::vector<std::string> device_findings(const DeviceFacts& d) {
  std::vector<std::string> out;
  // An open connection outweighs the stored status, so an earlier failure is not listed as a
  // finding while the device is connected.
  if (d.open_path) {
    out.push_back("device_connected_now");
  } else if (!d.record.last_status) {
    out.push_back("device_never_tried");
  } else {
    switch (*d.record.last_status) {
      case identity::LastStatus::connected: {
        const bool lan = !d.record.addresses.empty() &&
                         records::path_kind_of(d.record.addresses.front()) == records::PathKind::lan;
        out.push_back(lan ? "device_reached_local" : "device_reached_internet");
        break;
      }
      case identity::LastStatus::unreachable:
        out.push_back("device_no_answer");
        break;
      case identity::LastStatus::identity_mismatch:
        out.push_back("device_identity_mismatch");
        break;
      case identity::LastStatus::not_trusted:
        out.push_back("device_not_trusted");
        break;
    }
  }
  if (d.addresses.empty()) {
    out.push_back("device_no_address");
  } else if (std::none_of(d.addresses.begin(), d.addresses.end(), [](const AddrPort& a) {
               const AddressKind k = classify(a);
               return k == AddressKind::public_ || k == AddressKind::global_ipv6;
             })) {
    out.push_back("device_local_addresses_only");
  }
  return out;
}

std::vector<Reason> reasons(const Facts& facts) {
  std::vector<Reason> out;
  network_reasons(facts, out);
  vpn_reasons(facts, out);
  // A configured port of 0 is never reported as differing. With 47000 configured and 47001 bound,
  // the subject is "47001", the port in use.
  if (facts.configured_port != 0 && facts.configured_port != facts.local.port) {
    out.push_back({"port_differs_from_setting", Severity::info, std::to_string(facts.local.port)});
  }
  mdns_reasons(facts, out);
  if (facts.incoming.attempts == 0) out.push_back({"no_incoming_yet", Severity::info, std::nullopt});
  const std::string service = pairing_state(facts);
  // Exactly one pairing code is added on each call; any state other than the two compared here
  // falls to pairing_service_off.
  out.push_back({service == "ready"        ? "pairing_service_ready"
                 : service == "no_address" ? "pairing_service_no_address"
                                           : "pairing_service_off",
                 Severity::info, std::nullopt});
  reflector_reasons(facts, out);
  port_mapping_reasons(facts, out);
  // Device findings close the list, grouped by device in the order of the facts. The same code can
  // occur for several devices, and the id in the subject tells them apart.
  for (const DeviceFacts& d : facts.devices) {
    for (const std::string& code : device_findings(d)) {
      out.push_back({code, device_severity(code), d.record.device_id.fmt()});
    }
  }
  return out;
}

json::Value build(const Facts& facts) {
  json::Value report = json::Value::object();
  report["generated_at"] = facts.generated_at;
  report["listening"] = json::Value{{"bound", true},
                                    {"address", facts.local.to_string()},
                                    {"port", facts.local.port},
                                    {"all_interfaces", facts.local.is_unspecified()},
                                    {"transport", "udp"},
                                    {"configured_port", facts.configured_port}};
  json::Value interfaces = json::Value::array();
  for (const InterfaceFacts& i : facts.interfaces) {
    const Flags f = flags_of(i, facts);
    json::Value addresses = json::Value::array();
    for (const AddrPort& a : i.raw.addresses) {
      // The port is left out because interface entries carry port 0.
      addresses.push_back(json::Value{{"address", address_text(a, false)},
                                      {"family", a.family == AddrPort::Family::v4 ? "ipv4" : "ipv6"},
                                      {"kind", name_of(classify(a))}});
    }
    interfaces.push_back(json::Value{{"name", i.raw.name},
                                     {"loopback", f.loopback},
                                     {"vpn_like", f.vpn_like},
                                     {"virtual_like", f.virtual_like},
                                     {"default_route", f.default_route},
                                     {"addresses", std::move(addresses)}});
  }
  report["interfaces"] = std::move(interfaces);
  // A source address found for a family stands for its default route, so the flag is false exactly
  // when the matching source below is null.
  report["routes"] = json::Value{{"ipv4_default", facts.ipv4_source.has_value()},
                                 {"ipv6_default", facts.ipv6_source.has_value()},
                                 {"ipv4_source", address_text(facts.ipv4_source, false)},
                                 {"ipv6_source", address_text(facts.ipv6_source, false)}};
  report["mdns"] = json::Value{{"visible", facts.visible},
                               {"browse", facts.browse},
                               {"announcing", facts.announcing},
                               {"browsing", facts.browsing},
                               {"error", facts.mdns_error ? json::Value(*facts.mdns_error) : json::Value(nullptr)},
                               {"nearby", facts.nearby}};
  report["pairing_service"] = json::Value{{"state", pairing_state(facts)},
                                          {"enabled", facts.service_enabled},
                                          {"address_set", facts.service_address_set},
                                          {"internet_reachable", facts.internet_reachable},
                                          {"reflector_set", facts.reflector_set},
                                          {"code_active", facts.code_active},
                                          {"kept_connections", facts.kept_connections}};
  // The port is kept in this address, since nat_port_differs depends on it.
  report["reflector"] = json::Value{{"state", facts.reflector.state},
                                    {"public_address", address_text(facts.reflector.public_address, true)},
                                    {"error", error_json(facts.reflector.error)}};
  const IncomingCounts& in = facts.incoming;
  report["incoming"] = json::Value{{"attempts", in.attempts},
                                   {"authenticated", in.authenticated},
                                   {"trusted", in.trusted},
                                   {"last_at", in.last_at ? json::Value(*in.last_at) : json::Value(nullptr)},
                                   {"refused", in.refused}};
  report["port_mapping"] = json::to_value(facts.port_mapping).value();
  json::Value devices = json::Value::array();
  for (const DeviceFacts& d : facts.devices) devices.push_back(device_json(d));
  report["devices"] = std::move(devices);
  json::Value found = json::Value::array();
  for (const Reason& r : reasons(facts)) {
    found.push_back(json::Value{{"code", r.code},
                                {"severity", kSeverityNames[static_cast<std::size_t>(r.severity)]},
                                {"subject", r.subject ? json::Value(*r.subject) : json::Value(nullptr)}});
  }
  report["reasons"] = std::move(found);
  return report;
}

}  // namespace marn::diag
