#pragma once
// Dialing all of a device's addresses at once, each with its own limit; the first handshake
// that completes wins. What a hole punch needs: the address that will answer is not known.
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "daemon/core/reach/dial.h"

namespace marn::reach {

// "unreachable" / "direct connection unavailable: no address of the device answered".
MarnError no_address_answered();

// One dial per address at the same time, each for at most kDialAddressLimit; the others are
// aborted at the first success. An address the endpoint refuses at once is passed over.
// With `options.expected`, another key is identity_mismatch, and once one address showed it,
// that stays the failure; otherwise the last failure is kept, "unreachable" / "direct
// connection unavailable: no address of the device answered" when there was none.
boost::asio::awaitable<Result<Dialed>> dial_all(node::Node node, std::vector<AddrPort> addresses,
                                                quic::DialOptions options);

// dial_all accepting only `device`.
boost::asio::awaitable<Result<Dialed>> dial_device(node::Node node, DeviceId device, std::vector<AddrPort> addresses);

}  // namespace marn::reach
