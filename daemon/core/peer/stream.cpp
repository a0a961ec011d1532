#include "daemon/core/peer/stream.h"

#include <array>
#include <string_view>
#include <utility>
#include <vector>

#include "daemon/core/peer/stream_errors.h"
#include "daemon/core/wire/frame.h"
#include "daemon/quic/stream.h"

namespace marn::peer {
namespace {

constexpr std::string_view kEndedEarly = "the stream ended early";

MarnError ended_early() { return MarnError::protocol(std::string(kEndedEarly)); }

}  // namespace

bool ended_early(const MarnError& error) { return error.code == ErrorCode::protocol && error.message == kEndedEarly; }

boost::asio::awaitable<Result<void>> write_msg(quic::Stream& stream, const wire::Msg& msg) {
  auto frame = wire::encode_frame(msg);
  if (!frame) co_return std::move(frame).error();
  // The frame is ours to give away, so the layer keeps it without a copy.
  auto written = co_await stream.write_owned(std::move(*frame));
  if (!written) co_return write_error(std::move(written.error()));
  co_return Result<void>{};
}

boost::asio::awaitable<Result<wire::Msg>> read_msg(quic::Stream& stream) {
  std::array<std::uint8_t, wire::kFrameLengthSize> prefix{};
  auto got = co_await stream.read_exact(prefix);
  if (!got) co_return read_error(std::move(got.error()));
  if (got.value() < prefix.size()) co_return ended_early();
  auto length = wire::frame_body_length(prefix);
  if (!length) co_return std::move(length).error();
  // Allocated only once the length passed its check.
  std::vector<std::uint8_t> body(*length);
  auto read = co_await stream.read_exact(body);
  if (!read) co_return read_error(std::move(read.error()));
  if (read.value() < body.size()) co_return ended_early();
  const std::string_view text(reinterpret_cast<const char*>(body.data()), body.size());
  co_return wire::decode_frame_body(text);
}

}  // namespace marn::peer
