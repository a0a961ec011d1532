#pragma once
// The node's pairing-service block: the client of the service and the pair secrets behind
// their mutex.
#include <memory>
#include <mutex>

#include "daemon/core/trust/pair_secrets.h"
#include "daemon/rendezvous/client.h"

namespace marn::trust {

struct ServiceState {
  ServiceState(PairSecrets loaded, std::shared_ptr<const rendezvous::SignalService> service)
      : client(std::move(service)), secrets(std::move(loaded)) {}

  // Shared without a lock; none in a node built without one.
  const std::shared_ptr<const rendezvous::SignalService> client;

  mutable std::mutex secrets_mu;
  PairSecrets secrets;
};

}  // namespace marn::trust
