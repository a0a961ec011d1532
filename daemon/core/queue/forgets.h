#pragma once
// Cancelled-transfer notices: per receiving device, the cancelled transfers it has not been
// told about, kept in "cancelled-transfers.json" so they survive restarts, and told with a
// "forget" at the next chance.
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "daemon/core/node/node.h"
#include "daemon/core/transfer/ctl.h"

namespace marn::queue {

// The notices file of the data folder; missing, unreadable or malformed reads as none,
// keys that are no device ids are dropped.
std::map<DeviceId, std::vector<std::string>> load_forgets(const std::filesystem::path& file);

// A cancelled transfer the receiver heard of: noted, saved, and told from a task.
void note_forget(const node::Node& node, const transfer::TransferCtl& ctl);
std::vector<std::string> pending_forgets(const node::Node& node, const DeviceId& id);
// Removes every told id from the device's list.
void forgets_told(const node::Node& node, const DeviceId& id, const std::vector<std::string>& told);
// Devices with notices, in key order.
std::vector<DeviceId> devices_with_notices(const node::Node& node);

// Dials the device and tells it its notices; they count as told once the device closed the
// connection with code 0 within 5 seconds. An untrusted device's notices are dropped.
boost::asio::awaitable<void> tell_forgets(node::Node node, DeviceId id);
// `tell_forgets` as a task of its own once the queue runs.
void start_telling(const node::Node& node, const DeviceId& id);

}  // namespace marn::queue
