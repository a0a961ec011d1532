#pragma once
// SPAKE2 over the Ed25519 group, as the published construction does it (the blinding points
// M and N hashed from "M" and "N", the password scalar and the key hash of both messages):
// two sides that share a password agree on a key, and a side that guesses gets one try.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "daemon/rendezvous/crypto.h"

namespace marn::rendezvous {

class Spake2 {
public:
  enum class Side : std::uint8_t { a, b };
  static constexpr std::size_t kMessageSize = 33;  // side byte and group element
  using Message = std::array<std::uint8_t, kMessageSize>;

  // Draws the secret scalar from the system's random source.
  Spake2(Side side, std::span<const std::uint8_t> password, std::string_view id_a, std::string_view id_b);
  Spake2(const Spake2&) = delete;
  Spake2& operator=(const Spake2&) = delete;
  Spake2(Spake2&&) = default;
  Spake2& operator=(Spake2&&) = default;
  ~Spake2() = default;

  const Message& message() const { return message_; }
  // The shared key, or nothing for a message of the same side, an element that is not a
  // canonical point of the prime-order group, or a reflection of this side's own message.
  std::optional<Secret<32>> finish(std::span<const std::uint8_t> inbound) const;

private:
  Side side_;
  Secret<32> scalar_;
  Secret<32> password_scalar_;
  Secret<32> password_hash_;
  Hash id_a_hash_;
  Hash id_b_hash_;
  Message message_{};
};

}  // namespace marn::rendezvous
