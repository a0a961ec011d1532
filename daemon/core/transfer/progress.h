#pragma once
// Changing a transfer's record and announcing it, and progress with a smoothed speed.
#include <cstdint>
#include <span>
#include <utility>

#include "daemon/core/node/node.h"
#include "daemon/core/transfer/ctl.h"

namespace marn::transfer {

// Announces a copy of the record as "transfer_updated", then refreshes the activity.
void announce(const node::Node& node, const records::TransferInfo& copy);
// The same for many records, the activity refreshed once after them all: a change to every
// waiting transfer of a long queue costs the loop one pass over the list, not one per transfer.
void announce_all(const node::Node& node, std::span<const records::TransferInfo> copies);

// The one way other subsystems change a record: `change` runs on the record (it
// must not wait), then the copy is announced.
template <class F>
void update_transfer(const node::Node& node, TransferCtl& ctl, F&& change) {
  records::TransferInfo copy = ctl.with_info([&](records::TransferInfo& info) {
    std::forward<F>(change)(info);
    return info;
  });
  announce(node, copy);
}

// Adds `n` bytes; publishes at most every 100 ms, and always the piece that completes it.
void progress(const node::Node& node, TransferCtl& ctl, std::uint64_t n);

}  // namespace marn::transfer
