#include "daemon/core/sending/direct.h"

#include <filesystem>
#include <utility>

#include "daemon/async/race.h"
#include "daemon/async/task.h"
#include "daemon/async/within.h"
#include "daemon/core/node/inner.h"
#include "daemon/core/reach/dial.h"
#include "daemon/core/transfer/list.h"
#include "daemon/core/transfer/progress.h"
#include "daemon/core/sending/send.h"
#include "daemon/core/trust/devices.h"

namespace marn::transfer {
namespace {

namespace asio = boost::asio;
using records::TransferInfo;


TransferInfo direct_record(const node::Node& node, const identity::TrustedDevice& device,
                           const std::vector<std::string>& paths) {
  TransferInfo info;
  info.transfer_id = ids::hex(random_bytes<16>());
  info.direction = records::Direction::send;
  info.device_id = device.device_id;
  info.device_name = device.local_name ? *device.local_name : device.peer_name;
  info.state = records::TransferState::connecting;
  info.kind = records::TransferKind::files;
  info.items = records::item_names(std::vector<std::filesystem::path>(paths.begin(), paths.end())).names;
  info.item_count = static_cast<std::uint32_t>(paths.size());
  info.attempts = 1;
  info.started_at = async::unix_seconds(node.clock().wall_now());
  return info;
}

// A connection opened for a transfer that never got to carry it; left open, the keep-alives
// would hold it for good.
void drop_unused_conn(TransferCtl& ctl) {
  if (auto conn = ctl.take_conn()) conn->close(0, "");
}

// The work before the data flows: the scan, then the connection.
asio::awaitable<Result<ReadyToSend>> prepare_direct_send(node::Node node, identity::TrustedDevice device,
                                                         std::vector<AddrPort> addresses,
                                                         std::vector<std::string> paths, CtlPtr ctl) {
  auto scanned = co_await scan_on(node, std::move(paths));
  if (!scanned) co_return std::move(scanned).error();
  update_transfer(node, *ctl, [&](TransferInfo& info) {
    info.entry_count = static_cast<std::uint32_t>(scanned->entries.size());
    info.file_count = scanned->file_count;
    info.total_bytes = scanned->total_bytes;
    info.skipped = scanned->skipped;
  });
  auto session = co_await connect_for_send(node, std::move(device), std::move(addresses), ctl);
  if (!session) co_return std::move(session).error();
  co_return ReadyToSend{.scan = std::move(*scanned), .session = std::move(*session)};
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
  SendOptions options;
  options.peer_can_resume = ready->session.session.peer.can_resume();
  options.content = records::TransferKind::files;
  Result<void> sent =
      co_await send_over(std::move(ready->session.session.stream), std::move(ready->scan), options, node, ctl, conn);
  finish_transfer(node, ctl, std::move(conn), std::move(sent));
}

// The transfer session on `connection` to the device at `address`, which becomes the
// transfer's connection.
asio::awaitable<Result<SendSession>> open_send_session(node::Node node, DeviceId id, quic::Connection connection,
                                                       AddrPort address, CtlPtr ctl) {
  ctl->set_conn(connection);
  update_transfer(node, *ctl, [&](TransferInfo& info) {
    info.path = records::path_kind_of(address);
    info.state = records::TransferState::connecting;
  });

  auto session = co_await net::open_session(node, connection, wire::Intent::transfer);
  if (!session) {
    if (session.error().code == ErrorCode::not_trusted) trust::note_status(node, id, identity::LastStatus::not_trusted);
    co_return std::move(session).error();
  }
  trust::note_connected(node, id, address);
  if (session->peer.has_capability("withdraw") && !node.inner().overrides.legacy_capabilities) {
    ctl->peer_withdraws.store(true);
  }
  trust::emit_devices(node);
  co_return SendSession{.connection = std::move(connection), .session = std::move(*session)};
}

}  // namespace

asio::awaitable<Result<SendSession>> connect_for_send(node::Node node, identity::TrustedDevice device,
                                                      std::vector<AddrPort> addresses, CtlPtr ctl,
                                                      std::optional<quic::Connection> shared) {
  const DeviceId id = device.device_id;
  if (shared && shared->valid() && !shared->close_info()) {
    // Bounded as a whole: a device that takes no further session may not even grant the stream.
    auto again = co_await net::within(node.clock(), wire::kHelloAnswerLimit,
                                      open_send_session(node, id, *shared, net::remote_of(*shared), ctl));
    if (again && *again) {
      (*again)->shared = true;
      co_return std::move(*again);
    }
    // Closed meanwhile, refused or unanswered: a connection of its own decides.
    (void)ctl->take_conn();
  }
  reach::DialReport report = co_await reach::dial_report(node, std::move(addresses), id);
  reach::record_attempt(node, id, records::AttemptPurpose::transfer, report);
  if (!report.outcome) {
    reach::note_dial_failure(node, id, report);
    co_return std::move(report.outcome).error();
  }
  reach::Dialed dialed = std::move(*report.outcome);
  co_return co_await open_send_session(node, id, std::move(dialed.connection), dialed.address, std::move(ctl));
}

Result<std::string> send(const node::Node& node, const DeviceId& device, std::vector<std::string> paths,
                         std::optional<AddrPort> address) {
  auto trusted = node.device(device);
  if (!trusted) return std::move(trusted).error();
  if (paths.empty()) return MarnError::invalid_request("nothing to send");
  for (const std::string& path : paths) {
    if (!path.starts_with('/')) return MarnError::invalid_request("not an absolute path: " + path);
  }
  const std::optional<queue::Runtime>& runtime = node.inner().queue.runtime;
  if (!runtime) return MarnError::make(ErrorCode::internal, "the node runs no transfers");

  CtlPtr ctl = TransferCtl::make(direct_record(node, *trusted, paths), node.clock().now());
  add_transfers(node, std::span(&ctl, 1));
  announce(node, ctl->snapshot());
  std::vector<AddrPort> addresses = trust::addresses_for(node, *trusted, address);
  node.inner().tasks.spawn(node.inner().endpoint.executor(),
                           direct_send_task(node, std::move(*trusted), std::move(addresses), std::move(paths), ctl));
  return ctl->id;
}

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

}  // namespace marn::transfer
