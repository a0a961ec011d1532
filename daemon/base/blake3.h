#pragma once
// BLAKE3 in its three modes (plain hash, keyed hash, key derivation), one-shot and incremental.
// The C implementation stays behind this header so that its includes and macros do not spread.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace marn::blake3 {

inline constexpr std::size_t hash_len = 32;
inline constexpr std::size_t key_len = 32;

using Hash = std::array<std::uint8_t, hash_len>;
using Key = std::array<std::uint8_t, key_len>;
using Bytes = std::span<const std::uint8_t>;

Hash hash(Bytes input);
Hash hash(std::string_view input);

Hash keyed_hash(const Key& key, Bytes input);
Hash keyed_hash(const Key& key, std::string_view input);

// `context` should be a fixed, program-wide string; it may hold any bytes.
Hash derive_key(std::string_view context, Bytes key_material);
Hash derive_key(std::string_view context, std::string_view key_material);
// Fills all of `out` (any length) with the extended output of the same derivation.
void derive_key(std::string_view context, Bytes key_material, std::span<std::uint8_t> out);

// Incremental hasher. Copying it copies the state, so a copy can finish a prefix while the
// original goes on. finalize() does not change the state: more input may follow.
class Hasher {
public:
  Hasher();  // plain mode
  static Hasher keyed(const Key& key);
  static Hasher derive_key(std::string_view context);

  Hasher& update(Bytes input);
  Hasher& update(std::string_view input);

  Hash finalize() const;
  // Extended output: fills all of `out`; its first 32 bytes equal finalize().
  void finalize(std::span<std::uint8_t> out) const;

  // Back to the empty input, keeping the mode and its key or context.
  void reset();

private:
  // Room for the C hasher state; blake3.cpp checks size and alignment at compile time.
  static constexpr std::size_t state_size = 1912;
  alignas(8) std::byte state_[state_size];
};

}  // namespace marn::blake3
