// The node's status as "status" and "ready" show it: the node-level state with the pairing
// window (this folder's) and discovery (reach's, below), so it is put together here.
#include "daemon/core/node/node.h"
#include "daemon/core/pairing/pairing.h"
#include "daemon/core/wire/session.h"

namespace marn::pairing {

records::Status Pairing::node_status() const {
  const store::Settings current = settings_.snapshot();
  records::Status status;
  const DeviceId& id = identity_.device_id();
  status.device_id = id;
  status.device_name = current.device_name;
  status.os = std::string(wire::kLocalOs);
  status.listen_port = local_addr_.port;
  status.listen_addresses = node::listen_addresses(local_addr_);
  status.lan_visible = current.lan_visible;
  status.lan_browse = current.lan_browse.value_or(current.lan_visible);
  const node::DiscoveryMode mode = reach_.mode();
  status.discovery_announcing = mode.announcing;
  status.discovery_browsing = mode.browsing;
  status.discovery_active = mode.active;
  status.pairing_open_secs = pairings_.window_secs_left(clock_.now());
  status.fingerprint = id.fingerprint();
  status.short_id = id.short_id();
  status.key_store = key_store_;
  status.discovery_error = reach_.discovery_error();
  return status;
}

void Pairing::emit_status() { emit(records::Event(node_status())); }

}  // namespace marn::pairing
