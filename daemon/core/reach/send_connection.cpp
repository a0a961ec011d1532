#include "daemon/core/reach/send_connection.h"

#include <utility>

#include "daemon/async/within.h"
#include "daemon/core/node/core.h"
#include "daemon/core/reach/dial.h"
#include "daemon/core/trust/trust.h"

namespace marn::reach {
namespace {

namespace asio = boost::asio;

// The transfer session on `connection` to the device at `address`.
asio::awaitable<Result<SendSession>> open_send_session(node::Node node, DeviceId id, quic::Connection connection,
                                                       AddrPort address, SendConnectionWatch watch) {
  watch.carried_by(connection, address);
  auto session = co_await session::sessions(node).open(connection, wire::Intent::transfer);
  if (!session) {
    if (session.error().code == ErrorCode::not_trusted)
      trust::trust(node).note_status(id, identity::LastStatus::not_trusted);
    co_return std::move(session).error();
  }
  trust::trust(node).note_connected(id, address);
  const bool withdraws = session->peer.has_capability("withdraw") && !node.core().overrides.legacy_capabilities;
  trust::trust(node).emit_devices();
  co_return SendSession{
      .connection = std::move(connection), .session = std::move(*session), .shared = false, .withdraws = withdraws};
}

}  // namespace

asio::awaitable<Result<SendSession>> connect_for_send(node::Node node, identity::TrustedDevice device,
                                                      std::vector<AddrPort> addresses, SendConnectionWatch watch,
                                                      std::optional<quic::Connection> shared) {
  const DeviceId id = device.device_id;
  if (shared && shared->valid() && !shared->close_info()) {
    // Bounded as a whole: a device that takes no further session may not even grant the stream.
    auto again = co_await async::within(node.clock(), wire::kHelloAnswerLimit,
                                      open_send_session(node, id, *shared, session::remote_of(*shared), watch));
    if (again && *again) {
      (*again)->shared = true;
      co_return std::move(*again);
    }
    // Closed meanwhile, refused or unanswered: a connection of its own decides.
    watch.let_go();
  }
  DialReport report = co_await dial_report(node, std::move(addresses), id);
  record_attempt(node, id, records::AttemptPurpose::transfer, report);
  if (!report.outcome) {
    note_dial_failure(node, id, report);
    co_return std::move(report.outcome).error();
  }
  Dialed dialed = std::move(*report.outcome);
  co_return co_await open_send_session(node, id, std::move(dialed.connection), dialed.address, watch);
}

}  // namespace marn::reach
