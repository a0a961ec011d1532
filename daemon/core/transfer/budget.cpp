#include "daemon/core/transfer/budget.h"

#include <mutex>

#include "daemon/core/node/inner.h"

namespace marn::transfer {
namespace {

// Under the budget's mutex: read from the data folder on first use.
store::AutoBudget& loaded_budget(const node::Node& node) {
  TransferList& block = node.inner().transfers;
  if (!block.budget) block.budget = store::AutoBudget::load(node.inner().data_dir);
  return *block.budget;
}

}  // namespace

std::uint64_t auto_accepted_bytes(const node::Node& node, std::uint64_t now) {
  std::lock_guard lock(node.inner().transfers.budget_mu);
  return loaded_budget(node).used(now);
}

void add_auto_accepted(const node::Node& node, std::uint64_t now, std::uint64_t bytes) {
  std::lock_guard lock(node.inner().transfers.budget_mu);
  loaded_budget(node).add(now, bytes);
}

}  // namespace marn::transfer
