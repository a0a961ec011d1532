#include "daemon/core/transfer/take_up.h"

#include <mutex>

#include "daemon/core/node/inner.h"

namespace marn::transfer {
namespace {

using records::TransferState;

bool is_earlier_attempt(const records::TransferInfo& info, const DeviceId& device) {
  if (info.device_id != device || info.direction != records::Direction::receive) return false;
  switch (info.state) {
    case TransferState::waiting_for_device:
    case TransferState::checking_availability:
    case TransferState::connecting:
    case TransferState::awaiting_acceptance:
    case TransferState::transferring:
    case TransferState::resuming:
    case TransferState::verifying_integrity:
    case TransferState::needs_attention: return true;
    default: return false;
  }
}

}  // namespace

CtlPtr earlier_attempt(const node::Node& node, std::string_view id, const DeviceId& device) {
  TransferList& block = node.inner().transfers;
  std::lock_guard lock(block.mu);
  for (const CtlPtr& ctl : block.list) {
    if (ctl->id == id &&
        ctl->with_info([&](const records::TransferInfo& info) { return is_earlier_attempt(info, device); })) {
      return ctl;
    }
  }
  return nullptr;
}

bool try_claim_take_up(const node::Node& node, const std::string& key) {
  TransferList& block = node.inner().transfers;
  std::lock_guard lock(block.mu);
  return block.taking_up.insert(key).second;
}

void release_take_up(const node::Node& node, const std::string& key) {
  TransferList& block = node.inner().transfers;
  std::lock_guard lock(block.mu);
  block.taking_up.erase(key);
}

}  // namespace marn::transfer
