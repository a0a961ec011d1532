/*
 * Turns the model's transfers into the rows of one transfer list, where the transfers of a job
 * share a row, and keeps those rows up to date between calls. rows compares the source's versions
 * with those it last answered for: equal ones return the kept rows, and a complete run of noted
 * changes is applied by followSingles, or by follow while some row is a group. Both may give up
 * halfway and return false, since rows then groups the whole list again and replaces what they
 * left.
 */
#include "app/kit/model/transfer_rows.h"

#include <algorithm>
#include <map>
#include <unordered_set>

namespace marn::kit::model {

// Summed afresh on each call, so overwriting a transfer in its row leaves no kept total to
// correct.
std::int64_t TransferGroup::totalBytes() const {
  std::int64_t sum = 0;
  for (const protocol::TransferInfo& t : transfers) sum += t.totalBytes;
  return sum;
}

std::int64_t TransferGroup::bytesDone() const {
  std::int64_t sum = 0;
  for (const protocol::TransferInfo& t : transfers) sum += t.bytesDone;
  return sum;
}

void TransferChanges::note(std::uint64_t version, std::string transferId) {
  noted_.emplace_back(version, std::move(transferId));
  if (noted_.size() > kKept) noted_.pop_front();
}

// Answers only if each version after `from` up to `to` was noted exactly once. From 5 to 8 it
// needs 6, 7 and 8; if 6 was already dropped or 7 was not noted, `expected` disagrees and the
// caller gets none. The pointers lead into noted_, so they must be used before note drops those
// entries.
std::optional<std::vector<const std::string*>> TransferChanges::between(std::uint64_t from, std::uint64_t to) const {
  std::vector<const std::string*> ids;
  if (to <= from) return ids;
  // Versions only grow, so the changes after `from` are the last ones noted.
  auto first = std::partition_point(noted_.begin(), noted_.end(), [from](const auto& n) { return n.first <= from; });
  std::uint64_t expected = from + 1;
  for (auto at = first; at != noted_.end() && at->first <= to; ++at, ++expected) {
    if (at->first != expected) return std::nullopt;
    ids.push_back(&at->second);
  }
  if (expected != to + 1) return std::nullopt;
  return ids;
}

bool TransferRows::shown(const protocol::TransferInfo& t, const std::set<std::string>& removed) const {
  return t.list() == list_ && !removed.contains(t.transferId);
}

// The list is part of a job's row id, so one job has different row ids in different lists.
std::string TransferRows::rowId(const protocol::TransferInfo& t) const {
  return t.jobId ? *t.jobId + "/" + std::string(rawValue(list_)) : t.transferId;
}

std::vector<TransferGroup> TransferRows::group(protocol::TransferList list, const std::vector<protocol::TransferInfo>& transfers,
                                               const std::set<std::string>& removed) {
  const TransferRows rows(list);
  std::vector<TransferGroup> out;
  std::map<std::string, std::size_t> rowOfJob;
  for (const protocol::TransferInfo& t : transfers) {
    if (!rows.shown(t, removed)) continue;
    if (!t.jobId) {
      out.push_back({t.transferId, {t}});
      continue;
    }
    // The row's index is recorded before the row is pushed, so out.size() is where it will land.
    // With A of job J, B without a job and C of job J, J maps to 0, B becomes row 1 and C joins
    // row 0.
    auto [at, fresh] = rowOfJob.emplace(*t.jobId, out.size());
    if (fresh) {
      out.push_back({rows.rowId(t), {t}});
    } else {
      out[at->second].transfers.push_back(t);
    }
  }
  return out;
}

const std::vector<TransferGroup>& TransferRows::rows(const RowSource& source, const TransferChanges& changes) {
  const std::pair now(source.transfersVersion, source.removedVersion);
  if (at_ == now) return rows_;
  std::optional<std::vector<const std::string*>> ids;
  // A change of the removed set names no transfers to follow, so it leads to a full grouping, as
  // does the first call, when at_ is empty.
  if (at_ && at_->second == source.removedVersion) ids = changes.between(at_->first, source.transfersVersion);
  if (!ids || !(groups_ ? follow(source, *ids) : followSingles(source, *ids))) {
    grouped(group(list_, source.transfers, source.removed));
  }
  at_ = now;
  return rows_;
}

void TransferRows::grouped(std::vector<TransferGroup> rows) {
  rows_ = std::move(rows);
  groups_ = false;
  jobRows_.clear();
  for (const TransferGroup& row : rows_) {
    groups_ = groups_ || row.isGroup();
    // A job's only transfer is entered too, so that followSingles notices when a second one
    // arrives.
    if (row.first().jobId) jobRows_.insert(row.id);
  }
}

// Needs rows of one transfer each, in list order, so that ranks fall from row to row and a binary
// search finds the place. With rows of ranks 9, 6 and 2, a transfer of rank 4 lands before the row
// of rank 2.
bool TransferRows::followSingles(const RowSource& source, const std::vector<const std::string*>& ids) {
  const TransferIndex& index = source.index;
  bool known = true;
  auto rankOf = [&](const TransferGroup& row) {
    const std::optional<std::uint64_t> rank = index.rank(row.first().transferId);
    known = known && rank.has_value();
    return rank.value_or(0);
  };
  std::unordered_set<std::string_view> done;
  for (const std::string* id : ids) {
    // source.transfers already holds the latest state, so an id noted several times needs one
    // pass.
    if (!done.insert(*id).second) continue;
    const std::optional<std::uint64_t> rank = index.rank(*id);
    const std::optional<std::size_t> place = index.place(*id);
    if (!rank || !place) return false;
    // The first row whose transfer stands at or after this one's place.
    auto at = std::partition_point(rows_.begin(), rows_.end(), [&](const TransferGroup& row) { return rankOf(row) > *rank; });
    const protocol::TransferInfo& now = source.transfers.at(*place);
    const bool wanted = shown(now, source.removed);
    const std::string rowNow = wanted ? rowId(now) : std::string();
    if (at != rows_.end() && at->first().transferId == *id) {
      if (wanted && at->id == rowNow) {
        at->transfers.front() = now;
        continue;
      }
      // The transfer is no longer shown here or its row id changed. erase yields the following
      // row, so `at` is still the right place for the insertion below.
      jobRows_.erase(at->id);
      at = rows_.erase(at);
    }
    if (!wanted) continue;
    // A job's second transfer in the list joins its row: grouped again.
    if (now.jobId && !jobRows_.insert(rowNow).second) return false;
    rows_.insert(at, TransferGroup{rowNow, {now}});
  }
  // A row without a rank was compared as 0 and may have misled the search, so the result is
  // refused.
  return known;
}

// Leaves jobRows_ alone: groups_ stays set until grouped refills both, and followSingles does not
// run before that.
bool TransferRows::follow(const RowSource& source, const std::vector<const std::string*>& ids) {
  const std::vector<protocol::TransferInfo>& all = source.transfers;
  std::unordered_set<std::string_view> changed;
  for (const std::string* id : ids) changed.insert(*id);
  // A changed transfer that keeps its row of one is updated where it stands; the other
  // changed transfers' rows are taken out, and put in again below where they now belong.
  std::unordered_set<std::string_view> settled;
  for (auto row = rows_.begin(); row != rows_.end();) {
    const bool touched = std::any_of(row->transfers.begin(), row->transfers.end(),
                                     [&](const protocol::TransferInfo& x) { return changed.contains(x.transferId); });
    if (!touched) {
      ++row;
      continue;
    }
    // A change to one member may split the group or move its row, so it is left to a full
    // grouping.
    if (row->isGroup()) return false;
    const std::string& id = row->first().transferId;
    auto now = std::find_if(all.begin(), all.end(), [&](const protocol::TransferInfo& t) { return t.transferId == id; });
    if (now != all.end() && shown(*now, source.removed) && rowId(*now) == row->id) {
      row->transfers.front() = *now;
      // The view points into source.transfers, because rows_ moves its elements when a later row
      // is erased.
      settled.insert(now->transferId);
      ++row;
    } else {
      row = rows_.erase(row);
    }
  }
  // The rest come in the model's order, each after the rows whose first transfer is earlier.
  std::size_t pending = changed.size() - settled.size();
  std::unordered_set<std::string> rowsBefore;
  for (auto t = all.begin(); t != all.end() && pending > 0; ++t) {
    const bool wanted = shown(*t, source.removed);
    std::string id = wanted ? rowId(*t) : std::string();
    if (changed.contains(t->transferId) && !settled.contains(t->transferId)) {
      --pending;
      if (wanted) {
        // The row may already stand because of an earlier transfer or one further down the list;
        // joining it can change its order, so everything is grouped again.
        if (rowsBefore.contains(id) ||
            std::any_of(rows_.begin(), rows_.end(), [&](const TransferGroup& r) { return r.id == id; })) {
          return false;
        }
        // Counts the rows that begin earlier in the list. If P and R of job J stand around a new
        // Q, rowsBefore holds J's row at Q, the count is 1 and Q goes right after that row.
        const auto before =
            std::count_if(rows_.begin(), rows_.end(), [&](const TransferGroup& r) { return rowsBefore.contains(r.id); });
        rows_.insert(rows_.begin() + before, TransferGroup{id, {*t}});
      }
    }
    // Entered only after the placing above, or a new transfer would find its own row id and be
    // taken for one joining a row.
    if (wanted) rowsBefore.insert(std::move(id));
  }
  return true;
}

}  // namespace marn::kit::model
