#pragma once
// The keys of a guest session. Both devices derive the session id and the session key from
// what their pairing left them, without sending either; every link then proves, bound to
// its own TLS session, that both ends hold the key.
#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "daemon/common/ids.h"
#include "daemon/common/result.h"
#include "daemon/quic/connection.h"

namespace marn::guest {

using Bytes32 = std::array<std::uint8_t, 32>;

// A 32-byte secret of a guest session, zeroed whenever a copy of it goes.
class SessionKey {
public:
  SessionKey() = default;
  explicit SessionKey(std::span<const std::uint8_t, 32> bytes);
  SessionKey(const SessionKey&) = default;
  SessionKey& operator=(const SessionKey&) = default;
  ~SessionKey();

  const Bytes32& bytes() const { return bytes_; }
  // 64 lower-case hexadecimal characters, for the journals that resume the session.
  std::string hex() const;

private:
  Bytes32 bytes_{};
};

SessionKey session_key(const SessionKey& pair_secret, const Bytes32& guest_transcript);
// 32 lower-case hexadecimal characters.
std::string session_id_of(const Bytes32& guest_transcript);

// The proof of one side of a link: ids always in the order dialling device, listening
// device; `dialing` picks the dialling side's proof. internal "the TLS exporter is not
// available" when the connection has no TLS session to export from.
Result<Bytes32> link_proof(const SessionKey& key, const quic::Connection& connection, const DeviceId& dialer,
                           const DeviceId& listener, bool dialing);

}  // namespace marn::guest
