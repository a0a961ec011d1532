#pragma once
// The node's history operations: recording ended transfers, listing, removing, sending
// again, and the retention that ages entries out. Every change emits "history_changed" once
// it is made.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "daemon/async/task.h"
#include "daemon/core/history/links.h"
#include "daemon/core/history/query.h"
#include "daemon/core/node/node.h"

namespace marn::history {

inline constexpr std::chrono::seconds kRetentionTick{86400};

// Keeps an entry for a transfer that completed, failed, could not reach its device or was
// cancelled, unless it ran in a guest session or the history is off. Never fails towards
// the caller.
void history_record(const node::Node& node, const records::TransferInfo& info);

HistoryPage list_history(const node::Node& node, const HistoryQuery& query);
// The stored entry with its placed items as found on disk now and whether it can be sent
// again. Touches the disk and the trust store.
HistoryEntry history_entry(const node::Node& node, const StoredEntry& entry);

// The user's removals answer once the file is written on the blocking pool, so that the
// answer describes the file; the other changes write it there without a wait.
// The number of entries removed.
boost::asio::awaitable<std::size_t> clear_history(node::Node node);
// not_found "no such history entry". `entry_id` outlives the wait.
boost::asio::awaitable<Result<void>> remove_history_entry(node::Node node, std::string_view entry_id);
// Queues the entry's files again as a new job; the old entry stays.
Result<Enqueued> retry_history_entry(const node::Node& node, std::string_view entry_id);
// A received text was saved as `name` in `folder`.
void history_text_saved(const node::Node& node, std::string_view transfer_id, const std::filesystem::path& folder,
                        const std::string& name);
void history_changed(const node::Node& node);
// The names the completed receive `transfer_id` saved, as its entry keeps them; empty when no
// such entry is kept.
std::vector<std::string> history_saved_names(const node::Node& node, std::string_view transfer_id);

// Applies "history_retention" now.
void history_apply_retention(const node::Node& node);
// Applies the retention, then again once a day for as long as the node lives.
async::TaskHandle history_start(const node::Node& node, const boost::asio::any_io_executor& executor);
std::size_t history_len(const node::Node& node);

}  // namespace marn::history
