/*
 * Derives a shared key from a password by exchanging one blinded group element each way. The
 * constructor turns the password into a scalar, draws a secret scalar and builds the message to
 * send. finish takes the other side's message, removes its blinding and hashes the result with
 * both messages, the identities and the password. The two sides must use opposite Side values and
 * pass id_a and id_b in the same order.
 */
#include "daemon/rendezvous/spake2.h"

#include <sodium.h>

#include <algorithm>
#include <cstdlib>

namespace marn::rendezvous {
namespace {

// The construction's blinding elements: its hash-to-point of the seeds "M" and "N".
constexpr std::array<std::uint8_t, 32> kBlindingM = {
    0x15, 0xcf, 0xd1, 0x8e, 0x38, 0x59, 0x52, 0x98, 0x2b, 0x6a, 0x8f, 0x8c, 0x78, 0x54, 0x96, 0x3b,
    0x58, 0xe3, 0x43, 0x88, 0xc8, 0xe6, 0xda, 0xe8, 0x91, 0xdb, 0x75, 0x64, 0x81, 0xa0, 0x23, 0x12};
constexpr std::array<std::uint8_t, 32> kBlindingN = {
    0xf0, 0x4f, 0x2e, 0x7e, 0xb7, 0x34, 0xb2, 0xa8, 0xf8, 0xb4, 0x72, 0xea, 0xf9, 0xc3, 0xc6, 0x32,
    0x57, 0x6a, 0xc6, 0x4a, 0xea, 0x65, 0x0b, 0x49, 0x6a, 0x8a, 0x20, 0xff, 0x00, 0xe5, 0x83, 0xc3};
constexpr std::uint8_t kSideByteA = 'A';
constexpr std::uint8_t kSideByteB = 'B';

// HKDF-SHA256 of the password with info "SPAKE2 pw", 48 bytes read as a big-endian number,
// reduced modulo the group order.
Secret<32> password_to_scalar(std::span<const std::uint8_t> password) {
  constexpr std::string_view kInfo = "SPAKE2 pw";
  const Secret<32> prk = hkdf_extract({}, password);
  Secret<48> wide;
  hkdf_expand(prk, {bytes_of(kInfo)}, wide.bytes);
  Secret<64> little;  // little-endian for libsodium, zero above the 48 bytes
  // The big-endian number becomes little-endian: wide byte 47, the lowest, lands in little byte 0.
  // The reduction reads all 64 bytes, so the upper 16 must be zero.
  std::reverse_copy(wide.bytes.begin(), wide.bytes.end(), little.bytes.begin());
  Secret<32> scalar;
  crypto_core_ed25519_scalar_reduce(scalar.data(), little.data());
  return scalar;
}

}  // namespace

Spake2::Spake2(Side side, std::span<const std::uint8_t> password, std::string_view id_a, std::string_view id_b)
    : side_(side),
      password_scalar_(password_to_scalar(password)),
      password_hash_(sha256(password)),
      id_a_hash_(sha256(bytes_of(id_a))),
      id_b_hash_(sha256(bytes_of(id_b))) {
  ensure_sodium();
  crypto_core_ed25519_scalar_random(scalar_.data());
  Secret<32> own;
  Secret<32> blinding;
  // Each side blinds with its own element and finish removes the other's, so these two choices
  // must stay opposite.
  const auto& blind = side_ == Side::a ? kBlindingM : kBlindingN;
  // Neither fails: the scalar is never zero in practice and both points are in the group.
  if (crypto_scalarmult_ed25519_base_noclamp(own.data(), scalar_.data()) != 0 ||
      crypto_scalarmult_ed25519_noclamp(blinding.data(), password_scalar_.data(), blind.data()) != 0) {
    std::abort();
  }
  message_[0] = side_ == Side::a ? kSideByteA : kSideByteB;
  crypto_core_ed25519_add(message_.data() + 1, own.data(), blinding.data());
}

// A wrong password is not reported here: the blinding does not cancel and a different key comes
// back, so a returned key alone does not prove that the passwords matched.
std::optional<Secret<32>> Spake2::finish(std::span<const std::uint8_t> inbound) const {
  // The size check comes first because the side byte and 32 element bytes are read unchecked
  // below.
  if (inbound.size() != kMessageSize) return std::nullopt;
  const std::uint8_t other_side = side_ == Side::a ? kSideByteB : kSideByteA;
  if (inbound[0] != other_side) return std::nullopt;
  const std::uint8_t* element = inbound.data() + 1;
  if (crypto_core_ed25519_is_valid_point(element) != 1) return std::nullopt;
  // The side byte check misses an own message sent back with that byte changed; comparing the
  // elements catches it.
  if (std::equal(message_.begin() + 1, message_.end(), element)) return std::nullopt;
  const auto& unblind = side_ == Side::a ? kBlindingN : kBlindingM;
  Secret<32> blinding;
  Secret<32> unblinded;
  Secret<32> shared;
  if (crypto_scalarmult_ed25519_noclamp(blinding.data(), password_scalar_.data(), unblind.data()) != 0 ||
      crypto_core_ed25519_sub(unblinded.data(), element, blinding.data()) != 0 ||
      crypto_scalarmult_ed25519_noclamp(shared.data(), scalar_.data(), unblinded.data()) != 0) {
    return std::nullopt;
  }
  // Side a's element is hashed first on both sides, or the keys would differ.
  const std::uint8_t* x_msg = side_ == Side::a ? message_.data() + 1 : element;
  const std::uint8_t* y_msg = side_ == Side::a ? element : message_.data() + 1;
  crypto_hash_sha256_state state;
  crypto_hash_sha256_init(&state);
  crypto_hash_sha256_update(&state, password_hash_.data(), 32);
  crypto_hash_sha256_update(&state, id_a_hash_.data(), 32);
  crypto_hash_sha256_update(&state, id_b_hash_.data(), 32);
  crypto_hash_sha256_update(&state, x_msg, 32);
  crypto_hash_sha256_update(&state, y_msg, 32);
  crypto_hash_sha256_update(&state, shared.data(), 32);
  Secret<32> key;
  crypto_hash_sha256_final(&state, key.data());
  sodium_memzero(&state, sizeof state);
  return key;
}

}  // namespace marn::rendezvous
