#pragma once
// The network side of one delivery attempt: connecting to the device, telling it the
// cancelled transfers it has not heard of, and running the sender. The attempt reaches the
// network only through here, so that its decisions can be tried against a double.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "daemon/core/identity/trust_store.h"
#include "daemon/core/queue/job.h"
#include "daemon/core/sending/scan.h"
#include "daemon/core/sending/send.h"

namespace marn::sending {
class Sending;
}  // namespace marn::sending

namespace marn::queue {

// The session an attempt connected: the peer's capabilities, and whether it went on the
// connection offered to `Delivery::connect`.
struct Connected {
  std::vector<std::string> capabilities;
  bool shared = false;
};

// One attempt's connection; `connect` comes first, the others only after it succeeded.
class Delivery {
public:
  virtual ~Delivery() = default;
  // Opens the transfer session on `shared` when the device takes one more there, else dials
  // `addresses` in order; the connection stays in the control block.
  virtual boost::asio::awaitable<Result<Connected>> connect(std::shared_ptr<TransferCtl> ctl,
                                                            identity::TrustedDevice device,
                                                            std::vector<AddrPort> addresses,
                                                            std::optional<quic::Connection> shared) = 0;
  virtual boost::asio::awaitable<Result<void>> write_forget(std::vector<std::string> transfer_ids) = 0;
  // Owns the session from here on.
  virtual boost::asio::awaitable<Result<void>> send(std::shared_ptr<TransferCtl> ctl, sending::Scan scan,
                                                    sending::SendOptions options) = 0;
};

// Over the node's QUIC endpoint, through the sending's connection step and send.
std::unique_ptr<Delivery> network_delivery(sending::Sending& sending);

// The bare transfer session a cancelled-transfer notice travels on: the connection and the
// peer's capabilities. None when no address answered.
struct NoticeSession {
  quic::Connection connection;
  quic::Stream stream;
  std::vector<std::string> capabilities;
};

}  // namespace marn::queue
