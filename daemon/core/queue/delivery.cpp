#include "daemon/core/queue/delivery.h"

#include "daemon/core/net/session.h"
#include "daemon/core/peer/stream.h"
#include "daemon/core/trust/devices.h"

namespace marn::queue {
namespace {

namespace asio = boost::asio;

// Stand-ins until the node's send connection, dial report and sender land on this branch:
// every device reads as unreachable, so queued jobs wait and back off.
MarnError no_connection_yet() { return MarnError::make(ErrorCode::unreachable, "no address answered"); }

asio::awaitable<Result<net::Session>> connect_for_send(node::Node, std::shared_ptr<TransferCtl>,
                                                       const identity::TrustedDevice&, std::vector<AddrPort>) {
  co_return no_connection_yet();
}
asio::awaitable<Result<quic::Connection>> dial_report(node::Node, std::vector<AddrPort>, DeviceId) {
  co_return no_connection_yet();
}
asio::awaitable<Result<void>> send_over(node::Node, net::Session, std::shared_ptr<TransferCtl>, transfer::Scan,
                                        SendFacts) {
  co_return no_connection_yet();
}

class NetworkDelivery final : public Delivery {
public:
  asio::awaitable<Result<std::vector<std::string>>> connect(node::Node node, std::shared_ptr<TransferCtl> ctl,
                                                            identity::TrustedDevice device,
                                                            std::vector<AddrPort> addresses) override {
    auto session = co_await connect_for_send(node, std::move(ctl), device, std::move(addresses));
    if (!session) co_return std::move(session).error();
    session_ = std::move(*session);
    co_return session_->peer.capabilities;
  }

  asio::awaitable<Result<void>> write_forget(std::vector<std::string> transfer_ids) override {
    co_return co_await peer::write_msg(session_->stream, wire::Msg::Forget{std::move(transfer_ids)});
  }

  asio::awaitable<Result<void>> send(node::Node node, std::shared_ptr<TransferCtl> ctl, transfer::Scan scan,
                                     SendFacts facts) override {
    net::Session session = std::move(*session_);
    session_.reset();
    co_return co_await send_over(node, std::move(session), std::move(ctl), std::move(scan), std::move(facts));
  }

private:
  std::optional<net::Session> session_;
};

}  // namespace

std::unique_ptr<Delivery> network_delivery() { return std::make_unique<NetworkDelivery>(); }

asio::awaitable<std::optional<NoticeSession>> open_notice_session(node::Node node, identity::TrustedDevice device) {
  auto connection = co_await dial_report(node, trust::addresses_for(node, device, std::nullopt), device.device_id);
  if (!connection) co_return std::nullopt;
  auto session = co_await net::open_session(node, *connection, wire::Intent::transfer);
  if (!session) {
    connection->close(0, "");
    co_return std::nullopt;
  }
  co_return NoticeSession{*connection, std::move(session->stream), std::move(session->peer.capabilities)};
}

}  // namespace marn::queue
