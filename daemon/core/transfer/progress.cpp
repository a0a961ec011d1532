#include "daemon/core/transfer/progress.h"

#include "daemon/core/node/core.h"
#include "daemon/core/transfer/activity.h"

namespace marn::transfer {

void announce(const node::Node& node, const records::TransferInfo& copy) { announce_all(node, {&copy, 1}); }

void announce_all(const node::Node& node, std::span<const records::TransferInfo> copies) {
  for (const records::TransferInfo& copy : copies) node.emit(records::TransferUpdated{copy});
  refresh_activity(node);
}

void progress(const node::Node& node, TransferCtl& ctl, std::uint64_t n) {
  // The activity does not change with the byte count, so it is not refreshed here.
  if (auto copy = ctl.add_progress(n, node.core().clock->now())) node.emit(records::TransferUpdated{std::move(*copy)});
}

}  // namespace marn::transfer
