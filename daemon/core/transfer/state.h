#pragma once
// The node's transfers block: the transfer list behind its mutex (first in every lock order
// it takes part in).
#include <mutex>

namespace marn::transfer {

struct TransferState {
  mutable std::mutex mu;
};

}  // namespace marn::transfer
