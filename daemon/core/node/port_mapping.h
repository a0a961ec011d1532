#pragma once
// Router port mapping as the node runs it: one worker per run that asks the router, renews
// at half the lifetime and records the grant; reconcile and stop release what is held.
#include <functional>
#include <optional>

#include <boost/asio/awaitable.hpp>

#include "daemon/core/node/node.h"

namespace marn::node {

// The router's socket address (port 5351) and the local IPv4 address towards it.
struct Router {
  AddrPort router;
  std::array<std::uint8_t, 4> client{};
};

// The configured router, or the default gateway when it is on a local network.
boost::asio::awaitable<std::optional<Router>> find_router(const Node& node);

// The status with "enabled" and the remaining lifetime filled in.
records::PortMappingStatus port_mapping(const Node& node);
// The router's external address while the state is "mapped" and the grant has time left: what
// the node's candidate lists offer besides its own addresses.
std::optional<AddrPort> mapped_external(const Node& node);
// Applies `change` to the status; emits "port_mapping_changed" when the record changed.
void set_port_mapping(const Node& node, const std::function<void(records::PortMappingStatus&)>& change);
// Releases what is held, then starts a worker when port mapping is on (in a task of its own).
boost::asio::awaitable<void> port_mapping_reconcile_now(Node node);
// Stops the worker, releases what is held and sets "off".
boost::asio::awaitable<void> port_mapping_stop(Node node);

}  // namespace marn::node
