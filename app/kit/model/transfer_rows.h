#pragma once
// The rows of one transfer list kept from one change of the transfers to the next. Grouping a
// list copies every transfer in it, and during a stream of events (thousands of sends at
// once) that copy on every change was most of the window's time; a change of one transfer now
// updates, puts in or takes out its own row, and only a change the model did not note
// transfer by transfer groups the list again. Main thread only.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <set>
#include <unordered_set>
#include <string>
#include <utility>
#include <vector>

#include "app/kit/model/transfer_index.h"
#include "app/kit/protocol/transfers.h"

namespace marn::kit::model {

// One row of a transfer list: a transfer alone, or a job's destinations in that list.
struct TransferGroup {
  std::string id{};
  std::vector<protocol::TransferInfo> transfers{};

  const protocol::TransferInfo& first() const { return transfers.front(); }
  bool isGroup() const { return transfers.size() > 1; }
  std::int64_t totalBytes() const;
  std::int64_t bytesDone() const;
  bool operator==(const TransferGroup&) const = default;
};

// The transfers changed one at a time, each by the version of the transfer list its change
// made; the oldest are dropped, and rows that far behind are grouped again.
class TransferChanges {
public:
  void note(std::uint64_t version, std::string transferId);
  // The ids changed after version `from` up to `to`, oldest first; nothing when a change in
  // between was not noted.
  std::optional<std::vector<const std::string*>> between(std::uint64_t from, std::uint64_t to) const;

private:
  static constexpr std::size_t kKept = 1024;
  std::deque<std::pair<std::uint64_t, std::string>> noted_;
};

// What the rows are made from: the transfers in the model's order, the ids taken off the
// lists, the versions of both, and the transfers' index as it stands now.
struct RowSource {
  const std::vector<protocol::TransferInfo>& transfers;
  const std::set<std::string>& removed;
  std::uint64_t transfersVersion = 0;
  std::uint64_t removedVersion = 0;
  const TransferIndex& index;
};

class TransferRows {
public:
  TransferRows() = default;
  explicit TransferRows(protocol::TransferList list) : list_(list) {}

  // The list's rows for `source`: those kept, followed through the noted changes, or grouped
  // again.
  const std::vector<TransferGroup>& rows(const RowSource& source, const TransferChanges& changes);

  // Every row from the start: rows stand in the order of their first transfer, and a job's
  // transfers in the list share one row.
  static std::vector<TransferGroup> group(protocol::TransferList list, const std::vector<protocol::TransferInfo>& transfers,
                                          const std::set<std::string>& removed);

private:
  bool shown(const protocol::TransferInfo& t, const std::set<std::string>& removed) const;
  std::string rowId(const protocol::TransferInfo& t) const;
  // The rows follow the changes of the transfers with these ids; false where a change
  // touches a job's row of several, and the list is grouped again.
  bool follow(const RowSource& source, const std::vector<const std::string*>& ids);
  // The same where every row is one transfer: the rows stand by their transfers' ranks, so a
  // changed transfer's row is found, and its new row put in, by a search.
  bool followSingles(const RowSource& source, const std::vector<const std::string*>& ids);
  void grouped(std::vector<TransferGroup> rows);

  protocol::TransferList list_ = protocol::TransferList::active;
  std::vector<TransferGroup> rows_;
  // Whether some row holds several transfers, and the ids of the rows of jobs.
  bool groups_ = false;
  std::unordered_set<std::string> jobRows_;
  std::optional<std::pair<std::uint64_t, std::uint64_t>> at_;
};

}  // namespace marn::kit::model
