#include "daemon/core/history/history.h"

#include <algorithm>
#include <functional>
#include <system_error>
#include <utility>

#include "daemon/core/history/content.h"
#include "daemon/core/history/history_entries.h"
#include "daemon/core/node/core.h"
#include "daemon/core/node/pool.h"
#include "daemon/core/intake/mediatype.h"

namespace marn::history {
namespace {

using intake::Category;
using records::Direction;
using records::TransferKind;
using records::TransferState;

inline constexpr std::size_t kMaxFilesShown = 20;

HistoryEntries& held(const node::Node& node) { return history::history_entries(node); }

// A change is written on the blocking pool and not waited for; a failed write is dropped and
// the next change writes every entry again.
void save_later(const node::Node& node) {
  std::optional<std::function<void()>> write = held(node).file_write();
  if (write) node::on_pool_later(node, std::move(*write));
}

// The same write, awaited.
boost::asio::awaitable<void> save_now(node::Node node) {
  std::optional<std::function<void()>> write = held(node).file_write();
  if (write) co_await node::on_pool(node, std::move(*write));
}

HistoryStatus status_of(TransferState state) {
  switch (state) {
    case TransferState::completed: return HistoryStatus::completed;
    case TransferState::cancelled: return HistoryStatus::cancelled;
    default: return HistoryStatus::failed;
  }
}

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
  if (!info) {
    file.media_type = std::string(intake::mediatype::kOctetStream);
    return file;
  }
  file.exists = true;
  file.is_folder = info->is_folder;
  file.size = info->size;
  file.media_type = std::string(info->media_type);
  file.category = info->category;
  file.opens_safely = info->opens_safely && verified;
  return file;
}

// The category of an ended transfer, and the paths its user chose when they are kept.
void describe_content(const records::TransferInfo& info, const std::optional<QueuedJob>& job,
                      const std::optional<records::TextContent>& kept, StoredEntry& entry) {
  if (info.kind == TransferKind::text) {
    const bool link =
        info.direction == Direction::send ? job && job->text_hint == "link" : kept && kept->content == "link";
    entry.category = link ? Category::links : Category::text;
    return;
  }
  if (info.direction == Direction::receive && !info.saved_as.empty()) {
    entry.category = placed_category(info.saved_as, info.destination);
    return;
  }
  if (info.direction == Direction::send && job && !job->outbox && !job->paths.empty()) {
    entry.source_paths = job->paths;
    entry.category = common_category(entry.source_paths);
    return;
  }
  entry.category = item_category(info.items, info.entry_count, info.item_count);
}

boost::asio::awaitable<void> daily_retention(std::weak_ptr<node::Block> weak, std::shared_ptr<async::Clock> clock) {
  for (;;) {
    co_await clock->sleep_for(kRetentionTick);
    std::shared_ptr<node::Block> block = weak.lock();
    if (!block) co_return;
    history_apply_retention(node::Node(std::move(block)));
  }
}

}  // namespace

void history_record(const node::Node& node, const records::TransferInfo& info) {
  if (!records::is_finished(info.state) || info.guest) return;
  const store::Settings settings = node.settings();
  if (settings.history_retention == store::HistoryRetention::off) return;

  const Links& links = held(node).links();
  const std::optional<QueuedJob> job = links.find_job(node, info.transfer_id);
  std::optional<records::TextContent> kept;
  if (info.kind == TransferKind::text) kept = links.kept_text(node, info.transfer_id);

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
                    .finished_at = info.finished_at.value_or(async::unix_seconds(node.clock().wall_now())),
                    .destination = info.destination,
                    .saved_as = info.saved_as,
                    .source_paths = {},
                    .verified = info.verified,
                    .text_excerpt = std::nullopt};
  describe_content(info, job, kept, entry);
  if (info.kind == TransferKind::text && settings.history_text_excerpt && kept) {
    entry.text_excerpt = text_excerpt(kept->text);
  }
  held(node).put(std::move(entry));
  save_later(node);
  history_changed(node);
}

std::vector<std::string> history_saved_names(const node::Node& node, std::string_view transfer_id) {
  return held(node).saved_names(transfer_id);
}

HistoryPage list_history(const node::Node& node, const HistoryQuery& query) {
  const Matcher matcher(query);
  const std::uint64_t skip = query.offset.value_or(0);
  const std::size_t size = page_size(query.limit);
  HistoryEntries::Matches found = held(node).newest(matcher, skip, size);
  HistoryPage page;
  page.total = found.total;
  page.matched = found.matched;
  page.entries.reserve(found.taken.size());
  for (const StoredEntry& entry : found.taken) page.entries.push_back(history_entry(node, entry));
  return page;
}

HistoryEntry history_entry(const node::Node& node, const StoredEntry& entry) {
  HistoryEntry view;
  view.stored = entry;
  if (entry.direction == Direction::receive && entry.destination) {
    const std::size_t shown = std::min(entry.saved_as.size(), kMaxFilesShown);
    for (std::size_t i = 0; i < shown; ++i)
      view.files.push_back(examine(*entry.destination, entry.saved_as[i], entry.verified));
  }
  view.opens_safely = !view.files.empty() && std::all_of(view.files.begin(), view.files.end(),
                                                         [](const HistoryFile& f) { return f.opens_safely; });
  // A text is never sent again from here, whatever paths an edited file gives it.
  view.can_retry = entry.direction == Direction::send && entry.kind == TransferKind::files &&
                   entry.status != HistoryStatus::completed && !entry.source_paths.empty() &&
                   all_exist(entry.source_paths) && node.device(entry.device_id);
  return view;
}

boost::asio::awaitable<std::size_t> clear_history(node::Node node) {
  const std::size_t dropped = held(node).clear();
  co_await save_now(node);
  if (dropped > 0) history_changed(node);
  co_return dropped;
}

boost::asio::awaitable<Result<void>> remove_history_entry(node::Node node, std::string_view entry_id) {
  if (held(node).remove(entry_id) == 0) co_return no_such_entry();
  co_await save_now(node);
  history_changed(node);
  co_return Result<void>{};
}

Result<Enqueued> retry_history_entry(const node::Node& node, std::string_view entry_id) {
  const std::optional<StoredEntry> entry = held(node).find(entry_id);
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
  const Links& links = held(node).links();
  return links.enqueue(node, entry->device_id, entry->source_paths);
}

void history_text_saved(const node::Node& node, std::string_view transfer_id, const std::filesystem::path& folder,
                        const std::string& name) {
  if (!held(node).note_text_saved(transfer_id, folder, name)) return;
  save_later(node);
  history_changed(node);
}

void history_changed(const node::Node& node) { node.emit(records::HistoryChanged{.total = history_len(node)}); }

void history_apply_retention(const node::Node& node) {
  const store::HistoryRetention retention = node.settings().history_retention;
  if (retention == store::HistoryRetention::off) {
    const std::size_t dropped = held(node).clear();
    save_later(node);
    if (dropped > 0) history_changed(node);
    return;
  }
  const std::optional<std::uint64_t> period = store::history_retention_secs(retention);
  if (!period) return;
  const std::size_t dropped = held(node).drop_expired(*period, async::unix_seconds(node.clock().wall_now()));
  if (dropped == 0) return;
  save_later(node);
  history_changed(node);
}

async::TaskHandle history_start(const node::Node& node, const boost::asio::any_io_executor& executor) {
  history_apply_retention(node);
  return async::spawn_task(executor, daily_retention(node.weak(), node.core().clock));
}

std::size_t history_len(const node::Node& node) { return held(node).size(); }

}  // namespace marn::history
