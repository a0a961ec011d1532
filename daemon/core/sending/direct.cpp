#include "daemon/core/sending/direct.h"

#include <optional>
#include <utility>

#include "daemon/async/task.h"
#include "daemon/core/node/core.h"
#include "daemon/core/reach/reach.h"
#include "daemon/core/sending/attempts.h"
#include "daemon/core/sending/outgoing.h"
#include "daemon/core/sending/request.h"
#include "daemon/core/transfer/transfer_list.h"
#include "daemon/core/trust/trust.h"

namespace marn::sending {
namespace {

namespace asio = boost::asio;

// A connection opened for a transfer that never got to carry it; left open, the keep-alives
// would hold it for good.
void drop_unused_conn(transfer::TransferCtl& ctl) {
  if (auto conn = ctl.take_conn()) conn->close(0, "");
}

// A direct send is a job of one attempt with no store: its end ends the transfer, and it is
// never resumed later.
class DirectAttempt final : public AttemptSteps {
public:
  DirectAttempt(node::Node node, identity::TrustedDevice device, std::vector<AddrPort> addresses,
                std::vector<std::string> paths, transfer::CtlPtr ctl)
      : node_(std::move(node)),
        device_(std::move(device)),
        addresses_(std::move(addresses)),
        paths_(std::move(paths)),
        ctl_(std::move(ctl)) {}

  // The scan, then the connection.
  asio::awaitable<std::optional<AttemptResult>> prepare() override {
    auto scanned = co_await scan_counted(node_, ctl_, std::move(paths_));
    if (!scanned) co_return failed(std::move(scanned).error());
    // Named: the default connection would be a temporary of the co_await expression, which GCC 12
    // destroys twice.
    std::optional<quic::Connection> no_shared;
    auto session =
        co_await connect_device(node_, ctl_, std::move(device_), std::move(addresses_), std::move(no_shared));
    if (!session) co_return failed(std::move(session).error());
    scan_ = std::move(*scanned);
    session_ = std::move(*session);
    co_return std::nullopt;
  }

  asio::awaitable<Result<void>> send() override {
    conn_ = session_->connection;
    SendOptions options = for_peer({.content = records::TransferKind::files}, session_->session.peer.capabilities);
    co_return co_await send_over(std::move(session_->session.stream), std::move(scan_), std::move(options), node_, ctl_,
                                 conn_);
  }

  Then conclude(Reached reached, AttemptResult result) override {
    Result<void> ended = as_result(result);
    if (reached == Reached::data) {
      transfer::transfer_list(node_).finish_transfer(ctl_, std::move(conn_), std::move(ended));
    } else {
      drop_unused_conn(*ctl_);
      transfer::transfer_list(node_).finish_transfer_state(ctl_, std::move(ended));
    }
    return Then::done;
  }

private:
  static AttemptResult failed(MarnError error) { return {AttemptResult::Kind::failed, std::move(error)}; }

  node::Node node_;
  identity::TrustedDevice device_;
  std::vector<AddrPort> addresses_;
  std::vector<std::string> paths_;
  transfer::CtlPtr ctl_;
  Scan scan_;
  std::optional<reach::SendSession> session_;
  quic::Connection conn_;
};

asio::awaitable<void> direct_send_task(node::Node node, identity::TrustedDevice device, std::vector<AddrPort> addresses,
                                       std::vector<std::string> paths, transfer::CtlPtr ctl) {
  DirectAttempt steps(node, std::move(device), std::move(addresses), std::move(paths), ctl);
  co_await drive(node.clock(), ctl->stop, steps, 1);
}

}  // namespace

Result<std::string> send(const node::Node& node, const DeviceId& device, std::vector<std::string> paths,
                         std::optional<AddrPort> address) {
  auto trusted = node.device(device);
  if (!trusted) return std::move(trusted).error();
  if (auto checked = check_paths(paths); !checked) return std::move(checked).error();

  transfer::CtlPtr ctl = transfer::TransferCtl::make(send_record({.device_id = trusted->device_id,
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
  transfer::transfer_list(node).add(std::span(&ctl, 1));
  transfer::transfer_list(node).announce(ctl->snapshot());
  std::vector<AddrPort> addresses = reach::reach(node).addresses_for(*trusted, address);
  node.core().tasks.spawn(node.core().endpoint.executor(),
                           direct_send_task(node, std::move(*trusted), std::move(addresses), std::move(paths), ctl));
  return ctl->id;
}

}  // namespace marn::sending
