// The history: rows from the core's history store once one page of it has come, from the
// model's own ended transfers until then; the device filter and the count; loading a page
// for the filter that is still current; sending an entry again; the retention.
#include <algorithm>
#include <iterator>
#include <cstdlib>

#include "app/kit/model/app_model.h"
#include "app/kit/model/names.h"
#include "app/kit/strings/l10n.h"
#include "app/kit/strings/safe_text.h"
#include "app/kit/strings/texts.h"
#include "app/kit/strings/unicode.h"

namespace marn::kit::model {

namespace {

bool isEnded(const protocol::TransferInfo& t) {
  static constexpr std::string_view kEnded[] = {"completed", "direct_unavailable", "cancelled", "failed"};
  return std::find(std::begin(kEnded), std::end(kEnded), t.state) != std::end(kEnded) && t.resumable != true;
}

bool passesStatus(strings::HistoryFilter::Status status, const std::string& state) {
  switch (status) {
    case strings::HistoryFilter::Status::all: return true;
    case strings::HistoryFilter::Status::completed: return state == "completed";
    case strings::HistoryFilter::Status::failed: return state == "failed" || state == "direct_unavailable";
    case strings::HistoryFilter::Status::cancelled: return state == "cancelled";
  }
  return false;
}

bool passesDirection(strings::HistoryFilter::Direction direction, const std::string& wire) {
  switch (direction) {
    case strings::HistoryFilter::Direction::all: return true;
    case strings::HistoryFilter::Direction::send: return wire == "send";
    case strings::HistoryFilter::Direction::receive: return wire == "receive";
  }
  return false;
}

// The path with the home folder written "~" wherever it stands as a whole folder.
std::string homeAsTilde(std::string path) {
  const char* env = std::getenv("HOME");
  std::string home = env != nullptr ? env : "";
  while (home.size() > 1 && home.ends_with('/')) home.pop_back();
  if (home.empty() || home == "/") return path;
  std::string out;
  std::size_t from = 0;
  for (std::size_t at = path.find(home); at != std::string::npos; at = path.find(home, at + 1)) {
    const std::size_t end = at + home.size();
    // "/home/al" is no part of "/home/alice".
    if (end < path.size() && path[end] != '/') continue;
    if (at < from) continue;
    out.append(path, from, at - from);
    out += '~';
    from = end;
  }
  out.append(path, from);
  return out;
}

}  // namespace

// Rows.

const std::vector<protocol::TransferInfo>& AppModel::endedTransfers() const {
  return ended_.get(readVersions(historyFromCore, records, transfers), [&] {
    std::vector<protocol::TransferInfo> out;
    if (historyFromCore.get()) {
      for (const protocol::HistoryEntry& entry : records.get()) out.push_back(entry.transfer());
      return out;
    }
    const std::vector<protocol::TransferInfo>& all = transfers.get();
    std::copy_if(all.begin(), all.end(), std::back_inserter(out), isEnded);
    return out;
  });
}

const std::vector<HistoryRow>& AppModel::history() const {
  if (historyFromCore.get()) {
    // The core filtered and ordered the page.
    return coreHistory_.get(readVersions(records, texts_, names_, jobs), [&] {
      std::vector<HistoryRow> rows;
      const std::map<std::string, std::string>& kept = texts_.get();
      for (const protocol::HistoryEntry& entry : records.get()) {
        protocol::TransferInfo t = entry.transfer();
        if (t.isText()) {
          if (auto text = kept.find(t.transferId); text != kept.end()) t.text = text->second;
        }
        rows.push_back({t, title(t), names(t)});
      }
      return rows;
    });
  }
  const std::vector<HistoryRow>& rows = ownHistory_.get(readVersions(transfers, names_, jobs, historyFilter), [&] {
    const strings::HistoryFilter& filter = historyFilter.get();
    const std::string search(strings::unicode::trim(filter.search, strings::unicode::isWhitespace));
    std::vector<HistoryRow> out;
    for (const protocol::TransferInfo& t : transfers.get()) {
      if (!isEnded(t) || !passesStatus(filter.status, t.state) || !passesDirection(filter.direction, t.direction)) {
        continue;
      }
      if (filter.device && t.deviceId != *filter.device) continue;
      HistoryRow row{t, title(t), names(t)};
      if (filter.category && category(t, row.names) != *filter.category) continue;
      if (!search.empty()) {
        std::string haystack = row.title + "\n" + t.deviceName;
        for (const std::string& name : row.names) haystack += "\n" + name;
        if (!names::contains(haystack, search)) continue;
      }
      out.push_back(std::move(row));
    }
    // Newest first; rows without a date last; equal dates keep the transfer list's order.
    std::stable_sort(out.begin(), out.end(), [](const HistoryRow& a, const HistoryRow& b) {
      const std::optional<double> x = a.date();
      const std::optional<double> y = b.date();
      if (!y) return x.has_value();
      return x && *x > *y;
    });
    return out;
  });
  const std::optional<double> since = historySince(historyFilter.get().period, now());
  if (!since) return rows;
  // In that order the period keeps the dated rows down to `since`, and every row without a
  // date; the cut moves only as rows cross it.
  const auto dated = std::partition_point(rows.begin(), rows.end(), [](const HistoryRow& r) { return r.date().has_value(); });
  const auto cut = std::partition_point(rows.begin(), dated, [&](const HistoryRow& r) { return *r.date() >= *since; });
  const std::array<std::size_t, 3> key{static_cast<std::size_t>(ownHistory_.made()),
                                       static_cast<std::size_t>(cut - rows.begin()),
                                       static_cast<std::size_t>(dated - rows.begin())};
  return periodHistory_.get(key, [&] {
    std::vector<HistoryRow> kept(rows.begin(), cut);
    kept.insert(kept.end(), dated, rows.end());
    return kept;
  });
}

std::vector<std::pair<std::string, std::string>> AppModel::historyDevices() const {
  std::map<std::string, std::string> byId;
  for (const protocol::TrustedDevice& d : devices.get()) byId.emplace(d.deviceId, d.name());
  for (const protocol::TransferInfo& t : endedTransfers()) {
    if (t.guest != true) byId.emplace(t.deviceId, t.deviceName);
  }
  std::vector<std::pair<std::string, std::string>> out(byId.begin(), byId.end());
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return names::before(a.second, b.second); });
  return out;
}

std::int64_t AppModel::historyCount() const {
  if (historyFromCore.get()) return historyTotal.get();
  const std::vector<protocol::TransferInfo>& all = transfers.get();
  return std::count_if(all.begin(), all.end(), isEnded);
}

std::string AppModel::category(const protocol::TransferInfo& t, const std::vector<std::string>& names) {
  if (t.isText()) return strings::SafeText::link(t.text.value_or("")) ? "links" : "text";
  if (names.size() != 1) return "other_files";
  if (strings::lowerExtension(names.front()).empty()) return t.entryCount > 1 ? "folders" : "other_files";
  return std::string(strings::extensionCategory(names.front()).value_or("other_files"));
}

// Loading.

void AppModel::historyFilterChanged() {
  if (historyFilter.get() == loadedFilter_) return;
  loadedFilter_ = historyFilter.get();
  run(loadHistory());
}

// A send that ends changes the history, and a busy core answers its listing late: the events
// behind a change are applied meanwhile (awaited in line, 2,000 sends' events waited behind
// their loads, the page tens of seconds behind the core), and the changes that come while a
// load is out are joined into one load after it.
void AppModel::historyChanged() {
  if (historyLoading_) {
    historyStale_ = true;
    return;
  }
  historyLoading_ = true;
  run(loadHistoryUntilCurrent());
}

AppModel::Task AppModel::loadHistoryUntilCurrent() {
  do {
    historyStale_ = false;
    co_await loadHistory();
  } while (historyStale_);
  historyLoading_ = false;
}

AppModel::Task AppModel::loadHistory() {
  if (!has(protocol::MarnFeature::historyStore)) co_return;
  const strings::HistoryFilter asked = historyFilter.get();
  // Named: a temporary with a destructor made inside a co_await expression is destroyed twice by GCC 12.
  protocol::HistoryQuery query = historyQuery(asked, now());
  client::ServiceResult<protocol::HistoryPage> page = co_await service_->history(std::move(query));
  // A page for a filter that changed meanwhile is dropped: the later load brings the page
  // for the current one. Failures keep the rows as they were.
  if (!page.ok() || historyFilter.get() != asked) co_return;
  protocol::HistoryPage& got = page.value();
  const auto count = static_cast<std::int64_t>(got.entries.size());
  const NotifyBatch batch;
  records.set(std::move(got.entries));
  historyTotal.set(got.total.value_or(count));
  historyFromCore.set(true);
}

AppModel::Task AppModel::setHistoryRetention(std::string retention, bool confirmedClear) {
  protocol::SettingsChange change{};
  change.historyRetention = std::move(retention);
  change.historyClearConfirmed = confirmedClear;
  co_await update(std::move(change));
  co_await loadHistory();
}

// Actions on a row.

bool AppModel::canRetryFromHistory(const protocol::TransferInfo& t) const {
  const std::vector<protocol::TransferInfo>& all = transfers.get();
  if (std::any_of(all.begin(), all.end(),
                  [&](const protocol::TransferInfo& x) { return x.transferId == t.transferId; })) {
    return canRetry(t);
  }
  for (const protocol::HistoryEntry& entry : records.get()) {
    if (entry.transferId == t.transferId) return entry.canRetry == true;
  }
  return false;
}

bool AppModel::opensSafely(const protocol::TransferInfo& t) const {
  for (const protocol::HistoryEntry& entry : records.get()) {
    if (entry.transferId == t.transferId) return entry.opensSafely == true;
  }
  return false;
}

AppModel::Task AppModel::retryFromHistory(protocol::TransferInfo t) {
  const std::vector<protocol::TransferInfo>& all = transfers.get();
  if (std::any_of(all.begin(), all.end(),
                  [&](const protocol::TransferInfo& x) { return x.transferId == t.transferId; })) {
    co_await retry(std::move(t));
    co_return;
  }
  const std::vector<protocol::HistoryEntry>& kept = records.get();
  auto found = std::find_if(kept.begin(), kept.end(),
                            [&](const protocol::HistoryEntry& e) { return e.transferId == t.transferId; });
  if (found == kept.end()) co_return;
  // The records may change while the request is out.
  const protocol::HistoryEntry entry = *found;
  client::ServiceResult<protocol::SendResult> sent = co_await service_->retryHistoryEntry(entry.entryId);
  const std::vector<std::string> items = entry.items.value_or(std::vector<std::string>{});
  const NotifyBatch batch;
  if (sent.ok()) {
    for (const std::string& id : sent.value().all()) rememberNames(id, items);
    if (!std::holds_alternative<SidebarItem::Transfers>(section.get().value)) {
      section.set(SidebarItem{SidebarItem::Transfers{}});
    }
    co_return;
  }
  const protocol::MarnError* e = client::marnError(sent.error());
  if (e == nullptr) {
    problem.set(strings::L10n::macErrorGeneral());
  } else if (e->code == "source_missing") {
    const std::string path = e->path ? *e->path : items.empty() ? std::string() : items.front();
    problem.set(strings::L10n::historyRetryMissing(homeAsTilde(path)));
  } else if (e->code == "not_found") {
    problem.set(strings::L10n::historyRetryUnpaired());
  } else {
    problem.set(strings::Texts::error(*e, t.deviceName, "", false));
  }
}

}  // namespace marn::kit::model
