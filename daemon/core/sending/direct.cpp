#include "daemon/core/sending/direct.h"

#include <utility>

#include "daemon/async/race.h"
#include "daemon/async/task.h"
#include "daemon/core/node/inner.h"
#include "daemon/core/sending/outgoing.h"
#include "daemon/core/sending/request.h"
#include "daemon/core/transfer/list.h"
#include "daemon/core/transfer/progress.h"
#include "daemon/core/trust/devices.h"

namespace marn::transfer {
namespace {

namespace asio = boost::asio;

// What a direct send has before the data flows.
struct ReadyToSend {
  Scan scan;
  reach::SendSession session;
};

// A connection opened for a transfer that never got to carry it; left open, the keep-alives
// would hold it for good.
void drop_unused_conn(TransferCtl& ctl) {
  if (auto conn = ctl.take_conn()) conn->close(0, "");
}

// The work before the data flows: the scan, then the connection.
asio::awaitable<Result<ReadyToSend>> prepare_direct_send(node::Node node, identity::TrustedDevice device,
                                                         std::vector<AddrPort> addresses,
                                                         std::vector<std::string> paths, CtlPtr ctl) {
  auto scanned = co_await scan_counted(node, ctl, std::move(paths));
  if (!scanned) co_return std::move(scanned).error();
  auto session = co_await connect_device(node, ctl, std::move(device), std::move(addresses));
  if (!session) co_return std::move(session).error();
  co_return ReadyToSend{.scan = std::move(*scanned), .session = std::move(*session)};
}

// Scans the paths, then connects; raced against the block's stop signal, which wins as
// cancelled.
asio::awaitable<Result<ReadyToSend>> run_send(node::Node node, identity::TrustedDevice device,
                                              std::vector<AddrPort> addresses, std::vector<std::string> paths,
                                              CtlPtr ctl) {
  async::Clock& clock = node.clock();
  const async::StopSignal stop = ctl->stop;
  auto raced =
      co_await async::race(clock, stop, std::nullopt,
                           prepare_direct_send(node, std::move(device), std::move(addresses), std::move(paths), ctl));
  if (raced.index() != 2) co_return cancelled_error();
  co_return std::move(std::get<2>(raced));
}

asio::awaitable<void> direct_send_task(node::Node node, identity::TrustedDevice device, std::vector<AddrPort> addresses,
                                       std::vector<std::string> paths, CtlPtr ctl) {
  auto ready = co_await run_send(node, std::move(device), std::move(addresses), std::move(paths), ctl);
  if (!ready) {
    drop_unused_conn(*ctl);
    finish_transfer_state(node, ctl, std::move(ready).error());
    co_return;
  }
  quic::Connection conn = ready->session.connection;
  // A direct send is never resumed later: its end ends the transfer.
  SendOptions options = for_peer({.content = records::TransferKind::files}, ready->session.session.peer.capabilities);
  Result<void> sent = co_await send_over(std::move(ready->session.session.stream), std::move(ready->scan),
                                         std::move(options), node, ctl, conn);
  finish_transfer(node, ctl, std::move(conn), std::move(sent));
}

}  // namespace

Result<std::string> send(const node::Node& node, const DeviceId& device, std::vector<std::string> paths,
                         std::optional<AddrPort> address) {
  auto trusted = node.device(device);
  if (!trusted) return std::move(trusted).error();
  if (auto checked = check_paths(paths); !checked) return std::move(checked).error();
  if (auto runs = check_runs_transfers(node); !runs) return std::move(runs).error();

  CtlPtr ctl = TransferCtl::make(send_record({.device_id = trusted->device_id,
                                              .device_name = shown_name(*trusted),
                                              .state = records::TransferState::connecting,
                                              .kind = records::TransferKind::files,
                                              .origin = std::nullopt,
                                              .started_at = async::unix_seconds(node.clock().wall_now()),
                                              .attempts = 1,
                                              .job_id = std::nullopt,
                                              .guest_session_id = std::nullopt},
                                             paths),
                                 node.clock().now());
  add_transfers(node, std::span(&ctl, 1));
  announce(node, ctl->snapshot());
  std::vector<AddrPort> addresses = trust::addresses_for(node, *trusted, address);
  node.inner().tasks.spawn(node.inner().endpoint.executor(),
                           direct_send_task(node, std::move(*trusted), std::move(addresses), std::move(paths), ctl));
  return ctl->id;
}

}  // namespace marn::transfer
