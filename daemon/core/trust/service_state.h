#pragma once
// The node's pairing-service block: the pair secrets behind their mutex.
#include <mutex>

#include "daemon/core/trust/pair_secrets.h"

namespace marn::trust {

struct ServiceState {
  explicit ServiceState(PairSecrets loaded) : secrets(std::move(loaded)) {}

  mutable std::mutex secrets_mu;
  PairSecrets secrets;
};

}  // namespace marn::trust
