// Close codes in both directions, and failures of streams and connections as errors.
#include "daemon/core/peer/stream_errors.h"

#include <gtest/gtest.h>

#include <string>

namespace marn::peer {
namespace {

using enum ErrorCode;

// Checks how close codes turn into ErrorCode values and back, and which code and message a failed
// connection or stream ends up with. No network is involved: the tests fill CloseInfo and
// StreamError by hand and pass them to the functions under test. Codes sent by the peer follow one
// table, whether they come with a connection close, a stream reset or a stop. The two directions
// are not inverses: no_space is sent as 6, but 6 is read as io.
TEST(WireErrors, CloseCodesReadAsTheirErrorCodes) {
  // The position in the table is the close code. The last entry, 18, is one past the highest code
  // in use and reads as protocol, like the larger unknown codes below.
  const ErrorCode table[] = {
      protocol, cancelled_by_peer,   protocol,       not_trusted,       rate_limited, integrity,   io,
      busy,     version_unsupported, pairing_closed, pairing_rejected,  timeout,      unsafe_path, declined,
      protocol, connection_lost,     paused_by_peer, withdrawn_by_peer, protocol};
  for (std::uint64_t code = 0; code < std::size(table); ++code) {
    EXPECT_EQ(error_for_close_code(code), table[code]) << code;
  }
  EXPECT_EQ(error_for_close_code(99), protocol);
  EXPECT_EQ(error_for_close_code(0xffffffff), protocol);
  // Only the low 32 bits of the variable-length integer count.
  EXPECT_EQ(error_for_close_code((std::uint64_t{1} << 32) + 16), paused_by_peer);
}

TEST(WireErrors, ErrorCodesChooseTheirCloseCodes) {
  struct Case {
    ErrorCode code;
    std::uint32_t plain;
    // The result when the second argument of close_code_for is true. It differs only for
    // source_changed and source_missing, which then go out as 17 and not 5, so the peer reads
    // withdrawn_by_peer and not integrity.
    std::uint32_t with_withdraw;
  };
  // Some errors do not go out under the code they came in with: paused_by_peer arrives as 16 and
  // leaves as 15, withdrawn_by_peer arrives as 17 and leaves as 14.
  const Case cases[] = {
      {cancelled, 1, 1},
      {cancelled_by_peer, 1, 1},
      {invalid_request, 2, 2},
      {protocol, 2, 2},
      {not_trusted, 3, 3},
      {rate_limited, 4, 4},
      {integrity, 5, 5},
      {io, 6, 6},
      {no_space, 6, 6},
      {busy, 7, 7},
      {version_unsupported, 8, 8},
      {pairing_closed, 9, 9},
      {pairing_rejected, 10, 10},
      {wrong_purpose, 10, 10},
      {timeout, 11, 11},
      {unsafe_path, 12, 12},
      {declined, 13, 13},
      {connection_lost, 15, 15},
      {paused_by_peer, 15, 15},
      {source_changed, 5, 17},
      {source_missing, 5, 17},
      {not_found, 14, 14},
      {identity_mismatch, 14, 14},
      {internal, 14, 14},
      {withdrawn_by_peer, 14, 14},
      {too_large, 14, 14},
      {unsupported_by_peer, 14, 14},
      {expired, 14, 14},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(close_code_for(c.code, false), c.plain) << error_code_name(c.code);
    EXPECT_EQ(close_code_for(c.code, true), c.with_withdraw) << error_code_name(c.code);
  }
  // Every code gets one of ours.
  for (std::size_t i = 0; i < kErrorCodeCount; ++i) {
    // Walks the enum by number, so it relies on the values running from 0 without gaps. An added
    // ErrorCode is covered here even before it gets a row above.
    const auto code = static_cast<ErrorCode>(i);
    EXPECT_GE(close_code_for(code, true), 1u);
    EXPECT_LE(close_code_for(code, true), 17u);
  }
}

// Leaving the reason empty matters for application closes: connection_error then uses its own
// text, "closed by the other side".
quic::CloseInfo closed(quic::CloseKind kind, std::uint64_t code = 0, std::string reason = {}) {
  quic::CloseInfo info;
  info.kind = kind;
  info.code = code;
  info.reason = std::move(reason);
  return info;
}

TEST(WireErrors, ConnectionFailuresByKind) {
  struct Case {
    quic::CloseInfo info;
    ErrorCode code;
    std::string message;
  };
  quic::CloseInfo tls = closed(quic::CloseKind::transport_error, 0x12a, "unexpected certificate chain");
  quic::CloseInfo framed = closed(quic::CloseKind::peer_transport, 0x7);
  framed.frame_type = 0x8;
  // For an application close the code goes through the close code table and the peer's reason
  // becomes the message. A local close ignores both its code and its reason: 2 with "my reason"
  // still reads as cancelled with a fixed text. Of the other kinds, timeouts share one message,
  // and the rest add description() to a prefix.
  const Case cases[] = {
      {closed(quic::CloseKind::peer_application, 16), paused_by_peer, "closed by the other side"},
      {closed(quic::CloseKind::peer_application, 15, "shutting down"), connection_lost, "shutting down"},
      {closed(quic::CloseKind::peer_application, 0, "bye"), protocol, "bye"},
      {closed(quic::CloseKind::peer_application, 99, "odd"), protocol, "odd"},
      {closed(quic::CloseKind::peer_application, 17, "gone"), withdrawn_by_peer, "gone"},
      {closed(quic::CloseKind::idle_timeout), connection_lost,
       "the connection was lost: the other device stopped answering"},
      {closed(quic::CloseKind::handshake_timeout), connection_lost,
       "the connection was lost: the other device stopped answering"},
      {closed(quic::CloseKind::local, 2, "my reason"), cancelled, "the connection was closed here"},
      {tls, connection_lost, "connection failed: " + tls.description()},
      {framed, connection_lost, "connection lost: " + framed.description()},
      {closed(quic::CloseKind::version_mismatch), connection_lost,
       "connection lost: " + closed(quic::CloseKind::version_mismatch).description()},
      {closed(quic::CloseKind::stateless_reset), connection_lost,
       "connection lost: " + closed(quic::CloseKind::stateless_reset).description()},
      {closed(quic::CloseKind::cids_exhausted), connection_lost,
       "connection lost: " + closed(quic::CloseKind::cids_exhausted).description()},
  };
  for (const auto& c : cases) {
    auto e = connection_error(c.info);
    EXPECT_EQ(e.code, c.code) << c.message;
    EXPECT_EQ(e.message, c.message);
    EXPECT_FALSE(e.path.has_value());
  }
  // The table above builds its expected messages with description() itself, so a wrong description
  // would match on both sides. These two literal checks pin the text.
  EXPECT_EQ(tls.description(), "CRYPTO_ERROR(0x12a): unexpected certificate chain");
  EXPECT_EQ(framed.description(), "FRAME_ENCODING_ERROR in frame 0x8");
}

TEST(WireErrors, CloseReasonsAreReadWithReplacementCharacters) {
  const std::string r = "\xef\xbf\xbd";  // U+FFFD
  struct Case {
    std::string reason;
    std::string shown;
  };
  // A byte that cannot belong to a valid sequence gives one replacement each, but a valid
  // beginning that is cut short gives one for all its bytes: f0 9f 98 before "b" becomes a single
  // one, while ed a0 80 becomes three because a0 may not follow ed. The literal before "b" is
  // split since b is a hex digit and would extend the escape. The string with the zero byte needs
  // its length, or it would end there.
  const Case cases[] = {
      {"caf\xc3\xa9 \xf0\x9f\x98\x80", "caf\xc3\xa9 \xf0\x9f\x98\x80"},
      {"\xff\xfeok", r + r + "ok"},
      {"a\xc3", "a" + r},  // cut short at the end
      {"\xf0\x9f\x98"
       "b",
       r + "b"},                    // one replacement for the whole started sequence
      {"\xed\xa0\x80", r + r + r},  // a surrogate is no start at all
      {"\xe0\x80\xaf", r + r + r},  // overlong
      {"\xc0\xaf x", r + r + " x"},
      {"\xf4\x90\x80\x80", r + r + r + r},  // past U+10FFFF
      {std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(connection_error(closed(quic::CloseKind::peer_application, 13, c.reason)).message, c.shown);
  }
  // A reason that is only replaced bytes is not empty.
  EXPECT_EQ(connection_error(closed(quic::CloseKind::peer_application, 16, "\x80")).message, r);
}

TEST(WireErrors, StreamFailuresByKind) {
  auto stream_error = [](quic::StreamErrorKind kind, std::uint64_t code, std::string text) {
    quic::StreamError e;
    e.kind = kind;
    e.code = code;
    e.text = std::move(text);
    return e;
  };
  // The text "x" must not show up: for a reset or a stop the message is fixed, and only the code
  // is taken from the peer.
  auto reset = read_error(stream_error(quic::StreamErrorKind::reset_by_peer, 1, "x"));
  EXPECT_EQ(reset.code, cancelled_by_peer);
  EXPECT_EQ(reset.message, "the other side reset the stream");
  EXPECT_EQ(read_error(stream_error(quic::StreamErrorKind::reset_by_peer, 5, "x")).code, integrity);

  auto stopped = write_error(stream_error(quic::StreamErrorKind::stopped_by_peer, 13, "x"));
  EXPECT_EQ(stopped.code, declined);
  EXPECT_EQ(stopped.message, "the other side stopped the stream");
  // Unknown codes fall back to protocol on streams just as they do on connections.
  EXPECT_EQ(write_error(stream_error(quic::StreamErrorKind::stopped_by_peer, 300, "x")).code, protocol);

  auto gone = stream_error(quic::StreamErrorKind::connection, 0, "the connection ended");
  // The nested close info decides the result, so reading and writing report the same error as the
  // connection would, and the stream's own text is dropped.
  gone.connection = closed(quic::CloseKind::peer_application, 16);
  for (auto e : {read_error(gone), write_error(gone)}) {
    EXPECT_EQ(e.code, paused_by_peer);
    EXPECT_EQ(e.message, "closed by the other side");
  }

  // A stream that ended on this side has no peer code to translate. It becomes protocol, with the
  // stream's text behind a prefix that tells reading from writing.
  auto read_closed = read_error(stream_error(quic::StreamErrorKind::closed, 0, "reading was stopped here"));
  EXPECT_EQ(read_closed.code, protocol);
  EXPECT_EQ(read_closed.message, "stream read failed: reading was stopped here");
  auto write_closed = write_error(stream_error(quic::StreamErrorKind::closed, 0, "the stream was reset here"));
  EXPECT_EQ(write_closed.code, protocol);
  EXPECT_EQ(write_closed.message, "stream write failed: the stream was reset here");
}

}  // namespace
}  // namespace marn::peer
