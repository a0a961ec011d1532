#pragma once
// Re-pairing a device whose key changed: a pairing marked with the old device hands that
// device's place over to the new identity when it succeeds.
#include <optional>
#include <string_view>

#include "daemon/core/node/node.h"

namespace marn::pairing {

// Replaces an earlier mark of the same pairing.
void mark_repair(const node::Node& node, std::string_view pairing_id, const DeviceId& old_id);

// The replaced device, when the take-over happened. `known`: the new id was paired before
// the pairing began. Drops the mark in every case; reports no failure.
std::optional<DeviceId> finish_repair(const node::Node& node, std::string_view pairing_id, const DeviceId& new_id,
                                      bool known);

}  // namespace marn::pairing
