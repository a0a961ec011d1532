#pragma once
// Reaching a paired device across the internet: both devices meet through the pairing
// service with the secret kept since pairing and trade their addresses; then one dials all
// of the other's while the other punches towards the dialer's. A connection that opens
// becomes the device's held link. Each attempt tells its course as "connect_updated".
#include <chrono>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "daemon/core/node/node.h"
#include "daemon/platform/secret_bytes.h"

namespace marn::reach {

// How long the meeting may take: an attempt the user asked for, and one of the queue's looks.
inline constexpr std::chrono::seconds kConnectNowWait{120};
inline constexpr std::chrono::seconds kLookWait{20};
// How long the punching side waits for the other's dial to arrive.
inline constexpr std::chrono::seconds kLinkWait{12};
// Devices one internet look reaches for.
inline constexpr std::size_t kMostLooked = 8;

// The device is trusted, the pairing service usable and a pair secret kept: that secret.
Result<SecretBytes> connect_preconditions(const node::Node& node, const DeviceId& id);

// Starts an attempt with kConnectNowWait, silently replacing one that runs for the device.
Result<void> connect_now(const node::Node& node, const DeviceId& id);
// Stops the attempt connect_now started; it ends "failed" with "cancelled".
Result<void> cancel_connect(const node::Node& node, const DeviceId& id);

// A connection test of the device is running from a true start_check to its end_check; false
// while another one runs.
bool start_check(const node::Node& node, const DeviceId& id);
void end_check(const node::Node& node, const DeviceId& id);

// One attempt: the held link's path at once when there is one, else the meeting (at most
// `wait`), the dial or the punch, and the path of the link it got.
boost::asio::awaitable<Result<records::PathKind>> connect_device(node::Node node, DeviceId id,
                                                                 std::chrono::seconds wait);

// While the user allows reach over the internet and the service is usable: one attempt with
// kLookWait for each of the first kMostLooked devices at once, until all have ended.
boost::asio::awaitable<void> internet_look(node::Node node, std::vector<DeviceId> devices);
// internet_look in a task that shut-down ends.
void start_internet_look(const node::Node& node, std::vector<DeviceId> devices);

}  // namespace marn::reach
