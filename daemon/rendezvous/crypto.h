#pragma once
// The few primitives the client builds on, over libsodium: SHA-256 of length-prefixed fields,
// HKDF-SHA256, random bytes and secret buffers that are zeroed when released.
#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>
#include <vector>

namespace marn::rendezvous {

// Zeroes memory in a way the compiler cannot drop.
void wipe(std::span<std::uint8_t> bytes);

// A fixed-size secret, zeroed when it goes.
template <std::size_t N>
struct Secret {
  std::array<std::uint8_t, N> bytes{};
  Secret() = default;
  explicit Secret(const std::array<std::uint8_t, N>& from) : bytes(from) {}
  Secret(const Secret&) = default;
  Secret& operator=(const Secret&) = default;
  ~Secret() { wipe(bytes); }
  std::uint8_t* data() { return bytes.data(); }
  const std::uint8_t* data() const { return bytes.data(); }
  static constexpr std::size_t size() { return N; }
  std::span<const std::uint8_t, N> span() const { return bytes; }
};

// A secret of any size, zeroed when it goes.
class SecretBuffer {
public:
  SecretBuffer() = default;
  explicit SecretBuffer(std::size_t size) : bytes_(size) {}
  explicit SecretBuffer(std::span<const std::uint8_t> from) : bytes_(from.begin(), from.end()) {}
  SecretBuffer(const SecretBuffer&) = delete;
  SecretBuffer& operator=(const SecretBuffer&) = delete;
  SecretBuffer(SecretBuffer&& other) noexcept : bytes_(std::move(other.bytes_)) {}
  SecretBuffer& operator=(SecretBuffer&& other) noexcept;
  ~SecretBuffer() { wipe(bytes_); }

  std::uint8_t* data() { return bytes_.data(); }
  const std::uint8_t* data() const { return bytes_.data(); }
  std::size_t size() const { return bytes_.size(); }
  std::span<const std::uint8_t> span() const { return bytes_; }
  std::span<std::uint8_t> span() { return bytes_; }

private:
  std::vector<std::uint8_t> bytes_;
};

using Hash = std::array<std::uint8_t, 32>;

inline std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

Hash sha256(std::span<const std::uint8_t> data);
// SHA-256 over each field's length (unsigned 32-bit big-endian) and bytes, in order.
Hash hash_fields(std::initializer_list<std::span<const std::uint8_t>> fields);

// RFC 5869 with SHA-256.
Secret<32> hkdf_extract(std::span<const std::uint8_t> salt, std::span<const std::uint8_t> ikm);
// At most 255 × 32 bytes of output.
void hkdf_expand(const Secret<32>& prk, std::initializer_list<std::span<const std::uint8_t>> info,
                 std::span<std::uint8_t> out);

// Starts libsodium once; every entry point of the client that uses it calls this first.
void ensure_sodium();

}  // namespace marn::rendezvous
