/*
 * Wraps the C BLAKE3 library. A Hasher holds the C state in its own byte buffer, which raw() views
 * as a blake3_hasher for each library call. The one-shot functions build a Hasher in the wanted
 * mode, feed it once and finalize it; the text overloads go through as_bytes() to the byte ones.
 */
#include "daemon/base/blake3.h"

// Angle brackets: the quoted form would find this folder's own blake3.h first.
#include <blake3.h>

// Declared by hand and linked by name alone, so the signature must be kept equal to the library's.
extern "C" size_t blake3_simd_degree(void);

namespace marn::blake3 {
namespace {

// The C library detects the CPU's SIMD features lazily in an unsynchronised global. Doing it
// once at start-up, before any thread exists, keeps concurrent first hashes free of a data race.
[[maybe_unused]] const size_t simd_degree_at_start = blake3_simd_degree();

blake3_hasher* raw(std::byte* state) { return reinterpret_cast<blake3_hasher*>(state); }

const blake3_hasher* raw(const std::byte* state) { return reinterpret_cast<const blake3_hasher*>(state); }

// Only a view: the text must outlive the returned span.
Bytes as_bytes(std::string_view text) { return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}; }

}  // namespace

Hasher::Hasher() {
  // A library whose state outgrows the buffer stops the build here instead of writing past the end
  // of state_.
  static_assert(sizeof(blake3_hasher) <= state_size && alignof(blake3_hasher) <= 8,
                "Hasher::state_ no longer fits the C hasher");
  blake3_hasher_init(raw(state_));
}

Hasher Hasher::keyed(const Key& key) {
  Hasher h;
  // Replaces the plain mode that the constructor has just set up.
  blake3_hasher_init_keyed(raw(h.state_), key.data());
  return h;
}

Hasher Hasher::derive_key(std::string_view context) {
  Hasher h;
  // The raw form takes a length, so a zero byte inside the context does not cut it short.
  blake3_hasher_init_derive_key_raw(raw(h.state_), context.data(), context.size());
  return h;
}

Hasher& Hasher::update(Bytes input) {
  blake3_hasher_update(raw(state_), input.data(), input.size());
  return *this;
}

Hasher& Hasher::update(std::string_view input) { return update(as_bytes(input)); }

Hash Hasher::finalize() const {
  // Needs no initial value, as the call below fills all 32 bytes.
  Hash out;
  blake3_hasher_finalize(raw(state_), out.data(), out.size());
  return out;
}

void Hasher::finalize(std::span<std::uint8_t> out) const {
  blake3_hasher_finalize(raw(state_), out.data(), out.size());
}

void Hasher::reset() { blake3_hasher_reset(raw(state_)); }

Hash hash(Bytes input) { return Hasher().update(input).finalize(); }

Hash hash(std::string_view input) { return hash(as_bytes(input)); }

Hash keyed_hash(const Key& key, Bytes input) { return Hasher::keyed(key).update(input).finalize(); }

Hash keyed_hash(const Key& key, std::string_view input) { return keyed_hash(key, as_bytes(input)); }

Hash derive_key(std::string_view context, Bytes key_material) {
  return Hasher::derive_key(context).update(key_material).finalize();
}

Hash derive_key(std::string_view context, std::string_view key_material) {
  return derive_key(context, as_bytes(key_material));
}

void derive_key(std::string_view context, Bytes key_material, std::span<std::uint8_t> out) {
  Hasher::derive_key(context).update(key_material).finalize(out);
}

}  // namespace marn::blake3
