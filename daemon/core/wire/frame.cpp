#include "daemon/core/wire/frame.h"

#include <algorithm>

namespace marn::wire {

Result<std::vector<std::uint8_t>> encode_frame(const Msg& msg) {
  auto body = encode_msg(msg);
  if (!body) return std::move(body).error();
  if (body->size() > kMaxFrameBody) return MarnError::make(ErrorCode::internal, "control message too large");
  const auto length = static_cast<std::uint32_t>(body->size());
  std::vector<std::uint8_t> frame(kFrameLengthSize + body->size());
  for (std::size_t i = 0; i < kFrameLengthSize; ++i)
    frame[i] = static_cast<std::uint8_t>(length >> (8 * (kFrameLengthSize - 1 - i)));
  std::copy(body->begin(), body->end(), frame.begin() + kFrameLengthSize);
  return frame;
}

Result<std::uint32_t> frame_body_length(std::span<const std::uint8_t, kFrameLengthSize> prefix) {
  std::uint32_t length = 0;
  for (std::uint8_t b : prefix) length = (length << 8) | b;
  if (length == 0 || length > kMaxFrameBody) return MarnError::protocol("control message length out of range");
  return length;
}

}  // namespace marn::wire
