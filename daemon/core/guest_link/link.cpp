/*
 * Makes, proves, watches and restores the connection a guest session runs on. The dialling side
 * connects and both sides exchange keyed proofs bound to that connection, the dialer first; only
 * then does the connection go into the guest table through attach. A watcher task then accepts
 * streams and hands each to a task of its own, which ends the session or receives a transfer. When
 * the connection closes, the watcher either ends the session or reports the loss, after which the
 * table decides whether redialling starts. The table is the shared state, and a generation number
 * ties a watcher to its own link.
 */
#include "daemon/core/guest_link/link.h"

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "daemon/async/race.h"
#include "daemon/async/task.h"
#include "daemon/async/within.h"
#include "daemon/base/constant_time.h"
#include "daemon/core/guest/guest_table.h"
#include "daemon/core/guest/guests.h"
#include "daemon/core/guest_link/end.h"
#include "daemon/core/guest_link/guest_link.h"
#include "daemon/core/node/config.h"
#include "daemon/core/node/current_settings.h"
#include "daemon/core/pairing/sas.h"
#include "daemon/core/peer/stream.h"
#include "daemon/core/peer/stream_errors.h"
#include "daemon/core/reach/dial_all.h"
#include "daemon/core/reach/punch.h"
#include "daemon/core/reach/reach.h"
#include "daemon/core/reception/reception.h"
#include "daemon/core/session/session.h"

namespace marn::guest_link {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

constexpr auto kProofWait = 10s;
// Measured from the start of connect, not from the first refusal.
constexpr auto kFirstContactGrace = 5s;
constexpr auto kFirstContactPause = 200ms;
constexpr auto kStreamFirstMessage = 10s;
constexpr std::array<std::chrono::seconds, 5> kRedialDelays = {2s, 5s, 10s, 20s, 30s};
constexpr std::uint32_t kCloseGone = 3;  // read as not_trusted: no such session here

MarnError fail(ErrorCode code, std::string message) { return MarnError::make(code, std::move(message)); }
MarnError no_proof() { return fail(ErrorCode::timeout, "no proof of the session"); }
MarnError expected_proof() { return MarnError::protocol("expected the session proof"); }
MarnError malformed_proof() { return MarnError::protocol("malformed session proof"); }
MarnError no_session_here() {
  return fail(ErrorCode::not_trusted, "this device has no guest session with the other device");
}

// Exactly 64 lower-case hexadecimal characters.
std::optional<guest::Bytes32> proof_of(std::string_view text) {
  // The length is checked before the digits, and upper-case digits are refused, so a proof has a
  // single accepted spelling.
  const bool lower_hex = text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
                           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
                         });
  if (!lower_hex) return std::nullopt;
  return ids::unhex(text);
}

// Registers before it looks, so that no attach between the look and the wait is missed.
asio::awaitable<bool> linked(const guest::GuestTable& table, std::string session_id) {
  for (;;) {
    const async::Notify::Ticket ticket = table.listen();
    {
      // Not held across the wait: the copy carries the session's key and link.
      const std::optional<guest::Session> s = table.find(session_id);
      if (!s) co_return false;
      if (s->link) co_return true;
    }
    co_await table.wait(ticket);
  }
}

// A connection made for a link attempt: closed with the failure's code unless handed on.
struct Attempt {
  std::optional<quic::Connection> connection;
  // The value left in place when the coroutine is destroyed halfway through the proof, for
  // instance because the deadline won the race; the destructor then closes the connection as
  // cancelled.
  ErrorCode failure = ErrorCode::cancelled;
  Attempt() = default;
  Attempt(const Attempt&) = delete;
  Attempt& operator=(const Attempt&) = delete;
  ~Attempt() {
    if (connection) connection->close(peer::close_code_for(failure, false), "");
  }
};

// Best effort: the results of writing and finishing are dropped, since the stream is given up
// either way.
asio::awaitable<void> answer_error(quic::Stream& stream, const MarnError& error) {
  const wire::Msg answer = wire::make_error(error);
  (void)co_await peer::write_msg(stream, answer);
  (void)stream.finish();
}

}  // namespace

// What a dial needs, copied out of the table so that no session copy, with its link, has to live
// across the waits. Empty when the session is gone.
struct GuestLink::LinkFacts {
  std::vector<AddrPort> addresses;
  bool dialer = false;
  DeviceId device_id;
  guest::SessionKey key;

  static std::optional<LinkFacts> of(const guest::GuestTable& table, const std::string& session_id) {
    std::optional<guest::Session> s = table.find(session_id);
    if (!s) return std::nullopt;
    return LinkFacts{std::move(s->addresses), s->dialer, s->device_id, s->key};
  }
};

// The session as a guest receives on it.
struct GuestLink::Receiving {
  records::GuestRole role = records::GuestRole::host;
  DeviceId device_id;
  std::string name;
  std::string os;
  std::vector<AddrPort> addresses;
  bool dialer = false;
  guest::SessionKey key;
  // Handed to the reception as the transfers it may continue.
  std::optional<std::vector<std::string>> restored_transfers;

  static std::optional<Receiving> of(const guest::GuestTable& table, const std::string& session_id) {
    std::optional<guest::Session> s = table.find(session_id);
    if (!s) return std::nullopt;
    return Receiving{s->role,
                     s->device_id,
                     std::move(s->name),
                     std::move(s->os),
                     std::move(s->addresses),
                     s->dialer,
                     s->key,
                     std::move(s->restored_transfers)};
  }
};

// Opens a stream with the guest intent, sends this side's proof, then checks the listener's.
// Success means that both sides showed the session's key for this very connection; the caller
// still has to attach it.
asio::awaitable<Result<void>> GuestLink::prove_as_dialer(quic::Connection connection, std::string session_id,
                                                         const LinkFacts& facts) {
  auto session = co_await sessions_.open(connection, wire::Intent::guest);
  if (!session) co_return std::move(session).error();
  const DeviceId own = identity_.device_id();
  // The dialer's id comes first and the flag is true for the dialer's proof. accept_link must pass
  // the same order and flag, or the two computed values differ.
  auto mine = link_proof(facts.key, connection, own, facts.device_id, true);
  if (!mine) co_return std::move(mine).error();
  const wire::Msg proof = wire::msg::GuestLink{session_id, ids::hex(*mine)};
  if (auto sent = co_await peer::write_msg(session->stream, proof); !sent) co_return sent;
  // Two layers of failure: an empty outer value means the wait ran out, an error inside it means
  // the read itself failed.
  auto got = co_await async::within(*clock_, kProofWait, peer::read_msg(session->stream));
  if (!got) co_return no_proof();
  if (!*got) co_return std::move(got->error());
  const wire::Msg& answer = got->value();
  // The listener's own error code is kept, because not_trusted from here is what lets dial_link
  // end the session.
  if (const auto* error = answer.get<wire::Msg::Error>()) co_return fail(error->code, error->message);
  const auto* link = answer.get<wire::Msg::GuestLink>();
  // The answer must name the session asked about; a proof for another session is a protocol error,
  // not a mismatch.
  if (!link || link->session != session_id) co_return expected_proof();
  auto theirs = proof_of(link->proof);
  if (!theirs) co_return malformed_proof();
  // The same ids in the same order with the flag false: the value the listener must have sent.
  auto expected = link_proof(facts.key, connection, own, facts.device_id, false);
  if (!expected) co_return std::move(expected).error();
  if (!equal_constant_time(*expected, *theirs))
    co_return fail(ErrorCode::not_trusted, "the other device does not hold this guest session");
  (void)session->stream.finish();
  co_return Result<void>{};
}

asio::awaitable<Result<quic::Connection>> GuestLink::dial_once(std::string session_id, LinkFacts facts) {
  // Every address at once, each for at most 8 seconds; the first that proves to be the
  // session's device wins.
  Result<reach::Dialed> dialled = co_await reach_.dial_device(facts.device_id, facts.addresses);
  if (!dialled) {
    MarnError failure = std::move(dialled).error();
    // Failures to dial are folded into unreachable, keeping their message, except a mismatched
    // identity. A not_trusted from dialling therefore never reaches dial_link, where it would end
    // the session; only the proof step can produce it.
    if (failure.code != ErrorCode::identity_mismatch && failure.code != ErrorCode::unreachable)
      failure = fail(ErrorCode::unreachable, failure.message);
    co_return failure;
  }
  Attempt attempt;
  attempt.connection = std::move(dialled->connection);
  Result<void> proved = co_await prove_as_dialer(*attempt.connection, session_id, facts);
  if (!proved) {
    // The code is copied before the error is moved out, as the destructor of attempt needs it to
    // choose the close code.
    attempt.failure = proved.error().code;
    co_return std::move(proved).error();
  }
  quic::Connection made = *attempt.connection;
  // Emptying the attempt hands the connection on; otherwise its destructor would close the link
  // just proved.
  attempt.connection.reset();
  co_return made;
}

// The dialling side's attempts within `deadline`.
asio::awaitable<bool> GuestLink::dial_link(std::string session_id, LinkFacts facts, async::MonoTime started,
                                           async::MonoTime deadline, bool first) {
  async::Clock& clock = *clock_;
  for (;;) {
    // Named: a temporary with a destructor made inside a co_await expression is destroyed twice by GCC 12.
    async::StopSignal never;
    // Index 2 is the dial having finished; any other index means the wait is over and the session
    // stays as it is. The deadline is absolute, so retries share one limit rather than getting a
    // fresh one each.
    auto raced = co_await async::race(clock, std::move(never), deadline, dial_once(session_id, facts));
    if (raced.index() != 2) co_return false;
    Result<quic::Connection> made = std::move(std::get<2>(raced));
    if (made) {
      attach(session_id, std::move(*made));
      co_return true;
    }
    // Other failures, such as unreachable, leave the session alone, so that a redial can try again
    // later.
    if (made.error().code != ErrorCode::not_trusted) co_return false;
    const auto now = clock.now();
    // Right after a pairing the other side may not know the session yet, so a refusal is not final
    // at first. With a start at 100 s, a refusal at 104.9 s pauses 200 ms and dials again, while
    // one at 105 s ends the session. A reading before the start counts as within the grace.
    if (first && (now < started || now - started < kFirstContactGrace)) {
      // Named: a temporary with a destructor made inside a co_await expression is destroyed twice by GCC 12.
      async::StopSignal pause_never;
      auto paused = co_await async::race(clock, std::move(pause_never), deadline, clock.sleep_for(kFirstContactPause));
      if (paused.index() != 2) co_return false;
      continue;
    }
    // A refusal outside the grace is final. The redial loop, if it was the caller, finds no
    // session at its next look and stops.
    end(session_id, records::EndReason::ended_by_peer, std::move(made).error(), false);
    co_return false;
  }
}

// Answers the hello and passes the stream to the reception. The running count goes up only after
// the acknowledgement was written, and comes down once the reception returns, whether it succeeded
// or not.
asio::awaitable<void> GuestLink::receive_on_link(std::string session_id, quic::Connection connection,
                                                 quic::Stream stream, wire::Msg::Hello hello, Receiving facts) {
  const wire::Msg ack = wire::make_hello_ack(settings_.snapshot().device_name, overrides_.capabilities());
  if (auto sent = co_await peer::write_msg(stream, ack); !sent) co_return;
  add_running(session_id, 1);
  reception::ReceiveSession session{.connection = connection,
                                    .stream = stream,
                                    .peer = identity::TrustedDevice::transient(facts.device_id, facts.name, facts.os),
                                    .guest_session = session_id,
                                    .continuable = facts.restored_transfers,
                                    .peer_can_resume = wire::PeerHello::from(hello, facts.device_id).can_resume(),
                                    .guest = true};
  // A window of 0 means no resumption, so no journal is handed over. Otherwise the journal carries
  // what is needed to rebuild the session, with an end time in unix seconds: a window of 600 at
  // time 1000 gives 1600.
  if (const std::uint32_t window = guests_.resume_window(); window != 0) {
    placement::journal::GuestJournal journal;
    journal.session_id = session_id;
    journal.key = facts.key.hex();
    journal.host_name = facts.name;
    journal.host_os = facts.os;
    for (const AddrPort& address : facts.addresses) journal.addresses.push_back(address.to_string());
    journal.dialer = facts.dialer;
    journal.resume_until = unix_now() + window;
    session.guest_journal = std::move(journal);
  }
  Result<void> received = co_await reception_.receive(std::move(session));
  // An error is answered only while the connection is open; once it has closed there is nobody to
  // read it.
  if (!received && !connection.close_info()) co_await answer_error(stream, received.error());
  add_running(session_id, -1);
}

// Decides by the first message what a stream is for: the end of the session, or a transfer to
// receive. A stream that stays silent for the whole wait, or cannot be read, is dropped without an
// answer. The unnamed first parameter only keeps the node's block alive while the task runs.
asio::awaitable<void> GuestLink::serve_stream(std::shared_ptr<const void> /*held*/, std::string session_id,
                                              quic::Connection connection, quic::Stream stream) {
  auto first = co_await async::within(*clock_, kStreamFirstMessage, peer::read_msg(stream));
  if (!first || !*first) co_return;
  const wire::Msg& msg = first->value();
  if (msg.get<wire::Msg::GuestEnd>()) {
    // The peer is not told, since it is the one that announced the end.
    end(session_id, records::EndReason::ended_by_peer, std::nullopt, false);
    co_return;
  }
  const auto* hello = msg.get<wire::Msg::Hello>();
  if (!hello || hello->intent != wire::Intent::transfer) {
    // Named: a temporary with a destructor made inside a co_await expression is destroyed twice by GCC 12.
    const MarnError refused = fail(ErrorCode::not_trusted, "not available in a guest session");
    co_await answer_error(stream, refused);
    co_return;
  }
  // Looked up afresh, because the session may have ended while the first message was awaited.
  std::optional<Receiving> facts = Receiving::of(guests_.table(), session_id);
  // The offered range must contain version 1: 1 to 3 is accepted, 2 to 3 is refused.
  const bool versions = hello->version_min <= 1 && 1 <= hello->version_max;
  if (!facts || facts->role != records::GuestRole::guest || !versions) {
    // Named: a temporary with a destructor made inside a co_await expression is destroyed twice by GCC 12.
    const MarnError refused = fail(ErrorCode::not_trusted, "a guest cannot send to this device");
    co_await answer_error(stream, refused);
    co_return;
  }
  const wire::Msg::Hello copy = *hello;
  co_await receive_on_link(session_id, connection, stream, copy, std::move(*facts));
}

// The watcher of one link, started by attach. Streams run in separate tasks, so a long transfer
// does not keep the next stream from being accepted. The loop ends when accepting fails, and the
// close information then tells a deliberate end from a loss.
asio::awaitable<void> GuestLink::serve(std::shared_ptr<const void> held, std::string session_id,
                                       quic::Connection connection, std::uint64_t generation) {
  for (;;) {
    auto accepted = co_await connection.accept_bidi();
    if (!accepted) break;
    spawn(serve_stream(held, session_id, connection, std::move(*accepted)));
  }
  const std::optional<quic::CloseInfo> info = connection.close_info();
  // Only a close by the peer's application with exactly this reason ends the session; any other
  // close is treated as a lost link and may be resumed.
  if (info && info->kind == quic::CloseKind::peer_application && info->reason == "guest-end") {
    end(session_id, records::EndReason::ended_by_peer, std::nullopt, false);
    co_return;
  }
  link_lost(session_id, generation);
}

// Tries to restore a lost link until one is attached, the session is gone, or its resume time has
// passed.
asio::awaitable<void> GuestLink::redial(std::shared_ptr<const void> /*held*/, std::string session_id) {
  guest::GuestTable& table = guests_.table();
  for (std::size_t attempt = 0;; ++attempt) {
    // The wait comes before the first try as well. The index is held to the last entry: attempt 0
    // waits 2 s, attempt 4 waits 30 s, and attempt 7 still waits 30 s.
    co_await clock_->sleep_for(kRedialDelays[std::min(attempt, kRedialDelays.size() - 1)]);
    // The lambda drops its copy of the session before connect is awaited. It yields nothing when
    // the session is gone, when it already has a link, perhaps one made by the other route, or
    // when it has no resume time.
    const std::optional<std::uint64_t> until = [&]() -> std::optional<std::uint64_t> {
      const std::optional<guest::Session> s = table.find(session_id);
      if (!s || s->link) return std::nullopt;
      return s->resume_until;
    }();
    // The end time itself is already too late: with until equal to the current second the loop
    // stops.
    if (!until || *until <= unix_now()) break;
    if (co_await connect(session_id, kConnectLimit, false)) break;
  }
  // Each way out of the loop passes here, so the table does not go on counting a redial as under
  // way.
  table.stop_redialing(session_id);
}

// The stored dialer flag picks the side: one dials, the other waits for accept_link to attach a
// link. The clock is read first, so the limit covers the whole attempt.
asio::awaitable<bool> GuestLink::connect(std::string session_id, std::chrono::nanoseconds limit, bool first) {
  async::Clock& clock = *clock_;
  const async::MonoTime started = clock.now();
  const async::MonoTime deadline = clock.deadline_after(limit);
  std::optional<LinkFacts> facts = LinkFacts::of(guests_.table(), session_id);
  if (!facts) co_return false;
  if (facts->dialer) co_return co_await dial_link(session_id, std::move(*facts), started, deadline, first);
  // The listener waits for the dialer's connection, punching towards the dialer meanwhile so
  // that its own address translator lets that connection in.
  const reach::Punching punching(reach_, std::move(facts->addresses));
  // Named: a temporary with a destructor made inside a co_await expression is destroyed twice by GCC 12.
  async::StopSignal never;
  auto waited = co_await async::race(clock, std::move(never), deadline, linked(guests_.table(), session_id));
  // Both checks are needed: the wait can finish before the deadline with false, when the session
  // was removed meanwhile.
  co_return waited.index() == 2 && std::get<2>(waited);
}

// Shared by the dialling and the listening side, and to be called only after the proofs were
// checked, since nothing here verifies the connection.
void GuestLink::attach(const std::string& session_id, quic::Connection connection) {
  const records::PathKind path = records::path_kind_of(session::remote_of(connection));
  std::optional<guest::GuestTable::Attached> attached =
      guests_.table().attach(session_id, connection, path, clock_->now());
  if (!attached) {
    connection.close(kCloseGone, "");
    return;
  }
  // Closed only after the table holds the new link. The old watcher then reports a generation that
  // is no longer current, and link_lost ignores it instead of interrupting the session.
  if (attached->replaced) attached->replaced->close(peer::kCloseShuttingDown, "replaced");
  publish(session_id);
  spawn(serve(holder_.hold(), session_id, connection, attached->generation));
}

// The listener's half of the proof exchange. It checks the dialer's proof before it sends its own,
// so a device that fails the check gets no proof back.
asio::awaitable<Result<void>> GuestLink::accept_link(quic::Connection connection, quic::Stream stream, DeviceId peer) {
  auto got = co_await async::within(*clock_, kProofWait, peer::read_msg(stream));
  if (!got) co_return no_proof();
  if (!*got) co_return std::move(got->error());
  const auto* link = got->value().get<wire::Msg::GuestLink>();
  if (!link) co_return expected_proof();
  const std::string session_id = link->session;
  std::optional<guest::SessionKey> key;
  // The session must belong to the device on this connection. Only the key is kept, and the rest
  // of the session copy goes at the end of the statement.
  if (std::optional<guest::Session> s = guests_.table().find(session_id); s && s->device_id == peer) key = s->key;
  if (!key) co_return no_session_here();
  auto theirs = proof_of(link->proof);
  if (!theirs) co_return malformed_proof();
  const DeviceId own = identity_.device_id();
  // The dialer is the peer here, so its id goes first, mirroring the order in prove_as_dialer.
  auto expected = link_proof(*key, connection, peer, own, true);
  if (!expected) co_return std::move(expected).error();
  // A wrong proof gets the same answer as an unknown session, so the reply does not tell which of
  // the two it was.
  if (!equal_constant_time(*expected, *theirs)) co_return no_session_here();
  auto mine = link_proof(*key, connection, peer, own, false);
  if (!mine) co_return std::move(mine).error();
  const wire::Msg answer = wire::msg::GuestLink{session_id, ids::hex(*mine)};
  if (auto sent = co_await peer::write_msg(stream, answer); !sent) co_return sent;
  (void)stream.finish();
  // Attached only after the answer was written: if the write fails, a link the session already has
  // stays in place.
  attach(session_id, connection);
  (void)co_await connection.closed();
  co_return Result<void>{};
}

// The table compares the generation and picks the outcome. A stale report changes nothing and
// end_now ends the session without telling the peer. Otherwise the session is kept and published,
// and a redial task starts only if the table asks for one.
void GuestLink::link_lost(const std::string& session_id, std::uint64_t generation) {
  const std::uint32_t window = guests_.resume_window();
  const guest::GuestTable::Lost lost = guests_.table().lose_link(session_id, generation, window, unix_now());
  if (lost == guest::GuestTable::Lost::stale) return;
  if (lost == guest::GuestTable::Lost::end_now) {
    end(session_id, records::EndReason::resume_window_over,
        fail(ErrorCode::connection_lost, "the connection of the guest session was lost"), false);
    return;
  }
  publish(session_id);
  if (lost == guest::GuestTable::Lost::redial) spawn(redial(holder_.hold(), session_id));
}

}  // namespace marn::guest_link
