#pragma once
// Values bound to one QUIC connection, from its TLS 1.3 session's keying-material exporter.
// Both ends put the ids in the same order (the dialer's, then the responder's), so both
// derive the same bytes.
#include <array>
#include <cstdint>
#include <optional>

#include "daemon/common/ids.h"
#include "daemon/common/result.h"
#include "daemon/quic/connection.h"

namespace marn::pairing {

using Secret32 = std::array<std::uint8_t, 32>;

// The exporter value that goes into the pairing transcript hash (ahead of the two ids and
// the two nonces). `internal` "the TLS exporter is not available" without a session secret.
Result<Secret32> transcript_export(const quic::Connection& connection, const DeviceId& dialer,
                                   const DeviceId& responder);

// The pair secret kept for the pairing service; none without a session secret.
std::optional<Secret32> quic_pair_secret(const quic::Connection& connection, const DeviceId& dialer,
                                         const DeviceId& responder);

}  // namespace marn::pairing
