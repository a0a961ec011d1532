/*
 * Gathers the node's network facts into one JSON report and runs the reflector query that
 * refreshes part of it. diagnostics collects from pairing, reach, trust's device records and the
 * system's interfaces, then hands the facts to diag::build. The state of a query lives in the
 * node's reflector record: ask_reflector sets it to "asking", reflector_task replaces it with the
 * answer or the error, and each report reads it from there.
 */
#include "daemon/core/ops/diagnostics.h"

#include "daemon/core/diag/report.h"
#include "daemon/core/discovery/discovery.h"
#include "daemon/core/net/accept.h"
#include "daemon/core/node/core.h"
#include "daemon/core/node/port_mapping.h"
#include "daemon/core/node/reflector.h"
#include "daemon/core/ops/check.h"
#include "daemon/core/ops/devices.h"
#include "daemon/core/pairing/pairing.h"
#include "daemon/core/pairing/code.h"
#include "daemon/core/reach/reach.h"
#include "daemon/core/records/record_json.h"
#include "daemon/core/trust/trust.h"

namespace marn::ops {
namespace {

// Documentation addresses: only the route towards them is looked up.
const AddrPort kIpv4Probe = AddrPort::v4({192, 0, 2, 1}, 9);
const AddrPort kIpv6Probe = AddrPort::v6({0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 9);

// Gives an empty view when the service is off or no address is set, even if an earlier answer is
// still recorded; "not_asked" when a query is possible but none was made; else the last record as
// it stands.
diag::ReflectorView reflector_view(const node::Node& node, const store::Settings& settings) {
  if (!settings.pairing_service_enabled || !settings.reflector_address) return {};
  const std::optional<node::ReflectorRecord> record = node::reflector(node).last();
  if (!record) return {.state = "not_asked"};
  return {.state = record->state, .public_address = record->public_address, .error = record->error};
}

boost::asio::awaitable<void> reflector_task(node::Node node) {
  // The node handle is taken by value and keeps the state block alive, so this reference stays
  // good across the wait.
  node::Reflector& reflector = node::reflector(node);
  auto answer = co_await reflector.ask();
  if (answer) {
    reflector.set(node::ReflectorRecord{"answered", *answer, std::nullopt});
  } else {
    reflector.set(node::ReflectorRecord{"no_answer", std::nullopt, std::move(answer).error()});
  }
  // Built after the record is set, so the event's report already shows the outcome.
  node.emit(records::Event(records::DiagnosticsUpdated{records::JsonPayload(diagnostics(node))}));
}

}  // namespace

json::Value diagnostics(const node::Node& node) {
  const records::Status status = pairing::pairing(node).node_status();
  // One copy serves the whole report, so a settings change halfway through cannot make its
  // settings fields disagree with each other.
  const store::Settings settings = node.settings();
  diag::Facts facts;
  facts.reflector = reflector_view(node, settings);
  for (identity::TrustedDevice& device : node.devices()) {
    // Looked up once per device, so the path shown and the reachability derived from it agree.
    const auto open = ops::open_path(node, device.device_id);
    diag::DeviceFacts d{.record = device,
                        .open_path = open,
                        .addresses = reach::reach(node).addresses_for(device, std::nullopt),
                        .last_attempt = reach::reach(node).last_attempt(device.device_id),
                        .reachability = reachability(device, open)};
    facts.devices.push_back(std::move(d));
  }
  facts.generated_at = async::unix_seconds(node.clock().wall_now());
  facts.local = node.core().local_addr();
  facts.configured_port = settings.listen_port;
  for (diag::RawInterface& raw : diag::system_interfaces()) {
    // Worked out before the push, which moves `raw` and its name away.
    const bool virtual_like = discovery::is_virtual_interface(raw.name);
    facts.interfaces.push_back({std::move(raw), virtual_like});
  }
  facts.ipv4_source = diag::route_source(kIpv4Probe);
  facts.ipv6_source = diag::route_source(kIpv6Probe);
  facts.visible = status.lan_visible;
  facts.browse = status.lan_browse;
  facts.announcing = status.discovery_announcing;
  facts.browsing = status.discovery_browsing;
  facts.mdns_error = status.discovery_error;
  facts.nearby = static_cast<std::uint32_t>(reach::reach(node).nearby().size());
  facts.service_enabled = settings.pairing_service_enabled;
  facts.service_address_set = settings.pairing_service_url.has_value();
  facts.internet_reachable = settings.internet_reachable;
  facts.reflector_set = settings.reflector_address.has_value();
  const auto code = pairing::pairing(node).pairing_code();
  // There may be a pairing code state that holds no code; that counts as inactive.
  facts.code_active = code && code->code;
  facts.kept_connections = static_cast<std::uint32_t>(reach::reach(node).connections().size());
  const net::Incoming in = net::incoming_counts(node);
  facts.incoming = {in.attempts, in.authenticated, in.trusted, in.last_at, in.refused};
  facts.port_mapping = node::port_mapping(node).status();
  json::Value report = diag::build(facts);
  // Applied to the finished report, so both the direct answer and the later event carry the
  // corrected form.
  records::form::make_valid(report);
  return report;
}

Result<json::Value> ask_reflector(const node::Node& node) {
  const store::Settings settings = node.settings();
  if (!settings.pairing_service_enabled || !settings.reflector_address) {
    return MarnError::make(ErrorCode::pairing_service_off,
                           "no address reflector is configured, or the pairing service is switched off");
  }
  // Set before the report is built, because diagnostics reads this record; the other way round the
  // caller would see the previous state.
  node::reflector(node).set(node::ReflectorRecord{"asking", std::nullopt, std::nullopt});
  json::Value report = diagnostics(node);
  if (node.core().endpoint().valid()) node.core().tasks().spawn(node.core().endpoint().executor(), reflector_task(node));
  return report;
}

}  // namespace marn::ops
