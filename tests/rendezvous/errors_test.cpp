/*
 * Pins how each listed SignalError turns into a MarnError: the code, the exact message and an
 * absent path. Several kinds share one code, so the message keeps them apart: unreachable, busy
 * and restarting all become pairing_service_unavailable.
 */
#include "daemon/rendezvous/errors.h"

#include <gtest/gtest.h>

namespace marn::rendezvous {
namespace {

TEST(SignalErrors, ConvertToFixedCodesAndMessages) {
  using K = SignalError::Kind;
  // A row starts from a bare Kind, which converts to a SignalError, or from SignalError::protocol,
  // whose own text ends up behind the prefix "protocol error: ".
  struct Row {
    SignalError error;
    ErrorCode code;
    const char* message;
  };
  // The table is filled by hand and nothing compares it with the enum, so a new kind is covered
  // only after it gets a row here.
  const Row rows[] = {
      {K::peer_absent, ErrorCode::peer_not_there, "the other device is not looking for a connection right now"},
      {K::bad_address, ErrorCode::invalid_request, "the signaling server address is not valid"},
      {K::unreachable, ErrorCode::pairing_service_unavailable, "the signaling server cannot be reached"},
      {K::invalid_code, ErrorCode::invalid_code, "this is not a valid pairing code"},
      {K::code_unavailable, ErrorCode::code_unavailable, "this pairing code is not valid any more"},
      {K::rate_limited, ErrorCode::rate_limited, "too many attempts, try again later"},
      {K::busy, ErrorCode::pairing_service_unavailable, "the signaling server is busy"},
      {K::code_expired, ErrorCode::code_expired, "the pairing code expired"},
      {K::peer_left, ErrorCode::connection_lost, "the other device went away"},
      {K::connection_lost, ErrorCode::connection_lost, "the connection to the signaling server broke"},
      {K::restarting, ErrorCode::pairing_service_unavailable, "the signaling server is restarting"},
      {K::slot_closed, ErrorCode::protocol, "the signaling server closed the pairing"},
      {K::wrong_code, ErrorCode::wrong_code, "wrong pairing code, or the messages were tampered with"},
      {SignalError::protocol(kUnexpectedMessage), ErrorCode::protocol, "protocol error: unexpected server message"},
      {K::peer_timeout, ErrorCode::timeout, "the other device did not answer in time"},
      {K::identity_key, ErrorCode::key_store_unavailable, "the device identity key could not be used"},
      {K::bad_name, ErrorCode::invalid_request, "the device name is not acceptable"},
  };
  for (const Row& row : rows) {
    const MarnError e = row.error.to_marn();
    // The message labels the failure, because a code shared by several rows would not tell which
    // one broke.
    EXPECT_EQ(e.code, row.code) << row.message;
    EXPECT_EQ(e.message, row.message);
    EXPECT_FALSE(e.path);
  }
}

}  // namespace
}  // namespace marn::rendezvous
