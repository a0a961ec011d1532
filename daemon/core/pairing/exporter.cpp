/*
 * Derives two separate 32-byte values from one connection's TLS exporter: one for the pairing
 * transcript, one as the pair secret. Both come from the same helper and differ only by label, so
 * neither can stand in for the other.
 */
#include "daemon/core/pairing/exporter.h"

#include <sodium.h>

#include <algorithm>
#include <string_view>
#include <vector>

namespace marn::pairing {
namespace {

constexpr std::string_view kTranscriptLabel = "ondrix-marn pairing transcript1";
constexpr std::string_view kPairSecretLabel = "ondrix-marn pair secret exporter1";
static_assert(kTranscriptLabel.size() == 31 && kPairSecretLabel.size() == 33);

std::optional<Secret32> export_32(const quic::Connection& connection, std::string_view label, const DeviceId& dialer,
                                  const DeviceId& responder) {
  // The dialer's id goes in at offset 0 and the responder's at offset 32; if one end swapped them,
  // the two ends would derive different values.
  std::array<std::uint8_t, 64> context{};
  std::copy(dialer.bytes().begin(), dialer.bytes().end(), context.begin());
  std::copy(responder.bytes().begin(), responder.bytes().end(), context.begin() + 32);
  std::optional<std::vector<std::uint8_t>> out = connection.export_keying_material(label, context, 32);
  if (!out) return std::nullopt;
  std::optional<Secret32> secret;
  // Any other length leaves `secret` empty, which callers treat like an exporter that gave
  // nothing; the buffer is wiped either way.
  if (out->size() == 32) {
    secret.emplace();
    std::copy(out->begin(), out->end(), secret->begin());
  }
  sodium_memzero(out->data(), out->size());
  return secret;
}

}  // namespace

Result<Secret32> transcript_export(const quic::Connection& connection, const DeviceId& dialer,
                                   const DeviceId& responder) {
  auto value = export_32(connection, kTranscriptLabel, dialer, responder);
  if (!value) return MarnError::make(ErrorCode::internal, "the TLS exporter is not available");
  // Copied into the result first, because the wipe below clears `value`.
  Result<Secret32> out = *value;
  sodium_memzero(value->data(), value->size());
  return out;
}

std::optional<Secret32> quic_pair_secret(const quic::Connection& connection, const DeviceId& dialer,
                                         const DeviceId& responder) {
  return export_32(connection, kPairSecretLabel, dialer, responder);
}

}  // namespace marn::pairing
