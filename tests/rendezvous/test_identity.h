#pragma once
// A device identity for the client's tests: a fresh Ed25519 key, or a copy of another's.
#include <sodium.h>

#include <array>
#include <atomic>

#include "daemon/rendezvous/handshake.h"

namespace marn::rendezvous::test {

class TestIdentity final : public LocalIdentity {
public:
  TestIdentity() {
    ensure_sodium();
    crypto_sign_keypair(public_.data(), secret_.data());
  }
  DeviceId device_id() const override { return DeviceId(public_); }
  SignalResult<std::array<std::uint8_t, 64>> sign(std::span<const std::uint8_t> message) const override {
    ++signatures;
    if (broken) return SignalError(SignalError::Kind::identity_key);
    std::array<std::uint8_t, 64> out;
    crypto_sign_detached(out.data(), nullptr, message.data(), message.size(), secret_.data());
    return out;
  }

  bool broken = false;
  mutable std::atomic<int> signatures = 0;

private:
  DeviceId::Bytes public_{};
  std::array<std::uint8_t, crypto_sign_SECRETKEYBYTES> secret_{};
};

// A device id with the given first and last bytes, zeros between.
inline DeviceId id_of(std::uint8_t first, std::uint8_t last = 0) {
  DeviceId::Bytes b{};
  b[0] = first;
  b[31] = last;
  return DeviceId(b);
}

}  // namespace marn::rendezvous::test
