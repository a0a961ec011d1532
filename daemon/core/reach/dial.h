#pragma once
// What dialing a device's addresses leaves: a record of what each address did, and the
// connection of the one that answered. The dials themselves are the reach's (reach.h).
#include <chrono>
#include <optional>
#include <vector>

#include "daemon/common/addr_port.h"
#include "daemon/common/ids.h"
#include "daemon/common/result.h"
#include "daemon/core/records/reach.h"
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

// The endpoint gave up before a packet left: it is closed or could not set the connection
// up. Either comes back at once with no transport error code of its own.
bool refused_at_once(const quic::CloseInfo& info);
// The layer's own handshake and idle limits ended the dial: nobody answered.
bool went_unanswered(const quic::CloseInfo& info);

}  // namespace marn::reach
