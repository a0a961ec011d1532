#pragma once
// The pairing-service client's one error type. Every kind becomes a MarnError with a fixed
// code and message before it leaves the client.
#include <cstdint>
#include <string>

#include "daemon/base/expected.h"
#include "daemon/common/error.h"

namespace marn::rendezvous {

class SignalError {
public:
  enum class Kind : std::uint8_t {
    peer_absent,
    bad_address,
    unreachable,
    invalid_code,
    code_unavailable,
    rate_limited,
    busy,
    code_expired,
    peer_left,
    connection_lost,
    restarting,
    slot_closed,
    wrong_code,
    protocol,
    peer_timeout,
    identity_key,
    bad_name,
  };

  SignalError(Kind kind) : kind_(kind) {}  // NOLINT: every kind but protocol is a bare value
  static SignalError protocol(std::string text) { return SignalError(Kind::protocol, std::move(text)); }

  Kind kind() const { return kind_; }
  // The text of a protocol error; empty for every other kind.
  const std::string& text() const { return text_; }

  MarnError to_marn() const;

  bool operator==(const SignalError&) const = default;

private:
  SignalError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
  Kind kind_;
  std::string text_;
};

template <typename T>
using SignalResult = Expected<T, SignalError>;

// Fixed texts of protocol errors that more than one step raises.
inline constexpr const char* kUnexpectedMessage = "unexpected server message";

}  // namespace marn::rendezvous
