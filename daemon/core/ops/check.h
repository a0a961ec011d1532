#pragma once
// Connection tests: whether this computer can reach a paired device now, and how, address
// by address; and the reachability rule that the device records share.
#include <optional>

#include "daemon/core/node/node.h"

namespace marn::ops {

// From the path of an open connection to the device, else from its record's last status and
// first remembered address.
records::Reachability reachability(const identity::TrustedDevice& device, std::optional<records::PathKind> open);

// Starts a test of the device and answers at once; the test ends with "device_checked".
// Fails for a device that is not paired and while a test of the device runs.
Result<void> check_device(const node::Node& node, const DeviceId& id);

}  // namespace marn::ops
