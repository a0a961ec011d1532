#include "daemon/core/transfer/activity.h"

#include <vector>

#include "daemon/core/guest/table.h"
#include "daemon/core/node/inner.h"
#include "daemon/core/pairing/pairings.h"

namespace marn::transfer {

records::Activity activity(const node::Node& node) {
  const auto pairings_waiting = static_cast<std::uint32_t>(node.inner().pairing.waiting());
  std::vector<records::TransferGlance> glances;
  {
    TransferList& block = node.inner().transfers;
    std::lock_guard lock(block.mu);
    glances.reserve(block.list.size());
    for (const CtlPtr& ctl : block.list) {
      glances.push_back(ctl->with_info([&](const records::TransferInfo& info) {
        return records::TransferGlance{info.direction, info.state, ctl->has_conn()};
      }));
    }
  }
  return records::count_activity(glances, pairings_waiting, guest::session_count(node));
}

void refresh_activity(const node::Node& node) {
  records::Activity now = activity(node);
  {
    TransferList& block = node.inner().transfers;
    std::lock_guard lock(block.last_activity_mu);
    if (block.last_activity == now) return;
    block.last_activity = now;
  }
  node.emit(now);
}

}  // namespace marn::transfer
