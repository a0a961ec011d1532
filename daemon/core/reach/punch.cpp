#include "daemon/core/reach/punch.h"

#include "daemon/core/node/inner.h"
#include "daemon/core/node/reflector.h"

namespace marn::reach {

boost::asio::awaitable<void> punch(node::Node node, std::vector<AddrPort> addresses) {
  quic::Endpoint endpoint = node.inner().endpoint;
  if (!endpoint.valid()) co_return;
  std::vector<quic::SocketAddress> destinations;
  destinations.reserve(addresses.size());
  for (const AddrPort& address : addresses) destinations.push_back(endpoint_destination(endpoint, address));
  for (int round = 0; round < kPunchRounds; ++round) {
    for (const quic::SocketAddress& to : destinations) (void)endpoint.send_raw(to, kPunchDatagram);
    co_await node.clock().sleep_for(kPunchGap);
  }
}

}  // namespace marn::reach
