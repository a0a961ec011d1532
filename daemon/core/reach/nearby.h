#pragma once
// The node's side of discovery: starting and stopping it as the settings say, the nearby list
// it reports, and the paired devices that newly show up.
#include <optional>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "daemon/core/discovery/discovery.h"
#include "daemon/core/node/discovery.h"
#include "daemon/core/node/node.h"

namespace marn::reach {

// Restarts discovery as the settings say. Its reports are applied on `loop`, the node's event
// loop, which is the caller's.
void apply_discovery(const node::Node& node, const boost::asio::any_io_executor& loop);
// The sink of a discovery about to start. The browse thread's reports cross to `loop`, the
// node's event loop, through a channel, and are applied there while no later discovery took
// over: a report of an earlier browse, still on its way after a restart, is dropped.
discovery::Sink report_sink(const node::Node& node, const boost::asio::any_io_executor& loop);
// What the running discovery does.
node::DiscoveryMode discovery_mode(const node::Node& node);
// Marks the paired entries, replaces the list, wakes the queue of each paired device that was
// not nearby before and emits "nearby_changed".
void nearby_found(const node::Node& node, std::vector<records::NearbyDevice> list);
// A copy of the list.
std::vector<records::NearbyDevice> nearby(const node::Node& node);
// The addresses of the nearby entry with this short id; none when no entry has it.
std::optional<std::vector<AddrPort>> nearby_addresses(const node::Node& node, std::string_view short_id);
// The paired entries of `now` whose short id `before` does not hold, in list order.
std::vector<DeviceId> newly_nearby(const std::vector<records::NearbyDevice>& before,
                                   const std::vector<records::NearbyDevice>& now);
// The paired marks of the list follow the trusted list; "nearby_changed" when they moved.
void remark_nearby(const node::Node& node);
std::optional<records::LastAttempt> last_attempt(const node::Node& node, const DeviceId& id);
// The first address, then nearby addresses of the device, then its remembered ones, without
// repeats.
std::vector<AddrPort> addresses_for(const node::Node& node, const identity::TrustedDevice& device,
                                    const std::optional<AddrPort>& first);
// Withdraws the announcement and ends the browse, on the blocking pool when there is one.
boost::asio::awaitable<void> stop_discovery(node::Node node);

}  // namespace marn::reach
