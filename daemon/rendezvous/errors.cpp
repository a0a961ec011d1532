/*
 * Turns each kind of client failure into the error code and the sentence that callers outside the
 * client receive. Several kinds share a code, so a caller that looks at the code alone cannot tell
 * them apart, while the sentences differ. Only the kind decides the result, except that a protocol
 * error also appends its stored text.
 */
#include "daemon/rendezvous/errors.h"

namespace marn::rendezvous {

MarnError SignalError::to_marn() const {
  using K = Kind;
  // There is no default label, so a compiler that checks enum switches can point out a new kind
  // that has no case here.
  switch (kind_) {
    case K::peer_absent:
      return MarnError::make(ErrorCode::peer_not_there, "the other device is not looking for a connection right now");
    case K::bad_address:
      return MarnError::make(ErrorCode::invalid_request, "the signaling server address is not valid");
    case K::unreachable:
      return MarnError::make(ErrorCode::pairing_service_unavailable, "the signaling server cannot be reached");
    case K::invalid_code:
      return MarnError::make(ErrorCode::invalid_code, "this is not a valid pairing code");
    case K::code_unavailable:
      return MarnError::make(ErrorCode::code_unavailable, "this pairing code is not valid any more");
    case K::rate_limited:
      return MarnError::make(ErrorCode::rate_limited, "too many attempts, try again later");
    case K::busy:
      return MarnError::make(ErrorCode::pairing_service_unavailable, "the signaling server is busy");
    case K::code_expired:
      return MarnError::make(ErrorCode::code_expired, "the pairing code expired");
    case K::peer_left:
      return MarnError::make(ErrorCode::connection_lost, "the other device went away");
    case K::connection_lost:
      return MarnError::make(ErrorCode::connection_lost, "the connection to the signaling server broke");
    case K::restarting:
      return MarnError::make(ErrorCode::pairing_service_unavailable, "the signaling server is restarting");
    case K::slot_closed:
      return MarnError::make(ErrorCode::protocol, "the signaling server closed the pairing");
    // Raised when a sealed message does not open. Different codes and altered bytes fail in the
    // same way there, so the sentence has to name both.
    case K::wrong_code:
      return MarnError::make(ErrorCode::wrong_code, "wrong pairing code, or the messages were tampered with");
    case K::protocol:
      return MarnError::make(ErrorCode::protocol, "protocol error: " + text_);
    case K::peer_timeout:
      return MarnError::make(ErrorCode::timeout, "the other device did not answer in time");
    case K::identity_key:
      return MarnError::make(ErrorCode::key_store_unavailable, "the device identity key could not be used");
    case K::bad_name:
      return MarnError::make(ErrorCode::invalid_request, "the device name is not acceptable");
  }
  // Reached only when the kind holds a value outside the enumeration, as each listed kind returns
  // above.
  return MarnError::make(ErrorCode::internal, "unknown pairing-service error");
}

}  // namespace marn::rendezvous
