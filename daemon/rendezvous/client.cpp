/*
 * Pairs two devices through a signaling service, and lets paired devices exchange their address
 * candidates there. An inviter gets a code from create_code() and then waits on the Pending, while
 * a joiner passes the code to join_code(); both run a five-message handshake relayed by the
 * service and end in finish(). From there a pump task owns the connection, and SealedSender and
 * SealedReceiver reach it only through two bounded queues. A rendezvous is separate: meet()
 * subscribes to an inbox, posts an offer, waits for the peer and closes the connection. Internal
 * steps return SignalResult, which converted() turns into the public Result at the edge.
 */
#include "daemon/rendezvous/client.h"

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "daemon/async/race.h"
#include "daemon/base/big_endian.h"
#include "daemon/common/ids.h"

namespace marn::rendezvous {

namespace asio = boost::asio;
using asio::awaitable;
using namespace asio::experimental::awaitable_operators;

namespace {

// Returned when a message is of another kind than the step waits for, and by create() for a slot
// number out of range.
const SignalError kUnexpected = SignalError::protocol(kUnexpectedMessage);

// Messages are built as named values: GCC 12 destroys a braced temporary inside a co_await
// expression twice.
awaitable<SignalResult<void>> send_relay(Conn& conn, Bytes data) {
  const ClientMsg message{client::Relay{std::move(data)}};
  co_return co_await conn.send(message);
}

// Errors change type through to_marn() and values are moved out; a void result needs its own
// branch because it has no value to move.
template <class T>
Result<T> converted(SignalResult<T>&& result) {
  if (!result) return result.error().to_marn();
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*result);
  }
}

// One message of the service within the limit: nothing when the limit passed first.
awaitable<std::optional<SignalResult<ServerMsg>>> recv_within(Conn& conn, async::Clock& clock,
                                                             std::chrono::nanoseconds limit) {
  // The result has two layers, and callers must test them in order: an empty outer optional means
  // that time ran out, an error inside it that the receive itself failed.
  co_return co_await within_limit(conn, clock, limit, conn.recv());
}

// The pump: the reader puts what the service relays into the incoming queue, waiting for
// room there, while the writer goes on sending what the carriers queue and can close the
// connection; so a node that sends without reading never stalls the pairing's close.
// Neither half cancels the other: either may be inside the closing handshake, which has a
// time limit of its own. Each ends the other by closing the queue the other waits on, or by
// dropping the connection under a wait on the service.
awaitable<void> pump(Conn conn, async::BoundedChannel<pairing::Outgoing> outgoing,
                     async::BoundedChannel<pairing::Incoming> incoming, async::Clock& clock) {
  // Both lambdas capture by reference, which holds because they run inside this coroutine's frame
  // and it waits for both to end. The clock is not owned here and must outlive the pump.
  auto reader = [&]() -> awaitable<void> {
    while (true) {
      auto received = co_await conn.recv();
      // The defaults treat a message as unexpected and final; only a Relay clears `last`, so
      // whatever else arrives is delivered as an error and ends the reader.
      pairing::Incoming item = kUnexpected;
      bool last = true;
      if (!received) {
        item = std::move(received).error();
      } else if (auto* relay = std::get_if<server::Relay>(&received->body)) {
        item = std::move(relay->data);
        last = false;
      } else if (const auto* closed = received->get<server::Closed>()) {
        item = closed_error(closed->reason);
      }
      // While the queue is full this waits and nothing more is read from the service, so a fast
      // peer is held to the queue's capacity.
      if (!co_await incoming.send(std::move(item))) {
        co_await conn.close(clock);  // the receiver has gone
        break;
      }
      if (last) {
        conn.drop();  // what is still queued is not sent
        break;
      }
    }
    // Wakes the writer if it is waiting for an entry, and makes later SealedSender::send() calls
    // end with connection_lost.
    outgoing.close();
  };
  auto writer = [&]() -> awaitable<void> {
    bool sender_gone = true;
    while (auto entry = co_await outgoing.receive()) {
      auto sent = co_await send_relay(conn, std::move(entry->sealed));
      // Set before the failure is tested, so that the sender waiting on this very entry gets the
      // service's error and not just a lost connection.
      entry->answer->shot.set(sent);
      if (!sent) {
        sender_gone = false;
        break;
      }
    }
    if (sender_gone) {
      // Also reached after the reader closed the queue, so the connection may already be closed or
      // dropped here.
      co_await conn.close(clock);
    } else {
      conn.drop();
    }
    // The reader may be waiting for room in this queue, where the end of the connection does not
    // reach it; closing the queue wakes it. A waiting SealedReceiver::recv() ends the same way.
    incoming.close();
  };
  auto reading = reader();
  auto writing = writer();
  // The && operator cancels its other side only when one side throws. Both halves handle failed
  // sends and receives as values, so one that returns early leaves the other to finish.
  co_await (std::move(reading) && std::move(writing));
  // Entries still queued were never sent; dropping them ends their senders' waits.
  while (outgoing.try_receive()) {
  }
}

// The link, the role and a fresh attempt number.
punch::Meeting start_meeting(const RendezvousRequest& request) {
  punch::Meeting meeting{PairLink::derive(request.pair_secret.span(), request.own, request.peer)};
  for (const ServiceCandidate& c : request.candidates) meeting.candidates.push_back({candidate_kind(c), c.addr});
  // Each side makes this comparison with the ids swapped, so exactly one answers: with own id 1
  // and peer id 2 it is true here, and false at the peer, which compares 2 < 1. Equal ids would
  // leave nobody answering, which is why meet() refuses them.
  meeting.answering = request.own.bytes() < request.peer.bytes();
  const auto attempt = random_bytes<8>();
  meeting.attempt = load_be64(attempt.data());
  return meeting;
}
}  // namespace

// The order of the tests matters: a reflexive candidate stays reflexive even if its address is
// local, and a local address is lan in either family. What remains is split by family, so a public
// IPv4 address that is not reflexive counts as forwarded.
CandidateKind candidate_kind(const ServiceCandidate& candidate) {
  if (candidate.reflexive) return CandidateKind::reflexive;
  if (candidate.addr.is_local_network()) return CandidateKind::lan;
  return candidate.addr.is_ipv4() ? CandidateKind::forwarded_v4 : CandidateKind::ipv6;
}

SealedSender::SealedSender(Cipher cipher, async::BoundedChannel<pairing::Outgoing> queue, async::TaskHandle pump)
    : cipher_(std::move(cipher)), queue_(std::move(queue)), pump_(std::move(pump)) {}

// The closed queue tells the pump's writer that no more entries will come, and it then closes the
// connection to the service.
SealedSender::~SealedSender() { queue_.close(); }

// Returns once the pump has handed the message to the connection, not when it is queued. The
// one-shot is shared with the entry: the writer sets it after sending.
awaitable<Result<void>> SealedSender::send(FinalMsg message) {
  const SignalError lost(SignalError::Kind::connection_lost);
  async::OneShot<SignalResult<void>> answer;
  auto slot = std::make_unique<pairing::Outgoing::Answer>();
  slot->shot = answer;
  // Sealed and queued without a wait in between, so the order of counters is the order sent.
  Bytes sealed = cipher_.seal_final(message);
  pairing::Outgoing entry{std::move(sealed), std::move(slot)};
  // False means that the pump has closed the queue, so the entry was not taken and no answer would
  // come.
  if (!co_await queue_.send(std::move(entry))) co_return lost.to_marn();
  auto result = co_await answer.wait();
  // An empty answer means that the entry was dropped before the writer took it.
  if (!result) co_return lost.to_marn();
  co_return converted(std::move(*result));
}

SealedReceiver::SealedReceiver(Cipher cipher, async::BoundedChannel<pairing::Incoming> queue)
    : cipher_(std::move(cipher)), queue_(std::move(queue)) {}

// The reader's next attempt to queue an item fails, and it closes the connection in turn.
SealedReceiver::~SealedReceiver() { queue_.close(); }

// An empty item means that the pump closed the queue; an error inside the item is the reader's
// last word, such as the service's reason for closing. Only relayed bytes reach the cipher.
awaitable<Result<FinalMsg>> SealedReceiver::recv() {
  auto item = co_await queue_.receive();
  if (!item) co_return SignalError(SignalError::Kind::connection_lost).to_marn();
  if (!*item) co_return item->error().to_marn();
  co_return converted(cipher_.open_final(**item));
}

// The start is noted on two clocks because a monotonic clock may stand still while the machine
// sleeps and a wall clock may be set back; run_inviter() weighs both. The service is kept as a
// pointer, so it must outlive the Pending.
Pending::Pending(const SignalService& service, Conn conn, PairingCode code, std::chrono::milliseconds ttl)
    : service_(&service),
      conn_(std::move(conn)),
      code_(std::move(code)),
      ttl_(ttl),
      created_mono_(service.clock().now()),
      created_wall_(service.clock().wall_now()) {}

// The lifetime given is the full one from creation, not what remains at the time of the call.
Invitation Pending::invitation() const { return {code_.display(), code_.link(), ttl_}; }

awaitable<Result<JoinedPairing>> Pending::wait(ServiceContext context) && {
  // Taken over, so that the connection goes when the wait ends, whatever the caller keeps.
  Pending self(std::move(*this));
  // run_inviter() takes both arguments by reference; they stay valid because self and context live
  // in this frame until it returns.
  co_return converted(co_await self.service_->run_inviter(self, context));
}

// The executor runs the pumps that finish() starts, which go on after the pairing call has
// returned.
SignalService::SignalService(async::Clock& clock, asio::any_io_executor executor, TrustAnchors anchors)
    : clock_(clock), executor_(std::move(executor)), anchors_(std::move(anchors)) {}

// Checks the form alone, without asking the service, so a code that passes can still be expired or
// unknown there.
Result<void> SignalService::check_code(std::string_view text) const {
  auto code = PairingCode::parse(text);
  if (!code) return code.error().to_marn();
  return {};
}

awaitable<Result<Pending>> SignalService::create_code(std::string url) const {
  co_return converted(co_await create(std::move(url)));
}

awaitable<Result<JoinedPairing>> SignalService::join_code(std::string text, ServiceContext context) const {
  co_return converted(co_await join(std::move(text), std::move(context)));
}

awaitable<Result<RendezvousResult>> SignalService::rendezvous(RendezvousRequest request) const {
  // meet() uses the request by reference across its waits; it was taken by value so that this
  // frame keeps it alive.
  auto result = co_await meet(request);
  co_return converted(std::move(result));
}

awaitable<SignalResult<Pending>> SignalService::create(std::string url) const {
  auto conn = co_await Conn::connect(std::move(url), kReplyTimeout, clock_, anchors_);
  if (!conn) co_return std::move(conn).error();
  const ClientMsg create{client::Create{}};
  if (auto sent = co_await conn->send(create); !sent) co_return std::move(sent).error();
  auto answer = co_await recv_within(*conn, clock_, kReplyTimeout);
  if (!answer) co_return SignalError(SignalError::Kind::unreachable);
  if (!*answer) co_return std::move(*answer).error();
  const auto* created = (*answer)->get<server::Created>();
  if (!created || created->slot >= kSlotLimit) co_return kUnexpected;
  // The service's number is capped while still unsigned. A value near 2^64 would otherwise turn
  // negative in the signed milliseconds and make the code expire at once.
  const auto ttl = std::min<std::uint64_t>(created->ttl_ms, kLongestTtl.count());
  co_return Pending(*this, std::move(*conn), PairingCode::generate(created->slot), std::chrono::milliseconds(ttl));
}

// The inviter sends M1, M3 and M5 and waits for M2 and M4 in between. The connection is used in
// place in the Pending until finish() takes it.
awaitable<SignalResult<JoinedPairing>> SignalService::run_inviter(Pending& pending, const ServiceContext& context) const {
  Conn& conn = pending.conn_;
  // The joiner arrives, or the code runs out.
  auto arrival = co_await recv_within(conn, clock_, pending.ttl_ + std::chrono::seconds(15));
  // The wait runs 15 seconds past the lifetime, which leaves time for the service's own Closed
  // message and its reason to arrive first.
  if (!arrival) co_return SignalError(SignalError::Kind::code_expired);
  if (!*arrival) co_return std::move(*arrival).error();
  if (const auto* closed = (*arrival)->get<server::Closed>()) co_return closed_error(closed->reason);
  if (!(*arrival)->get<server::PeerJoined>()) co_return kUnexpected;
  // A wall clock that went backwards counts as no time; the larger of the two counts.
  const auto mono = clock_.now() - pending.created_mono_;
  const auto wall = std::max(clock_.wall_now() - pending.created_wall_, async::WallTime::duration::zero());
  // With a lifetime of 600 s, an arrival at 602 s still passes. If the machine slept, so that the
  // monotonic clock shows 100 s and the wall clock 700 s, the 700 s exceed 603 s and the code has
  // expired.
  if (std::max<std::chrono::nanoseconds>(mono, wall) > pending.ttl_ + std::chrono::seconds(3))
    co_return SignalError(SignalError::Kind::code_expired);

  auto [handshake, m1] = InviterHandshake::start(pending.code_);
  if (auto sent = co_await send_relay(conn, std::move(m1)); !sent) co_return std::move(sent).error();
  auto m2 = co_await next_relay(conn, kPeerTimeout);
  if (!m2) co_return std::move(m2).error();
  // M1 was made from the code alone; this device's hello and identity come in only here, after M2.
  auto m3 = handshake.on_m2(*m2, context.hello, *context.identity);
  if (!m3) co_return std::move(m3).error();
  if (auto sent = co_await send_relay(conn, std::move(*m3)); !sent) co_return std::move(sent).error();
  auto m4 = co_await next_relay(conn, kPeerTimeout);
  // A joiner with a wrong code cannot open M3 and leaves the slot.
  if (!m4 && m4.error().kind() == SignalError::Kind::peer_left) co_return SignalError(SignalError::Kind::wrong_code);
  // Other failures keep their own kind: a peer that stays but falls silent gives peer_timeout, not
  // wrong_code.
  if (!m4) co_return std::move(m4).error();
  auto done = handshake.on_m4(*m4);
  if (!done) co_return std::move(done).error();
  auto& [m5, established] = *done;
  // M5 must go out before finish() hands the connection to the pump, so that it precedes every
  // sealed message; the joiner cannot finish without it.
  if (auto sent = co_await send_relay(conn, std::move(m5)); !sent) co_return std::move(sent).error();
  co_return finish(std::move(conn), std::move(established));
}

awaitable<SignalResult<JoinedPairing>> SignalService::join(std::string text, ServiceContext context) const {
  auto code = PairingCode::parse(text);
  // Done before the parse result is looked at, so that a text that does not parse is wiped too.
  wipe(std::span(reinterpret_cast<std::uint8_t*>(text.data()), text.size()));
  if (!code) co_return std::move(code).error();
  auto conn = co_await Conn::connect(context.url, kReplyTimeout, clock_, anchors_);
  if (!conn) co_return std::move(conn).error();
  // The service is told the slot alone; the whole code goes only into the handshake on this side.
  const ClientMsg join_slot{client::Join{code->slot()}};
  if (auto sent = co_await conn->send(join_slot); !sent) co_return std::move(sent).error();
  auto answer = co_await recv_within(*conn, clock_, kReplyTimeout);
  if (!answer) co_return SignalError(SignalError::Kind::unreachable);
  if (!*answer) co_return std::move(*answer).error();
  if (!(*answer)->get<server::Joined>()) co_return kUnexpected;

  // M2 is sent without waiting for M1, so the two may cross. The inviter makes M3 from M2, which
  // is why M1 and then M3 can be awaited in a row with nothing sent in between.
  auto [handshake, m2] = JoinerHandshake::start(*code);
  if (auto sent = co_await send_relay(*conn, std::move(m2)); !sent)
    co_return std::move(sent).error();
  auto m1 = co_await next_relay(*conn, kPeerTimeout);
  if (!m1) co_return std::move(m1).error();
  if (auto taken = handshake.on_m1(*m1); !taken) co_return std::move(taken).error();
  auto m3 = co_await next_relay(*conn, kPeerTimeout);
  if (!m3) co_return std::move(m3).error();
  auto m4 = handshake.on_m3(*m3, context.hello, *context.identity);
  // Returning lets the connection go, which the inviter receives as peer_left and reports as a
  // wrong code.
  if (!m4) co_return std::move(m4).error();
  if (auto sent = co_await send_relay(*conn, std::move(*m4)); !sent)
    co_return std::move(sent).error();
  auto m5 = co_await next_relay(*conn, kPeerTimeout);
  if (!m5) co_return std::move(m5).error();
  auto established = handshake.on_m5(*m5);
  if (!established) co_return std::move(established).error();
  co_return finish(std::move(*conn), std::move(*established));
}

// Each call has the full limit to itself, so a joiner, with three such waits, can take up to three
// times kPeerTimeout in waiting. A message other than a Relay ends the handshake.
awaitable<SignalResult<Bytes>> SignalService::next_relay(Conn& conn, std::chrono::nanoseconds limit) const {
  auto received = co_await recv_within(conn, clock_, limit);
  if (!received) co_return SignalError(SignalError::Kind::peer_timeout);
  if (!*received) co_return std::move(*received).error();
  if (auto* relay = std::get_if<server::Relay>(&(*received)->body)) co_return std::move(relay->data);
  if (const auto* closed = (*received)->get<server::Closed>()) co_return closed_error(closed->reason);
  co_return kUnexpected;
}

// Moving the connection into the pump makes the pump its one user from here on. The pump and the
// sealed ends share the two queues, and the sender also keeps the task handle.
JoinedPairing SignalService::finish(Conn conn, Established established) const {
  async::BoundedChannel<pairing::Outgoing> outgoing(pairing::kOutgoingEntries);
  async::BoundedChannel<pairing::Incoming> incoming(pairing::kIncomingEntries);
  auto task = async::spawn_task(executor_, pump(std::move(conn), outgoing, incoming, clock_));
  return JoinedPairing{established.peer,
                       std::move(established.name),
                       std::move(established.system),
                       std::move(established.addresses),
                       established.final_transcript,
                       established.role,
                       std::make_unique<SealedSender>(established.send, outgoing, std::move(task)),
                       std::make_unique<SealedReceiver>(established.receive, incoming),
                       established.nonce,
                       established.signaling_secret};
}

awaitable<SignalResult<RendezvousResult>> SignalService::meet(const RendezvousRequest& request) const {
  // Tested before connecting, so an invalid request never reaches the service.
  if (request.candidates.size() > punch::kMostCandidates || request.own == request.peer)
    co_return SignalError::protocol("invalid rendezvous request");
  punch::Meeting meeting = start_meeting(request);

  auto conn = co_await Conn::connect(request.url, kReplyTimeout, clock_, anchors_);
  if (!conn) co_return std::move(conn).error();
  // Built apart: GCC 12 cannot keep an initializer list's array in a coroutine frame.
  client::Subscribe subscribe;
  subscribe.mailboxes.push_back(meeting.link.inbox());
  const ClientMsg subscribe_inbox{std::move(subscribe)};
  if (auto sent = co_await conn->send(subscribe_inbox); !sent)
    co_return std::move(sent).error();
  auto answer = co_await recv_within(*conn, clock_, kReplyTimeout);
  if (!answer) co_return SignalError(SignalError::Kind::unreachable);
  if (!*answer) co_return std::move(*answer).error();
  if (!(*answer)->get<server::Subscribed>()) co_return kUnexpected;
  // The offer follows the confirmed subscription, so the inbox is in place before the peer can
  // react to it. The count is set first because own_offer() builds from the meeting.
  meeting.offers_sent = 1;
  const PunchMsg offer = punch::own_offer(meeting);
  if (auto sent = co_await punch::post(*conn, meeting, offer, clock_); !sent)
    co_return std::move(sent).error();

  auto raced = co_await within_limit(*conn, clock_, request.limit, punch::wait_loop(*conn, meeting, clock_));
  // The request's limit covers only this wait for the peer; connecting and subscribing have their
  // own timeouts.
  if (!raced) co_return SignalError(SignalError::Kind::peer_absent);
  auto& outcome = *raced;
  if (!outcome) co_return std::move(outcome).error();
  // The start delay was given before the closing handshake, so the time spent closing is measured
  // and taken off below.
  const auto closing = clock_.now();
  co_await conn->close(clock_);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(clock_.now() - closing);
  RendezvousResult result;
  // The kinds shrink back to the reflexive flag; the others can be told from the address again by
  // candidate_kind().
  for (const mailbox::Candidate& c : outcome->candidates)
    result.candidates.push_back({c.addr, c.kind == CandidateKind::reflexive});
  // A delay of 500 ms with 120 ms spent closing leaves 380 ms; if closing took 700 ms, the result
  // is 0 and not negative.
  result.start_delay = std::max(outcome->start_delay - took, std::chrono::milliseconds(0));
  result.answering = outcome->answering;
  co_return result;
}

}  // namespace marn::rendezvous
