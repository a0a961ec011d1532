#pragma once
// The node's history block: the store behind a mutex that is always taken alone (never with
// the settings, the trust store or a queue lock held).
#include <memory>
#include <mutex>

#include "daemon/core/history/links.h"
#include "daemon/core/history/store.h"

namespace marn::history {

struct HistoryState {
  HistoryState(HistoryStore loaded, HistoryParts parts)
      : store(std::move(loaded)),
        links(std::move(parts.links)),
        clock(parts.clock ? std::move(parts.clock) : std::make_shared<async::SystemClock>()) {}

  mutable std::mutex mu;
  HistoryStore store;  // under mu
  const Links links;
  const std::shared_ptr<async::Clock> clock;
};

}  // namespace marn::history
