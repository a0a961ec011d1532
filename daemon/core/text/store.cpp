/*
 * Keeps the map of texts and the queue of their ids in step: both insert and retain change the two
 * together, so an id in the queue has its entry in the map.
 */
#include "daemon/core/text/store.h"

#include <algorithm>
#include <unordered_set>

namespace marn::text {

void TextStore::insert(const std::string& transfer_id, Kept kept) {
  auto [it, added] = texts_.insert_or_assign(transfer_id, std::move(kept));
  // Only a new id is queued; queuing a replaced one again would let its first place evict the
  // newer text.
  if (added) order_.push_back(transfer_id);
  while (order_.size() > kMaxKeptTexts) {
    texts_.erase(order_.front());
    order_.pop_front();
  }
}

void TextStore::retain(const std::vector<std::string>& transfer_ids) {
  const std::unordered_set<std::string> keep(transfer_ids.begin(), transfer_ids.end());
  std::erase_if(order_, [&](const std::string& id) { return !keep.contains(id); });
  std::erase_if(texts_, [&](const auto& item) { return !keep.contains(item.first); });
}

const Kept* TextStore::find(const std::string& transfer_id) const {
  auto it = texts_.find(transfer_id);
  return it == texts_.end() ? nullptr : &it->second;
}

}  // namespace marn::text
