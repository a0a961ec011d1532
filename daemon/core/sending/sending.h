#pragma once
// The sending concern's object: the steps every outgoing send takes (the scan on the blocking
// pool, the connection step, the data over a session) and the direct send, with what they
// touch given by its constructor.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "daemon/async/watch.h"
#include "daemon/common/addr_port.h"
#include "daemon/common/ids.h"
#include "daemon/common/result.h"
#include "daemon/core/identity/identity.h"
#include "daemon/core/node/holder.h"
#include "daemon/core/reach/send_connection.h"
#include "daemon/core/sending/scan.h"
#include "daemon/core/sending/send.h"
#include "daemon/core/transfer/ctl.h"
#include "daemon/quic/connection.h"
#include "daemon/quic/endpoint.h"
#include "daemon/quic/stream.h"

namespace marn::async {
class Clock;
class TaskGroup;
}  // namespace marn::async

namespace marn::identity {
class TrustedList;
}  // namespace marn::identity

namespace marn::node {
class CurrentSettings;
class Node;
struct Runtime;
}  // namespace marn::node

namespace marn::reach {
class Reach;
}  // namespace marn::reach

namespace marn::transfer {
class TransferList;
}  // namespace marn::transfer

namespace marn::sending {

class Sending {
public:
  // `trusted`: who a direct send may go to; `settings`: the send limit as it stands; `clock`:
  // waits and stamps; `endpoint` and `tasks`: where a direct send's task runs; `runtime`: the
  // blocking pool that scans, hashes and reads; `transfers`: the records the sends keep up;
  // `reach`: the connection step. Everything referenced lives in the node's state block beside
  // the sending. Its coroutines are awaited by callers that keep the block alive; a direct
  // send's task holds the block through `holder` for its length, as a task holding the node
  // did. Pool jobs own what they read.
  Sending(const identity::TrustedList& trusted, const node::CurrentSettings& settings, async::Clock& clock,
          quic::Endpoint& endpoint, const node::Runtime& runtime, async::TaskGroup& tasks,
          transfer::TransferList& transfers, reach::Reach& reach, node::Holder holder);
  Sending(const Sending&) = delete;
  Sending& operator=(const Sending&) = delete;

  // Sends to one trusted device at once, outside the send queue: one attempt, whose end ends
  // the transfer. Checks the request, registers the transfer and starts its task; the
  // transfer id. Its course is told by "transfer_updated". `address` is tried before the
  // device's own.
  Result<std::string> send(const DeviceId& device, std::vector<std::string> paths, std::optional<AddrPort> address);

  // The scan on the blocking pool; work that fails to run at all is "internal" with its text.
  boost::asio::awaitable<Result<Scan>> scan_on(std::vector<std::string> paths);
  // Scans the paths and puts what the scan counted into the record.
  boost::asio::awaitable<Result<Scan>> scan_counted(transfer::CtlPtr ctl, std::vector<std::string> paths);

  // The connection step for the device, with the transfer's record and control block
  // following it: the connection that carries the transfer is the one a cancel closes.
  boost::asio::awaitable<Result<reach::SendSession>> connect_device(
      transfer::CtlPtr ctl, identity::TrustedDevice device, std::vector<AddrPort> addresses,
      std::optional<quic::Connection> shared = std::nullopt);
  // The transfer goes on `connection` to `address`: the control block holds it and the
  // record shows the path.
  void carried_by(transfer::TransferCtl& ctl, const quic::Connection& connection, AddrPort address);

  // Runs the transfer over `session` (both halves of the bidirectional session stream) and the
  // connection; neither is closed here. Success when the receiver confirmed the transfer root
  // or already held everything. File hashing and reading run on the blocking pool.
  boost::asio::awaitable<Result<void>> send_over(quic::Stream session, Scan content, SendOptions options,
                                                 transfer::CtlPtr ctl, quic::Connection conn);
  // The body of send_over. `told` becomes true once the receiver knows why the send stops (a
  // message or a reset file stream).
  boost::asio::awaitable<Result<void>> send_inner(quic::Stream& session, const Scan& content,
                                                  const SendOptions& options, transfer::TransferCtl& ctl,
                                                  quic::Connection& conn, async::StopSignal stop, bool& told);

private:
  class DirectAttempt;
  boost::asio::awaitable<void> direct_send_task(std::shared_ptr<const void> held, identity::TrustedDevice device,
                                                std::vector<AddrPort> addresses, std::vector<std::string> paths,
                                                transfer::CtlPtr ctl);

  const identity::TrustedList& trusted_;
  const node::CurrentSettings& settings_;
  async::Clock& clock_;
  quic::Endpoint& endpoint_;
  const node::Runtime& runtime_;
  async::TaskGroup& tasks_;
  transfer::TransferList& transfers_;
  reach::Reach& reach_;
  node::Holder holder_;
};

// The node's sending, for callers that still hold the node.
Sending& sending(const node::Node& node);

}  // namespace marn::sending
