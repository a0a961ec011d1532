#pragma once
// The node's side of the pairing service: the client of the service, and the pair secrets,
// touched and written to "pair-secrets.json" only on the node's event loop, so without a lock.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>

#include "daemon/core/trust/pair_secrets.h"
#include "daemon/rendezvous/client.h"

namespace marn::trust {

class Service {
public:
  Service(PairSecrets loaded, std::shared_ptr<const rendezvous::SignalService> client)
      : client_(std::move(client)), secrets_(std::move(loaded)) {}

  // None in a node built without one.
  std::shared_ptr<const rendezvous::SignalService> client() const { return client_; }

  bool has_secret(const DeviceId& id) const;
  std::optional<SecretBytes> secret(const DeviceId& id) const;
  // The secret a pairing gave, stamped `now` and saved.
  Result<void> keep_secret(const DeviceId& id, std::span<const std::uint8_t, 32> secret,
                           const std::optional<std::array<std::uint8_t, 16>>& invitation_id,
                           identity::EntryPath entry, std::uint64_t now);
  // A failed save is dropped: a secret that stays is never used, its device is no longer paired.
  void forget_secret(const DeviceId& id);

private:
  const std::shared_ptr<const rendezvous::SignalService> client_;
  PairSecrets secrets_;
};

}  // namespace marn::trust
