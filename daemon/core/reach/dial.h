#pragma once
// Dialing a device's addresses one at a time, with a record of what each address did, and
// the device's last attempt that such a dial leaves behind.
#include <chrono>
#include <optional>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "daemon/core/node/node.h"
#include "daemon/quic/connection.h"

namespace marn::reach {

// Closes a connection to a peer that is not the device asked for; the peer reads it as a
// protocol failure.
inline constexpr std::uint64_t kCloseNotTheDevice = 2;

// How long one address has to complete the handshake.
inline constexpr std::chrono::seconds kDialAddressLimit{8};

struct Dialed {
  quic::Connection connection;
  AddrPort address;  // the address that answered
};

struct DialReport {
  std::vector<records::AddressAttempt> addresses;  // one per address, dialing order
  // The error's code is unreachable or identity_mismatch.
  Result<Dialed> outcome;
};

// What one address did within kDialAddressLimit: the connection when its peer proved to be
// the device expected (any device when none), else the failure; `started` is false when the
// connect could not even begin.
struct AddressDial {
  records::AddressAttempt entry;
  Result<quic::Connection> outcome;
  bool started = true;
};

boost::asio::awaitable<AddressDial> dial_address(node::Node node, AddrPort address, std::optional<DeviceId> expected);

// The endpoint gave up before a packet left: it is closed or could not set the connection
// up. Either comes back at once with no transport error code of its own.
bool refused_at_once(const quic::CloseInfo& info);
// The layer's own handshake and idle limits ended the dial: nobody answered.
bool went_unanswered(const quic::CloseInfo& info);

// Tries `addresses` in order, each for at most kDialAddressLimit on the node's clock, and
// ends at the first whose peer proves to be `expected` (any device when none). Once an
// address showed another key, identity_mismatch stays the failure.
boost::asio::awaitable<DialReport> dial_report(node::Node node, std::vector<AddrPort> addresses,
                                               std::optional<DeviceId> expected);

// Replaces the device's last attempt with what `report` says, stamped now.
void record_attempt(const node::Node& node, const DeviceId& device, records::AttemptPurpose purpose,
                    const DialReport& report);
void forget_attempt(const node::Node& node, const DeviceId& device);
// The device's last attempt did not reach it after all: its path goes and `failure` is its error.
void amend_attempt(const node::Node& node, const DeviceId& device, const MarnError& failure);
// The trust store's note of a failed dial: the key seen at the first mismatching address, or
// the status identity_mismatch / unreachable.
void note_dial_failure(const node::Node& node, const DeviceId& device, const DialReport& report);

}  // namespace marn::reach
