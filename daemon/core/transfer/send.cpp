/*
 * Runs one send as a coroutine that owns what it works on and hands references to an inner
 * coroutine, whose result it returns unchanged.
 */
#include "daemon/core/transfer/send.h"

namespace marn::transfer {

MarnError cancelled_error() { return MarnError::make(ErrorCode::cancelled, "cancelled"); }

boost::asio::awaitable<Result<void>> send_inner(quic::Stream&, const Scan&, const SendOptions&, const node::Node&,
                                                TransferCtl&, quic::Connection&, async::StopSignal, bool&) {
  co_return MarnError::make(ErrorCode::internal, "not available yet");
}

// Takes its arguments by value so that they live in this coroutine's frame: `send_inner` gets
// references, which must stay valid until it ends.
boost::asio::awaitable<Result<void>> send_over(quic::Stream session, Scan content, SendOptions options, node::Node node,
                                               CtlPtr ctl, quic::Connection conn) {
  bool told = false;
  co_return co_await send_inner(session, content, options, node, *ctl, conn, ctl->stop, told);
}

}  // namespace marn::transfer
