#pragma once
// The node's history block: the store behind a mutex that is always taken alone (never with
// the settings, the trust store or a queue lock held).
#include <memory>
#include <mutex>

#include "daemon/core/history/links.h"
#include "daemon/core/history/store.h"

namespace marn::history {

struct HistoryState {
  HistoryState(HistoryStore loaded, Links given) : store(std::move(loaded)), links(std::move(given)) {}

  mutable std::mutex mu;
  HistoryStore store;  // under mu
  const Links links;
};

}  // namespace marn::history
