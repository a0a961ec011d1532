#pragma once
// Device identifiers, hexadecimal text, random bytes, the current Unix time and the few
// Unicode text rules the core shares.
#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "daemon/common/result.h"

namespace marn {

// A device's raw 32-byte Ed25519 public key.
class DeviceId {
public:
  using Bytes = std::array<std::uint8_t, 32>;

  DeviceId() = default;
  explicit DeviceId(const Bytes& bytes) : bytes_(bytes) {}

  const Bytes& bytes() const { return bytes_; }

  // 52 lower-case Base32 characters, ending in "a" or "q".
  std::string fmt() const;
  // Any ASCII case, Unicode white space around it ignored; error "not a device id".
  static Result<DeviceId> from_str(std::string_view text);
  // 8 upper-case groups of 4 joined by "-".
  std::string fingerprint() const;
  // The first 8 fingerprint symbols in lower case.
  std::string short_id() const;

  auto operator<=>(const DeviceId&) const = default;

private:
  Bytes bytes_{};
};

inline constexpr std::string_view kNotADeviceId = "not a device id";

namespace ids {
std::string hex(std::span<const std::uint8_t> bytes);
// Exactly 64 lower-case hexadecimal digits, else nothing.
std::optional<std::array<std::uint8_t, 32>> unhex(std::string_view text);
}  // namespace ids

// Bytes from the operating system's random source. A failing source is fatal: the
// process reports it on standard error and aborts rather than continue with weaker bytes.
void fill_random(std::span<std::uint8_t> out);
template <std::size_t N>
std::array<std::uint8_t, N> random_bytes() {
  std::array<std::uint8_t, N> out;
  fill_random(out);
  return out;
}

// Whole seconds since the Unix epoch; 0 for a clock before 1970.
std::uint64_t unix_now();

// Trims every Unicode White_Space character from both ends of UTF-8 text.
std::string_view trim_unicode_space(std::string_view text);
// Whether the scalar value has the Unicode White_Space property.
bool is_unicode_space(std::uint32_t scalar);
// Unicode lower case of UTF-8 text, by the root locale's rules.
std::string lower_unicode(std::string_view text);

// Job ids, transfer ids, journal names and outbox folders: exactly 32 bytes, each 0-9 or a-f.
bool is_valid_id(std::string_view id);

}  // namespace marn

template <>
struct std::hash<marn::DeviceId> {
  std::size_t operator()(const marn::DeviceId& id) const noexcept {
    std::size_t h = 0;
    // The key is uniformly random: its first bytes are already a good hash.
    for (std::size_t i = 0; i < sizeof h; ++i) h = (h << 8) | id.bytes()[i];
    return h;
  }
};
