/*
 * Turns ended transfers into stored history entries, ages them out, and answers the application's
 * requests to page through, remove or send them again. A change follows one path: the entries are
 * altered in memory, a write of the file is scheduled or awaited, and an event carries the new
 * count. That order matters, because both the write's snapshot and the count are taken from the
 * entries as they stand at the call. What a transfer's own record does not hold, such as the paths
 * or the text behind it, is asked of the queue and the kept texts while the entry is being made.
 */
#include "daemon/core/history/history.h"

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "daemon/async/blocking.h"
#include "daemon/async/clock.h"
#include "daemon/core/history/content.h"
#include "daemon/core/identity/trusted_list.h"
#include "daemon/core/intake/mediatype.h"
#include "daemon/core/node/core.h"
#include "daemon/core/node/current_settings.h"
#include "daemon/core/node/pool.h"

namespace marn::history {
namespace {

using intake::Category;
using records::Direction;
using records::TransferKind;
using records::TransferState;

// Bounds the disk lookups for one entry: of 50 saved names the first 20 are examined, while the
// stored entry in the view still lists all 50.
inline constexpr std::size_t kMaxFilesShown = 20;

// Two states map to their own status and any other becomes failed, so a newly added ended state
// shows as a failure until it gets a case here. record lets only finished states reach this point.
HistoryStatus status_of(TransferState state) {
  switch (state) {
    case TransferState::completed: return HistoryStatus::completed;
    case TransferState::cancelled: return HistoryStatus::cancelled;
    default: return HistoryStatus::failed;
  }
}

// The error_code overload does not throw for a path that cannot be looked at, for want of
// permission say: it counts as absent. An empty list gives true, which is why the caller tests for
// emptiness first.
bool all_exist(const std::vector<std::filesystem::path>& paths) {
  return std::all_of(paths.begin(), paths.end(), [](const std::filesystem::path& p) {
    std::error_code ec;
    return std::filesystem::exists(p, ec);
  });
}

MarnError no_such_entry() { return MarnError::make(ErrorCode::not_found, "no such history entry"); }

HistoryFile examine(const std::filesystem::path& destination, const std::string& name, bool verified) {
  HistoryFile file;
  file.name = name;
  file.path = destination / name;
  const auto info = intake::mediatype::of_path(file.path);
  // An item that cannot be examined is still listed, with its name, its path and the generic media
  // type; the fields set below keep their defaults.
  if (!info) {
    file.media_type = std::string(intake::mediatype::kOctetStream);
    return file;
  }
  file.exists = true;
  file.is_folder = info->is_folder;
  file.size = info->size;
  file.media_type = std::string(info->media_type);
  file.category = info->category;
  // Both must hold: a harmless type is not enough when the transfer was not verified.
  file.opens_safely = info->opens_safely && verified;
  return file;
}

// The category of an ended transfer, and the paths its user chose when they are kept.
void describe_content(const records::TransferInfo& info, const std::optional<QueuedJob>& job,
                      const std::optional<records::TextContent>& kept, StoredEntry& entry) {
  if (info.kind == TransferKind::text) {
    // A sent text is judged by the hint of its queued job, a received one by the kept text. When
    // that source is gone, the entry counts as plain text.
    const bool link =
        info.direction == Direction::send ? job && job->text_hint == "link" : kept && kept->content == "link";
    entry.category = link ? Category::links : Category::text;
    return;
  }
  if (info.direction == Direction::receive && !info.saved_as.empty()) {
    entry.category = placed_category(info.saved_as, info.destination);
    return;
  }
  // Outbox jobs are passed over, since their content lives in the outbox and not at paths to keep.
  // An entry left without source paths is one that retry refuses.
  if (info.direction == Direction::send && job && !job->outbox && !job->paths.empty()) {
    entry.source_paths = job->paths;
    entry.category = common_category(entry.source_paths);
    return;
  }
  // Reached by files with neither saved names nor usable job paths, such as a receive that failed
  // before placing anything: the item names and the counts are what is left to judge by.
  entry.category = item_category(info.items, info.entry_count, info.item_count);
}

// Sleeps before it works, because start has already applied the retention once. The coroutine owns
// a share of the clock, so its wait stays valid after the node is gone; `history` may dangle by
// then and is touched only after the lock succeeds.
boost::asio::awaitable<void> daily_retention(std::weak_ptr<const void> holder, std::shared_ptr<async::Clock> clock,
                                             History& history) {
  for (;;) {
    co_await clock->sleep_for(kRetentionTick);
    // Held for this pass and released before the next sleep, so that a wait of a day does not keep
    // the node alive.
    std::shared_ptr<const void> held = holder.lock();
    if (!held) co_return;
    history.apply_retention();
  }
}

}  // namespace

// record and retry call the links without testing them, so an empty one is refused here and not
// met halfway through a call.
History::History(HistoryStore loaded, Links links, const node::CurrentSettings& settings,
                 const identity::TrustedList& trusted, async::Channel<records::Event>& events,
                 std::shared_ptr<async::Clock> clock, const node::Runtime& runtime, async::TaskGroup& tasks,
                 node::Holder holder)
    : entries_(std::move(loaded)),
      links_(std::move(links)),
      settings_(settings),
      trusted_(trusted),
      events_(events),
      clock_(std::move(clock)),
      runtime_(runtime),
      tasks_(tasks),
      holder_(std::move(holder)) {
  // Sending an entry again is never silently unavailable.
  if (!links_.find_job || !links_.kept_text || !links_.enqueue)
    throw std::invalid_argument("the history is built with every step it asks of the queue and the texts");
}

// A change is written on the blocking pool and not waited for; a failed write is dropped and
// the next change writes every entry again. Tried: one write at a time, the changes made while
// it runs sharing the next, whose snapshot a task on the node's executor took; with thousands of
// entries it was cheaper, but callers that change the history from another thread raced with that
// snapshot. Sharing writes needs each snapshot taken where its change is made.
void History::save_later() {
  // The snapshot is taken here, in the caller's turn, so the pool never reads the live entries.
  // Without a value nothing is scheduled and the change stays in memory.
  std::optional<std::function<void()>> write = entries_.file_write();
  if (write) node::on_pool_later(runtime_, tasks_, std::move(*write));
}

// The same write, awaited.
boost::asio::awaitable<void> History::save_now() {
  // Taken before the wait: a change made while the write runs is not part of it and needs a save
  // of its own.
  std::optional<std::function<void()>> write = entries_.file_write();
  if (write) co_await async::run_blocking(runtime_.blocking, std::move(*write));
}

void History::record(const records::TransferInfo& info) {
  if (!records::is_finished(info.state) || info.guest) return;
  // One snapshot serves both the retention test and the excerpt test, so a setting changed midway
  // cannot mix old and new choices in one entry.
  const store::Settings settings = settings_.snapshot();
  if (settings.history_retention == store::HistoryRetention::off) return;

  const std::optional<QueuedJob> job = links_.find_job(info.transfer_id);
  std::optional<records::TextContent> kept;
  if (info.kind == TransferKind::text) kept = links_.kept_text(info.transfer_id);

  // The entry gets an id of its own, 16 random bytes as 32 hex digits, separate from the
  // transfer's. The category is left to describe_content, which may also fill source_paths. A
  // transfer without an end time is stamped with the present.
  StoredEntry entry{.entry_id = ids::hex(random_bytes<16>()),
                    .transfer_id = info.transfer_id,
                    .job_id = info.job_id,
                    .direction = info.direction,
                    .device_id = info.device_id,
                    .device_name = info.device_name,
                    .guest = false,
                    .kind = info.kind,
                    .origin = info.origin,
                    .status = status_of(info.state),
                    .error = info.error,
                    .by = info.by,
                    .items = info.items,
                    .item_count = info.item_count,
                    .entry_count = info.entry_count,
                    .file_count = info.file_count,
                    .total_bytes = info.total_bytes,
                    .started_at = info.started_at,
                    .finished_at = info.finished_at.value_or(async::unix_seconds(clock_->wall_now())),
                    .destination = info.destination,
                    .saved_as = info.saved_as,
                    .source_paths = {},
                    .verified = info.verified,
                    .text_excerpt = std::nullopt};
  describe_content(info, job, kept, entry);
  // An excerpt needs both the setting and a text that is still kept; otherwise the entry goes
  // without one.
  if (info.kind == TransferKind::text && settings.history_text_excerpt && kept) {
    entry.text_excerpt = text_excerpt(kept->text);
  }
  entries_.put(std::move(entry));
  save_later();
  changed();
}

std::vector<std::string> History::saved_names(std::string_view transfer_id) const {
  return entries_.saved_names(transfer_id);
}

HistoryPage History::list(const HistoryQuery& query) const {
  const Matcher matcher(query);
  const std::uint64_t skip = query.offset.value_or(0);
  const std::size_t size = page_size(query.limit);
  HistoryEntries::Matches found = entries_.newest(matcher, skip, size);
  HistoryPage page;
  page.total = found.total;
  page.matched = found.matched;
  page.entries.reserve(found.taken.size());
  // Only the entries taken for this page are looked up on disk, so the cost follows the page size
  // and not the length of the history.
  for (const StoredEntry& entry : found.taken) page.entries.push_back(this->entry(entry));
  return page;
}

// Existence and trust are looked up at each call and not stored, so two views of one entry can
// differ. The tests for can_retry run cheapest first: the source paths are looked up only for an
// undelivered send of files.
HistoryEntry History::entry(const StoredEntry& entry) const {
  HistoryEntry view;
  view.stored = entry;
  if (entry.direction == Direction::receive && entry.destination) {
    const std::size_t shown = std::min(entry.saved_as.size(), kMaxFilesShown);
    for (std::size_t i = 0; i < shown; ++i)
      view.files.push_back(examine(*entry.destination, entry.saved_as[i], entry.verified));
  }
  // all_of is true for an empty list, hence the first test: an entry with no files to show is not
  // marked as opening safely.
  view.opens_safely = !view.files.empty() && std::all_of(view.files.begin(), view.files.end(),
                                                         [](const HistoryFile& f) { return f.opens_safely; });
  // A text is never sent again from here, whatever paths an edited file gives it.
  view.can_retry = entry.direction == Direction::send && entry.kind == TransferKind::files &&
                   entry.status != HistoryStatus::completed && !entry.source_paths.empty() &&
                   all_exist(entry.source_paths) && trusted_.find(entry.device_id).has_value();
  return view;
}

// The file is written even when nothing was held, but the event goes out only if entries were
// dropped.
boost::asio::awaitable<std::size_t> History::clear() {
  const std::size_t dropped = entries_.clear();
  co_await save_now();
  if (dropped > 0) changed();
  co_return dropped;
}

boost::asio::awaitable<Result<void>> History::remove(std::string_view entry_id) {
  // An unknown id is answered at once, with no write and no event.
  if (entries_.remove(entry_id) == 0) co_return no_such_entry();
  co_await save_now();
  changed();
  co_return Result<void>{};
}

// The disk may have changed since can_retry was shown, so the paths are looked up again and each
// refusal gives its reason. Nothing is queued until every path is found: with the second of three
// gone, the error names the second and the third is not looked at.
Result<Enqueued> History::retry(std::string_view entry_id) {
  const std::optional<StoredEntry> entry = entries_.find(entry_id);
  if (!entry) return no_such_entry();
  if (entry->direction != Direction::send) {
    return MarnError::make(ErrorCode::invalid_request, "only a sent transfer can be sent again");
  }
  if (entry->kind != TransferKind::files || entry->source_paths.empty()) {
    return MarnError::make(ErrorCode::invalid_request,
                           "what was sent is not kept, so it cannot be sent again from here");
  }
  if (entry->status == HistoryStatus::completed) {
    return MarnError::make(ErrorCode::invalid_request, "this transfer was delivered");
  }
  for (const std::filesystem::path& path : entry->source_paths) {
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) {
      MarnError gone = MarnError::make(ErrorCode::source_missing, "deleted, moved or renamed: " + path.native());
      gone.path = path.native();
      return gone;
    }
  }
  return links_.enqueue(entry->device_id, entry->source_paths);
}

void History::text_saved(std::string_view transfer_id, const std::filesystem::path& folder, const std::string& name) {
  // No entry exists when, for example, the history was off or the transfer was a guest's; then
  // there is nothing to write or announce.
  if (!entries_.note_text_saved(transfer_id, folder, name)) return;
  save_later();
  changed();
}

// Reads the size at the time of the call, so it belongs after the change: removing one of five
// entries must announce 4.
void History::changed() { events_.send(records::HistoryChanged{.total = size()}); }

void History::apply_retention() {
  const store::HistoryRetention retention = settings_.snapshot().history_retention;
  // With the history off, the write is asked for even when memory was already empty; only the
  // event depends on something having been dropped.
  if (retention == store::HistoryRetention::off) {
    const std::size_t dropped = entries_.clear();
    save_later();
    if (dropped > 0) changed();
    return;
  }
  const std::optional<std::uint64_t> period = store::history_retention_secs(retention);
  // A choice without a period sets no age limit, so nothing expires.
  if (!period) return;
  const std::size_t dropped = entries_.drop_expired(*period, async::unix_seconds(clock_->wall_now()));
  // A day on which nothing expired costs neither a write nor an event.
  if (dropped == 0) return;
  save_later();
  changed();
}

// Applied at once, so that entries which expired while the daemon was stopped do not wait a day
// for the first tick.
async::TaskHandle History::start(const boost::asio::any_io_executor& executor) {
  apply_retention();
  return async::spawn_task(executor, daily_retention(holder_(), clock_, *this));
}

std::size_t History::size() const { return entries_.size(); }

}  // namespace marn::history
