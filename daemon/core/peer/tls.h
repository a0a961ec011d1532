#pragma once
// TLS and QUIC settings for peer connections, and the peer identity around them. The TLS
// session itself, with its priority string, ALPN and the peer verifier, lives in the QUIC
// layer; this module feeds it the device identity and reads what it reports.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "daemon/common/ids.h"
#include "daemon/common/result.h"
#include "daemon/quic/certificate.h"
#include "daemon/quic/types.h"

namespace marn::identity {
class Identity;
}

namespace marn::quic {
class Connection;
}

namespace marn::peer {

// Incoming attempts in handshake or waiting to be accepted; further ones are refused at once.
inline constexpr std::size_t kMaxPendingAttempts = 64;
// What a peer may send before it is admitted: room for its hello, on its hello stream alone.
inline constexpr std::uint64_t kAdmissionWindow = 64 * 1024;

// Filled by a dial's verifier with the identity that answered in place of the expected one.
using SeenSlot = quic::SeenSlot;

// What the endpoint is created with. The endpoint presents the same identity when it dials,
// so the credentials serve the client side as well.
struct ServerConfig {
  quic::Credentials credentials;
  quic::EndpointConfig endpoint;
};

// The identity as the QUIC layer loads it. `internal` "TLS configuration: ..." when the key
// material is not an Ed25519 key with its certificate.
Result<quic::Credentials> credentials(const identity::Identity& identity);

Result<ServerConfig> server_config(const identity::Identity& identity);

// One dial's verification: the device that must answer (none accepts any Ed25519 identity)
// and, with it, the slot that learns another key that proved itself.
quic::DialOptions client_config_seeing(std::optional<DeviceId> expected, std::shared_ptr<SeenSlot> seen);

quic::TransportSettings transport();

struct CryptoSummary {
  std::vector<std::string> cipher_suites;
  std::vector<std::string> key_exchange_groups;
};

// The suites and groups in order of preference.
CryptoSummary crypto_summary();

// The Ed25519 key of a DER certificate, or the certificate error the verifier raises.
quic::Result<DeviceId, quic::CertificateError> device_id_from_certificate(std::span<const std::uint8_t> der);

// The device at the other end of an established connection.
Result<DeviceId> peer_device_id(const quic::Connection& connection);

// Why a dial failed; with `expected_device`, a certificate this side rejected is
// `identity_mismatch`.
MarnError dial_error(quic::CloseInfo error, bool expected_device);
// identity_mismatch: the device that answered holds another key than the paired one.
MarnError identity_mismatch_error();

// The id a dial's slot holds, if the verifier stored one.
std::optional<DeviceId> seen_device(const SeenSlot& slot);

}  // namespace marn::peer
