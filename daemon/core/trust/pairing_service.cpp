#include "daemon/core/trust/pairing_service.h"

#include <algorithm>

#include "daemon/core/node/core.h"
#include "daemon/core/node/reflector.h"
#include "daemon/core/trust/service.h"
#include "daemon/core/wire/session.h"

namespace marn::trust {
namespace {

MarnError service_off(std::string message) {
  return MarnError::make(ErrorCode::pairing_service_off, std::move(message));
}

class NodeIdentityKey final : public rendezvous::LocalIdentity {
public:
  explicit NodeIdentityKey(node::Node node) : node_(std::move(node)) {}
  DeviceId device_id() const override { return node_.core().identity.device_id(); }
  rendezvous::SignalResult<std::array<std::uint8_t, 64>> sign(std::span<const std::uint8_t> message) const override {
    auto signature = node_.core().identity.sign(message);
    if (!signature) return rendezvous::SignalError(rendezvous::SignalError::Kind::identity_key);
    return *signature;
  }

private:
  node::Node node_;
};

}  // namespace

Result<ChosenService> pairing_service(const node::Node& node) {
  std::optional<std::string> url;
  {
    const store::Settings settings = node.settings();
    if (!settings.pairing_service_enabled) return service_off("the pairing service is switched off in the settings");
    url = settings.pairing_service_url;
  }
  if (!url) return service_off("no pairing service address is set");
  std::shared_ptr<const PairingService> client = trust::service(node).client();
  if (!client) return service_off("this build of the core has no pairing service client");
  return ChosenService{std::move(client), std::move(*url)};
}

boost::asio::awaitable<rendezvous::ServiceContext> service_context(node::Node node, std::string url) {
  std::vector<AddrPort> addresses = node::listen_addresses(node);
  if (Result<AddrPort> outside = co_await node::public_address(node);
      outside && std::find(addresses.begin(), addresses.end(), *outside) == addresses.end()) {
    addresses.insert(addresses.begin(), *outside);
  }
  if (addresses.size() > rendezvous::handshake::kMostAddresses) addresses.resize(rendezvous::handshake::kMostAddresses);
  rendezvous::ServiceContext context{.url = std::move(url),
                                     .hello = {.name = node.settings().device_name,
                                               .system = std::string(wire::kLocalOs),
                                               .addresses = std::move(addresses)},
                                     .identity = identity_key(node)};
  co_return context;
}

std::shared_ptr<const rendezvous::LocalIdentity> identity_key(const node::Node& node) {
  return std::make_shared<const NodeIdentityKey>(node);
}

}  // namespace marn::trust
