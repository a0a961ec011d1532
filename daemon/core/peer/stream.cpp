#include "daemon/core/peer/stream.h"

#include <array>
#include <chrono>
#include <string_view>
#include <utility>
#include <vector>

#include "daemon/async/race.h"
#include "daemon/core/peer/stream_errors.h"
#include "daemon/core/wire/frame.h"
#include "daemon/core/wire/session.h"
#include "daemon/quic/connection.h"
#include "daemon/quic/stream.h"

namespace marn::peer {
namespace {

constexpr std::string_view kEndedEarly = "the stream ended early";

MarnError ended_early() { return MarnError::protocol(std::string(kEndedEarly)); }

// After the "error" message, how long the peer gets to read it and close.
constexpr std::chrono::seconds kErrorLinger{2};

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

boost::asio::awaitable<Result<std::vector<std::uint8_t>>> read_frame(quic::Stream& stream) {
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
  co_return body;
}

boost::asio::awaitable<Result<wire::Msg>> read_msg(quic::Stream& stream) {
  auto body = co_await read_frame(stream);
  if (!body) co_return std::move(body).error();
  const std::string_view text(reinterpret_cast<const char*>(body->data()), body->size());
  co_return wire::decode_frame_body(text);
}

boost::asio::awaitable<void> tell_error(async::Clock& clock, quic::Connection& connection, quic::Stream& stream,
                                        MarnError error) {
  const wire::Msg told = wire::make_error(error);
  if (!co_await write_msg(stream, told)) co_return;
  if (!stream.finish()) co_return;
  // Named: a temporary with a destructor made inside a co_await expression is destroyed twice by GCC 12.
  async::StopSignal never;
  co_await async::race(clock, std::move(never), clock.deadline_after(kErrorLinger), connection.closed());
}

}  // namespace marn::peer
