#pragma once
// What taking up an incoming offer asks of the transfer list: the attempt of the same transfer
// still running, and the claims of offers between releasing it and being registered.
#include <string>
#include <string_view>

#include "daemon/core/node/node.h"
#include "daemon/core/transfer/ctl.h"

namespace marn::transfer {

// The device's receive of `id` that is still under way; none when there is none.
CtlPtr earlier_attempt(const node::Node& node, std::string_view id, const DeviceId& device);

// False while another offer holds `key`.
bool try_claim_take_up(const node::Node& node, const std::string& key);
void release_take_up(const node::Node& node, const std::string& key);

}  // namespace marn::transfer
