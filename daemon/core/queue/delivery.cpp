/*
 * Runs the network side of an attempt: a session is opened to the device, kept between calls, then
 * handed over whole to the transfer. The order is a successful `connect`, any `write_forget`, then
 * one `send`, since the later two use the kept session without checking that it exists. Apart from
 * attempts, the queue can also open a session to a device for notices, on a connection dialled for
 * it.
 */
#include "daemon/core/queue/delivery.h"

#include "daemon/core/peer/stream.h"
#include "daemon/core/queue/queue.h"
#include "daemon/core/reach/reach.h"
#include "daemon/core/sending/sending.h"
#include "daemon/core/session/session.h"

namespace marn::queue {
namespace {

namespace asio = boost::asio;

class NetworkDelivery final : public Delivery {
public:
  explicit NetworkDelivery(sending::Sending& sending) : sending_(sending) {}

  asio::awaitable<Result<Connected>> connect(std::shared_ptr<TransferCtl> ctl, identity::TrustedDevice device,
                                             std::vector<AddrPort> addresses,
                                             std::optional<quic::Connection> shared) override {
    auto session =
        co_await sending_.connect_device(std::move(ctl), std::move(device), std::move(addresses), std::move(shared));
    if (!session) co_return std::move(session).error();
    session_ = std::move(*session);
    // The capabilities are copied, as the session stays here for the later calls.
    co_return Connected{.capabilities = session_->session.peer.capabilities, .shared = session_->shared};
  }

  asio::awaitable<Result<void>> write_forget(std::vector<std::string> transfer_ids) override {
    // A local of the coroutine, so the message outlives the suspended write.
    const wire::Msg forget = wire::Msg::Forget{std::move(transfer_ids)};
    co_return co_await peer::write_msg(session_->session.stream, forget);
  }

  asio::awaitable<Result<void>> send(std::shared_ptr<TransferCtl> ctl, sending::Scan scan,
                                     sending::SendOptions options) override {
    reach::SendSession session = std::move(*session_);
    // Moving from the value leaves the optional engaged; the reset empties it, so another `send`
    // needs a new `connect`.
    session_.reset();
    co_return co_await sending_.send_over(std::move(session.session.stream), std::move(scan), std::move(options),
                                          std::move(ctl), std::move(session.connection));
  }

private:
  sending::Sending& sending_;
  std::optional<reach::SendSession> session_;
};

}  // namespace

std::unique_ptr<Delivery> network_delivery(sending::Sending& sending) {
  return std::make_unique<NetworkDelivery>(sending);
}

asio::awaitable<std::optional<NoticeSession>> Queue::open_notice_session(identity::TrustedDevice device) {
  // A node without a network endpoint (tests, a failed bind) reaches nobody.
  if (!endpoint_.valid()) co_return std::nullopt;
  // Named: a temporary with a destructor made inside a co_await expression is destroyed twice by GCC 12.
  std::vector<AddrPort> addresses = reach_.addresses_for(device, std::nullopt);
  reach::DialReport report = co_await reach_.dial_report(std::move(addresses), device.device_id);
  if (!report.outcome) co_return std::nullopt;
  quic::Connection connection = report.outcome->connection;
  auto session = co_await sessions_.open(connection, wire::Intent::transfer);
  if (!session) {
    // The connection was dialled for this session alone, so it is closed when none opens on it.
    connection.close(0, "");
    co_return std::nullopt;
  }
  co_return NoticeSession{connection, std::move(session->stream), std::move(session->peer.capabilities)};
}

}  // namespace marn::queue
