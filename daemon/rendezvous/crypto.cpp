/*
 * Wraps libsodium's hashing, HMAC and zeroing for the rest of the client. Keys are derived in two
 * steps, hkdf_extract first and then hkdf_expand on its result, once for each purpose with its own
 * info. HMAC states are zeroed as soon as their result is out, since they depend on the key.
 */
#include "daemon/rendezvous/crypto.h"

#include <sodium.h>

#include <algorithm>
#include <cstdlib>

#include "daemon/base/big_endian.h"

namespace marn::rendezvous {
namespace {
// libsodium declares its pointers never null, even for empty input.
const std::uint8_t* data_of(std::span<const std::uint8_t> bytes) {
  // Static, so the pointer stays valid after the return.
  static constexpr std::uint8_t kNothing = 0;
  return bytes.empty() ? &kNothing : bytes.data();
}
}  // namespace

void wipe(std::span<std::uint8_t> bytes) {
  if (!bytes.empty()) sodium_memzero(bytes.data(), bytes.size());
}

SecretBuffer& SecretBuffer::operator=(SecretBuffer&& other) noexcept {
  if (this != &other) {
    // The move releases the old storage, so it has to be zeroed first. Without the self check an
    // assignment to itself would wipe the live secret.
    wipe(bytes_);
    bytes_ = std::move(other.bytes_);
  }
  return *this;
}

void ensure_sodium() {
  // sodium_init is safe to call from several threads and again after success.
  if (sodium_init() < 0) std::abort();
}

Hash sha256(std::span<const std::uint8_t> data) {
  Hash out;
  crypto_hash_sha256(out.data(), data_of(data), data.size());
  return out;
}

Hash hash_fields(std::initializer_list<std::span<const std::uint8_t>> fields) {
  crypto_hash_sha256_state state;
  crypto_hash_sha256_init(&state);
  // The length prefix keeps different splits apart: "ab","c" and "a","bc" would otherwise feed the
  // same bytes.
  for (const auto& field : fields) {
    const auto n = static_cast<std::uint32_t>(field.size());
    std::uint8_t length[4];
    store_be32(length, n);
    crypto_hash_sha256_update(&state, length, sizeof length);
    crypto_hash_sha256_update(&state, data_of(field), field.size());
  }
  Hash out;
  crypto_hash_sha256_final(&state, out.data());
  return out;
}

Secret<32> hkdf_extract(std::span<const std::uint8_t> salt, std::span<const std::uint8_t> ikm) {
  ensure_sodium();
  Secret<32> prk;
  crypto_auth_hmacsha256_state state;
  // The salt is the HMAC key and the input keying material is the message, not the other way
  // round.
  crypto_auth_hmacsha256_init(&state, data_of(salt), salt.size());
  crypto_auth_hmacsha256_update(&state, data_of(ikm), ikm.size());
  crypto_auth_hmacsha256_final(&state, prk.data());
  sodium_memzero(&state, sizeof state);
  return prk;
}

void hkdf_expand(const Secret<32>& prk, std::initializer_list<std::span<const std::uint8_t>> info,
                 std::span<std::uint8_t> out) {
  ensure_sodium();
  Secret<32> block;
  std::size_t done = 0;
  // Each round covers the previous block, the info and a counter starting at 1. For 40 bytes of
  // output, round one gives 32 and round two 8. After 255 rounds the one-byte counter would wrap
  // to 0, hence the limit on the output.
  for (std::uint8_t counter = 1; done < out.size(); ++counter) {
    crypto_auth_hmacsha256_state state;
    crypto_auth_hmacsha256_init(&state, prk.data(), prk.size());
    if (counter > 1) crypto_auth_hmacsha256_update(&state, block.data(), block.size());
    for (const auto& part : info) crypto_auth_hmacsha256_update(&state, data_of(part), part.size());
    crypto_auth_hmacsha256_update(&state, &counter, 1);
    crypto_auth_hmacsha256_final(&state, block.data());
    sodium_memzero(&state, sizeof state);
    const std::size_t take = std::min(block.size(), out.size() - done);
    std::copy_n(block.bytes.begin(), take, out.begin() + static_cast<std::ptrdiff_t>(done));
    done += take;
  }
}

}  // namespace marn::rendezvous
