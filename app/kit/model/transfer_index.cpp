#include "app/kit/model/transfer_index.h"

namespace marn::kit::model {

// A transfer's rank is its place counted from the end of the list: putting one first leaves
// every other rank as it was.
void TransferIndex::rebuild(const std::vector<protocol::TransferInfo>& all) {
  ranks_.clear();
  ranks_.reserve(all.size());
  tallies_.clear();
  std::fill(lists_.begin(), lists_.end(), 0);
  open_ = 0;
  size_ = all.size();
  for (std::size_t i = 0; i < all.size(); ++i) {
    // A repeated id is found at its first place, as a search from the start finds it.
    ranks_.emplace(all[i].transferId, size_ - 1 - i);
    count(all[i], 1);
  }
}

void TransferIndex::replaced(const protocol::TransferInfo& before, const protocol::TransferInfo& now) {
  count(before, -1);
  count(now, 1);
}

void TransferIndex::putFirst(const protocol::TransferInfo& now) {
  ranks_.emplace(now.transferId, size_++);
  count(now, 1);
}

std::optional<std::size_t> TransferIndex::place(std::string_view transferId) const {
  const std::optional<std::uint64_t> at = rank(transferId);
  if (!at) return std::nullopt;
  return static_cast<std::size_t>(size_ - 1 - *at);
}

std::optional<std::uint64_t> TransferIndex::rank(std::string_view transferId) const {
  auto it = ranks_.find(transferId);
  if (it == ranks_.end()) return std::nullopt;
  return it->second;
}

TransferIndex::Tally TransferIndex::tally(const std::string& jobId) const {
  auto it = tallies_.find(jobId);
  return it == tallies_.end() ? Tally{} : it->second;
}

void TransferIndex::count(const protocol::TransferInfo& t, int by) {
  lists_.at(static_cast<std::size_t>(t.list())) += static_cast<std::size_t>(by);
  if (!t.isFinal()) open_ += static_cast<std::size_t>(by);
  if (!t.jobId) return;
  Tally& tally = tallies_[*t.jobId];
  tally.all += by;
  if (t.kind() == protocol::TransferState::completed) tally.done += by;
  if (tally.all == 0) tallies_.erase(*t.jobId);
}

}  // namespace marn::kit::model
