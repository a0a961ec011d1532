#pragma once
// Which buttons a transfer card carries, from the transfer's list, state, direction and error.
#include <string>
#include <vector>

#include "app/kit/protocol/transfers.h"

namespace marn::ui::main {

enum class TransferAction {
  tryNow,
  resume,
  pause,
  cancel,        // asks first for a send that moved bytes
  cancelAtOnce,  // never asks
  remove,
  showDevice,
  sendCurrentVersion,
  retry,
};

// What the model says about the transfer beside its record.
struct TransferFacts {
  bool canTryNow = false;
  bool canPause = false;
  bool canRetry = false;
  // The model knows the transfer's device, and its identity changed.
  bool deviceIdentityChanged = false;
};

// In screen order.
std::vector<TransferAction> transferActions(const kit::protocol::TransferInfo& transfer, const TransferFacts& facts);

// A send that moved bytes asks before it is cancelled; everything else is cancelled at once.
bool cancelNeedsConfirmation(const kit::protocol::TransferInfo& transfer);

std::string actionTitle(TransferAction action);

}  // namespace marn::ui::main
