#pragma once
// The paired-device operations that reach past the trust block: new addresses (given, or
// from a paired device's connection details) wake the device's queue, a revoke ends what
// runs with the device, and the open path is the held link's or a transfer's.
#include <optional>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "daemon/core/node/node.h"

namespace marn::ops {

// The path of the device's held link, else of a running transfer over an open connection.
std::optional<records::PathKind> open_path(const node::Node& node, const DeviceId& id);

boost::asio::awaitable<Result<void>> set_device_addresses(node::Node node, DeviceId id, std::vector<AddrPort> addresses);
boost::asio::awaitable<Result<void>> add_device_addresses(node::Node node, DeviceId id, std::vector<AddrPort> addresses);

// Cancels the device's open transfers, forgets its pair secret and drops its link whether or
// not it was paired; fails with the unknown-device error when it was not.
boost::asio::awaitable<Result<void>> revoke_device(node::Node node, DeviceId id);

// Adds the addresses of the paired device that made the details to its record and gives the
// record. Refuses this device's own details and those of a device that is not paired.
// `text` outlives the wait.
boost::asio::awaitable<Result<identity::TrustedDevice>> apply_connection_details(node::Node node,
                                                                                 std::string_view text);

}  // namespace marn::ops
