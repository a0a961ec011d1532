#include "daemon/core/transfer/take_up.h"

#include "daemon/core/node/inner.h"

namespace marn::transfer {

CtlPtr earlier_attempt(const node::Node& node, std::string_view id, const DeviceId& device) {
  return node.inner().transfers.earlier_attempt(id, device);
}

bool try_claim_take_up(const node::Node& node, const std::string& key) {
  return node.inner().transfers.claim_take_up(key);
}

void release_take_up(const node::Node& node, const std::string& key) { node.inner().transfers.release_take_up(key); }

}  // namespace marn::transfer
