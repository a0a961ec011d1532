#pragma once
// The bytes the node accepted without asking, counted against the daily budget.
#include <cstdint>

#include "daemon/core/node/node.h"

namespace marn::transfer {

// Bytes accepted without asking in the last day at `now` (Unix seconds).
std::uint64_t auto_accepted_bytes(const node::Node& node, std::uint64_t now);
// Counts an offer accepted without asking; the budget's file is rewritten.
void add_auto_accepted(const node::Node& node, std::uint64_t now, std::uint64_t bytes);

}  // namespace marn::transfer
