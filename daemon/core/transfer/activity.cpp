#include "daemon/core/transfer/activity.h"

#include <vector>

#include "daemon/core/guest/guests.h"
#include "daemon/core/node/core.h"
#include "daemon/core/pairing/pairings.h"
#include "daemon/core/transfer/transfer_list.h"

namespace marn::transfer {

records::Activity activity(const node::Node& node) {
  const auto pairings_waiting = static_cast<std::uint32_t>(pairing::pairings(node).waiting());
  const std::vector<records::TransferGlance> glances = transfer::transfer_list(node).glances();
  return records::count_activity(glances, pairings_waiting, guest::guests(node).session_count());
}

void refresh_activity(const node::Node& node) {
  records::Activity now = activity(node);
  if (!transfer::transfer_list(node).mark_activity(now)) return;
  node.emit(now);
}

}  // namespace marn::transfer
