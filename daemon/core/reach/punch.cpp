/*
 * Sends small datagrams in rounds to the other device's dialable addresses. A Punching object ties
 * that task to a scope: its constructor starts it and its destructor aborts it.
 */
#include "daemon/core/reach/punch.h"

#include "daemon/core/node/reflector.h"
#include "daemon/core/reach/candidates.h"
#include "daemon/core/reach/reach.h"

namespace marn::reach {

boost::asio::awaitable<void> Reach::punch(std::vector<AddrPort> addresses) {
  quic::Endpoint endpoint = endpoint_;
  if (!endpoint.valid()) co_return;
  std::vector<quic::SocketAddress> destinations;
  destinations.reserve(addresses.size());
  // The other device's addresses are outside input: an unspecified one would reach this
  // computer itself.
  for (const AddrPort& address : addresses)
    if (is_dialable(address)) destinations.push_back(node::endpoint_destination(endpoint, address));
  // 50 rounds with 100 ms between them last about 5 seconds; then the task ends by itself. A
  // failed send is ignored, as later rounds repeat it.
  for (int round = 0; round < kPunchRounds; ++round) {
    for (const quic::SocketAddress& to : destinations) (void)endpoint.send_raw(to, kPunchDatagram);
    co_await clock_.sleep_for(kPunchGap);
  }
}

async::TaskHandle Reach::start_punch(std::vector<AddrPort> addresses) {
  // The lambda captures nothing: parameters are kept in the coroutine's frame, while captures
  // would be gone with the lambda object.
  auto body = [](std::shared_ptr<const void> /*held*/, Reach& reach,
                 std::vector<AddrPort> to) -> boost::asio::awaitable<void> { co_await reach.punch(std::move(to)); };
  return async::spawn_task(endpoint_.executor(), body(holder_.hold(), *this, std::move(addresses)));
}

Punching::Punching(Reach& reach, std::vector<AddrPort> addresses) : task_(reach.start_punch(std::move(addresses))) {}

Punching::~Punching() { task_.abort(); }

}  // namespace marn::reach
