/*
 * Picks the client and address for a use of the pairing service, and builds what this device tells
 * the service about itself. The url in the ChosenService from pairing_service can go on to
 * service_context, which adds the device's details and the signing key from identity_key. Settings
 * are read as a snapshot at each call, so a later change does not reach a result already handed
 * out.
 */
#include <algorithm>

#include "daemon/core/trust/trust.h"
#include "daemon/core/wire/session.h"

namespace marn::trust {
namespace {

MarnError service_off(std::string message) {
  return MarnError::make(ErrorCode::pairing_service_off, std::move(message));
}

// Holds the state block, whose identity it signs with, for as long as the client keeps it.
class NodeIdentityKey final : public rendezvous::LocalIdentity {
public:
  explicit NodeIdentityKey(std::shared_ptr<const identity::Identity> identity) : identity_(std::move(identity)) {}
  DeviceId device_id() const override { return identity_->device_id(); }
  rendezvous::SignalResult<std::array<std::uint8_t, 64>> sign(std::span<const std::uint8_t> message) const override {
    auto signature = identity_->sign(message);
    // The cause of a failed signature is dropped here; the client sees only the kind.
    if (!signature) return rendezvous::SignalError(rendezvous::SignalError::Kind::identity_key);
    return *signature;
  }

private:
  std::shared_ptr<const identity::Identity> identity_;
};

}  // namespace

Result<ChosenService> Trust::pairing_service() const {
  std::optional<std::string> url;
  {
    const store::Settings settings = settings_.snapshot();
    if (!settings.pairing_service_enabled) return service_off("the pairing service is switched off in the settings");
    url = settings.pairing_service_url;
  }
  if (!url) return service_off("no pairing service address is set");
  std::shared_ptr<const PairingService> client = service_.client();
  if (!client) return service_off("this build of the core has no pairing service client");
  return ChosenService{std::move(client), std::move(*url)};
}

rendezvous::ServiceContext Trust::service_context(std::string url, const Result<AddrPort>& outside) const {
  std::vector<AddrPort> addresses = node::listen_addresses(local_addr_);
  // A failed `outside` adds nothing, and an address already listed is not added again.
  if (outside && std::find(addresses.begin(), addresses.end(), *outside) == addresses.end()) {
    addresses.insert(addresses.begin(), *outside);
  }
  // Cut after the insert, so a list that is too long loses listening addresses from its end and
  // keeps the outside one in front.
  if (addresses.size() > rendezvous::handshake::kMostAddresses) addresses.resize(rendezvous::handshake::kMostAddresses);
  return rendezvous::ServiceContext{.url = std::move(url),
                                    .hello = {.name = settings_.snapshot().device_name,
                                              .system = std::string(wire::kLocalOs),
                                              .addresses = std::move(addresses)},
                                    .identity = identity_key()};
}

std::shared_ptr<const rendezvous::LocalIdentity> Trust::identity_key() const {
  // The shared_ptr points at identity_ but shares ownership of what hold() returns, so the plain
  // reference stays valid while the key is kept.
  return std::make_shared<const NodeIdentityKey>(std::shared_ptr<const identity::Identity>(holder_.hold(), &identity_));
}

}  // namespace marn::trust
