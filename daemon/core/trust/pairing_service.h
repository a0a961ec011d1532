#pragma once
// The node's side of the pairing service: which client and address a use of the service
// takes, and how this device describes itself to it.
#include <boost/asio/awaitable.hpp>

#include <memory>
#include <string>

#include "daemon/core/node/node.h"
#include "daemon/rendezvous/client.h"

namespace marn::trust {

using PairingService = rendezvous::SignalService;

struct ChosenService {
  std::shared_ptr<const PairingService> client;
  std::string url;
};

// pairing_service_off when the service is switched off, has no address, or this build has no
// client.
Result<ChosenService> pairing_service(const node::Node& node);

// Name, system and addresses from the status, this computer's public address first when the
// reflector gives one; at most 8 addresses. Never fails.
boost::asio::awaitable<rendezvous::ServiceContext> service_context(node::Node node, std::string url);

// The node's device key as the client signs with it.
std::shared_ptr<const rendezvous::LocalIdentity> identity_key(const node::Node& node);

}  // namespace marn::trust
