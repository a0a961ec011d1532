/*
 * Counts the activity summary from the list's glances, the waiting pairings and the guest
 * sessions; a refresh sends it as an event only when `mark_activity` agrees, which keeps repeated
 * refreshes quiet.
 */
#include <vector>

#include "daemon/core/guest/guests.h"
#include "daemon/core/pairing/pairings.h"
#include "daemon/core/transfer/transfer_list.h"

namespace marn::transfer {

records::Activity TransferList::activity() const {
  const auto pairings_waiting = static_cast<std::uint32_t>(pairings_.waiting());
  const std::vector<records::TransferGlance> all = glances();
  return records::count_activity(all, pairings_waiting, guests_.session_count());
}

void TransferList::refresh_activity() {
  records::Activity now = activity();
  if (!mark_activity(now)) return;
  events_.send(std::move(now));
}

}  // namespace marn::transfer
