/*
 * Derives a guest session's key and id from its pairing, and proves on a link that this side holds
 * the key. The key needs both the pair secret and the transcript, while the id comes from the
 * transcript alone under a separate context. The proof is a hash keyed with the session key over
 * material exported from the link's TLS session. Buffers that held secret material are wiped after
 * use.
 */
#include "daemon/core/guest/key.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "daemon/base/blake3.h"
#include "daemon/common/contexts.h"
#include "daemon/platform/secret_bytes.h"

namespace marn::guest {
namespace {

constexpr std::string_view kLinkLabel = "ondrix-marn guest link exporter v1";
constexpr std::string_view kDialerWord = "dialer";
constexpr std::string_view kListenerWord = "listen";
// link_proof places the exported bytes at offset 6, so both words must be exactly that long.
static_assert(kLinkLabel.size() == 34 && kDialerWord.size() == 6 && kListenerWord.size() == 6);

}  // namespace

SessionKey::SessionKey(std::span<const std::uint8_t, 32> bytes) { std::copy(bytes.begin(), bytes.end(), bytes_.begin()); }

SessionKey::~SessionKey() { secure_zero(bytes_.data(), bytes_.size()); }

std::string SessionKey::hex() const { return ids::hex(bytes_); }

SessionKey session_key(const SessionKey& pair_secret, const Bytes32& guest_transcript) {
  std::array<std::uint8_t, 64> material{};
  std::copy(pair_secret.bytes().begin(), pair_secret.bytes().end(), material.begin());
  std::copy(guest_transcript.begin(), guest_transcript.end(), material.begin() + 32);
  blake3::Hash derived = blake3::derive_key(contexts::kGuestSessionKey, material);
  SessionKey key(derived);
  // The key holds its own copy by now; these buffers would otherwise leave secrets on the stack.
  secure_zero(material.data(), material.size());
  secure_zero(derived.data(), derived.size());
  return key;
}

std::string session_id_of(const Bytes32& guest_transcript) {
  const blake3::Hash derived = blake3::derive_key(contexts::kGuestSessionId, guest_transcript);
  return ids::hex(std::span(derived.data(), 16));
}

Result<Bytes32> link_proof(const SessionKey& key, const quic::Connection& connection, const DeviceId& dialer,
                           const DeviceId& listener, bool dialing) {
  // Both ends must fill this in the same order, whichever side they are, or their exports differ.
  std::array<std::uint8_t, 64> context{};
  std::copy(dialer.bytes().begin(), dialer.bytes().end(), context.begin());
  std::copy(listener.bytes().begin(), listener.bytes().end(), context.begin() + 32);
  std::optional<std::vector<std::uint8_t>> exported = connection.export_keying_material(kLinkLabel, context, 32);
  if (!exported || exported->size() != 32) {
    if (exported) secure_zero(exported->data(), exported->size());
    return MarnError::make(ErrorCode::internal, "the TLS exporter is not available");
  }
  std::array<std::uint8_t, 6 + 32> input{};
  // The differing words keep one side's proof from passing as the other's.
  const std::string_view word = dialing ? kDialerWord : kListenerWord;
  std::copy(word.begin(), word.end(), input.begin());
  std::copy(exported->begin(), exported->end(), input.begin() + 6);
  secure_zero(exported->data(), exported->size());
  const Bytes32 proof = blake3::keyed_hash(key.bytes(), input);
  secure_zero(input.data(), input.size());
  return proof;
}

}  // namespace marn::guest
