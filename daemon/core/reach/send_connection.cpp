/*
 * Gets a transfer session with a paired device, first on an offered connection that is still open,
 * else on one it dials. Both ways end in open_send_session, which tells the watch which connection
 * is to carry the send, asks for the session and updates the trust store from the answer. A
 * failure on the offered connection is dropped rather than returned: the dial and its session then
 * decide the result.
 */
#include "daemon/core/reach/send_connection.h"

#include <utility>

#include "daemon/async/within.h"
#include "daemon/core/reach/reach.h"
#include "daemon/core/trust/trust.h"

namespace marn::reach {
namespace {

namespace asio = boost::asio;

}  // namespace

asio::awaitable<Result<SendSession>> Reach::open_send_session(DeviceId id, quic::Connection connection,
                                                              AddrPort address, SendConnectionWatch watch) {
  watch.carried_by(connection, address);
  auto session = co_await sessions_.open(connection, wire::Intent::transfer);
  if (!session) {
    // Other failures leave the stored status alone, since they say nothing about trust.
    if (session.error().code == ErrorCode::not_trusted)
      trust_.note_status(id, identity::LastStatus::not_trusted);
    co_return std::move(session).error();
  }
  trust_.note_connected(id, address);
  const bool withdraws = session->peer.has_capability("withdraw") && !overrides_.legacy_capabilities;
  trust_.emit_devices();
  co_return SendSession{
      .connection = std::move(connection), .session = std::move(*session), .shared = false, .withdraws = withdraws};
}

asio::awaitable<Result<SendSession>> Reach::connect_for_send(identity::TrustedDevice device,
                                                             std::vector<AddrPort> addresses,
                                                             SendConnectionWatch watch,
                                                             std::optional<quic::Connection> shared) {
  const DeviceId id = device.device_id;
  if (shared && shared->valid() && !shared->close_info()) {
    // Bounded as a whole: a device that takes no further session may not even grant the stream.
    auto again = co_await async::within(clock_, wire::kHelloAnswerLimit,
                                        open_send_session(id, *shared, session::remote_of(*shared), watch));
    // The outer check is the time limit, the inner one the session's own result; either failing
    // leads to the dial.
    if (again && *again) {
      (*again)->shared = true;
      co_return std::move(*again);
    }
    // Closed meanwhile, refused or unanswered: a connection of its own decides.
    watch.let_go();
  }
  DialReport report = co_await dial_report(std::move(addresses), id);
  // Recorded for dials only: a send carried by the offered connection leaves the last attempt as
  // it was.
  record_attempt(id, records::AttemptPurpose::transfer, report);
  if (!report.outcome) {
    note_dial_failure(id, report);
    co_return std::move(report.outcome).error();
  }
  Dialed dialed = std::move(*report.outcome);
  co_return co_await open_send_session(id, std::move(dialed.connection), dialed.address, watch);
}

}  // namespace marn::reach
