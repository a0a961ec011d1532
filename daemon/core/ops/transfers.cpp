/*
 * Cancels and removes transfers where the list alone is not enough, keeping the queue and the kept
 * texts in step with it. A cancel goes first to the list, then, for a send, to the queue, and the
 * transfer is stopped only when neither has settled it. Removals change the list first and then
 * pass the removed ids on to the queue.
 */
#include "daemon/core/ops/transfers.h"

#include <string>
#include <utility>
#include <vector>

#include "daemon/core/queue/queue.h"
#include "daemon/core/text/texts.h"
#include "daemon/core/transfer/transfer_list.h"

namespace marn::ops {

Result<void> cancel_transfer(const node::Node& node, std::string_view id) {
  auto found = transfer::transfer_list(node).find_transfer(id);
  if (!found) return std::move(found).error();
  const transfer::CtlPtr& ctl = *found;
  auto settled = transfer::transfer_list(node).cancel_kept_transfer(ctl);
  if (!settled) return std::move(settled).error();
  if (*settled) return {};
  // A queued send is settled by the queue, or by its attempt's conclusion.
  if (ctl->snapshot().direction == records::Direction::send && queue::queue(node).cancel_queued(ctl)) return {};
  stop_for_cancel(ctl);
  return {};
}

Result<void> remove_transfer(const node::Node& node, std::string_view id) {
  // On an error from the list the queue and the texts are left untouched.
  if (auto removed = transfer::transfer_list(node).drop_finished(id); !removed) return removed;
  const std::string ids[] = {std::string(id)};
  queue::queue(node).forget_finished(ids);
  text::texts(node).follow_rows();
  return {};
}

std::size_t clear_finished_transfers(const node::Node& node) {
  const std::vector<std::string> removed = transfer::transfer_list(node).remove_finished();
  queue::queue(node).forget_finished(removed);
  if (!removed.empty()) text::texts(node).follow_rows();
  return removed.size();
}

void cancel_open(const node::Node& node, const DeviceId& id) {
  // One failing cancel does not keep the rest from being cancelled.
  for (const std::string& transfer_id : transfer::transfer_list(node).open_ids(id))
    (void)cancel_transfer(node, transfer_id);
}

}  // namespace marn::ops
