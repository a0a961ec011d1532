#include "daemon/core/transfer/budget.h"

#include "daemon/core/node/inner.h"

namespace marn::transfer {

std::uint64_t auto_accepted_bytes(const node::Node& node, std::uint64_t now) {
  return node.inner().transfers.auto_accepted(now);
}

void add_auto_accepted(const node::Node& node, std::uint64_t now, std::uint64_t bytes) {
  node.inner().transfers.add_auto_accepted(now, bytes);
}

}  // namespace marn::transfer
