#include "daemon/core/transfer/activity.h"

#include <vector>

#include "daemon/core/guest/table.h"
#include "daemon/core/node/inner.h"
#include "daemon/core/pairing/pairings.h"

namespace marn::transfer {

records::Activity activity(const node::Node& node) {
  const auto pairings_waiting = static_cast<std::uint32_t>(node.inner().pairing.waiting());
  const std::vector<records::TransferGlance> glances = node.inner().transfers.glances();
  return records::count_activity(glances, pairings_waiting, guest::session_count(node));
}

void refresh_activity(const node::Node& node) {
  records::Activity now = activity(node);
  if (!node.inner().transfers.mark_activity(now)) return;
  node.emit(now);
}

}  // namespace marn::transfer
