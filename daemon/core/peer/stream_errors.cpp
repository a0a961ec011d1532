/*
 * Translates between the daemon's errors and the numbers sent when a stream or connection is given
 * up. Outgoing, close_code_for picks the number and close_reason trims the text. Incoming,
 * read_error and write_error turn a stream failure into an error, passing it to connection_error
 * when the whole connection ended. Codes from the peer are looked up in one table.
 */
#include "daemon/core/peer/stream_errors.h"

#include <array>
#include <string>
#include <string_view>
#include <utility>

#include "daemon/base/utf8.h"

namespace marn::peer {
namespace {

using enum ErrorCode;

// Index = close code; 0 is no code of ours.
constexpr std::array<ErrorCode, 18> kCloseCodes = {
    protocol,             //  0
    cancelled_by_peer,    //  1
    protocol,             //  2
    not_trusted,          //  3
    rate_limited,         //  4
    integrity,            //  5
    io,                   //  6
    busy,                 //  7
    version_unsupported,  //  8
    pairing_closed,       //  9
    pairing_rejected,     // 10
    timeout,              // 11
    unsafe_path,          // 12
    declined,             // 13
    protocol,             // 14
    connection_lost,      // 15
    paused_by_peer,       // 16
    withdrawn_by_peer,    // 17
};

}  // namespace

ErrorCode error_for_close_code(std::uint64_t code) {
  // The cast drops the high bits before the range check, so 4294967299 reads as 3, not_trusted.
  const auto low = static_cast<std::uint32_t>(code);
  return low < kCloseCodes.size() ? kCloseCodes[low] : protocol;
}

// Not the inverse of the table, since several errors share a number: wrong_purpose goes out as 10
// and reads as pairing_rejected, and a local cancelled goes out as 1 and reads as
// cancelled_by_peer.
std::uint32_t close_code_for(ErrorCode code, bool withdraw_capability) {
  switch (code) {
    case cancelled:
    case cancelled_by_peer: return 1;
    case invalid_request:
    case protocol: return 2;
    case not_trusted: return 3;
    case rate_limited: return 4;
    case integrity: return 5;
    case io:
    case no_space: return 6;
    case busy: return 7;
    case version_unsupported: return 8;
    case pairing_closed: return 9;
    case pairing_rejected:
    case wrong_purpose: return 10;
    case timeout: return 11;
    case unsafe_path: return 12;
    case declined: return 13;
    case connection_lost:
    case paused_by_peer: return 15;
    case source_changed:
    // Code 17 needs a peer that announced the capability; any other gets 5, which reads as
    // integrity.
    case source_missing: return withdraw_capability ? 17 : 5;
    // Errors without a number of their own go out as 14, which the table reads as protocol.
    default: return 14;
  }
}

MarnError read_error(quic::StreamError error) {
  switch (error.kind) {
    case quic::StreamErrorKind::reset_by_peer:
      return MarnError::make(error_for_close_code(error.code), "the other side reset the stream");
    // The stream failed only because its connection did, so the connection's own cause is
    // reported.
    case quic::StreamErrorKind::connection: return connection_error(std::move(error.connection));
    default: return MarnError::protocol("stream read failed: " + error.text);
  }
}

MarnError write_error(quic::StreamError error) {
  switch (error.kind) {
    case quic::StreamErrorKind::stopped_by_peer:
      return MarnError::make(error_for_close_code(error.code), "the other side stopped the stream");
    case quic::StreamErrorKind::connection: return connection_error(std::move(error.connection));
    default: return MarnError::protocol("stream write failed: " + error.text);
  }
}

MarnError connection_error(quic::CloseInfo error) {
  switch (error.kind) {
    case quic::CloseKind::peer_application: {
      // A peer's close reason is shown, never judged.
      std::string reason = utf8::replace_invalid(error.reason);
      // An empty reason still gives the user a text; the error code comes from the number alone.
      if (reason.empty()) reason = "closed by the other side";
      return MarnError::make(error_for_close_code(error.code), std::move(reason));
    }
    // A handshake that gets no answer ends like an established connection whose peer went
    // silent.
    case quic::CloseKind::idle_timeout:
    case quic::CloseKind::handshake_timeout:
      return MarnError::make(connection_lost, "the connection was lost: the other device stopped answering");
    // Closing on this side counts as a cancel, not as a lost connection.
    case quic::CloseKind::local: return MarnError::make(cancelled, "the connection was closed here");
    case quic::CloseKind::transport_error:
      return MarnError::make(connection_lost, "connection failed: " + error.description());
    case quic::CloseKind::peer_transport:
    case quic::CloseKind::version_mismatch:
    case quic::CloseKind::stateless_reset:
    case quic::CloseKind::cids_exhausted:
      return MarnError::make(connection_lost, "connection lost: " + error.description());
  }
  // Reached only by a kind that no case names. The switch has no default, so compilers can warn
  // when a new enumerator is left out.
  return MarnError::make(connection_lost, "connection lost: " + error.description());
}

std::string close_reason(std::string_view message) {
  constexpr std::size_t kCloseReasonBytes = 120;
  return std::string(utf8::cut_to(message, kCloseReasonBytes));
}

}  // namespace marn::peer
