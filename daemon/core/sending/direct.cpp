#include "daemon/core/sending/sending.h"

#include <optional>
#include <utility>

#include "daemon/async/task.h"
#include "daemon/core/identity/trusted_list.h"
#include "daemon/core/node/node.h"
#include "daemon/core/node/runtime.h"
#include "daemon/core/reach/reach.h"
#include "daemon/core/sending/attempts.h"
#include "daemon/core/sending/outgoing.h"
#include "daemon/core/sending/request.h"
#include "daemon/core/transfer/transfer_list.h"

namespace marn::sending {
namespace {

namespace asio = boost::asio;

// A connection opened for a transfer that never got to carry it; left open, the keep-alives
// would hold it for good.
void drop_unused_conn(transfer::TransferCtl& ctl) {
  if (auto conn = ctl.take_conn()) conn->close(0, "");
}

}  // namespace

// A direct send is a job of one attempt with no store: its end ends the transfer, and it is
// never resumed later.
class Sending::DirectAttempt final : public AttemptSteps {
public:
  DirectAttempt(Sending& sending, identity::TrustedDevice device, std::vector<AddrPort> addresses,
                std::vector<std::string> paths, transfer::CtlPtr ctl)
      : sending_(sending),
        device_(std::move(device)),
        addresses_(std::move(addresses)),
        paths_(std::move(paths)),
        ctl_(std::move(ctl)) {}

  // The scan, then the connection.
  asio::awaitable<std::optional<AttemptResult>> prepare() override {
    auto scanned = co_await sending_.scan_counted(ctl_, std::move(paths_));
    if (!scanned) co_return failed(std::move(scanned).error());
    scan_ = std::make_shared<Scan>(std::move(*scanned));
    const FramesAhead frames(sending_.runtime_.blocking,
                             std::shared_ptr<const std::vector<wire::Entry>>(scan_, &scan_->entries));
    // Named: the default connection would be a temporary of the co_await expression, which GCC 12
    // destroys twice.
    std::optional<quic::Connection> no_shared;
    auto session =
        co_await sending_.connect_device(ctl_, std::move(device_), std::move(addresses_), std::move(no_shared));
    if (!session) co_return failed(std::move(session).error());
    session_ = std::move(*session);
    entry_frames_ = co_await frames.take();
    co_return std::nullopt;
  }

  asio::awaitable<Result<void>> send() override {
    conn_ = session_->connection;
    SendOptions options = for_peer({.content = records::TransferKind::files}, session_->session.peer.capabilities);
    options.entry_frames = std::move(entry_frames_);
    // The frames' encoding is done with the scan: it can be moved.
    co_return co_await sending_.send_over(std::move(session_->session.stream), std::move(*scan_), std::move(options),
                                          ctl_, conn_);
  }

  Then conclude(Reached reached, AttemptResult result) override {
    Result<void> ended = as_result(result);
    if (reached == Reached::data) {
      sending_.transfers_.finish_transfer(ctl_, std::move(conn_), std::move(ended));
    } else {
      drop_unused_conn(*ctl_);
      sending_.transfers_.finish_transfer_state(ctl_, std::move(ended));
    }
    return Then::done;
  }

private:
  static AttemptResult failed(MarnError error) { return {AttemptResult::Kind::failed, std::move(error)}; }

  Sending& sending_;
  identity::TrustedDevice device_;
  std::vector<AddrPort> addresses_;
  std::vector<std::string> paths_;
  transfer::CtlPtr ctl_;
  // Shared with the encoding of the offer's frames until it is done.
  std::shared_ptr<Scan> scan_;
  std::shared_ptr<const EntryFrames> entry_frames_;
  std::optional<reach::SendSession> session_;
  quic::Connection conn_;
};

// The hold on the block keeps this object alive for the task's length.
asio::awaitable<void> Sending::direct_send_task(std::shared_ptr<const void> /*held*/, identity::TrustedDevice device,
                                                std::vector<AddrPort> addresses, std::vector<std::string> paths,
                                                transfer::CtlPtr ctl) {
  DirectAttempt steps(*this, std::move(device), std::move(addresses), std::move(paths), ctl);
  co_await drive(clock_, ctl->stop, steps, 1);
}

Result<std::string> Sending::send(const DeviceId& device, std::vector<std::string> paths,
                                  std::optional<AddrPort> address) {
  std::optional<identity::TrustedDevice> trusted = trusted_.find(device);
  if (!trusted) return node::unknown_device();
  if (auto checked = check_paths(paths); !checked) return std::move(checked).error();

  transfer::CtlPtr ctl = transfer::TransferCtl::make(send_record({.device_id = trusted->device_id,
                                                                  .device_name = shown_name(*trusted),
                                                                  .state = records::TransferState::connecting,
                                                                  .kind = records::TransferKind::files,
                                                                  .origin = std::nullopt,
                                                                  .started_at = async::unix_seconds(clock_.wall_now()),
                                                                  .attempts = 1,
                                                                  .job_id = std::nullopt,
                                                                  .guest_session_id = std::nullopt},
                                                                 paths),
                                                     clock_.now());
  transfers_.add(std::span(&ctl, 1));
  transfers_.announce(ctl->snapshot());
  std::vector<AddrPort> addresses = reach_.addresses_for(*trusted, address);
  tasks_.spawn(endpoint_.executor(),
               direct_send_task(holder_.hold(), std::move(*trusted), std::move(addresses), std::move(paths), ctl));
  return ctl->id;
}

}  // namespace marn::sending
