#pragma once
// Where each transfer stands in the model's list, how many each transfer list holds and how
// many of each job's transfers are done, kept up to date change by change. During a stream of
// events (thousands of sends at once) finding the changed transfer, counting the lists and
// counting the jobs went over the whole list on every event. Main thread only.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/kit/protocol/transfers.h"

namespace marn::kit::model {

class TransferIndex {
public:
  struct Tally {
    std::int64_t done = 0;
    std::int64_t all = 0;
    bool operator==(const Tally&) const = default;
  };

  // Made afresh from the whole list.
  void rebuild(const std::vector<protocol::TransferInfo>& all);
  // `before` was replaced by `now` at its place.
  void replaced(const protocol::TransferInfo& before, const protocol::TransferInfo& now);
  // `now` was put first in the list.
  void putFirst(const protocol::TransferInfo& now);

  // The transfer's place in the list.
  std::optional<std::size_t> place(std::string_view transferId) const;
  // A key that orders transfers as the list does, the first the highest; it stays while the
  // list changes only by `replaced` and `putFirst`.
  std::optional<std::uint64_t> rank(std::string_view transferId) const;
  std::size_t inList(protocol::TransferList list) const { return lists_.at(static_cast<std::size_t>(list)); }
  std::size_t open() const { return open_; }
  // The job's transfers in the list, and those of them completed.
  Tally tally(const std::string& jobId) const;
  const std::unordered_map<std::string, Tally>& tallies() const { return tallies_; }

private:
  void count(const protocol::TransferInfo& t, int by);

  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::unordered_map<std::string, std::uint64_t, Hash, std::equal_to<>> ranks_;
  std::uint64_t size_ = 0;
  std::vector<std::size_t> lists_ = std::vector<std::size_t>(4, 0);
  std::size_t open_ = 0;
  std::unordered_map<std::string, Tally> tallies_;
};

}  // namespace marn::kit::model
