/*
 * Passes the take-up calls on to the node's transfer list, which holds the claims; a claim that
 * succeeded lasts until `release_take_up` is called with the same key.
 */
#include "daemon/core/transfer/take_up.h"

#include "daemon/core/node/core.h"
#include "daemon/core/transfer/transfer_list.h"

namespace marn::transfer {

CtlPtr earlier_attempt(const node::Node& node, std::string_view id, const DeviceId& device) {
  return transfer::transfer_list(node).earlier_attempt(id, device);
}

bool try_claim_take_up(const node::Node& node, const std::string& key) {
  return transfer::transfer_list(node).claim_take_up(key);
}

void release_take_up(const node::Node& node, const std::string& key) { transfer::transfer_list(node).release_take_up(key); }

}  // namespace marn::transfer
