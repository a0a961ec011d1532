#include "daemon/core/pairing/status.h"

#include "daemon/core/node/core.h"
#include "daemon/core/pairing/pairings.h"
#include "daemon/core/reach/reach.h"
#include "daemon/core/wire/session.h"

namespace marn::pairing {

records::Status node_status(const node::Node& node) {
  const store::Settings current = node.settings();
  const node::Core& core = node.core();
  records::Status status;
  const DeviceId& id = core.identity.device_id();
  status.device_id = id;
  status.device_name = current.device_name;
  status.os = std::string(wire::kLocalOs);
  status.listen_port = core.local_addr.port;
  status.listen_addresses = node::listen_addresses(node);
  status.lan_visible = current.lan_visible;
  status.lan_browse = current.lan_browse.value_or(current.lan_visible);
  const node::DiscoveryMode mode = reach::reach(node).mode();
  status.discovery_announcing = mode.announcing;
  status.discovery_browsing = mode.browsing;
  status.discovery_active = mode.active;
  status.pairing_open_secs = pairing::pairings(node).window_secs_left(node.clock().now());
  status.fingerprint = id.fingerprint();
  status.short_id = id.short_id();
  status.key_store = core.key_store;
  status.discovery_error = reach::reach(node).discovery_error();
  return status;
}

void emit_status(const node::Node& node) { node.emit(records::Event(node_status(node))); }

}  // namespace marn::pairing
