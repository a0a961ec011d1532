#include "daemon/core/reach/punch.h"

#include "daemon/core/node/core.h"
#include "daemon/core/node/reflector.h"
#include "daemon/core/reach/candidates.h"

namespace marn::reach {

boost::asio::awaitable<void> punch(node::Node node, std::vector<AddrPort> addresses) {
  quic::Endpoint endpoint = node.core().endpoint;
  if (!endpoint.valid()) co_return;
  std::vector<quic::SocketAddress> destinations;
  destinations.reserve(addresses.size());
  // The other device's addresses are outside input: an unspecified one would reach this
  // computer itself.
  for (const AddrPort& address : addresses)
    if (is_dialable(address)) destinations.push_back(node::endpoint_destination(endpoint, address));
  for (int round = 0; round < kPunchRounds; ++round) {
    for (const quic::SocketAddress& to : destinations) (void)endpoint.send_raw(to, kPunchDatagram);
    co_await node.clock().sleep_for(kPunchGap);
  }
}

Punching::Punching(const node::Node& node, std::vector<AddrPort> addresses)
    : task_(async::spawn_task(node.core().endpoint.executor(), punch(node, std::move(addresses)))) {}

Punching::~Punching() { task_.abort(); }

}  // namespace marn::reach
