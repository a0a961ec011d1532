/*
 * Passes both calls on to the node's transfer list, which does the counting; the caller supplies
 * the time, as no clock is read here.
 */
#include "daemon/core/transfer/budget.h"

#include "daemon/core/node/core.h"
#include "daemon/core/transfer/transfer_list.h"

namespace marn::transfer {

std::uint64_t auto_accepted_bytes(const node::Node& node, std::uint64_t now) {
  return transfer::transfer_list(node).auto_accepted(now);
}

void add_auto_accepted(const node::Node& node, std::uint64_t now, std::uint64_t bytes) {
  transfer::transfer_list(node).add_auto_accepted(now, bytes);
}

}  // namespace marn::transfer
