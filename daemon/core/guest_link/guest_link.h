#pragma once
// The guest link concern's object: guest sessions at work (invitations and joining, the session
// a guest pairing makes, its link, its transfers, resumption, the sweeper and the end of a
// session), with what they touch given by its constructor.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "daemon/async/channel.h"
#include "daemon/async/clock.h"
#include "daemon/async/task.h"
#include "daemon/common/ids.h"
#include "daemon/common/result.h"
#include "daemon/core/guest/session.h"
#include "daemon/core/guest_link/end.h"
#include "daemon/core/guest_link/link.h"
#include "daemon/core/guest_link/open.h"
#include "daemon/core/guest_link/resume.h"
#include "daemon/core/guest_link/send.h"
#include "daemon/core/node/holder.h"
#include "daemon/core/records/events.h"
#include "daemon/core/transfer/ctl.h"
#include "daemon/core/wire/message.h"
#include "daemon/quic/connection.h"
#include "daemon/quic/endpoint.h"
#include "daemon/quic/stream.h"

namespace marn::identity {
class Identity;
}  // namespace marn::identity

namespace marn::node {
class CurrentSettings;
class Node;
struct Overrides;
struct Runtime;
}  // namespace marn::node

namespace marn::guest {
class Guests;
}  // namespace marn::guest

namespace marn::pairing {
class Pairing;
}  // namespace marn::pairing

namespace marn::reach {
class Reach;
}  // namespace marn::reach

namespace marn::reception {
class Reception;
}  // namespace marn::reception

namespace marn::sending {
class Sending;
}  // namespace marn::sending

namespace marn::session {
class Sessions;
}  // namespace marn::session

namespace marn::transfer {
class TransferList;
}  // namespace marn::transfer

namespace marn::guest_link {

class GuestLink {
public:
  // `identity`: this device's id in link proofs and sessions; `settings` and `overrides`: the
  // name and capabilities a guest's hello answer offers; `data_dir`: the guest journals and
  // text outboxes; `endpoint` and `tasks`: where the link, transfer, ending and sweeper tasks
  // run; `clock`: the node's, shared with the sweeper's wait; `runtime`: the blocking pool that
  // throws away what a guest received; the guests, sessions, reach, pairing, transfer list,
  // sending and reception it calls. Everything referenced lives in the node's state block
  // beside this object. Every task it starts holds the block through `holder` for its length,
  // as a task holding the node did, except the sweeper, which keeps only the clock and the
  // weak handle and wakes this object only while the block lives.
  GuestLink(const identity::Identity& identity, const node::CurrentSettings& settings, const node::Overrides& overrides,
            const std::filesystem::path& data_dir, quic::Endpoint& endpoint, async::Channel<records::Event>& events,
            std::shared_ptr<async::Clock> clock, const node::Runtime& runtime, async::TaskGroup& tasks,
            guest::Guests& guests, session::Sessions& sessions, reach::Reach& reach, pairing::Pairing& pairing,
            transfer::TransferList& transfers, sending::Sending& sending, reception::Reception& reception,
            node::Holder holder);
  GuestLink(const GuestLink&) = delete;
  GuestLink& operator=(const GuestLink&) = delete;

  // Opening and joining.
  Result<GuestInvitation> create_invitation(const GuestWay& way);
  // The pairing id of the guest pairing started.
  Result<std::string> join(GuestJoin way);
  // The session a completed guest pairing makes: attached to the pairing's connection, or
  // linked by a task of its own when the pairing ran through the service.
  Result<records::GuestInfo> established(guest::PairingOutcome outcome);

  // The link. True once a link is attached to the session within `limit`. `first`: the
  // attempt right after a pairing through the service, which retries while the other side is
  // not ready yet. A dial refused as not_trusted otherwise ends the session. The listening
  // side punches towards the other's addresses until its wait ends. Awaited by holders of the
  // block.
  boost::asio::awaitable<bool> connect(std::string session_id, std::chrono::nanoseconds limit, bool first);
  // Makes the connection the session's link (closing one it replaces) and starts its watcher;
  // closes it when the session is gone.
  void attach(const std::string& session_id, quic::Connection connection);
  // The listening side of a link, on the connection's hello stream after "hello_ack"; holds
  // the connection handler until the link closes.
  boost::asio::awaitable<Result<void>> accept_link(quic::Connection connection, quic::Stream stream, DeviceId peer);
  // The watcher's report of a lost link; ignored once a newer link was attached.
  void link_lost(const std::string& session_id, std::uint64_t generation);

  // The transfer id; the sending runs in a task of its own. `end_when_done`: the session ends
  // with the transfer, "completed" or "failed".
  Result<std::string> send(const std::string& session_id, GuestContent content, bool end_when_done);

  // Once at start-up, before the send queue starts. Emits nothing: "list_guests" shows them.
  void restore();
  // not_found "no such guest session", invalid_request when it is not interrupted. The
  // dialling side starts a link attempt and does not wait for it; the other side waits to be
  // dialled.
  Result<void> resume_session(const std::string& session_id);
  // Starts the sweeper unless it runs; it runs while the table holds a session.
  void start_sweeper();

  // "guest_updated" when the session exists; wakes the table's waiters and refreshes the
  // activity summary in every case.
  void publish(const std::string& session_id);
  // `running` moved by `delta` (never below 0) and activity recorded, then published.
  void add_running(const std::string& session_id, std::int32_t delta);
  // Nothing when the session is gone already. `tell_peer`: the other device gets "guest_end"
  // before the link closes.
  void end(const std::string& session_id, records::EndReason reason, std::optional<MarnError> error, bool tell_peer);
  // not_found "no such guest session".
  Result<void> end_session(const std::string& session_id);
  // At shut-down: host sessions end and tell the guest; guest sessions are dropped quietly, so
  // that their journals rebuild them at the next start.
  void shutdown();

private:
  struct LinkFacts;
  struct Receiving;
  struct Delivery;
  class SendAttempt;

  std::uint64_t unix_now() const;

  // The link's steps (link.cpp).
  boost::asio::awaitable<Result<void>> prove_as_dialer(quic::Connection connection, std::string session_id,
                                                       const LinkFacts& facts);
  boost::asio::awaitable<Result<quic::Connection>> dial_once(std::string session_id, LinkFacts facts);
  boost::asio::awaitable<bool> dial_link(std::string session_id, LinkFacts facts, async::MonoTime started,
                                         async::MonoTime deadline, bool first);
  boost::asio::awaitable<void> receive_on_link(std::string session_id, quic::Connection connection, quic::Stream stream,
                                               wire::Msg::Hello hello, Receiving facts);
  boost::asio::awaitable<void> serve_stream(std::shared_ptr<const void> held, std::string session_id,
                                            quic::Connection connection, quic::Stream stream);
  boost::asio::awaitable<void> serve(std::shared_ptr<const void> held, std::string session_id,
                                     quic::Connection connection, std::uint64_t generation);
  boost::asio::awaitable<void> redial(std::shared_ptr<const void> held, std::string session_id);

  // The session's first link and a resumption's attempt (open.cpp, resume.cpp).
  boost::asio::awaitable<void> first_link(std::shared_ptr<const void> held, std::string session_id);
  boost::asio::awaitable<void> resume_attempt(std::shared_ptr<const void> held, std::string session_id);

  // Ending (end.cpp).
  boost::asio::awaitable<void> ending_task(std::shared_ptr<const void> held, quic::Connection link);
  void settle_transfers(const std::vector<std::string>& ids);
  void discard_received(const std::string& session_id);

  // Transfers (send.cpp).
  boost::asio::awaitable<Result<void>> send_on_link(transfer::CtlPtr ctl, quic::Connection link, const Delivery& what);
  boost::asio::awaitable<Result<void>> send_once(std::string session_id, transfer::CtlPtr ctl, quic::Connection link,
                                                 const Delivery& what);
  boost::asio::awaitable<Result<void>> deliver(std::string session_id, transfer::CtlPtr ctl, Delivery what);
  boost::asio::awaitable<void> send_task(std::shared_ptr<const void> held, std::string session_id, transfer::CtlPtr ctl,
                                         Delivery what, bool end_when_done);
  Result<std::string> keep_text(const std::string& transfer_id, const std::string& cleaned) const;

  void spawn(boost::asio::awaitable<void> task);

  const identity::Identity& identity_;
  const node::CurrentSettings& settings_;
  const node::Overrides& overrides_;
  const std::filesystem::path& data_dir_;
  quic::Endpoint& endpoint_;
  async::Channel<records::Event>& events_;
  const std::shared_ptr<async::Clock> clock_;
  const node::Runtime& runtime_;
  async::TaskGroup& tasks_;
  guest::Guests& guests_;
  session::Sessions& sessions_;
  reach::Reach& reach_;
  pairing::Pairing& pairing_;
  transfer::TransferList& transfers_;
  sending::Sending& sending_;
  reception::Reception& reception_;
  node::Holder holder_;
};

// The node's, built with it by the composition root (daemon/core/ops/compose.h), for callers
// that still hold the node.
GuestLink& guest_link(const node::Node& node);

}  // namespace marn::guest_link
