#pragma once
// The node's history: recording ended transfers, listing, removing, sending again, and the
// retention that ages entries out. Every change emits "history_changed" once it is made.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "daemon/async/channel.h"
#include "daemon/async/task.h"
#include "daemon/core/history/history_entries.h"
#include "daemon/core/history/links.h"
#include "daemon/core/history/query.h"
#include "daemon/core/node/holder.h"
#include "daemon/core/records/events.h"

namespace marn::async {
class Clock;
}  // namespace marn::async

namespace marn::identity {
class TrustedList;
}  // namespace marn::identity

namespace marn::node {
class CurrentSettings;
class Node;
struct Runtime;
}  // namespace marn::node

namespace marn::history {

inline constexpr std::chrono::seconds kRetentionTick{86400};

class History {
public:
  // `loaded`: the entries the node starts with; `links`: what the history asks of the queue and
  // the kept texts; `settings`: the retention and excerpt choices as they stand; `trusted`: the
  // devices an entry can be sent to again; `events`: where "history_changed" goes; `clock`: the
  // node's, shared with the daily retention's wait; `runtime` and `tasks`: where the file is
  // written without a wait (one of the node's tasks awaits the pool).
  // Lifetimes: every reference is into the node's state block, which holds this object too and
  // builds it once the node-level state is there. A write on the pool owns a copy of what it
  // writes. The awaited removals are called by holders of the node, which keep the block alive
  // across the wait. The daily retention keeps only the clock and `holder`'s weak handle, and
  // wakes this object only while the block lives.
  History(HistoryStore loaded, Links links, const node::CurrentSettings& settings, const identity::TrustedList& trusted,
          async::Channel<records::Event>& events, std::shared_ptr<async::Clock> clock,
          const node::Runtime& runtime, async::TaskGroup& tasks, node::Holder holder);

  // Keeps an entry for a transfer that completed, failed, could not reach its device or was
  // cancelled, unless it ran in a guest session or the history is off. Never fails towards
  // the caller.
  void record(const records::TransferInfo& info);

  HistoryPage list(const HistoryQuery& query) const;
  // The stored entry with its placed items as found on disk now and whether it can be sent
  // again. Touches the disk and the trusted list.
  HistoryEntry entry(const StoredEntry& stored) const;

  // The user's removals answer once the file is written on the blocking pool, so that the
  // answer describes the file; the other changes write it there without a wait.
  // The number of entries removed.
  boost::asio::awaitable<std::size_t> clear();
  // not_found "no such history entry". `entry_id` outlives the wait.
  boost::asio::awaitable<Result<void>> remove(std::string_view entry_id);
  // Queues the entry's files again as a new job; the old entry stays.
  Result<Enqueued> retry(std::string_view entry_id);
  // A received text was saved as `name` in `folder`.
  void text_saved(std::string_view transfer_id, const std::filesystem::path& folder, const std::string& name);
  // The names the completed receive `transfer_id` saved, as its entry keeps them; empty when no
  // such entry is kept.
  std::vector<std::string> saved_names(std::string_view transfer_id) const;

  // Applies "history_retention" now.
  void apply_retention();
  // Applies the retention, then again once a day for as long as the node lives.
  async::TaskHandle start(const boost::asio::any_io_executor& executor);
  std::size_t size() const;

  // The entries held, touched only on the node's event loop.
  HistoryEntries& entries() { return entries_; }
  const HistoryEntries& entries() const { return entries_; }

private:
  void changed();
  void save_later();
  boost::asio::awaitable<void> save_now();

  HistoryEntries entries_;
  const Links links_;
  const node::CurrentSettings& settings_;
  const identity::TrustedList& trusted_;
  async::Channel<records::Event>& events_;
  const std::shared_ptr<async::Clock> clock_;
  const node::Runtime& runtime_;
  async::TaskGroup& tasks_;
  const node::Holder holder_;
};

// The node's, built with it by the composition root (daemon/core/ops/compose.h).
History& history(const node::Node& node);

}  // namespace marn::history
