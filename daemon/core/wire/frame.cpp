/*
 * Builds a length-prefixed frame from a message and checks the prefix of an incoming one, with the
 * same body limit both ways.
 */
#include "daemon/core/wire/frame.h"

#include <algorithm>

#include "daemon/base/big_endian.h"

namespace marn::wire {

Result<std::vector<std::uint8_t>> encode_frame(const Msg& msg) {
  auto body = encode_msg(msg);
  if (!body) return std::move(body).error();
  if (body->size() > kMaxFrameBody) return MarnError::make(ErrorCode::internal, "control message too large");
  // The limit checked above is far below 2^32, so this cast loses nothing.
  const auto length = static_cast<std::uint32_t>(body->size());
  std::vector<std::uint8_t> frame(kFrameLengthSize + body->size());
  static_assert(kFrameLengthSize == 4);
  store_be32(frame.data(), length);
  std::copy(body->begin(), body->end(), frame.begin() + kFrameLengthSize);
  return frame;
}

Result<std::uint32_t> frame_body_length(std::span<const std::uint8_t, kFrameLengthSize> prefix) {
  const std::uint32_t length = load_be32(prefix.data());
  // A length of exactly 1,048,576 still passes; 1,048,577 does not.
  if (length == 0 || length > kMaxFrameBody) return MarnError::protocol("control message length out of range");
  return length;
}

}  // namespace marn::wire
