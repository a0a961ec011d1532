#pragma once
// A message frame on a stream: a 4-byte big-endian body length, then the message as compact
// JSON. The reads and writes on the stream itself belong to the QUIC layer's callers.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "daemon/common/result.h"
#include "daemon/core/wire/message.h"

namespace marn::wire {

inline constexpr std::size_t kFrameLengthSize = 4;
// The same limit for writers and readers: 2^20 body bytes, 2^20 + 4 for a whole frame.
inline constexpr std::uint32_t kMaxFrameBody = 1'048'576;

// The whole frame, ready for one write-all. `internal` when the message does not encode or
// its body is over the limit ("control message too large").
Result<std::vector<std::uint8_t>> encode_frame(const Msg& msg);

// The body length announced by a frame's first four bytes; 0 and anything over the limit
// fail with `protocol` "control message length out of range", before any body is read.
Result<std::uint32_t> frame_body_length(std::span<const std::uint8_t, kFrameLengthSize> prefix);

// The body of a frame, as decode_msg reads it.
inline Result<Msg> decode_frame_body(std::string_view body) { return decode_msg(body); }

}  // namespace marn::wire
