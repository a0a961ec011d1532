#include "daemon/core/peer/tls.h"

#include <algorithm>
#include <span>
#include <utility>

#include "daemon/core/identity/identity.h"
#include "daemon/core/peer/stream_errors.h"
#include "daemon/quic/connection.h"
#include "daemon/quic/tls.h"

namespace marn::peer {
namespace {

constexpr std::string_view kIdentityMismatch =
    "the device at this address is not the paired device (its identity key differs)";

MarnError tls_config_error(std::string text) {
  return MarnError::make(ErrorCode::internal, "TLS configuration: " + std::move(text));
}

}  // namespace

Result<quic::Credentials> credentials(const identity::Identity& identity) {
  const SecretBytes seed = identity.seed();
  if (seed.size() != 32) return tls_config_error("the device key is not an Ed25519 key");
  if (identity.certificate().empty()) return tls_config_error("the device has no certificate");
  // The certificate carries the key the handshake signs with: the identity makes it from that
  // key, and reading it back here would open GnuTLS before the first connection wants it.
  return quic::Credentials::ed25519(std::span<const std::uint8_t, 32>(seed.data(), 32), identity.public_key(),
                                    identity.certificate());
}

Result<ServerConfig> server_config(const identity::Identity& identity) {
  auto creds = credentials(identity);
  if (!creds) return std::move(creds).error();
  quic::EndpointConfig endpoint;
  endpoint.transport = transport();
  endpoint.max_pending = kMaxPendingAttempts;
  endpoint.admission_window = kAdmissionWindow;
  return ServerConfig{std::move(*creds), std::move(endpoint)};
}

quic::DialOptions client_config_seeing(std::optional<DeviceId> expected, std::shared_ptr<SeenSlot> seen) {
  quic::DialOptions options;
  if (expected) options.expected = expected->bytes();
  options.seen = std::move(seen);
  return options;
}

// The layer's windows as they are: 32 MiB a stream and 64 MiB a connection brought a 1 GiB file
// between two daemons on one machine no sooner (neither event loop was saturated; the disk's
// writes took most of the data's time), and would let each connected device hold four times the
// memory.
quic::TransportSettings transport() { return quic::transport(); }

CryptoSummary crypto_summary() { return CryptoSummary{quic::cipher_suites(), quic::key_exchange_groups()}; }

quic::Result<DeviceId, quic::CertificateError> device_id_from_certificate(std::span<const std::uint8_t> der) {
  auto id = quic::device_id_from_certificate(der);
  if (!id) return std::move(id.error());
  return DeviceId(id.value());
}

Result<DeviceId> peer_device_id(const quic::Connection& connection) {
  auto der = connection.peer_certificate();
  if (!der || der->empty()) return MarnError::protocol("the peer presented no identity");
  auto id = device_id_from_certificate(*der);
  if (!id) return MarnError::protocol("peer identity: " + id.error().text);
  return id.value();
}

MarnError dial_error(quic::CloseInfo error, bool expected_device) {
  if (expected_device && error.kind == quic::CloseKind::transport_error) {
    // The layer flags a certificate that this side's check refused; the texts are the
    // fallback for a refusal it did not flag.
    const std::string text = error.description();
    if (error.certificate_rejected || text.find("ApplicationVerificationFailure") != std::string::npos ||
        text.find("invalid peer certificate") != std::string::npos) {
      return identity_mismatch_error();
    }
  }
  return connection_error(std::move(error));
}

MarnError identity_mismatch_error() {
  return MarnError::make(ErrorCode::identity_mismatch, std::string(kIdentityMismatch));
}

std::optional<DeviceId> seen_device(const SeenSlot& slot) {
  auto id = slot.load();
  if (!id) return std::nullopt;
  return DeviceId(*id);
}

}  // namespace marn::peer
