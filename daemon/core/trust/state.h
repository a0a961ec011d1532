#pragma once
// The node's trust block: the paired devices behind their mutex, which is also held while
// "devices.json" is written.
#include <mutex>

#include "daemon/core/identity/trust_store.h"

namespace marn::trust {

struct TrustState {
  mutable std::mutex mu;
  identity::TrustStore store;
};

}  // namespace marn::trust
